// The Env over the real file system (see env.h). Tests may make their own
// with another drive root; Env::Default() is the process's.
#pragma once

#include "platform/env.h"
#include "platform/path_mapper.h"

namespace orn::platform {

class PosixEnv final : public Env {
 public:
  explicit PosixEnv(std::string drives_root);

  ErrorCode OpenFile(std::string_view path, const OpenOptions& options, std::unique_ptr<File>* file) override;
  ErrorCode DeleteFile(std::string_view path) override;
  ErrorCode MoveFile(std::string_view from, std::string_view to) override;
  ErrorCode GetFileAttributes(std::string_view path, FileAttributes* attributes) override;
  ErrorCode SetReadOnly(std::string_view path, bool read_only) override;
  ErrorCode CreateDirectory(std::string_view path) override;
  ErrorCode RemoveDirectory(std::string_view path) override;
  ErrorCode FlushDirectory(std::string_view path) override;
  ErrorCode FindFiles(std::string_view pattern, std::vector<FoundFile>* found) override;
  ErrorCode GetTempPath(std::string* path) override;
  ErrorCode GetCurrentDirectory(std::string* path) override;
  ErrorCode ToNativePath(std::string_view path, std::string* native) override;

 private:
  // Maps a path whose every name must exist: kErrorFileNotFound when only
  // the last is missing, kErrorPathNotFound when a directory is.
  ErrorCode MapExisting(std::string_view path, NativePath* native) const;

  PathMapper mapper_;
};

}  // namespace orn::platform
