// The File of the real file system: one file descriptor (one open file
// description), its share-mode registration and its byte-range locks.
// Internal to the platform layer; made by PosixEnv.
#pragma once

#include <memory>
#include <string>

#include "platform/file.h"
#include "platform/file_mapping.h"
#include "platform/mutex.h"
#include "platform/range_locks.h"

namespace orn::platform {

class PosixFile final : public File {
 public:
  // Takes ownership of `fd`, opened for reading and, when `writable`, for
  // writing too; `native_path` is the name it was opened by on the system.
  PosixFile(std::string path, std::string native_path, int fd, bool writable, FileKey key);
  ~PosixFile() override;

  ErrorCode Read(std::int64_t offset, void* buffer, std::uint32_t count, std::uint32_t* bytes_read) override;
  ErrorCode ReadMapped(std::int64_t offset, void* buffer, std::uint32_t count, std::uint32_t* bytes_read) override;
  void PrefetchMapped(std::int64_t offset, std::uint32_t count) override { mapping_.Prefetch(offset, count); }
  ErrorCode Write(std::int64_t offset, const void* buffer, std::uint32_t count, std::uint32_t* bytes_written) override;
  ErrorCode GetSize(std::int64_t* size) override;
  ErrorCode SetSize(std::int64_t size) override;
  ErrorCode Flush() override;
  ErrorCode Lock(std::uint64_t offset, std::uint64_t length) override;
  ErrorCode Unlock(std::uint64_t offset, std::uint64_t length) override;
  ErrorCode HeldLocks(std::uint64_t offset, std::uint64_t length, std::vector<HeldLock>* held) override;
  bool StillNamed() override;
  const std::string& path() const override { return path_; }

 private:
  // The descriptor locks go through: fd_ when it is open for writing, else
  // a second descriptor of the same file opened for writing, made at the
  // first lock (the system gives exclusive locks only through a descriptor
  // open for writing; Windows gives them whatever the access). -1 with the
  // error when the file cannot be opened for writing (a read-only file of a
  // user other than root, a read-only file system).
  int LockDescriptor(ErrorCode* error);

  const std::string path_;
  const std::string native_path_;
  const int fd_;
  const bool writable_;
  const FileKey key_;
  FileMapping mapping_{fd_};
  Mutex lock_fd_mutex_;
  int lock_fd_ ORN_GUARDED_BY(lock_fd_mutex_) = -1;
};

}  // namespace orn::platform
