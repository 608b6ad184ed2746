// Invariant checks for debug builds. ORN_DCHECK(condition) states something
// the code relies on and nothing should ever break (a buffer is pinned, the
// write lock is held). In builds without NDEBUG a false condition prints the
// file, the line and the condition to stderr and aborts the process; with
// NDEBUG the check compiles to nothing and the condition is not evaluated,
// so it may cost what it likes but must have no effect of its own.
//
// Bad input (a corrupt file, a wrong argument) is never a check: it gets an
// engine error. Any thread may check.
#pragma once

namespace orn::platform {

// Reports a failed check and aborts; ORN_DCHECK calls it.
[[noreturn]] void CheckFailed(const char* file, int line, const char* condition) noexcept;

}  // namespace orn::platform

#ifdef NDEBUG
// Still compiled (names stay checked), never evaluated.
#define ORN_DCHECK(condition) static_cast<void>(sizeof(!(condition)))
#else
#define ORN_DCHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::orn::platform::CheckFailed(__FILE__, __LINE__, #condition))
#endif
