// The File of the real file system: one file descriptor (one open file
// description), its share-mode registration and its byte-range locks.
// Internal to the platform layer; made by PosixEnv.
#pragma once

#include <string>

#include "platform/file.h"
#include "platform/range_locks.h"

namespace orn::platform {

class PosixFile final : public File {
 public:
  // Takes ownership of `fd`.
  PosixFile(std::string path, int fd, bool writable, FileKey key);
  ~PosixFile() override;

  ErrorCode Read(std::int64_t offset, void* buffer, std::uint32_t count, std::uint32_t* bytes_read) override;
  ErrorCode Write(std::int64_t offset, const void* buffer, std::uint32_t count,
                  std::uint32_t* bytes_written) override;
  ErrorCode GetSize(std::int64_t* size) override;
  ErrorCode SetSize(std::int64_t size) override;
  ErrorCode Flush() override;
  ErrorCode Lock(std::uint64_t offset, std::uint64_t length) override;
  ErrorCode Unlock(std::uint64_t offset, std::uint64_t length) override;
  ErrorCode HeldLocks(std::uint64_t offset, std::uint64_t length, std::vector<HeldLock>* held) override;
  const std::string& path() const override { return path_; }

 private:
  const std::string path_;
  const int fd_;
  const bool writable_;
  const FileKey key_;
};

}  // namespace orn::platform
