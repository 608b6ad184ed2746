// The record slots a cursor walking the data file slot after slot (a scan in
// natural order, or in the order of an index whose records lie in that
// order) reads a run at a time, straight from the file past the cache, or
// in place from the runs a large cache keeps for walks (see
// TBufferedFile::ReadRun): the walk then neither pushes everything else out
// of the cache for slots it reads once nor pays for a cached buffer a slot.
// A run stays in use only while what the session sees of the file stands
// still (TBufferedFile::ViewGeneration). A walk that reads run after run
// quickly (each read within a few milliseconds of the one before) gets
// runs twice as long each time, up to eight times the first: every run
// also checks for other users' changes, and a fast walk pays that check per
// run, while a slow one keeps short runs and so sees others' changes as
// soon as before.
//
// Threads: part of one cursor, used by its session's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/storage/data_file.h"
#include "engine/storage/record.h"

namespace orn::engine {

class TSlotRun {
 public:
  // The bytes of slot `record` of `file` in their in-memory form (the
  // record size), or null when the run does not hold it or is out of date.
  const std::uint8_t* Find(const TDataFile& file, std::int32_t record) const {
    if (&file != file_ || file.ViewGeneration() != generation_) return nullptr;
    const std::int64_t at = std::int64_t{record} - first_;
    if (at < 0 || at >= count_) return nullptr;
    return data_ + static_cast<std::size_t>(at) * size_;
  }

  // The bytes of the first active slot of `file` at or after `record` that
  // the run holds, `record` moving to it; null, with `record` at the first
  // slot the run does not hold (or past the file's last slot), when there
  // is none.
  const std::uint8_t* FindActive(const TDataFile& file, std::int32_t& record) const {
    for (const std::int32_t last = file.PhysicalRecordCount(); record <= last; ++record) {
      const std::uint8_t* bytes = Find(file, record);
      if (!bytes || bytes[kRecordStatusAt] == kRecordActive) return bytes;
    }
    return nullptr;
  }

  // Reads the slots of `file` from `record` on, as many as a run holds;
  // answers as TBufferedFile::ReadRun. The run is empty unless it read some.
  std::int32_t Read(TDataFile& file, std::int32_t record);

  // Forgets the run and the walk (the cursor closes).
  void Clear() {
    file_ = last_file_ = nullptr;
    count_ = 0;
  }

 private:
  // The bytes of a first run (enough for a few hundred slots of a usual
  // record), the most a run grows to, and how soon after the one before a
  // run must be read to grow.
  static constexpr std::size_t kRunBytes = 32 << 10;
  static constexpr std::size_t kRunBytesMost = 256 << 10;
  static constexpr std::uint32_t kQuickMilliseconds = 2;

  // The run: in bytes_, or where the file keeps it (see ReadRun).
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_ = 0;
  const std::uint8_t* data_ = nullptr;
  const TDataFile* file_ = nullptr;
  std::uint64_t generation_ = 0;
  std::int32_t first_ = 0;
  std::int32_t count_ = 0;
  std::uint32_t size_ = 0;
  // The walk so far: the slot after the last run read, when it was read,
  // and the length of the next run.
  const TDataFile* last_file_ = nullptr;
  std::int64_t next_ = 0;
  std::uint32_t read_at_ = 0;
  std::size_t run_bytes_ = kRunBytes;
};

}  // namespace orn::engine
