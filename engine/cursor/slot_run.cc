#include "engine/cursor/slot_run.h"

#include <algorithm>
#include <span>

namespace orn::engine {

std::int32_t TSlotRun::Read(TDataFile& file, std::int32_t record) {
  Clear();
  const std::uint32_t size = file.RecordSize();
  if (size == 0) return 0;
  // At least a few slots, however long the record.
  const std::size_t wanted = std::max<std::size_t>(kRunBytes / size, 4) * size;
  if (wanted > capacity_) {
    bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(wanted);
    capacity_ = wanted;
  }
  const std::int32_t got = file.ReadRun(record, {bytes_.get(), wanted});
  if (got <= 0) return got;
  file_ = &file;
  generation_ = file.ViewGeneration();
  first_ = record;
  count_ = got;
  size_ = size;
  return got;
}

}  // namespace orn::engine
