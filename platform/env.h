// The platform's file-system services with Windows semantics over POSIX:
// opening files with share modes, deleting, moving, attributes, directories,
// finding files by pattern, and the temporary and current directories. Every
// path is a Windows-form path in the system code page ("C:\ORNTest\Data");
// drive X: lies in the directory <drives>/x, names resolve without regard to
// case, and a plain absolute POSIX path is taken as it is. Every operation
// returns kErrorSuccess or the Windows error code, which it also records as
// the calling thread's last error.
//
// Env is an interface so that tests can wrap the real one (see
// FaultInjectionEnv). Implementations are safe for use from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"

namespace orn::platform {

struct FileAttributes {
  bool directory = false;
  bool read_only = false;  // no write permission bits
  std::int64_t size = 0;
  double last_write_time = 0;  // local date-time, days since 30 December 1899
};

// One entry found by FindFiles.
struct FoundFile {
  std::string name;  // the name alone, in the system code page
  FileAttributes attributes;
};

class Env {
 public:
  virtual ~Env() = default;

  // The process's environment over the real file system, with the drive root
  // from $ORN_DRIVES, else $XDG_DATA_HOME/orn/drives, else
  // ~/.local/share/orn/drives. Lives as long as the process.
  static Env* Default();

  // Opens or creates a file as `options` say. A share-mode conflict with any
  // other opener, in this process or another, gives kErrorSharingViolation;
  // writing to a read-only file kErrorAccessDenied; a missing file
  // kErrorFileNotFound and a missing directory on the way kErrorPathNotFound.
  virtual ErrorCode OpenFile(std::string_view path, const OpenOptions& options, std::unique_ptr<File>* file) = 0;

  // Deletes a file (not a directory).
  virtual ErrorCode DeleteFile(std::string_view path) = 0;

  // Moves or renames a file or directory; kErrorAlreadyExists when the target
  // exists.
  virtual ErrorCode MoveFile(std::string_view from, std::string_view to) = 0;

  virtual ErrorCode GetFileAttributes(std::string_view path, FileAttributes* attributes) = 0;

  // Sets or clears the read-only attribute of a file.
  virtual ErrorCode SetReadOnly(std::string_view path, bool read_only) = 0;

  // Creates one directory; its parent must exist. kErrorAlreadyExists when it
  // exists.
  virtual ErrorCode CreateDirectory(std::string_view path) = 0;

  // Removes an empty directory.
  virtual ErrorCode RemoveDirectory(std::string_view path) = 0;

  // Makes the directory's entries durable on the device: the files created,
  // renamed into it or deleted from it so far keep that state through a
  // power loss (flushing a file covers its bytes, not its name).
  virtual ErrorCode FlushDirectory(std::string_view path) = 0;

  // The files and directories in the pattern's directory whose names match
  // its last part ("C:\Data\*.dat"), sorted by name without regard to case.
  // No match gives kErrorFileNotFound, a missing directory kErrorPathNotFound.
  virtual ErrorCode FindFiles(std::string_view pattern, std::vector<FoundFile>* found) = 0;

  // The directory for temporary files, ending with a separator.
  virtual ErrorCode GetTempPath(std::string* path) = 0;

  // The current directory: "X:\..." below the drive root, else the native
  // path.
  virtual ErrorCode GetCurrentDirectory(std::string* path) = 0;

  // The native (UTF-8) path that `path` stands for; names that do not exist
  // yet keep the spelling given.
  virtual ErrorCode ToNativePath(std::string_view path, std::string* native) = 0;
};

}  // namespace orn::platform
