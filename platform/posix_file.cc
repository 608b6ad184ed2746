/*
 * Implements a File over one descriptor. Reads and writes use pread and pwrite at explicit
 * offsets, so no file position is moved. ReadMapped reads through the FileMapping and falls back
 * to Read when the mapping reports kUnmapped. Write and SetSize tell the mapping how the file's
 * end moved. Byte-range locks go through range_locks, keyed by the file's device and inode with
 * this object as owner, over the descriptor LockDescriptor chooses.
 */
#include "platform/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orn::platform {

PosixFile::PosixFile(std::string path, std::string native_path, int fd, bool writable, FileKey key)
    : path_(std::move(path)), native_path_(std::move(native_path)), fd_(fd), writable_(writable), key_(key) {}

PosixFile::~PosixFile() {
  // Drops this File's entries from the lock table first; closing its descriptors then releases the
  // open-file-description locks held through them.
  range_locks::ForgetOwner(key_, this);
  if (lock_fd_ >= 0) close(lock_fd_);
  close(fd_);
}

int PosixFile::LockDescriptor(ErrorCode* error) {
  *error = kErrorSuccess;
  if (writable_) return fd_;
  // The mutex makes the second descriptor only once, even when several threads lock at the same
  // moment.
  MutexLock guard(lock_fd_mutex_);
  if (lock_fd_ < 0) {
    // Through the process's own link to the descriptor: the same file even
    // when its name has gone or names another file by now.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    lock_fd_ = open(self.c_str(), O_RDWR | O_CLOEXEC);
    if (lock_fd_ < 0) {
      const int e = errno;
      *error = (e == EACCES || e == EROFS || e == EPERM) ? kErrorAccessDenied : ErrorFromErrno(e);
      return -1;
    }
    struct stat st;
    // A descriptor whose device or inode differs from key_ is not this file, so it is closed and
    // locking is refused.
    if (fstat(lock_fd_, &st) != 0 || st.st_dev != key_.device || st.st_ino != key_.inode) {
      close(lock_fd_);
      lock_fd_ = -1;
      *error = kErrorAccessDenied;
      return -1;
    }
  }
  return lock_fd_;
}

ErrorCode PosixFile::Read(std::int64_t offset, void* buffer, std::uint32_t count, std::uint32_t* bytes_read) {
  *bytes_read = 0;
  if (offset < 0) return Fail(kErrorInvalidParameter);
  auto* p = static_cast<char*>(buffer);
  while (*bytes_read < count) {
    // pread may return fewer bytes than asked; the loop asks for the rest at the advanced offset.
    ssize_t n = pread(fd_, p + *bytes_read, count - *bytes_read, offset + *bytes_read);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrorFromErrno(errno));
    }
    // End of file ends the read with success: at offset 90 of a 100-byte file, a count of 20 reads
    // 10.
    if (n == 0) break;
    *bytes_read += static_cast<std::uint32_t>(n);
  }
  return kErrorSuccess;
}

ErrorCode PosixFile::ReadMapped(std::int64_t offset, void* buffer, std::uint32_t count, std::uint32_t* bytes_read) {
  *bytes_read = 0;
  if (offset < 0) return Fail(kErrorInvalidParameter);
  const std::int64_t got = mapping_.Copy(offset, buffer, count);
  // kUnmapped means the mapping does not serve this read, so the ordinary read path answers
  // instead.
  if (got == FileMapping::kUnmapped) return Read(offset, buffer, count, bytes_read);
  if (got < 0) return Fail(ErrorFromErrno(errno));
  *bytes_read = static_cast<std::uint32_t>(got);
  return kErrorSuccess;
}

ErrorCode PosixFile::Write(std::int64_t offset, const void* buffer, std::uint32_t count, std::uint32_t* bytes_written) {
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
    // A write that accepts nothing is reported as a full disk rather than retried.
    if (n == 0) return Fail(kErrorDiskFull);
    *bytes_written += static_cast<std::uint32_t>(n);
  }
  // Reached only after all count bytes were written, so the file now ends at offset + count or
  // beyond.
  mapping_.NoteGrown(offset + count);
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
  // Retried when a signal interrupts it; any other failure is returned.
  while (ftruncate(fd_, size) != 0) {
    if (errno != EINTR) return Fail(ErrorFromErrno(errno));
  }
  // Both calls are made because the new size may lie below or above the old one.
  mapping_.NoteCut(size);
  mapping_.NoteGrown(size);
  return kErrorSuccess;
}

ErrorCode PosixFile::Flush() {
  // A read-only File has nothing to write back, so flushing succeeds at once.
  if (!writable_) return kErrorSuccess;
  if (fdatasync(fd_) != 0) return Fail(ErrorFromErrno(errno));
  return kErrorSuccess;
}

ErrorCode PosixFile::Lock(std::uint64_t offset, std::uint64_t length) {
  ErrorCode error = kErrorSuccess;
  const int fd = LockDescriptor(&error);
  if (fd < 0) return Fail(error);
  return Fail(range_locks::Lock(key_, fd, this, offset, length));
}

ErrorCode PosixFile::Unlock(std::uint64_t offset, std::uint64_t length) {
  ErrorCode error = kErrorSuccess;
  const int fd = LockDescriptor(&error);
  // Lock needs the same descriptor, so a File that cannot get one holds no lock to release.
  if (fd < 0) return Fail(kErrorNotLocked);
  return Fail(range_locks::Unlock(key_, fd, this, offset, length));
}

ErrorCode PosixFile::HeldLocks(std::uint64_t offset, std::uint64_t length, std::vector<HeldLock>* held) {
  // Asked through the descriptor this File locks through, so that its own
  // locks are not among the answers; a file that cannot lock holds none.
  ErrorCode error = kErrorSuccess;
  int fd = LockDescriptor(&error);
  if (fd < 0) fd = fd_;
  return Fail(range_locks::ListHeld(key_, fd, this, offset, length, held));
}

bool PosixFile::StillNamed() {
  struct stat st;
  // A failing stat means the name is gone only for ENOENT or ENOTDIR; other failures count as
  // still named.
  if (stat(native_path_.c_str(), &st) != 0) return errno != ENOENT && errno != ENOTDIR;
  // Otherwise the name must still lead to the same device and inode, not to a file put in its
  // place.
  return st.st_dev == key_.device && st.st_ino == key_.inode;
}

}  // namespace orn::platform
