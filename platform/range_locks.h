// Byte-range locks with Windows semantics over Linux open-file-description
// (OFD) locks. OFD locks make processes exclude each other and vanish when
// the holder closes the file or dies; they do not make two locks through the
// same open file conflict, so this table of the ranges held in this process,
// per file (device and inode), does that: a range overlapping any range held
// in the process fails, whichever File holds it. Internal to the platform
// layer; any thread (one mutex guards the table).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"

namespace orn::platform {

struct FileKey {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileKey&) const = default;
};

// Bytes that the share-mode arbitration locks (see share_mode.h); no caller
// may lock them through RangeLocks.
inline constexpr std::uint64_t kShareModeBase = std::uint64_t{1} << 62;
inline constexpr std::uint64_t kShareModeBytes = 4;

namespace range_locks {

// Locks [offset, offset + length) exclusively on the file `fd` for `owner`:
// every overlapping lock of another process, and inside the process every
// overlapping lock of any owner, makes it fail. `fd` must be open for
// writing, which the system asks of an exclusive lock (PosixFile keeps such
// a descriptor for files opened only for reading).
ErrorCode Lock(const FileKey& key, int fd, const void* owner, std::uint64_t offset, std::uint64_t length);

// Releases the range `owner` locked with exactly this offset and length.
ErrorCode Unlock(const FileKey& key, int fd, const void* owner, std::uint64_t offset, std::uint64_t length);

// Lists the locks others hold on the file over [offset, offset + length):
// those of this process's other Files (from the table; not `owner`'s) and
// those of other processes (asked of the system through `fd`, the
// descriptor `owner` locks through, without taking any), in order of
// offset.
ErrorCode ListHeld(const FileKey& key, int fd, const void* owner, std::uint64_t offset, std::uint64_t length,
                   std::vector<HeldLock>* held);

// Forgets every range `owner` holds; the caller is about to close its file
// descriptor, which releases the OFD locks.
void ForgetOwner(const FileKey& key, const void* owner);

}  // namespace range_locks
}  // namespace orn::platform
