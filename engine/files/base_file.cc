/*
 * Backs every opener of one path with a single object. TBaseFile keeps a handle per user with its
 * own position, plus Size. Its Read and Write move only those numbers and carry no bytes.
 * TMemoryFile stores the bytes in blocks and calls the base methods to advance the positions and
 * Size. TPhysicalFile instead sends every transfer to one platform file with one shared position.
 * All methods take the recursive file lock, so an override may call a base method or another
 * method that takes it again. Byte-range locks are emulated in a sorted vector under a lock of
 * their own.
 */
#include "engine/files/base_file.h"

#include <algorithm>
#include <cstring>

#include "engine/base/error_codes.h"
#include "engine/files/engine_context.h"

namespace orn::engine {

using Guard = platform::MutexLock<platform::RecursiveMutex>;

// Reserving room means the first 64 openers add handles without reallocating the vector.
TBaseFile::TBaseFile(TEngineContext& engine) : engine_(engine) { handles_.reserve(64); }

TBaseFile::~TBaseFile() = default;

TBaseFile::THandle* TBaseFile::FindHandle(std::int32_t handle) {
  auto it = std::find_if(handles_.begin(), handles_.end(), [handle](const THandle& h) { return h.handle == handle; });
  return it == handles_.end() ? nullptr : &*it;
}

std::int32_t TBaseFile::NewHandle() {
  // Handle numbers start at 1 and only grow, so a closed handle's number is not handed out again
  // by this object.
  handles_.push_back({++last_handle_, 0});
  return last_handle_;
}

std::int64_t TBaseFile::GetSize() {
  Guard guard(file_lock_);
  return Size;
}

std::int32_t TBaseFile::Create() {
  Guard guard(file_lock_);
  // Only Size is reset; handles already open keep their positions.
  Size = 0;
  return NewHandle();
}

std::int32_t TBaseFile::Open() {
  Guard guard(file_lock_);
  return NewHandle();
}

std::int32_t TBaseFile::Close(std::int32_t handle) {
  Guard guard(file_lock_);
  auto it = std::find_if(handles_.begin(), handles_.end(), [handle](const THandle& h) { return h.handle == handle; });
  // An unknown handle changes nothing.
  if (it == handles_.end()) return -KALDOR_OSENOENT;
  handles_.erase(it);
  return 0;
}

std::int32_t TBaseFile::Rename(const std::string& new_name) {
  Guard guard(file_lock_);
  FileName = new_name;
  return 0;
}

// The base has nothing to delete and reports success.
std::int32_t TBaseFile::Delete() { return 0; }

std::int32_t TBaseFile::Read(std::int32_t handle, void*, std::int32_t count) {
  Guard guard(file_lock_);
  THandle* h = FindHandle(handle);
  // Reading at or past the end, from an unknown handle, or for a count of zero or below returns 0.
  if (!h || count <= 0 || h->position < 0 || h->position >= Size) return 0;
  // The count is clamped to the bytes left. With Size 100, position 90 and count 50, n is 10 and
  // the position becomes 100.
  const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, Size - h->position));
  h->position += n;
  return n;
}

std::int32_t TBaseFile::Write(std::int32_t handle, const void*, std::int32_t count) {
  Guard guard(file_lock_);
  THandle* h = FindHandle(handle);
  if (!h || count < 0) return -1;
  // A zero count sets the end at the handle's position, which can shrink or grow the file.
  if (count == 0) {
    Size = h->position;
    return 0;
  }
  h->position += count;
  // Writing past the end grows the file. With Size 100, position 90 and count 20, both become 110.
  Size = std::max(Size, h->position);
  return count;
}

std::int32_t TBaseFile::ReadAt(std::int32_t handle, std::int64_t position, void* buffer, std::int32_t count,
                               bool /*mapped*/) {
  Guard guard(file_lock_);
  // The held recursive lock lets Seek and Read lock again, and it keeps other threads from moving
  // anything between the two.
  Seek(handle, 0, position);
  return Read(handle, buffer, count);
}

bool TBaseFile::Flush() { return true; }

std::int64_t TBaseFile::Seek(std::int32_t handle, int origin, std::int64_t offset) {
  Guard guard(file_lock_);
  THandle* h = FindHandle(handle);
  // An unknown handle gets 0 and no handle moves.
  if (!h) return 0;
  switch (origin) {
    case 0: h->position = offset; break;
    case 1: h->position += offset; break;
    // Any origin other than 0 or 1 counts from the end.
    default: h->position = Size + offset; break;
  }
  return h->position;
}

bool TBaseFile::LockRange(std::int64_t offset, std::int64_t length) {
  // Ranges are kept sorted by start and never overlap. pos is the first range starting at or after
  // offset, so a request is refused in three cases: it starts where a range starts, the range
  // before reaches offset, or the next range starts at or before end. With [100,149] held, offset
  // 140 length 20 is refused and offset 150 length 10 is taken.
  if (length < 1) return false;
  platform::MutexLock guard(lock_list_lock_);
  const std::int64_t end = offset + length - 1;
  auto pos = std::lower_bound(lock_list_.begin(), lock_list_.end(), offset,
                              [](const TLockedRange& r, std::int64_t start) { return r.start < start; });
  if (pos != lock_list_.end() && pos->start == offset) return false;
  if (pos != lock_list_.begin() && std::prev(pos)->end >= offset) return false;
  if (pos != lock_list_.end() && pos->start <= end) return false;
  // Room for 8192 ranges at the first lock (only memory files lock here, and
  // a file that never locks allocates nothing), then 1024 more at a time.
  if (lock_list_.size() == lock_list_.capacity()) {
    const auto at = pos - lock_list_.begin();  // the room moves
    lock_list_.reserve(lock_list_.empty() ? 8192 : lock_list_.capacity() + 1024);
    pos = lock_list_.begin() + at;
  }
  // Inserting at pos keeps the list sorted by start.
  lock_list_.insert(pos, {offset, end, length});
  return true;
}

bool TBaseFile::HeldLocks(std::int64_t offset, std::int64_t length, std::vector<platform::HeldLock>* held) {
  // Clearing first means a refused query leaves the list empty.
  held->clear();
  if (offset < 0 || length < 1) return false;
  platform::MutexLock guard(lock_list_lock_);
  for (const TLockedRange& range : lock_list_) {
    // The range is skipped when it lies wholly after or before [offset, offset + length); every
    // other range overlaps. Since the list is sorted, the results come out in order of offset.
    if (range.start >= offset + length || range.end < offset) continue;
    held->push_back({static_cast<std::uint64_t>(range.start), static_cast<std::uint64_t>(range.length), true});
  }
  return true;
}

bool TBaseFile::UnlockRange(std::int64_t offset, std::int64_t) {
  platform::MutexLock guard(lock_list_lock_);
  auto pos = std::lower_bound(lock_list_.begin(), lock_list_.end(), offset,
                              [](const TLockedRange& r, std::int64_t start) { return r.start < start; });
  // An unlock matches only the range starting exactly at offset; the length is not checked.
  if (pos == lock_list_.end() || pos->start != offset) return false;
  lock_list_.erase(pos);
  return true;
}

// --- Physical files -------------------------------------------------------

std::int64_t TPhysicalFile::GetSize() {
  Guard guard(file_lock_);
  std::int64_t size = 0;
  // On failure the OS error is captured and the size is reported as 0.
  if (!system_file_ || system_file_->GetSize(&size) != platform::kErrorSuccess) {
    Engine().CaptureOSError();
    return 0;
  }
  // Every handle shares system_position_, so the next Read or Write from any handle starts at the
  // end.
  system_position_ = size;
  return size;
}

std::int32_t TPhysicalFile::Create() {
  Guard guard(file_lock_);
  // Any system file held before is dropped before kCreateAlways replaces the file, which is opened
  // with no sharing.
  system_file_.reset();
  platform::OpenOptions options{platform::Access::kReadWrite, platform::Share::kNone,
                                platform::Disposition::kCreateAlways, true};
  if (Engine().Env().OpenFile(FileName, options, &system_file_) != platform::kErrorSuccess) {
    return -Engine().CaptureOSError();
  }
  system_position_ = 0;
  // A file just created is writable, whatever ReadOnly said before.
  ReadOnly = false;
  return TBaseFile::Create();
}

std::int32_t TPhysicalFile::OpenSystemFile() {
  ReadOnlyAttribute = false;
  platform::Env& env = Engine().Env();
  platform::FileAttributes attributes;
  platform::SetLastError(platform::kErrorFileNotFound);
  // A path that names a directory is reported as a missing file.
  if (env.GetFileAttributes(FileName, &attributes) != platform::kErrorSuccess || attributes.directory) {
    if (attributes.directory) platform::SetLastError(platform::kErrorFileNotFound);
    return -Engine().CaptureOSError();
  }
  // The read-only attribute forces read access and is remembered in ReadOnlyAttribute.
  if (attributes.read_only) ReadOnly = ReadOnlyAttribute = true;
  platform::OpenOptions options;
  options.access = ReadOnly ? platform::Access::kRead : platform::Access::kReadWrite;
  options.share = Exclusive ? platform::Share::kNone : platform::Share::kReadWrite;
  options.disposition = platform::Disposition::kOpenExisting;
  options.sequential_scan = true;
  if (env.OpenFile(FileName, options, &system_file_) == platform::kErrorSuccess) return 0;
  // When the open fails with ReadOnly already set, there is no weaker access to fall back to.
  if (ReadOnly) return -Engine().CaptureOSError();
  // A file that cannot be opened for writing is opened again for reading, and from then on it is
  // ReadOnly.
  options.access = platform::Access::kRead;
  if (env.OpenFile(FileName, options, &system_file_) != platform::kErrorSuccess) return -Engine().CaptureOSError();
  ReadOnly = true;
  return 0;
}

std::int32_t TPhysicalFile::Open() {
  Guard guard(file_lock_);
  // Only the first opener opens the system file; later handles share it and its position.
  if (OpenCount() == 0) {
    if (std::int32_t result = OpenSystemFile(); result < 0) return result;
    system_position_ = 0;
  }
  return TBaseFile::Open();
}

std::int32_t TPhysicalFile::Close(std::int32_t handle) {
  Guard guard(file_lock_);
  std::int32_t result = TBaseFile::Close(handle);
  if (result == 0 && OpenCount() == 0) {
    system_file_.reset();  // which releases every lock taken through it
    held_locks_ = 0;
  }
  return result;
}

std::int32_t TPhysicalFile::Rename(const std::string& new_name) {
  Guard guard(file_lock_);
  // The file is moved on disk first, so FileName changes only when the move succeeds.
  if (Engine().Env().MoveFile(FileName, new_name) != platform::kErrorSuccess) return -Engine().CaptureOSError();
  return TBaseFile::Rename(new_name);
}

std::int32_t TPhysicalFile::Delete() {
  Guard guard(file_lock_);
  // Only the file on disk is deleted: the system file stays open and FileName stays the same.
  if (Engine().Env().DeleteFile(FileName) != platform::kErrorSuccess) return -Engine().CaptureOSError();
  return 0;
}

std::int32_t TPhysicalFile::ReadSystemFile(std::int64_t position, void* buffer, std::int32_t count, bool mapped) {
  std::uint32_t done = 0;
  const auto wanted = static_cast<std::uint32_t>(count);
  if (!system_file_ || count < 0 ||
      (mapped ? system_file_->ReadMapped(position, buffer, wanted, &done)
              : system_file_->Read(position, buffer, wanted, &done)) != platform::kErrorSuccess) {
    Engine().CaptureOSError();
    return -1;
  }
  // Reads advance the one shared position. A read of 512 bytes at 4096 leaves it at 4608,
  // whichever handle or ReadAt asked.
  system_position_ = position + done;
  return static_cast<std::int32_t>(done);
}

std::int32_t TPhysicalFile::Read(std::int32_t, void* buffer, std::int32_t count) {
  Guard guard(file_lock_);
  // The handle is ignored, since all handles read from the shared position.
  return ReadSystemFile(system_position_, buffer, count, false);
}

std::int32_t TPhysicalFile::ReadAt(std::int32_t, std::int64_t position, void* buffer, std::int32_t count, bool mapped) {
  Guard guard(file_lock_);
  return ReadSystemFile(position, buffer, count, mapped);
}

std::int32_t TPhysicalFile::Write(std::int32_t, const void* buffer, std::int32_t count) {
  Guard guard(file_lock_);
  if (!system_file_ || count < 0) return -1;
  if (count == 0) {
    // A zero count sets the file's size to the shared position.
    if (system_file_->SetSize(system_position_) != platform::kErrorSuccess) {
      Engine().CaptureOSError();
      return -1;
    }
    return 0;
  }
  std::uint32_t done = 0;
  platform::ErrorCode error = system_file_->Write(system_position_, buffer, static_cast<std::uint32_t>(count), &done);
  // The position moves by the bytes written even when the write fails. A partial write returns its
  // count, and -1 comes back only when nothing was written.
  system_position_ += done;
  if (error != platform::kErrorSuccess) {
    Engine().CaptureOSError();
    return done > 0 ? static_cast<std::int32_t>(done) : -1;
  }
  return static_cast<std::int32_t>(done);
}

bool TPhysicalFile::Flush() {
  Guard guard(file_lock_);
  if (!system_file_ || system_file_->Flush() != platform::kErrorSuccess) {
    Engine().CaptureOSError();
    return false;
  }
  return true;
}

std::int64_t TPhysicalFile::Seek(std::int32_t, int origin, std::int64_t offset) {
  Guard guard(file_lock_);
  switch (origin) {
    case 0: system_position_ = offset; break;
    case 1: system_position_ += offset; break;
    // GetSize itself sets the position to the end, and then the offset is added to it.
    default: system_position_ = GetSize() + offset; break;
  }
  return system_position_;
}

bool TPhysicalFile::LockRange(std::int64_t offset, std::int64_t length) {
  Guard guard(file_lock_);
  if (!system_file_ || offset < 0 || length < 1) return false;
  if (system_file_->Lock(static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(length)) !=
      platform::kErrorSuccess) {
    return false;
  }
  // held_locks_ counts the successful locks, so Close can reset it and Reopen can refuse while any
  // lock is held.
  ++held_locks_;
  return true;
}

bool TPhysicalFile::HeldLocks(std::int64_t offset, std::int64_t length, std::vector<platform::HeldLock>* held) {
  Guard guard(file_lock_);
  held->clear();
  return system_file_ && offset >= 0 && length >= 1 &&
         system_file_->HeldLocks(static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(length), held) ==
             platform::kErrorSuccess;
}

bool TPhysicalFile::UnlockRange(std::int64_t offset, std::int64_t length) {
  Guard guard(file_lock_);
  if (!system_file_ || offset < 0 || length < 1) return false;
  if (system_file_->Unlock(static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(length)) !=
      platform::kErrorSuccess) {
    return false;
  }
  --held_locks_;
  return true;
}

void TPhysicalFile::PrefetchMapped(std::int64_t offset, std::int32_t count) {
  Guard guard(file_lock_);
  if (system_file_ && count > 0) system_file_->PrefetchMapped(offset, static_cast<std::uint32_t>(count));
}

bool TPhysicalFile::StillNamed() {
  Guard guard(file_lock_);
  // With no system file open there is nothing that could have been replaced, so the answer is
  // true.
  return !system_file_ || system_file_->StillNamed();
}

bool TPhysicalFile::Reopen() {
  Guard guard(file_lock_);
  // Reopening replaces the system file, and closing the old one releases every range locked
  // through it, so Reopen refuses while any lock is held.
  if (!system_file_ || held_locks_ != 0) return false;
  platform::OpenOptions options;
  options.access = ReadOnly ? platform::Access::kRead : platform::Access::kReadWrite;
  options.share = Exclusive ? platform::Share::kNone : platform::Share::kReadWrite;
  options.disposition = platform::Disposition::kOpenExisting;
  options.sequential_scan = true;
  std::unique_ptr<platform::File> file;
  // The new file is opened before the old one is let go, so a failure leaves the old one in use.
  if (Engine().Env().OpenFile(FileName, options, &file) != platform::kErrorSuccess) {
    Engine().CaptureOSError();
    return false;
  }
  // Assigning to system_file_ closes the old file, while system_position_ is kept.
  system_file_ = std::move(file);
  ++generation_;
  return true;
}

// --- Memory files -----------------------------------------------------------

std::int32_t TMemoryFile::Create() {
  Guard guard(file_lock_);
  // Every block is dropped; the base Create then sets Size to 0.
  blocks_.clear();
  return TBaseFile::Create();
}

std::int32_t TMemoryFile::Read(std::int32_t handle, void* buffer, std::int32_t count) {
  Guard guard(file_lock_);
  THandle* h = FindHandle(handle);
  if (!h) return -1;
  // The position is taken before the base Read advances it, and that base Read also clamps n to
  // Size.
  std::int64_t position = h->position;
  std::int32_t n = TBaseFile::Read(handle, nullptr, count);
  auto* out = static_cast<std::uint8_t*>(buffer);
  for (std::int32_t done = 0; done < n;) {
    const std::int64_t block = position / kBlockSize, within = position % kBlockSize;
    // A read is copied block by block. With position 65530 and n 10, 6 bytes come from block 0 at
    // 65530 and 4 from block 1 at 0.
    const auto chunk = static_cast<std::int32_t>(std::min<std::int64_t>(n - done, kBlockSize - within));
    std::memcpy(out + done, blocks_[static_cast<std::size_t>(block)].get() + within, static_cast<std::size_t>(chunk));
    done += chunk;
    position += chunk;
  }
  return n;
}

bool TMemoryFile::EnsureBlocks(std::int64_t end) {
  // Going past MaxFileSize is reported as running out of memory.
  if (end > Engine().MaxFileSize()) {
    platform::SetLastError(platform::kErrorNotEnoughMemory);
    Engine().CaptureOSError();
    return false;
  }
  try {
    // Whole blocks are added until they cover end, so an end of 70000 needs 2 blocks.
    while (static_cast<std::int64_t>(blocks_.size()) * kBlockSize < end) {
      blocks_.push_back(std::make_unique<std::uint8_t[]>(kBlockSize));  // zero-filled
    }
  } catch (const std::bad_alloc&) {
    platform::SetLastError(platform::kErrorNotEnoughMemory);
    Engine().CaptureOSError();
    return false;
  }
  return true;
}

std::int32_t TMemoryFile::Write(std::int32_t handle, const void* buffer, std::int32_t count) {
  Guard guard(file_lock_);
  THandle* h = FindHandle(handle);
  if (!h || count < 0 || h->position < 0) return -1;
  std::int64_t position = h->position;
  if (count == 0) {
    // Cutting at 0 frees every block, while a cut anywhere else keeps the blocks.
    if (position == 0) {
      blocks_.clear();
    } else if (!EnsureBlocks(position)) {
      return -1;
    } else {
      // Clear what lies past the new end, so that growing again reads zeros.
      for (std::int64_t p = position; p < static_cast<std::int64_t>(blocks_.size()) * kBlockSize;) {
        // With a cut at 70000, the zeroing starts 4464 bytes into block 1 and runs to that block's
        // end.
        const std::int64_t within = p % kBlockSize;
        std::memset(blocks_[static_cast<std::size_t>(p / kBlockSize)].get() + within, 0,
                    static_cast<std::size_t>(kBlockSize - within));
        p += kBlockSize - within;
      }
    }
    return TBaseFile::Write(handle, buffer, 0);
  }
  // The blocks are allocated before anything is copied, so a write that fails leaves the data
  // unchanged.
  if (!EnsureBlocks(position + count)) return -1;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  for (std::int32_t done = 0; done < count;) {
    const std::int64_t within = position % kBlockSize;
    const auto chunk = static_cast<std::int32_t>(std::min<std::int64_t>(count - done, kBlockSize - within));
    std::memcpy(blocks_[static_cast<std::size_t>(position / kBlockSize)].get() + within, in + done,
                static_cast<std::size_t>(chunk));
    done += chunk;
    position += chunk;
  }
  // The base Write advances the position and grows Size after the bytes are in place.
  return TBaseFile::Write(handle, buffer, count);
}

}  // namespace orn::engine
