// An open file with Windows semantics: the access it was opened for, the share
// mode it grants others (honoured between processes too), positional reads
// and writes, and byte-range locks that behave like LockFile/UnlockFile.
// Obtained from Env::OpenFile; closing is destruction, which also releases
// every lock taken through it. One File may be used from several threads:
// its operations do not depend on a shared file position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"

namespace orn::platform {

enum class Access : std::uint8_t { kRead = 1, kWrite = 2, kReadWrite = 3 };

// What other openers of the same file may do while this one is open.
enum class Share : std::uint8_t { kNone = 0, kRead = 1, kWrite = 2, kReadWrite = 3 };

enum class Disposition : std::uint8_t {
  kCreateNew,         // create; kErrorFileExists when it exists
  kCreateAlways,      // create, or empty an existing file
  kOpenExisting,      // open; kErrorFileNotFound when it does not exist
  kOpenAlways,        // open, or create when it does not exist
  kTruncateExisting,  // open and empty; needs write access
};

struct OpenOptions {
  Access access = Access::kRead;
  Share share = Share::kReadWrite;
  Disposition disposition = Disposition::kOpenExisting;
  // The file will be read front to back; a hint only.
  bool sequential_scan = false;
  // The name goes as soon as the file is open: the file lives, nameless, as
  // long as this opener, and nothing of it is left when the process dies.
  // For scratch files only.
  bool delete_on_close = false;
};

// A byte-range lock someone holds on a file.
struct HeldLock {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool exclusive = true;
  bool operator==(const HeldLock&) const = default;
};

class File {
 public:
  virtual ~File() = default;

  // Reads up to `count` bytes at `offset` into `buffer`; *bytes_read is less
  // than `count` only at the end of the file (0 at or beyond it).
  virtual ErrorCode Read(std::int64_t offset, void* buffer, std::uint32_t count, std::uint32_t* bytes_read) = 0;

  // Reads as Read does, through a read-only mapping of the file where the
  // system offers one (made once the file has been read this way a few
  // dozen times), so that reading pages the system holds in memory makes
  // no system call; the pages read count in the process's resident memory
  // while the file is open. Meant for reads of files that other
  // processes share and change: their writes show at once. The default
  // reads with Read.
  virtual ErrorCode ReadMapped(std::int64_t offset, void* buffer, std::uint32_t count, std::uint32_t* bytes_read) {
    return Read(offset, buffer, count, bytes_read);
  }

  // Hints that [offset, offset + count) will be read through ReadMapped
  // soon: a mapped file starts bringing those bytes close to the processor.
  // Never fails; the default does nothing.
  virtual void PrefetchMapped(std::int64_t /*offset*/, std::uint32_t /*count*/) {}

  // Writes `count` bytes at `offset`, extending the file as needed. On success
  // *bytes_written normally equals `count`; callers must treat a smaller count
  // as a failed write (a device may accept only part of it).
  virtual ErrorCode Write(std::int64_t offset, const void* buffer, std::uint32_t count,
                          std::uint32_t* bytes_written) = 0;

  virtual ErrorCode GetSize(std::int64_t* size) = 0;

  // Cuts or extends the file to `size` bytes (new bytes read as zero).
  virtual ErrorCode SetSize(std::int64_t size) = 0;

  // Makes everything written so far durable on the device.
  virtual ErrorCode Flush() = 0;

  // Takes an exclusive lock on [offset, offset + length), whatever access
  // the file was opened for. Fails at once with kErrorLockViolation when the
  // range overlaps any range already locked on this file, by another process
  // or inside this process through any File, this one included, and with
  // kErrorAccessDenied when the system gives no exclusive lock on this file
  // (opened for reading only, and not writable by this user); a lock is never
  // taken as a shared one. Ranges far beyond the end of the file are normal.
  // `length` must be at least 1 and the range must end at or below 2^63.
  virtual ErrorCode Lock(std::uint64_t offset, std::uint64_t length) = 0;

  // Releases a lock taken through this File with exactly this offset and
  // length; kErrorNotLocked when there is none.
  virtual ErrorCode Unlock(std::uint64_t offset, std::uint64_t length) = 0;

  // Lists, in order of offset, the byte-range locks that overlap [offset,
  // offset + length) and are held through other Files, in this process or
  // another, without taking or disturbing any; `exclusive` is false for a
  // lock that excludes only writers (taken through a file opened read-only
  // in another process).
  virtual ErrorCode HeldLocks(std::uint64_t offset, std::uint64_t length, std::vector<HeldLock>* held) = 0;

  // Whether the path the file was opened by still names this file: false
  // once the file was deleted, or the name given to another file (replaced,
  // restored or copied over by rename) or taken away with its directory.
  // True when that cannot be told.
  virtual bool StillNamed() = 0;

  // The path the file was opened by, as the caller gave it.
  virtual const std::string& path() const = 0;
};

}  // namespace orn::platform
