/*
 * Reads and writes the fields of one cached data-file slot in place, at the fixed header offsets.
 * Loading and saving go through the owning data file, which decodes loaded slots and may encrypt
 * saved copies. Changing the status or a freed slot's link marks the buffer dirty so the cache
 * writes it back; the RecordID and RecordHash setters leave that to the caller.
 */
#include "engine/storage/record.h"

#include <algorithm>

#include "engine/base/packed_bytes.h"
#include "engine/storage/data_file.h"

namespace orn::engine {

TRecord::TRecord(TDataFile& file) : TBuffer(file), file_(file) {}

void TRecord::SetStatus(std::uint8_t status) {
  Data()[kRecordStatusAt] = status;
  MarkDirty();
}

// Only a deleted slot's link belongs to the free chain, so any other status answers 0, the same
// value that ends a chain walk.
std::int32_t TRecord::NextFree() const { return Status() == kRecordDeleted ? SlotLink() : 0; }

std::int32_t TRecord::SlotLink() const { return LoadLE<std::int32_t>(Data() + kRecordSlotLinkAt); }

void TRecord::SetSlotLink(std::int32_t link, bool mark_dirty) {
  StoreLE(Data() + kRecordSlotLinkAt, link);
  if (mark_dirty) MarkDirty();
}

std::int32_t TRecord::GetRecordID() const { return LoadLE<std::int32_t>(Data() + kRecordIDAt); }

void TRecord::SetRecordID(std::int32_t id) { StoreLE(Data() + kRecordIDAt, id); }

TDigest TRecord::GetRecordHash() const { return LoadArray<16>(Data() + kRecordHashAt); }

void TRecord::SetRecordHash(const TDigest& digest) { std::copy(digest.begin(), digest.end(), Data() + kRecordHashAt); }

void TRecord::LoadFrom(std::span<const std::uint8_t> source) {
  TBuffer::LoadFrom(source);
  // The data file gets the slot number along with the loaded bytes.
  file_.DecodeImage(Number(), {Data(), DataSize()});
}

void TRecord::SaveTo(std::span<std::uint8_t> target) {
  TBuffer::SaveTo(target);
  if (file_.Encrypted()) file_.Owner().EncryptBuffer(target.data(), target.size());
}

}  // namespace orn::engine
