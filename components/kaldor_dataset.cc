/*
 * Implements the datasets over an engine cursor. The base class copies the cursor's field
 * definitions into FieldDefs, and TKALDORDataSet owns the cursor (handle_) from OpenCursor to
 * CloseCursor. GetRecord copies each record from the cursor into a framework buffer and stamps the
 * record number, bookmark flag and bookmark after the record bytes. Field access, edits, posts and
 * deletes go back to the cursor from those buffers. Filtering sits on top: Accept tests the
 * compiled SQL filter and then OnFilterRecord, GetRecord steps past records that fail, and
 * CountFiltered walks the cursor. handle_ must be set before InternalOpen runs, since most methods
 * dereference it unchecked.
 */
#include "components/kaldor_dataset.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "components/component_messages.h"
#include "components/custom_functions.h"
#include "components/field_mapping.h"
#include "components/kaldor_engine.h"
#include "engine/base/engine_error.h"
#include "engine/base/error_codes.h"
#include "engine/cursor/cursor.h"
#include "engine/database/data_table.h"
#include "engine/sql/sql_record_filter.h"
#include "platform/codepage.h"

namespace orn::components {

using framework::TBookmark;
using framework::TBookmarkFlag;
using framework::TGetMode;
using framework::TGetResult;

void TKALDORBaseDataSet::ReadFieldDefs(const engine::TDataCursor& cursor) {
  FieldDefs().Clear();
  // Engine field numbers start at 1, so the loop runs from 1 up to and including FieldCount.
  for (std::int32_t i = 1; i <= cursor.FieldCount(); ++i) {
    const engine::TFieldDefinition& field = cursor.FieldDef(i);
    if (field.Hidden) continue;
    const std::optional<TDataSetFieldType> mapped = DataSetFieldTypeOf(field);
    if (!mapped) continue;
    const bool required = field.Required && mapped->Type != framework::TFieldType::ftAutoInc;
    // The engine's FieldNumber is stored with the definition, not the loop index. The fields made
    // from it find their engine field by FieldNo() in GetFieldData, SetFieldData and
    // ApplyDisplayLabels, even when hidden or unmapped fields were skipped.
    const framework::TFieldDef& def = FieldDefs().Add(platform::AnsiToUtf16(field.FieldName), mapped->Type,
                                                      mapped->Size, required, field.FieldNumber);
    FieldDefRead(field, def);
  }
}

TKALDORDataSet::~TKALDORDataSet() = default;

void TKALDORDataSet::SetAutoDisplayLabels(bool value) {
  if (value == auto_display_labels_) return;
  auto_display_labels_ = value;
  if (Active()) ApplyDisplayLabels();
}

// A null handle_ answers 0, so the size reads 0 while closed.
std::size_t TKALDORDataSet::BookmarkSize() const { return handle_ != nullptr ? handle_->BookmarkSize() : 0; }

int TKALDORDataSet::RecNo() const {
  const std::span<const std::uint8_t> buffer = ActiveBuffer();
  // The cursor's record numbers count records that a filter rejects, so no number is given while
  // filtering.
  if (Filtering()) return 0;
  if (buffer.empty()) return 0;
  std::int32_t number = 0;
  // The number sits right after the record bytes, at an offset that may not be aligned, so it is
  // copied out byte-wise instead of read through a cast pointer.
  std::memcpy(&number, &buffer[RecNoAt()], sizeof number);
  return number;
}

void TKALDORDataSet::SetRecNo(int value) {
  CheckBrowseMode();
  // RecNo is 0 while filtering, so setting it does nothing there.
  if (Filtering()) return;
  if (value == RecNo()) return;
  DoBeforeScroll();
  // The scroll events fire even when the cursor has no such record; the rows are re-read only when
  // it moved.
  if (handle_->SetRecNo(value)) Resync(true);
  DoAfterScroll();
}

bool TKALDORDataSet::CanModify() const { return handle_ != nullptr && !handle_->ReadOnly; }

void TKALDORDataSet::OpenCursor() {
  handle_ = CreateHandle();
  if (handle_ == nullptr) RaiseComponentError(TComponentMessage::kTableHandle);
  // handle_ is set before the framework's open runs, because InternalOpen and InitFieldDefs read
  // it.
  TDataSet::OpenCursor();
}

void TKALDORDataSet::CloseCursor() {
  TDataSet::CloseCursor();
  // The cursor goes even when closing it fails.
  const std::unique_ptr<engine::TDataCursor> cursor = std::move(handle_);
  if (cursor != nullptr) cursor->Close();
}

void TKALDORDataSet::InternalOpen() {
  record_size_ = handle_->RecordSize();
  // The bookmark area fits the longest key of the primary and all secondary indexes, and is at
  // least 4 bytes. For example, keys of 8 and 12 bytes give 12.
  bookmark_room_ = std::max<std::size_t>(4, handle_->IndexDef(engine::kPrimaryIndexSlot).KeySize);
  for (int slot = 1; slot <= handle_->SecondaryIndexCount(); ++slot) {
    bookmark_room_ = std::max<std::size_t>(bookmark_room_, handle_->IndexDef(slot).KeySize);
  }
  // Clearing Updated makes Update read the definitions again through InitFieldDefs from this
  // cursor, instead of keeping those from an earlier open.
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  CreateFields();
  ApplyDisplayLabels();
  const std::u16string table = platform::AnsiToUtf16(handle_->TableName());
  for (int i = 0; i < FieldCount(); ++i) {
    framework::TField& field = Fields(i);
    // Only data fields get an origin; calculated and lookup fields have no table column.
    if (field.FieldKind() == framework::TFieldKind::fkData) field.SetOrigin(table + u"." + field.FieldName());
  }
  // The filter is compiled only at open while closed, so a bad Filter set while closed fails here.
  if (filtered_) filter_ = CompileFilter(filter_text_, filter_options_);
  handle_->First();
}

void TKALDORDataSet::InternalClose() {
  // The compiled filter goes with the cursor; filter_text_ stays and is compiled again on the next
  // open.
  filter_.reset();
  DestroyFields();
  record_size_ = 0;
  bookmark_room_ = 0;
}

void TKALDORDataSet::InitFieldDefs() { ReadFieldDefs(*handle_); }

void TKALDORDataSet::ApplyDisplayLabels() {
  for (int i = 0; i < FieldCount(); ++i) {
    framework::TField& field = Fields(i);
    // Calculated and lookup fields have no engine field to take a description from.
    if (field.FieldKind() != framework::TFieldKind::fkData) continue;
    const std::string& description = handle_->FieldDef(field.FieldNo()).Description;
    if (!auto_display_labels_) {
      field.SetDisplayLabel(u"");
    } else if (!description.empty()) {
      field.SetDisplayLabel(platform::AnsiToUtf16(description));
    }
  }
}

// Record, 4-byte record number, 1-byte flag, then the bookmark area. A 100-byte record with 12
// bytes of bookmark room gives 117.
std::size_t TKALDORDataSet::RecordBufferSize() const { return BookmarkAt() + bookmark_room_; }

TGetResult TKALDORDataSet::GetRecord(std::span<std::uint8_t> buffer, TGetMode mode, bool do_check) {
  const std::span<std::uint8_t> record = RecordOf(buffer);
  std::uint16_t code = 0;
  std::exception_ptr error;
  auto read = [&](TGetMode how) {
    switch (how) {
      case TGetMode::gmCurrent: return handle_->ReadRecord(record);
      case TGetMode::gmNext: return handle_->Next(record);
      case TGetMode::gmPrior: return handle_->Prior(record);
    }
    return std::uint16_t{0};
  };
  // An exception from the cursor becomes its error code, so BOF and EOF reported by throwing still
  // give grBOF and grEOF.
  try {
    code = read(mode);
    if (Filtering()) {
      // Past the records that do not pass, in the direction of travel; a
      // current record that does not pass gives the next one that does,
      // else the one before it.
      const TGetMode step = mode == TGetMode::gmPrior ? TGetMode::gmPrior : TGetMode::gmNext;
      while (code == 0 && !Accept(buffer)) code = read(step);
      // If no earlier record passes either, the backward walk ends on BOF and the result is grBOF.
      if (code == engine::KALDOR_EOF && mode == TGetMode::gmCurrent) {
        do {
          code = read(TGetMode::gmPrior);
        } while (code == 0 && !Accept(buffer));
      }
    }
  } catch (const std::exception& e) {
    code = engine::ErrorCodeOf(e);
    error = std::current_exception();
  }
  switch (code) {
    case 0: break;
    case engine::KALDOR_BOF: return TGetResult::grBOF;
    case engine::KALDOR_EOF: return TGetResult::grEOF;
    default:
      if (!do_check) return TGetResult::grError;
      // The original exception is rethrown with its own message. A failure code returned without
      // an exception is raised by the cursor.
      if (error) std::rethrow_exception(error);
      handle_->RaiseIfError(code);
  }
  const auto number = static_cast<std::int32_t>(handle_->RecNo());
  std::memcpy(&buffer[RecNoAt()], &number, sizeof number);
  SetBookmarkFlag(buffer, TBookmarkFlag::bfCurrent);
  // Only BookmarkSize bytes are written, which can be fewer than the area reserved by
  // bookmark_room_.
  handle_->GetBookmark(buffer.subspan(BookmarkAt(), BookmarkSize()));
  return TGetResult::grOK;
}

void TKALDORDataSet::InternalFirst() { handle_->First(); }

void TKALDORDataSet::InternalLast() { handle_->Last(); }

void TKALDORDataSet::InternalInitRecord(std::span<std::uint8_t> buffer) {
  const std::span<const std::uint8_t> current = ActiveBuffer();
  // An empty dataset has no active buffer, so it falls back to the table's defaults. Only the
  // record bytes are copied, not the number, flag or bookmark.
  if (copy_on_append_ && !current.empty()) {
    std::copy_n(current.begin(), record_size_, buffer.begin());
  } else {
    handle_->InitRecord(RecordOf(buffer));
  }
}

TBookmarkFlag TKALDORDataSet::GetBookmarkFlag(std::span<const std::uint8_t> buffer) const {
  return static_cast<TBookmarkFlag>(buffer[FlagAt()]);
}

void TKALDORDataSet::SetBookmarkFlag(std::span<std::uint8_t> buffer, TBookmarkFlag flag) {
  buffer[FlagAt()] = static_cast<std::uint8_t>(flag);
}

TBookmark TKALDORDataSet::GetBookmarkData(std::span<const std::uint8_t> buffer) const {
  const auto at = buffer.begin() + static_cast<std::ptrdiff_t>(BookmarkAt());
  return TBookmark(at, at + static_cast<std::ptrdiff_t>(BookmarkSize()));
}

void TKALDORDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  // A bookmark whose length differs from the cursor's current one is rejected without asking the
  // cursor.
  if (bookmark.size() != BookmarkSize() || !handle_->GotoBookmark(bookmark, false)) {
    RaiseComponentError(TComponentMessage::kRecordNotFound);
  }
}

bool TKALDORDataSet::InternalBookmarkValid(const TBookmark& bookmark) const {
  if (bookmark.size() != BookmarkSize()) return false;
  // Asking the cursor moves it: stand where it stood before.
  const bool on_record = !handle_->AtBOF() && !handle_->AtEOF();
  // Both BOF and EOF (an empty cursor) count as before the first record, so the cursor is sent
  // back to First.
  const bool at_end = handle_->AtEOF() && !handle_->AtBOF();
  TBookmark here(BookmarkSize());
  if (on_record) handle_->GetBookmark(here);
  const bool valid = handle_->GotoBookmark(bookmark, false);
  if (on_record) {
    handle_->GotoBookmark(here, true);
  } else if (at_end) {
    handle_->Last();
  } else {
    handle_->First();
  }
  return valid;
}

int TKALDORDataSet::InternalCompareBookmarks(const TBookmark& a, const TBookmark& b) const {
  // Bookmarks of another length are not passed to the cursor; they are ordered by TBookmark's own
  // operator< instead.
  if (a.size() != BookmarkSize() || b.size() != BookmarkSize()) return a < b ? -1 : (b < a ? 1 : 0);
  return handle_->CompareBookmarks(a, b);
}

int TKALDORDataSet::GetRecordCount() {
  // Without FilterRecordCounts a filtered cursor answers the table's total.
  const TKALDOREngine* engine = Engine();
  const bool filtered = handle_->Filtered() || Filtering();
  // A missing engine component counts as FilterRecordCounts on. For example, 1000 records with 10
  // passing answer 1000 when it is off.
  if (engine != nullptr && !engine->FilterRecordCounts() && filtered) return handle_->TableRecordCount();
  // Counting walks the whole cursor through the filter, so its cost grows with the table.
  if (Filtering()) return CountFiltered();
  return static_cast<int>(handle_->RecordCount());
}

bool TKALDORDataSet::GetFieldData(const framework::TField& field, std::span<const std::uint8_t> buffer,
                                  std::span<std::uint8_t> data) const {
  // Only the record bytes are passed, never the number, flag or bookmark after them.
  return ReadFieldValue(handle_->FieldDef(field.FieldNo()), field.DataType(), buffer.first(record_size_), data);
}

void TKALDORDataSet::SetFieldData(const framework::TField& field, std::span<std::uint8_t> buffer,
                                  std::span<const std::uint8_t> data) {
  const engine::TFieldDefinition& def = handle_->FieldDef(field.FieldNo());
  if (def.IsBlob()) RaiseComponentError(TComponentMessage::kFieldReadOnly, {field.DisplayLabel()});
  WriteFieldValue(def, field.DataType(), RecordOf(buffer), handle_->LocaleID(), data);
}

void TKALDORDataSet::InternalEdit() {
  const std::span<const std::uint8_t> current = ActiveBuffer();
  std::vector<std::uint8_t> record(current.begin(), current.begin() + static_cast<std::ptrdiff_t>(record_size_));
  // The read goes into a copy of the active record's bytes, so the buffer the fields show is not
  // overwritten.
  handle_->RaiseIfError(handle_->ReadRecord(record, true));
}

void TKALDORDataSet::InternalCancel() { handle_->CancelRecord(); }

void TKALDORDataSet::InternalPost(std::span<const std::uint8_t> buffer) {
  std::vector<std::uint8_t> record(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(record_size_));
  // Any state other than dsEdit, that is insert or append, adds a new record.
  if (State() == framework::TDataSetState::dsEdit) {
    handle_->ModifyRecord(record);
  } else {
    handle_->InsertRecord(record);
  }
}

void TKALDORDataSet::InternalRefresh() {
  if (handle_->Exclusive) return;  // no one else can change the table
  // Taking the table's read lock reloads what another user changed; the
  // cursor re-positions on its next read.
  engine::TDataTable& table = handle_->Table();
  // The lock is released at once, so Refresh leaves nothing held.
  table.ReadLock();
  table.ReadUnlock();
}

void TKALDORDataSet::InternalDelete() {
  const std::span<const std::uint8_t> current = ActiveBuffer();
  std::vector<std::uint8_t> record(current.begin(), current.begin() + static_cast<std::ptrdiff_t>(record_size_));
  handle_->DeleteRecord(record);
}

void TKALDORDataSet::SetFilter(std::u16string_view value) {
  if (value == filter_text_) return;
  ChangeFilter(std::u16string(value), filtered_, filter_options_);
}

void TKALDORDataSet::SetFiltered(bool value) {
  if (value == filtered_) return;
  ChangeFilter(filter_text_, value, filter_options_);
}

void TKALDORDataSet::SetFilterOptions(TFilterOptions value) {
  if (value == filter_options_) return;
  ChangeFilter(filter_text_, filtered_, value);
}

void TKALDORDataSet::SetOnFilterRecord(TFilterRecordEvent event) {
  on_filter_record_ = std::move(event);
  if (Active() && filtered_) First();
}

std::unique_ptr<engine::TSqlRecordFilter> TKALDORDataSet::CompileFilter(std::u16string_view text,
                                                                        TFilterOptions options) const {
  const std::string utf8 = platform::AnsiToUtf8(platform::Utf16ToAnsi(text));
  // Text that is empty or only whitespace gives no compiled filter; Filtering then depends on
  // OnFilterRecord alone.
  if (utf8.find_first_not_of(" \t\r\n") == std::string::npos) return nullptr;
  return std::make_unique<engine::TSqlRecordFilter>(
      *handle_, utf8,
      engine::TFilterOptions{.CaseInsensitive = options.Contains(TFilterOption::foCaseInsensitive),
                             .NoPartialCompare = options.Contains(TFilterOption::foNoPartialCompare)},
      RegisterCustomFunctions);
}

void TKALDORDataSet::ChangeFilter(std::u16string text, bool filtered, TFilterOptions options) {
  // While closed, the values are only stored; InternalOpen compiles them.
  if (!Active()) {
    filter_text_ = std::move(text);
    filtered_ = filtered;
    filter_options_ = options;
    return;
  }
  CheckBrowseMode();
  std::unique_ptr<engine::TSqlRecordFilter> compiled;
  // With filtered false, filter_ becomes null, so no stale expression stays.
  if (filtered) compiled = CompileFilter(text, options);
  filter_text_ = std::move(text);
  filtered_ = filtered;
  filter_options_ = options;
  filter_ = std::move(compiled);
  First();
}

bool TKALDORDataSet::Accept(std::span<const std::uint8_t> buffer) {
  // The SQL filter runs first, so OnFilterRecord only sees records that the expression accepts.
  if (filter_ != nullptr && !filter_->Matches(buffer.first(record_size_))) return false;
  if (!on_filter_record_) return true;
  // FilterRecord gets the whole buffer so the fields can read the record while the event runs.
  return FilterRecord(buffer, [&] {
    bool accept = true;
    on_filter_record_(this, accept);
    return accept;
  });
}

int TKALDORDataSet::CountFiltered() {
  const bool on_record = !handle_->AtBOF() && !handle_->AtEOF();
  const bool at_end = handle_->AtEOF() && !handle_->AtBOF();
  TBookmark here(BookmarkSize());
  if (on_record) handle_->GetBookmark(here);
  // A full-size buffer is allocated, so Accept sees the same layout as a real record buffer.
  std::vector<std::uint8_t> buffer(RecordBufferSize());
  int count = 0;
  handle_->First();
  while (handle_->Next(RecordOf(buffer)) == 0) {
    if (Accept(buffer)) ++count;
  }
  if (on_record) {
    handle_->GotoBookmark(here, true);
  } else if (at_end) {
    handle_->Last();
  } else {
    handle_->First();
  }
  // The cursor moved during counting, so the framework is told its position changed.
  CursorPosChanged();
  return count;
}

}  // namespace orn::components
