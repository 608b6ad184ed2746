/*
 * Presents one record buffer owned by a cursor as a single-row dataset. Bind points it at the
 * cursor and at the first RecordSize bytes of a span, opens it, and enters edit mode when
 * writable. Field definitions come from the cursor. position_ stands before the row (0), on it (1)
 * or after it (2). Each fetch copies record_ into the dataset buffer, followed by one
 * bookmark-flag byte. Field writes go straight back into record_, while Post and Delete raise.
 */
#include "components/kaldor_record.h"

#include <algorithm>

#include "components/component_messages.h"
#include "components/field_mapping.h"
#include "engine/cursor/cursor.h"

namespace orn::components {

using framework::TBookmark;
using framework::TBookmarkFlag;
using framework::TGetMode;
using framework::TGetResult;

TKALDORRecordDataSet::~TKALDORRecordDataSet() {
  Destroying();
  Close();
}

void TKALDORRecordDataSet::Bind(engine::TDataCursor& cursor, std::span<std::uint8_t> record, bool writable) {
  // Unbind closes any earlier binding first, so the fields are always built for the cursor now
  // bound.
  Unbind();
  cursor_ = &cursor;
  // The span must hold at least RecordSize bytes; only those are used.
  record_ = record.first(cursor.RecordSize());
  writable_ = writable;
  Open();
  if (writable) Edit();
}

void TKALDORRecordDataSet::Unbind() {
  Close();
  cursor_ = nullptr;
  record_ = {};
  writable_ = false;
}

void TKALDORRecordDataSet::InternalOpen() {
  // Clearing the updated flag before Update makes the definitions be read again for the cursor now
  // bound.
  framework::TDataSet::FieldDefs().SetUpdated(false);
  framework::TDataSet::FieldDefs().Update();
  CreateFields();
  // Starts before the row, so the first gmNext lands on it.
  position_ = 0;
}

void TKALDORRecordDataSet::InternalClose() { DestroyFields(); }

void TKALDORRecordDataSet::InitFieldDefs() { ReadFieldDefs(*cursor_); }

// The record, then the bookmark flag.
std::size_t TKALDORRecordDataSet::RecordBufferSize() const { return record_.size() + 1; }

TGetResult TKALDORRecordDataSet::GetRecord(std::span<std::uint8_t> buffer, TGetMode mode, bool /*do_check*/) {
  switch (mode) {
    case TGetMode::gmCurrent:
      // gmCurrent succeeds only on the row: position 0 answers grBOF and position 2 answers grEOF.
      if (position_ != 1) return position_ == 0 ? TGetResult::grBOF : TGetResult::grEOF;
      break;
    case TGetMode::gmNext:
      // From the row or past it, Next moves after it (1 becomes 2, grEOF); from 0 it moves onto
      // the row.
      if (position_ >= 1) {
        position_ = 2;
        return TGetResult::grEOF;
      }
      position_ = 1;
      break;
    case TGetMode::gmPrior:
      // From the row or before it, Prior moves before it (1 becomes 0, grBOF); from 2 it moves
      // back onto the row.
      if (position_ <= 1) {
        position_ = 0;
        return TGetResult::grBOF;
      }
      position_ = 1;
      break;
  }
  // The buffer is RecordBufferSize long: the record bytes, then the flag byte at index
  // record_.size().
  std::copy(record_.begin(), record_.end(), buffer.begin());
  SetBookmarkFlag(buffer, TBookmarkFlag::bfCurrent);
  return TGetResult::grOK;
}

void TKALDORRecordDataSet::InternalInitRecord(std::span<std::uint8_t> buffer) {
  // A new record starts as a copy of the bound one.
  std::copy(record_.begin(), record_.end(), buffer.begin());
}

TBookmarkFlag TKALDORRecordDataSet::GetBookmarkFlag(std::span<const std::uint8_t> buffer) const {
  return static_cast<TBookmarkFlag>(buffer[record_.size()]);
}

void TKALDORRecordDataSet::SetBookmarkFlag(std::span<std::uint8_t> buffer, TBookmarkFlag flag) {
  buffer[record_.size()] = static_cast<std::uint8_t>(flag);
}

// The one row's bookmark is a single byte.
TBookmark TKALDORRecordDataSet::GetBookmarkData(std::span<const std::uint8_t> /*buffer*/) const { return {1}; }

void TKALDORRecordDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  // {1} is the only bookmark that exists; any other bookmark raises record-not-found.
  if (bookmark != TBookmark{1}) RaiseComponentError(TComponentMessage::kRecordNotFound);
  position_ = 1;
}

bool TKALDORRecordDataSet::InternalBookmarkValid(const TBookmark& bookmark) const { return bookmark == TBookmark{1}; }

int TKALDORRecordDataSet::InternalCompareBookmarks(const TBookmark& a, const TBookmark& b) const {
  // Compares bookmarks lexicographically; two {1} bookmarks give 0.
  return a < b ? -1 : (b < a ? 1 : 0);
}

bool TKALDORRecordDataSet::GetFieldData(const framework::TField& field, std::span<const std::uint8_t> buffer,
                                        std::span<std::uint8_t> data) const {
  // Only the record part of the buffer is decoded; the trailing flag byte is excluded.
  return ReadFieldValue(cursor_->FieldDef(field.FieldNo()), field.DataType(), buffer.first(record_.size()), data);
}

void TKALDORRecordDataSet::SetFieldData(const framework::TField& field, std::span<std::uint8_t> buffer,
                                        std::span<const std::uint8_t> data) {
  const engine::TFieldDefinition& def = cursor_->FieldDef(field.FieldNo());
  // Blob fields cannot be written through this dataset; the error names the field.
  if (def.IsBlob()) RaiseComponentError(TComponentMessage::kFieldReadOnly, {field.DisplayLabel()});
  WriteFieldValue(def, field.DataType(), buffer.first(record_.size()), cursor_->LocaleID(), data);
  // Copies the edited buffer back into the cursor's record at once, so the change lands there
  // without any Post.
  std::copy_n(buffer.begin(), record_.size(), record_.begin());
}

void TKALDORRecordDataSet::InternalPost(std::span<const std::uint8_t> /*buffer*/) {
  RaiseComponentError(TComponentMessage::kReadOnlyDataset);
}

void TKALDORRecordDataSet::InternalDelete() { RaiseComponentError(TComponentMessage::kReadOnlyDataset); }

// The dataset is created without an owner and is held only by dataset_.
TKALDORRecord::TKALDORRecord() : dataset_(std::make_unique<TKALDORRecordDataSet>(nullptr)) {}

TKALDORRecord::~TKALDORRecord() = default;

}  // namespace orn::components
