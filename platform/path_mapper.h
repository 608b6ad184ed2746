// Maps Windows-form paths onto the native file system: drive X: is the
// directory <drives root>/x, a plain absolute POSIX path stays where it is,
// and a relative path starts at the current directory. Each name resolves as
// on Windows, without regard to case: an existing entry of exactly that name,
// else its one case-insensitive match in the directory (the first in byte
// order should there be several), else the name as given. Internal to the
// platform layer; any thread.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/error.h"

namespace orn::platform {

struct NativePath {
  std::string path;       // UTF-8 native path
  size_t components = 0;  // names below the root
  size_t existing = 0;    // leading names that exist, all but the last as directories
  // The attributes of `path` when mapping found it as given (followed
  // links); callers that need them ask nothing more.
  bool has_status = false;
  struct stat status {};
  bool exists() const { return existing == components; }
  bool parent_exists() const { return existing + 1 >= components; }
};

class PathMapper {
 public:
  explicit PathMapper(std::string drives_root);

  // The drive root the environment names: $ORN_DRIVES, else
  // $XDG_DATA_HOME/orn/drives, else $HOME/.local/share/orn/drives.
  static std::string DefaultDrivesRoot();

  // Checks and maps `path`. Fails only for paths Windows would reject outright
  // (see CheckPath) and for a drive whose directory does not exist
  // (kErrorPathNotFound); whether the names exist is told by `out`.
  ErrorCode Map(std::string_view path, NativePath* out, bool allow_wildcards = false) const;

  // The Windows form of a native directory: "X:\..." below the drive root,
  // else the native path itself, in the system code page.
  std::string ToWindows(const std::string& native) const;

  const std::string& drives_root() const { return drives_root_; }

 private:
  std::string drives_root_;
};

}  // namespace orn::platform
