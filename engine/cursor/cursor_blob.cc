// TDataCursor: the BLOB values of the cursor's records.
#include "engine/base/error_codes.h"
#include "engine/cursor/cursor.h"
#include "engine/database/data_table.h"

namespace orn::engine {

std::int64_t TDataCursor::OpenBlob(std::int32_t field_no, std::span<std::uint8_t> record, TBlobOpenMode mode,
                                   bool internal, bool physical) {
  RequireOpen();
  return blobs_.OpenBlob(field_no, record, physical, mode, internal);
}

std::int64_t TDataCursor::GetBlob(std::int32_t field_no, std::span<const std::uint8_t> record, std::int64_t offset,
                                  std::span<std::uint8_t> buffer, bool physical) {
  RequireOpen();
  return blobs_.GetBlob(field_no, record, physical, offset, buffer);
}

void TDataCursor::PutBlob(std::int32_t field_no, std::span<std::uint8_t> record, std::int64_t offset,
                          std::span<const std::uint8_t> bytes, bool physical) {
  RequireOpen();
  blobs_.PutBlob(field_no, record, physical, offset, bytes);
}

void TDataCursor::TruncateBlob(std::int32_t field_no, std::span<std::uint8_t> record, std::int64_t size,
                               bool physical) {
  RequireOpen();
  blobs_.TruncateBlob(field_no, record, physical, size);
}

std::int64_t TDataCursor::GetBlobSize(std::int32_t field_no, std::span<const std::uint8_t> record, bool physical) {
  RequireOpen();
  return blobs_.GetBlobSize(field_no, record, physical);
}

void TDataCursor::FreeBlob(std::int32_t field_no, std::span<std::uint8_t> record, bool physical) {
  RequireOpen();
  blobs_.FreeBlob(field_no, record, physical);
}

void TDataCursor::FreeAllBlobs(bool all) { blobs_.FreeAllBlobs(all); }

void TDataCursor::FreeUnmodifiedBlobs(std::span<std::uint8_t> record) {
  RequireOpen();
  blobs_.FreeUnmodifiedBlobs(record);
}

void TDataCursor::EmptyBlobs(std::span<std::uint8_t> record) {
  RequireOpen();
  blobs_.EmptyBlobs(record);
}

void TDataCursor::OpenBlobsForEvent(std::span<std::uint8_t> record) {
  RequireOpen();
  blobs_.OpenBlobsForEvent(record);
}

// What the open values need from the cursor.

TBlobFile& TDataCursor::BlobFile() { return table_->BlobFile(); }

const TFieldDefinition& TDataCursor::FieldDefOf(std::int32_t field_no, bool physical) {
  if (!physical) return FieldDef(field_no);
  const TFieldDefinition* field = field_no >= 1 ? table_->DataFile().FieldDef(field_no) : nullptr;
  if (!field) Raise(KALDOR_OUTOFRANGE, std::to_string(field_no));
  return *field;
}

std::span<const TFieldDefinition> TDataCursor::TableFieldDefs() { return table_->DataFile().FieldDefs(); }

std::int32_t TDataCursor::NextBlobRevision() { return table_->DataFile().NextBlobRevision(); }

bool TDataCursor::InTextIndex(const TFieldDefinition& field) {
  const TIndexDefinition& text = table_->IndexFile().IndexDef(kTextIndexSlot);
  for (int i = 0; i < text.IndexFieldCount && i < kMaxIndexFields; ++i) {
    if (text.IndexFields[static_cast<std::size_t>(i)] == field.FieldNumber) return true;
  }
  return false;
}

bool TDataCursor::ReadStoredRecord(std::int32_t slot, std::span<std::uint8_t> record) {
  return record.size() >= record_size_ && ReadSlot(slot, record);
}

// Inside a transaction its lock protects the table, and under the write
// lock nobody else changes it: the read lock is only taken outside both.
void TDataCursor::BeginBlobRead() {
  if (Exclusive || read_only_files_ || table_->InTransaction()) return;
  table_->ReadLock();
  blob_read_locked_ = true;
}

void TDataCursor::EndBlobRead() {
  if (!std::exchange(blob_read_locked_, false)) return;
  table_->ReadUnlock();
}

}  // namespace orn::engine
