// Leaks the leak checker of sanitizer builds passes over: fontconfig keeps
// a few bytes of its configuration for the life of the process once Qt has
// laid out text. Without a sanitizer nothing calls this.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
