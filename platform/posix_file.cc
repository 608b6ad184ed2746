#include "platform/posix_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orn::platform {

PosixFile::PosixFile(std::string path, int fd, bool writable, FileKey key)
    : path_(std::move(path)), fd_(fd), writable_(writable), key_(key) {}

PosixFile::~PosixFile() {
  range_locks::ForgetOwner(key_, this);
  close(fd_);
}

ErrorCode PosixFile::Read(std::int64_t offset, void* buffer, std::uint32_t count, std::uint32_t* bytes_read) {
  *bytes_read = 0;
  if (offset < 0) return Fail(kErrorInvalidParameter);
  auto* p = static_cast<char*>(buffer);
  while (*bytes_read < count) {
    ssize_t n = pread(fd_, p + *bytes_read, count - *bytes_read, offset + *bytes_read);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrorFromErrno(errno));
    }
    if (n == 0) break;
    *bytes_read += static_cast<std::uint32_t>(n);
  }
  return kErrorSuccess;
}

ErrorCode PosixFile::Write(std::int64_t offset, const void* buffer, std::uint32_t count,
                           std::uint32_t* bytes_written) {
  *bytes_written = 0;
  if (!writable_) return Fail(kErrorAccessDenied);
  if (offset < 0) return Fail(kErrorInvalidParameter);
  const auto* p = static_cast<const char*>(buffer);
  while (*bytes_written < count) {
    ssize_t n = pwrite(fd_, p + *bytes_written, count - *bytes_written, offset + *bytes_written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrorFromErrno(errno));
    }
    if (n == 0) return Fail(kErrorDiskFull);
    *bytes_written += static_cast<std::uint32_t>(n);
  }
  return kErrorSuccess;
}

ErrorCode PosixFile::GetSize(std::int64_t* size) {
  struct stat st;
  if (fstat(fd_, &st) != 0) return Fail(ErrorFromErrno(errno));
  *size = st.st_size;
  return kErrorSuccess;
}

ErrorCode PosixFile::SetSize(std::int64_t size) {
  if (!writable_) return Fail(kErrorAccessDenied);
  if (size < 0) return Fail(kErrorInvalidParameter);
  while (ftruncate(fd_, size) != 0) {
    if (errno != EINTR) return Fail(ErrorFromErrno(errno));
  }
  return kErrorSuccess;
}

ErrorCode PosixFile::Flush() {
  if (!writable_) return kErrorSuccess;
  if (fdatasync(fd_) != 0) return Fail(ErrorFromErrno(errno));
  return kErrorSuccess;
}

ErrorCode PosixFile::Lock(std::uint64_t offset, std::uint64_t length) {
  return Fail(range_locks::Lock(key_, fd_, writable_, this, offset, length));
}

ErrorCode PosixFile::Unlock(std::uint64_t offset, std::uint64_t length) {
  return Fail(range_locks::Unlock(key_, fd_, this, offset, length));
}

ErrorCode PosixFile::HeldLocks(std::uint64_t offset, std::uint64_t length, std::vector<HeldLock>* held) {
  return Fail(range_locks::ListHeld(key_, fd_, this, offset, length, held));
}

}  // namespace orn::platform
