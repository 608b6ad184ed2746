/*
 * Reads a run of consecutive record slots, either into a reusable buffer or by pointing at the
 * file's own copy, and remembers the walk so that reads that follow one another quickly grow the
 * run.
 */
#include "engine/cursor/slot_run.h"

#include <algorithm>
#include <span>

#include "platform/clock.h"

namespace orn::engine {

std::int32_t TSlotRun::Read(TDataFile& file, std::int32_t record) {
  const std::uint32_t now = platform::TickCount();
  const bool quick = &file == last_file_ && record == next_ && now - read_at_ <= kQuickMilliseconds;
  Clear();
  const std::uint32_t size = file.RecordSize();
  if (size == 0) return 0;
  run_bytes_ = quick ? std::min(run_bytes_ * 2, kRunBytesMost) : kRunBytes;
  // At least a few slots, however long the record.
  const std::size_t wanted = std::max<std::size_t>(run_bytes_ / size, 4) * size;
  if (wanted > capacity_) {
    bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(wanted);
    capacity_ = wanted;
  }
  const std::uint8_t* in_place = nullptr;
  const std::int32_t got = file.ReadRun(record, {bytes_.get(), wanted}, &in_place);
  // Clear ran above, so a failed or empty read leaves both the run and the walk forgotten.
  if (got <= 0) return got;
  data_ = in_place ? in_place : bytes_.get();
  file_ = last_file_ = &file;
  next_ = std::int64_t{record} + got;
  read_at_ = now;
  generation_ = file.ViewGeneration();
  first_ = record;
  count_ = got;
  size_ = size;
  return got;
}

}  // namespace orn::engine
