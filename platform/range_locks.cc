#include "platform/range_locks.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/mutex.h"

namespace orn::platform::range_locks {
namespace {

struct KeyHash {
  size_t operator()(const FileKey& k) const {
    return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(k.inode) * 1000003u ^ k.device);
  }
};

struct Held {
  std::uint64_t length;
  const void* owner;
};

// start offset -> held range; ranges never overlap.
using Ranges = std::map<std::uint64_t, Held>;

// The ranges held on one file, and the node of the last range released,
// kept for the next lock: a lock taken and released again and again (a
// read slot per operation) allocates nothing.
struct FileRanges {
  Ranges ranges;
  Ranges::node_type spare;
};

struct Table {
  Mutex mutex;
  // A file's entry stays while a File of it may lock (see ForgetOwner).
  std::unordered_map<FileKey, FileRanges, KeyHash> files ORN_GUARDED_BY(mutex);
};

Table& TheTable() {
  static Table table;  // the process's view of its own locks, like the kernel's
  return table;
}

bool Overlaps(const Ranges& ranges, std::uint64_t offset, std::uint64_t length) {
  auto next = ranges.lower_bound(offset);
  if (next != ranges.end() && next->first - offset < length) return true;
  if (next != ranges.begin()) {
    auto prev = std::prev(next);
    if (offset - prev->first < prev->second.length) return true;
  }
  return false;
}

int SetOfdLock(int fd, short type, std::uint64_t offset, std::uint64_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  return fcntl(fd, F_OFD_SETLK, &fl);
}

bool ValidRange(std::uint64_t offset, std::uint64_t length) {
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  if (length == 0 || offset >= kLimit || length > kLimit - offset) return false;
  // The share-mode bytes are not for callers.
  return offset + length <= kShareModeBase || offset >= kShareModeBase + kShareModeBytes;
}

}  // namespace

ErrorCode Lock(const FileKey& key, int fd, const void* owner, std::uint64_t offset, std::uint64_t length) {
  if (!ValidRange(offset, length)) return kErrorInvalidParameter;
  Table& table = TheTable();
  MutexLock guard(table.mutex);
  FileRanges& file = table.files[key];
  if (Overlaps(file.ranges, offset, length)) return kErrorLockViolation;
  if (SetOfdLock(fd, F_WRLCK, offset, length) != 0) {
    int e = errno;
    if (e == EBADF) return kErrorAccessDenied;  // a descriptor that cannot hold an exclusive lock
    return (e == EAGAIN || e == EACCES) ? kErrorLockViolation : ErrorFromErrno(e);
  }
  if (file.spare) {
    file.spare.key() = offset;
    file.spare.mapped() = Held{length, owner};
    file.ranges.insert(std::move(file.spare));
  } else {
    file.ranges.emplace(offset, Held{length, owner});
  }
  return kErrorSuccess;
}

ErrorCode Unlock(const FileKey& key, int fd, const void* owner, std::uint64_t offset, std::uint64_t length) {
  Table& table = TheTable();
  MutexLock guard(table.mutex);
  auto file = table.files.find(key);
  if (file == table.files.end()) return kErrorNotLocked;
  Ranges& ranges = file->second.ranges;
  auto it = ranges.find(offset);
  if (it == ranges.end() || it->second.length != length || it->second.owner != owner) return kErrorNotLocked;
  if (SetOfdLock(fd, F_UNLCK, offset, length) != 0) return ErrorFromErrno(errno);
  file->second.spare = ranges.extract(it);
  return kErrorSuccess;
}

ErrorCode ListHeld(const FileKey& key, int fd, const void* owner, std::uint64_t offset, std::uint64_t length,
                   std::vector<HeldLock>* held) {
  held->clear();
  if (!ValidRange(offset, length)) return kErrorInvalidParameter;
  std::map<std::uint64_t, HeldLock> found;
  {
    Table& table = TheTable();
    MutexLock guard(table.mutex);
    if (auto file = table.files.find(key); file != table.files.end()) {
      for (const auto& [start, range] : file->second.ranges) {
        if (range.owner == owner || start >= offset + length || start + range.length <= offset) continue;
        found[start] = HeldLock{start, range.length, true};
      }
    }
  }
  // The system reports one conflicting lock at a time; the parts of the
  // range on either side of it are asked again.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pending{{offset, offset + length}};
  while (!pending.empty()) {
    const auto [from, to] = pending.back();
    pending.pop_back();
    if (from >= to) continue;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(from);
    fl.l_len = static_cast<off_t>(to - from);
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return ErrorFromErrno(errno);
    if (fl.l_type == F_UNLCK) continue;
    const auto start = static_cast<std::uint64_t>(fl.l_start);
    const std::uint64_t end = fl.l_len == 0 ? to : start + static_cast<std::uint64_t>(fl.l_len);
    found.try_emplace(start, HeldLock{start, end - start, fl.l_type == F_WRLCK});
    pending.emplace_back(from, std::max(from, start));
    pending.emplace_back(std::min(to, end), to);
  }
  for (const auto& [start, lock] : found) held->push_back(lock);
  return kErrorSuccess;
}

void ForgetOwner(const FileKey& key, const void* owner) {
  Table& table = TheTable();
  MutexLock guard(table.mutex);
  auto file = table.files.find(key);
  if (file == table.files.end()) return;
  std::erase_if(file->second.ranges, [owner](const auto& entry) { return entry.second.owner == owner; });
  if (file->second.ranges.empty()) table.files.erase(file);
}

}  // namespace orn::platform::range_locks
