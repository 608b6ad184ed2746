// Windows-form paths as the engine writes them ("C:\ORNTest\Data\x.dat"):
// checking them the way Windows does, splitting them into their parts, and
// matching names against wildcard patterns. Pure functions over single-byte
// code-page text; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace orn::platform {

// The longest path Windows accepts: 259 characters plus the terminator.
inline constexpr size_t kMaxPath = 259;

// Checks `path` as Windows would before touching the disk: empty ->
// kErrorPathNotFound; longer than kMaxPath -> kErrorFilenameTooLong; a
// control character, one of <>|", a ':' anywhere but after a leading drive
// letter, or (unless `allow_wildcards`) '?' or '*' -> kErrorInvalidName; a
// network path ("\\server\share") -> kErrorPathNotFound, since there is no
// network here. Returns kErrorSuccess otherwise. Does not set the last error.
ErrorCode CheckPath(std::string_view path, bool allow_wildcards = false);

// A path taken apart. `root` says where it starts: a drive letter (lower
// case), the native root for a plain absolute POSIX path ("/usr/x"), or the
// current directory for a relative one. `components` are the names below the
// root with "." and ".." applied and the trailing dots and blanks Windows
// ignores removed.
struct ParsedPath {
  enum class Root { kDrive, kNative, kRelative };
  Root root = Root::kRelative;
  char drive = 0;
  std::vector<std::string> components;
};

// Parses a path that passed CheckPath. A path starting with one backslash is
// on drive C; a drive-relative path ("C:x") counts as "C:\x". Both '\' and
// '/' separate components.
ParsedPath ParsePath(std::string_view path);

// True when `name` matches `pattern` without regard to case: '*' matches any
// run of characters, '?' any one character; "*.*" matches every name, also
// names without a dot, as on Windows.
bool MatchWildcard(std::string_view pattern, std::string_view name);

// The name after the last separator (all of `path` when it has none).
std::string_view ExtractFileName(std::string_view path);

// Everything up to and including the last separator ("" when none).
std::string_view ExtractFilePath(std::string_view path);

// The extension of the file name, dot included ("" when none).
std::string_view ExtractFileExt(std::string_view path);

// `path` with a trailing backslash, unless it already ends in a separator or
// is empty.
std::string IncludeTrailingBackslash(std::string_view path);

}  // namespace orn::platform
