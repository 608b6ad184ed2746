/*
 * Runs the dataset's open, close, navigation and editing sequences on top of the subclass's steps.
 * Each record is read into spare_ and swapped into buffer_ only when the read succeeds, so a
 * failed read leaves the current record as it was. The calculated fields' values sit in the tail
 * of the same buffer. cursor_on_record_ records whether the subclass's cursor still stands on the
 * record in buffer_, and UpdateCursorPos puts it back before any step that starts from there. Edit
 * and insert save the shown record in before_edit_ for Cancel, and the write steps run inside
 * WithErrorEvent's retry loop.
 */
#include "framework/dataset.h"

#include <algorithm>
#include <utility>

#include "framework/connection.h"
#include "framework/exception.h"

namespace orn::framework {

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

// Unregisters from the connection and drops its free notification; closing is left to the
// subclass's destructor.
TDataSet::~TDataSet() { SetConnection(nullptr); }

bool TDataSet::Active() const { return state_ != TDataSetState::dsInactive && state_ != TDataSetState::dsOpening; }

void TDataSet::SetActive(bool value) {
  // While a stored form is read, the value only waits for Loaded to apply it.
  if (ComponentState().Contains(TComponentStateFlag::csReading)) {
    streamed_active_ = value;
    return;
  }
  if (value == Active()) return;
  if (value) {
    OpenDataSet();
  } else {
    CloseDataSet();
  }
}

void TDataSet::OpenDataSet() {
  Fire(kBeforeOpen);
  // Active() stays false in dsOpening, so steps run from InternalOpen see a closed dataset.
  state_ = TDataSetState::dsOpening;
  try {
    OpenCursor();
    // calc_size_ is known only after InternalOpen has run CreateFields. For example, a 40-byte
    // record with calculated fields taking 14 bytes gives 54-byte buffers.
    buffer_.assign(RecordBufferSize() + calc_size_, 0);
    spare_.assign(buffer_.size(), 0);
    InternalFirst();
    // With do_check true, a failing read raises into the handler below rather than reporting an
    // empty dataset.
    has_record_ = ReadRecord(TGetMode::gmNext, true);
  } catch (...) {
    state_ = TDataSetState::dsInactive;
    has_record_ = false;
    buffer_.clear();
    spare_.clear();
    try {
      CloseCursor();
    } catch (...) {
      // The open's own error is the one to report.
    }
    throw;
  }
  // After opening, Bof is always set, and Eof is set only when there is no first record.
  bof_ = true;
  eof_ = !has_record_;
  state_ = TDataSetState::dsBrowse;
  Fire(kAfterOpen);
  if (has_record_) DoAfterScroll();
}

void TDataSet::CloseDataSet() {
  // A destructor that closes after Destroying() gets no close events.
  const bool events = !ComponentState().Contains(TComponentStateFlag::csDestroying);
  if (events) Fire(kBeforeClose);
  // An edit in progress is dropped without the Cancel events or a restore, because the buffer is
  // cleared next.
  if (Editing()) InternalCancel();
  state_ = TDataSetState::dsInactive;
  has_record_ = false;
  bof_ = eof_ = true;
  cursor_on_record_ = false;
  modified_ = false;
  buffer_.clear();
  spare_.clear();
  before_edit_ = {};
  // The state is reset before CloseCursor, so if it raises the dataset is already closed and
  // AfterClose is skipped.
  CloseCursor();
  if (events) Fire(kAfterClose);
}

TField& TDataSet::Fields(int index) const {
  if (index < 0 || index >= FieldCount()) ListIndexError(index);
  return *fields_[static_cast<size_t>(index)];
}

TField* TDataSet::FindField(std::u16string_view name) const {
  for (const auto& field : fields_) {
    if (SameText(field->FieldName(), name)) return field.get();
  }
  return nullptr;
}

TField& TDataSet::FieldByName(std::u16string_view name) const {
  TField* field = FindField(name);
  if (field == nullptr) DatabaseErrorFmt(u"Field '%s' not found", {name});
  return *field;
}

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  InternalFirst();
  has_record_ = ReadRecord(TGetMode::gmNext, true);
  bof_ = true;
  eof_ = !has_record_;
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  InternalLast();
  // Last reads backwards from after the last record, so a single prior read finds it.
  has_record_ = ReadRecord(TGetMode::gmPrior, true);
  bof_ = !has_record_;
  eof_ = true;
  DoAfterScroll();
}

int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  // At the boundary in the direction of travel, or for 0, nothing moves and no scroll events run.
  if ((distance > 0 && eof_) || (distance < 0 && bof_) || distance == 0) return 0;
  bof_ = eof_ = false;
  DoBeforeScroll();
  const int step = distance > 0 ? 1 : -1;
  int moved = 0;
  while (moved != distance) {
    // Only the first pass repositions; each successful read leaves the cursor on the new record.
    UpdateCursorPos();
    // On a failed read buffer_ keeps the last record reached. For example, MoveBy(5) with 3
    // records ahead returns 3 and sets Eof.
    if (!ReadRecord(step > 0 ? TGetMode::gmNext : TGetMode::gmPrior, true)) {
      (step > 0 ? eof_ : bof_) = true;
      break;
    }
    moved += step;
  }
  DoAfterScroll();
  return moved;
}

int TDataSet::RecordCount() {
  CheckActive();
  return GetRecordCount();
}

TBookmark TDataSet::GetBookmark() const {
  // A new record (bfInserted or bfEOF) has no bookmark yet.
  if (!has_record_ || GetBookmarkFlag(buffer_) != TBookmarkFlag::bfCurrent) return {};
  return GetBookmarkData(buffer_);
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark);
  // If the record cannot be read, this raises after BeforeScroll has run, and AfterScroll is
  // skipped.
  Resync(true);
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark) const {
  return Active() && !bookmark.empty() && InternalBookmarkValid(bookmark);
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const {
  // When only `a` is empty this gives 1 - 0 = 1, so `a` sorts after `b`; two empty bookmarks give
  // 0.
  if (a.empty() || b.empty()) return static_cast<int>(a.empty()) - static_cast<int>(b.empty());
  return InternalCompareBookmarks(a, b);
}

void TDataSet::Edit() {
  CheckActive();
  if (Editing()) return;
  // Insert then does its own checks and events.
  if (!has_record_) return Insert();
  CheckCanModify();
  Fire(kBeforeEdit);
  UpdateCursorPos();
  WithErrorEvent(kEditError, [this] { InternalEdit(); });
  // The record is saved only once InternalEdit has succeeded, so a failed Edit leaves nothing for
  // Cancel.
  before_edit_ = SaveShown();
  state_ = TDataSetState::dsEdit;
  modified_ = false;
  Fire(kAfterEdit);
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // The cursor stands on the current record, and the new one goes before it.
  UpdateCursorPos();
  NewRecord(TBookmarkFlag::bfInserted);
}

void TDataSet::Append() {
  BeginInsertAppend();
  InternalLast();
  // InternalLast moved the cursor away from the record in buffer_.
  CursorPosChanged();
  NewRecord(TBookmarkFlag::bfEOF);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  Fire(kBeforeInsert);
  DoBeforeScroll();
}

void TDataSet::NewRecord(TBookmarkFlag flag) {
  // A copy of the shown record, restored if a step below raises, and otherwise kept for Cancel.
  Shown shown = SaveShown();
  try {
    InternalInsert();
    // Zeroing the whole spare buffer also makes every calculated field null in the new record.
    std::fill(spare_.begin(), spare_.end(), 0);
    InternalInitRecord(spare_);
    SetBookmarkFlag(spare_, flag);
    buffer_.swap(spare_);
    has_record_ = true;
    bof_ = false;
    eof_ = flag == TBookmarkFlag::bfEOF;
    // dsInsert is set before OnCalcFields and OnNewRecord so that their field writes are accepted;
    // modified_ is cleared only afterwards, so defaults do not count as changes.
    state_ = TDataSetState::dsInsert;
    if (auto_calc_fields_) CalculateFields();
    Fire(kOnNewRecord);
  } catch (...) {
    RestoreShown(std::move(shown));
    state_ = TDataSetState::dsBrowse;
    throw;
  }
  before_edit_ = std::move(shown);
  modified_ = false;
  Fire(kAfterInsert);
  DoAfterScroll();
}

void TDataSet::Post() {
  CheckActive();
  if (!Editing()) DatabaseError(u"Dataset not in edit or insert mode");
  Fire(kBeforePost);
  // The required-field check runs inside the retry loop, so the error handler can fill a field and
  // answer daRetry.
  WithErrorEvent(kPostError, [this] {
    CheckRequiredFields();
    // For an insert the cursor stays where Insert or Append left it.
    if (state_ == TDataSetState::dsEdit) UpdateCursorPos();
    InternalPost(buffer_);
  });
  state_ = TDataSetState::dsBrowse;
  modified_ = false;
  before_edit_ = {};
  // InternalPost leaves the cursor on the written record, which becomes current.
  Resync(false);
  Fire(kAfterPost);
}

void TDataSet::Cancel() {
  if (!Editing()) return;
  const bool inserting = state_ == TDataSetState::dsInsert;
  Fire(kBeforeCancel);
  if (inserting) DoBeforeScroll();
  // An edit puts the cursor back on the edited record before InternalCancel.
  if (!inserting) UpdateCursorPos();
  InternalCancel();
  RestoreShown(std::move(before_edit_));
  // Resets the moved-from value to an empty record.
  before_edit_ = {};
  state_ = TDataSetState::dsBrowse;
  modified_ = false;
  Fire(kAfterCancel);
  if (inserting) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  if (state_ == TDataSetState::dsInsert) return Cancel();
  if (!has_record_) DatabaseError(u"Cannot perform this operation on an empty dataset");
  CheckCanModify();
  Fire(kBeforeDelete);
  DoBeforeScroll();
  UpdateCursorPos();
  WithErrorEvent(kDeleteError, [this] { InternalDelete(); });
  state_ = TDataSetState::dsBrowse;
  modified_ = false;
  before_edit_ = {};
  // InternalDelete leaves the cursor on the following record, and Resync falls back to the prior
  // one or to an empty dataset.
  Resync(false);
  Fire(kAfterDelete);
  DoAfterScroll();
}

void TDataSet::Refresh() {
  CheckActive();
  // BeforeRefresh runs before any edit in progress is posted or cancelled.
  Fire(kBeforeRefresh);
  CheckBrowseMode();
  UpdateCursorPos();
  InternalRefresh();
  Resync(false);
  Fire(kAfterRefresh);
}

void TDataSet::AddCalculatedField(std::u16string name, TFieldType type, int size) {
  CheckInactive();
  // The field itself is made by CreateFields on the next open.
  calc_defs_.push_back(std::make_unique<TFieldDef>(std::move(name), type, size, false, 0));
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  if (!Editing()) return;
  // An edit in which no field was set is cancelled rather than written.
  if (modified_) {
    Post();
  } else {
    Cancel();
  }
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(u"Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(u"Cannot perform this operation on an open dataset");
}

void TDataSet::OpenCursor() { InternalOpen(); }

void TDataSet::CloseCursor() { InternalClose(); }

void TDataSet::InternalSetToRecord(std::span<const std::uint8_t> buffer) {
  InternalGotoBookmark(GetBookmarkData(buffer));
}

void TDataSet::Loaded() {
  TComponent::Loaded();
  if (streamed_active_) SetActive(true);
}

void TDataSet::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // Forgetting a destroyed connection keeps the destructor's SetConnection(nullptr) from calling
  // into it.
  if (operation == TOperation::opRemove && connection_ != nullptr && component == connection_) {
    connection_ = nullptr;
  }
}

void TDataSet::SetConnection(TCustomConnection* connection) {
  if (connection == connection_) return;
  if (connection_ != nullptr) {
    connection_->UnRegisterClient(*this);
    RemoveFreeNotification(*connection_);
  }
  connection_ = connection;
  if (connection_ != nullptr) {
    connection_->RegisterClient(*this, {}, TCustomConnection::ClientKind::kDataSet);
    FreeNotification(*connection_);
  }
}

void TDataSet::CreateFields() {
  try {
    for (int i = 0; i < field_defs_.Count(); ++i) {
      fields_.push_back(CreateField(*this, field_defs_.Items(i)));
    }
    // Each calculated field takes one null-flag byte plus its data. Fields of DataSize 4 and 8 get
    // calc_at_ 0 and 5, and calc_size_ 14.
    calc_size_ = 0;
    for (const std::unique_ptr<TFieldDef>& def : calc_defs_) {
      std::unique_ptr<TField> field = CreateField(*this, *def);
      field->kind_ = TFieldKind::fkCalculated;
      field->calc_at_ = calc_size_;
      calc_size_ += 1 + field->DataSize();
      fields_.push_back(std::move(field));
    }
  } catch (...) {
    // Also frees the data fields already made, so a failure leaves no fields at all.
    DestroyFields();
    throw;
  }
}

std::span<const std::uint8_t> TDataSet::ActiveBuffer() const {
  if (!has_record_) return {};
  return buffer_;
}

void TDataSet::UpdateCursorPos() {
  if (has_record_ && !cursor_on_record_) {
    InternalSetToRecord(buffer_);
    cursor_on_record_ = true;
  }
}

void TDataSet::Resync(bool exact) {
  // do_check false turns a read failure into an empty result instead of an exception.
  has_record_ = ReadRecord(TGetMode::gmCurrent, false);
  if (!has_record_) {
    if (exact) DatabaseError(u"Record not found");
    has_record_ = ReadRecord(TGetMode::gmNext, false) || ReadRecord(TGetMode::gmPrior, false);
  }
  // Both flags are set together, true only when no record was found.
  bof_ = eof_ = !has_record_;
}

void TDataSet::Fire(EventId id) {
  if (events_[id]) events_[id](this);
}

template <class Step>
void TDataSet::WithErrorEvent(ErrorEventId id, Step step) {
  for (;;) {
    try {
      step();
      return;
    } catch (const EDatabaseError& error) {
      if (!error_events_[id]) throw;
      // A handler that leaves `action` alone lets the error pass on.
      TDataAction action = TDataAction::daFail;
      error_events_[id](this, error, action);
      if (action == TDataAction::daAbort) throw EAbort();
      // The step runs again for as long as the handler answers daRetry.
      if (action != TDataAction::daRetry) throw;
    }
  }
}

void TDataSet::CalculateFields() {
  // Without calculated fields OnCalcFields never runs, even when set.
  if (calc_size_ == 0) return;
  const std::size_t calc_at = buffer_.size() - calc_size_;
  std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(calc_at), buffer_.end(), 0);
  // dsCalcFields lets WriteField accept calculated fields, and lets ReadField read them before
  // has_record_ is set during a read. The previous state comes back on both paths.
  const TDataSetState state = std::exchange(state_, TDataSetState::dsCalcFields);
  try {
    Fire(kOnCalcFields);
  } catch (...) {
    state_ = state;
    throw;
  }
  state_ = state;
}

bool TDataSet::ReadRecord(TGetMode mode, bool do_check) {
  cursor_on_record_ = false;
  // On failure the cursor may stand at an end, so it is marked as off the current record.
  if (GetRecord(spare_, mode, do_check) != TGetResult::grOK) return false;
  // Swapping leaves the old record in spare_ as the next read target, with no copy.
  buffer_.swap(spare_);
  cursor_on_record_ = true;
  CalculateFields();
  return true;
}

void TDataSet::CheckCanModify() const {
  if (!CanModify()) DatabaseError(u"Cannot modify a read-only dataset");
}

void TDataSet::CheckRequiredFields() const {
  for (const auto& field : fields_) {
    if (field->Required() && field->IsNull()) {
      DatabaseErrorFmt(u"Field '%s' must have a value", {field->DisplayLabel()});
    }
  }
}

TDataSet::Shown TDataSet::SaveShown() const { return Shown{buffer_, has_record_, bof_, eof_}; }

void TDataSet::RestoreShown(Shown shown) {
  buffer_ = std::move(shown.buffer);
  has_record_ = shown.has_record;
  bof_ = shown.bof;
  eof_ = shown.eof;
  // The restored record may not be where the cursor stands.
  CursorPosChanged();
}

bool TDataSet::FilterRecord(std::span<const std::uint8_t> record, const std::function<bool()>& decide) {
  const TDataSetState state = std::exchange(state_, TDataSetState::dsFilter);
  // The span is used only while `decide` runs and is cleared afterwards, so ReadField never sees a
  // stale record.
  filter_record_ = record;
  bool result = false;
  try {
    result = decide();
  } catch (...) {
    state_ = state;
    filter_record_ = {};
    throw;
  }
  state_ = state;
  filter_record_ = {};
  return result;
}

bool TDataSet::ReadField(const TField& field, std::span<std::uint8_t> data) const {
  if (state_ == TDataSetState::dsFilter) {
    // Calculated fields read as null during filtering.
    return field.kind_ == TFieldKind::fkData && GetFieldData(field, filter_record_, data);
  }
  const bool calculating = state_ == TDataSetState::dsCalcFields;
  if (!has_record_ && !calculating) return false;
  if (field.kind_ == TFieldKind::fkData) return GetFieldData(field, buffer_, data);
  // With 54-byte buffers, calc_size_ 14 and calc_at_ 5, the flag byte is at 45 and the value
  // starts at 46.
  const std::size_t at = buffer_.size() - calc_size_ + field.calc_at_;
  if (buffer_[at] == 0) return false;
  // An empty `data` only reports that the value is not null.
  std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(at + 1), data.size(), data.begin());
  return true;
}

void TDataSet::WriteField(const TField& field, std::span<const std::uint8_t> data) {
  if (field.kind_ == TFieldKind::fkCalculated) {
    if (state_ != TDataSetState::dsCalcFields) {
      DatabaseErrorFmt(u"Field '%s' cannot be modified", {field.DisplayLabel()});
    }
    const std::size_t at = buffer_.size() - calc_size_ + field.calc_at_;
    // Empty data makes the field null; otherwise the flag is set to 1 and the bytes follow it.
    buffer_[at] = data.empty() ? 0 : 1;
    std::copy(data.begin(), data.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(at + 1));
    return;
  }
  // Data fields can be written only during an edit or insert, and each write marks the record
  // modified.
  if (!Editing()) DatabaseError(u"Dataset not in edit or insert mode");
  SetFieldData(field, buffer_, data);
  modified_ = true;
  if (auto_calc_fields_) CalculateFields();
}

}  // namespace orn::framework
