// The dataset: the component that shows the rows of some source (a table)
// as records with fields. It keeps the dataset's state, runs the open and
// close sequences with their events, makes its fields from its field
// definitions, holds the current record, moves through the records with
// the usual BOF/EOF rules, hands out bookmarks and runs the edit, insert,
// post, cancel and delete sequences. Where the rows live is the subclass's
// business: it supplies the protected steps below (its cursor, reading
// records into buffers, field data, bookmarks, writes).
//
// The record buffer: the dataset keeps one buffer, the current record's, of
// RecordBufferSize() bytes, zero-filled when allocated, followed by the
// values of the calculated fields. The subclass lays out its part (the
// record, and what it keeps with it, such as its bookmark and bookmark
// flag); the dataset only passes the buffer to the steps and copies it.
//
// Calculated fields are made after the data fields each time the dataset
// opens, from the definitions AddCalculatedField gave. Their values start
// null for every record read or initialised and are set by OnCalcFields,
// which runs (in state dsCalcFields) after each record read and, with
// AutoCalcFields, also whenever a data field of the record being edited or
// inserted is set.
//
// The cursor is the subclass's position among its rows. The dataset tracks
// whether the cursor stands on the current record and, before a step that
// starts from the current record (moving on, Edit, posting an edit, Delete),
// puts it back there with InternalSetToRecord.
//
// A dataset may register with a connection (SetConnection) as one of its
// datasets; the connection's CloseDataSets closes it when it disconnects.
//
// Destruction: the base destructor can no longer reach the subclass's
// steps, so every subclass closes in its own destructor:
//   ~TMyDataSet() override { Destroying(); Close(); }
// Closing while being destroyed runs no events.
//
// Used from one thread at a time (the GUI thread).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/component.h"
#include "framework/data_action.h"
#include "framework/exception.h"
#include "framework/field.h"
#include "framework/field_defs.h"
#include "framework/index_defs.h"

namespace orn::framework {

class TCustomConnection;
class TDataSet;

enum class TDataSetState {
  dsInactive,    // closed
  dsBrowse,      // open, showing records
  dsEdit,        // the current record is being changed
  dsInsert,      // a new record is being filled in
  dsOpening,     // the cursor is being opened
  dsCalcFields,  // OnCalcFields is computing the current record's calculated fields
  dsFilter,      // a filter is deciding on a record read; the fields show that record
};

// What GetRecord reads: the record at the cursor, the next or the prior one.
enum class TGetMode { gmCurrent, gmNext, gmPrior };

// What GetRecord found: a record, or the cursor ran off the beginning or
// the end, or it failed.
enum class TGetResult { grOK, grBOF, grEOF, grError };

// Where a record buffer's row stands: a row of the source, before the first,
// after the last, or a new row being inserted.
enum class TBookmarkFlag : std::uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };

// A row's position as the subclass encodes it; empty stands for none.
using TBookmark = std::vector<std::uint8_t>;

using TDataSetNotifyEvent = std::function<void(TDataSet* dataset)>;

// A change failed with `e`; `action` starts as daFail.
using TDataSetErrorEvent = std::function<void(TDataSet* dataset, const EDatabaseError& e, TDataAction& action)>;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner);

  // Leaves the connection; frees the fields (see the top for closing).
  ~TDataSet() override;

  TDataSetState State() const { return state_; }

  // Open: in any state other than dsInactive and dsOpening.
  bool Active() const;

  // While a stored form is being read (csReading), only records `value` for
  // Loaded. Otherwise, when `value` differs from Active():
  //   open:  BeforeOpen, OpenCursor (state dsOpening), the first record
  //          read, state dsBrowse, AfterOpen, AfterScroll unless empty;
  //   close: BeforeClose, an edit or insert in progress abandoned
  //          (InternalCancel), state dsInactive, CloseCursor, AfterClose.
  // Whatever an event or a step raises passes on and ends the sequence; a
  // failed open closes the cursor again (CloseCursor, whose own errors are
  // dropped) and leaves the dataset closed.
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }

  // The events, each empty at first; while the dataset is being destroyed
  // the close events are not raised.
  void SetBeforeOpen(TDataSetNotifyEvent event) { Event(kBeforeOpen) = std::move(event); }
  void SetAfterOpen(TDataSetNotifyEvent event) { Event(kAfterOpen) = std::move(event); }
  void SetBeforeClose(TDataSetNotifyEvent event) { Event(kBeforeClose) = std::move(event); }
  void SetAfterClose(TDataSetNotifyEvent event) { Event(kAfterClose) = std::move(event); }
  void SetBeforeInsert(TDataSetNotifyEvent event) { Event(kBeforeInsert) = std::move(event); }
  void SetAfterInsert(TDataSetNotifyEvent event) { Event(kAfterInsert) = std::move(event); }
  void SetBeforeEdit(TDataSetNotifyEvent event) { Event(kBeforeEdit) = std::move(event); }
  void SetAfterEdit(TDataSetNotifyEvent event) { Event(kAfterEdit) = std::move(event); }
  void SetBeforePost(TDataSetNotifyEvent event) { Event(kBeforePost) = std::move(event); }
  void SetAfterPost(TDataSetNotifyEvent event) { Event(kAfterPost) = std::move(event); }
  void SetBeforeCancel(TDataSetNotifyEvent event) { Event(kBeforeCancel) = std::move(event); }
  void SetAfterCancel(TDataSetNotifyEvent event) { Event(kAfterCancel) = std::move(event); }
  void SetBeforeDelete(TDataSetNotifyEvent event) { Event(kBeforeDelete) = std::move(event); }
  void SetAfterDelete(TDataSetNotifyEvent event) { Event(kAfterDelete) = std::move(event); }
  void SetBeforeScroll(TDataSetNotifyEvent event) { Event(kBeforeScroll) = std::move(event); }
  void SetAfterScroll(TDataSetNotifyEvent event) { Event(kAfterScroll) = std::move(event); }
  // Raised when a new record has been initialised, to fill in defaults;
  // what it sets does not count as a modification.
  void SetOnNewRecord(TDataSetNotifyEvent event) { Event(kOnNewRecord) = std::move(event); }
  void SetBeforeRefresh(TDataSetNotifyEvent event) { Event(kBeforeRefresh) = std::move(event); }
  void SetAfterRefresh(TDataSetNotifyEvent event) { Event(kAfterRefresh) = std::move(event); }
  // Sets the calculated fields of the current record (see the top).
  void SetOnCalcFields(TDataSetNotifyEvent event) { Event(kOnCalcFields) = std::move(event); }

  // Asked when posting (the required-field check included), beginning an
  // edit or deleting fails with an EDatabaseError (engine errors included):
  // daFail lets the error pass on, daAbort raises EAbort instead, daRetry
  // runs the failed step again. Without a handler the error passes on.
  void SetOnPostError(TDataSetErrorEvent event) { error_events_[kPostError] = std::move(event); }
  void SetOnEditError(TDataSetErrorEvent event) { error_events_[kEditError] = std::move(event); }
  void SetOnDeleteError(TDataSetErrorEvent event) { error_events_[kDeleteError] = std::move(event); }

  // Whether OnCalcFields also runs when a data field of the record being
  // edited or inserted is set (default true).
  bool AutoCalcFields() const { return auto_calc_fields_; }
  void SetAutoCalcFields(bool value) { auto_calc_fields_ = value; }

  // Defines a calculated field, made with the data fields when the dataset
  // opens. Raises on an open dataset.
  void AddCalculatedField(std::u16string name, TFieldType type, int size = 0);

  TFieldDefs& FieldDefs() { return field_defs_; }
  TIndexDefs& IndexDefs() { return index_defs_; }

  // The fields of the open dataset in definition order; Fields raises
  // EListError for an index outside 0..FieldCount()-1.
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField& Fields(int index) const;

  // The field named `name` (without regard to case), or nullptr.
  TField* FindField(std::u16string_view name) const;

  // As FindField; raises "Field '<name>' not found" when there is none.
  TField& FieldByName(std::u16string_view name) const;

  // Navigation. Each first settles an edit or insert (CheckBrowseMode) and
  // raises on a closed dataset. First and Last raise BeforeScroll and
  // AfterScroll and set Bof (First) or Eof (Last); on an empty dataset both
  // are true. MoveBy moves up to `distance` records forward (backward when
  // negative) and returns how many it moved (negative backward); unless it
  // starts at Eof going forward or at Bof going backward it clears Bof and
  // Eof, raises the scroll events and, when it runs out of records, stays
  // on the last (first) record and sets Eof (Bof).
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  int MoveBy(int distance);

  // True when closed, and after running off either end as above.
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }

  // Closed, or no current record (and not inserting one).
  bool IsEmpty() const { return !has_record_; }

  // The number of records in the source; raises on a closed dataset.
  int RecordCount();

  // The current record's number (1 for the first), or -1 when the dataset
  // does not number its records.
  virtual int RecNo() const { return -1; }
  // Moves to record `value` where the dataset numbers its records; does
  // nothing otherwise.
  virtual void SetRecNo(int /*value*/) {}

  // The current record's bookmark; empty when there is no current record of
  // the source (closed, empty, or a new record).
  TBookmark GetBookmark() const;

  // Makes the record of `bookmark` current (CheckBrowseMode and the scroll
  // events as for navigation). Does nothing for an empty bookmark; raises
  // "Record not found" when the record cannot be read.
  void GotoBookmark(const TBookmark& bookmark);

  // Whether `bookmark` designates a row: false when closed and for an empty
  // bookmark.
  bool BookmarkValid(const TBookmark& bookmark) const;

  // <0, 0 or >0 as `a` designates a row before, at or after that of `b`;
  // empty bookmarks are equal to each other and after every other one.
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) const;

  // Whether records may be changed; true unless the subclass says no.
  virtual bool CanModify() const { return true; }

  // Whether a field was set since the edit or insert began.
  bool Modified() const { return modified_; }

  // Begins changing the current record: BeforeEdit, InternalEdit, state
  // dsEdit, AfterEdit. Does nothing while editing or inserting already;
  // inserts instead on an empty dataset. Raises on a closed dataset and
  // "Cannot modify a read-only dataset" unless CanModify().
  void Edit();

  // Begin a new record, before the current one (Insert) or after the last
  // (Append): BeforeInsert, BeforeScroll, InternalInsert, a fresh buffer
  // (InternalInitRecord), state dsInsert, OnNewRecord, AfterInsert,
  // AfterScroll. After Append Eof is true. Raise as Edit does; when
  // OnNewRecord raises, the dataset returns to the record it was on.
  void Insert();
  void Append();

  // Writes the record being edited or inserted: BeforePost, the check of
  // required fields ("Field '<label>' must have a value"), InternalPost,
  // state dsBrowse, the record at the cursor read again, AfterPost. Raises
  // on a closed dataset and "Dataset not in edit or insert mode" in browse
  // mode. A failed write leaves the edit or insert in progress.
  void Post();

  // Abandons the edit or insert: BeforeCancel, InternalCancel, the record
  // shown before it back, state dsBrowse, AfterCancel (with the scroll
  // events around it for an insert). Does nothing in other states.
  void Cancel();

  // Deletes the current record: BeforeDelete, BeforeScroll, InternalDelete,
  // state dsBrowse, the record at the cursor read (else the next, else the
  // prior one), AfterDelete, AfterScroll. Cancels an insert instead. Raises
  // on a closed dataset, "Cannot perform this operation on an empty
  // dataset" and as Edit does.
  void Delete();

  // Reads the current record again from the source, which may have
  // changed meanwhile: BeforeRefresh, CheckBrowseMode, InternalRefresh, the
  // record at the cursor read (else the next, else the prior one),
  // AfterRefresh. Raises on a closed dataset.
  void Refresh();

  // Raises on a closed dataset; posts an edit or insert that has changes and
  // cancels one that has none.
  void CheckBrowseMode();

  // "Cannot perform this operation on a closed dataset" unless Active().
  void CheckActive() const;
  // "Cannot perform this operation on an open dataset" when Active().
  void CheckInactive() const;

 protected:
  // The steps of a subclass. Buffers passed in are record buffers of
  // RecordBufferSize() bytes.

  // Open and close what the records come from. The defaults run
  // InternalOpen and InternalClose; a subclass that needs a handle around
  // them makes it before and destroys it after calling these. CloseCursor
  // also runs after a failed open, so it copes with a half-open cursor.
  virtual void OpenCursor();
  virtual void CloseCursor();

  // Opens the cursor, fills FieldDefs, makes the fields (CreateFields) and
  // leaves the cursor before the first record.
  virtual void InternalOpen() = 0;
  // Destroys the fields (DestroyFields) and closes the cursor.
  virtual void InternalClose() = 0;

  // Fills FieldDefs (Clear, then Add each field) from the source, whether
  // the dataset is open or closed. FieldDefs().Update() runs it.
  virtual void InitFieldDefs() = 0;

  // Fills IndexDefs from the source; IndexDefs().Update() runs it. The
  // default leaves the list as it is.
  virtual void UpdateIndexDefs() {}

  // The length of a record buffer.
  virtual std::size_t RecordBufferSize() const = 0;

  // Reads into `buffer` the record at the cursor, or moves the cursor to the
  // next or prior record and reads that, with bookmark flag bfCurrent. At
  // either end the cursor stays before the first (grBOF) or after the last
  // (grEOF) record. A failure raises when `do_check` and gives grError
  // otherwise.
  virtual TGetResult GetRecord(std::span<std::uint8_t> buffer, TGetMode mode, bool do_check) = 0;

  // Put the cursor before the first or after the last record.
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;

  // Fills the (zeroed) buffer of a new record with its initial values.
  virtual void InternalInitRecord(std::span<std::uint8_t> buffer) = 0;

  virtual TBookmarkFlag GetBookmarkFlag(std::span<const std::uint8_t> buffer) const = 0;
  virtual void SetBookmarkFlag(std::span<std::uint8_t> buffer, TBookmarkFlag flag) = 0;
  // The bookmark of the row read into `buffer`.
  virtual TBookmark GetBookmarkData(std::span<const std::uint8_t> buffer) const = 0;

  // Puts the cursor on the row of `bookmark`; may raise when there is none.
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  // Puts the cursor on the row read into `buffer`; the default goes to its
  // bookmark.
  virtual void InternalSetToRecord(std::span<const std::uint8_t> buffer);
  // Whether a non-empty bookmark designates a row.
  virtual bool InternalBookmarkValid(const TBookmark& bookmark) const = 0;
  // Orders two non-empty bookmarks as CompareBookmarks says.
  virtual int InternalCompareBookmarks(const TBookmark& a, const TBookmark& b) const = 0;

  virtual int GetRecordCount() = 0;

  // Reads `field` of the record in `buffer` into `data` in the field's
  // native form (field.h), or only reports when `data` is empty; false for
  // null.
  virtual bool GetFieldData(const TField& field, std::span<const std::uint8_t> buffer,
                            std::span<std::uint8_t> data) const = 0;
  // Writes `field` of the record in `buffer` from its native form; empty
  // `data` makes it null.
  virtual void SetFieldData(const TField& field, std::span<std::uint8_t> buffer,
                            std::span<const std::uint8_t> data) = 0;

  // The writing steps. InternalEdit and InternalDelete find the cursor on
  // the current record, InternalPost too for an edit; for an insert it
  // stands on the record the new one goes before (bookmark flag
  // bfInserted), or after the last (bfEOF, an append). InternalPost leaves
  // the cursor on the written record, InternalDelete on the record after the
  // deleted one. The defaults of InternalEdit, InternalInsert and
  // InternalCancel do nothing.
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalCancel() {}
  virtual void InternalPost(std::span<const std::uint8_t> buffer) = 0;
  virtual void InternalDelete() = 0;

  // Makes the source show others' changes before Refresh reads the current
  // record again; the default does nothing.
  virtual void InternalRefresh() {}

  // Opens the dataset when the stored `Active` was true; an error passes on.
  void Loaded() override;

  // Forgets the connection when it is destroyed.
  void Notification(TComponent* component, TOperation operation) override;

  // Registers with `connection` as one of its datasets, leaving the
  // connection registered with before; nullptr only leaves.
  void SetConnection(TCustomConnection* connection);
  TCustomConnection* Connection() const { return connection_; }

  // Makes a field for each field definition and one for each calculated
  // field after them (CreateField's errors pass on, leaving no fields);
  // DestroyFields frees them.
  void CreateFields();
  void DestroyFields() {
    fields_.clear();
    calc_size_ = 0;
  }

  // The current record's buffer; empty when there is none.
  std::span<const std::uint8_t> ActiveBuffer() const;

  // Runs `decide` in state dsFilter, in which the data fields read `record`
  // (a buffer as GetRecord fills it) and calculated fields are null, and
  // answers what it answers; the state before comes back however it ends.
  bool FilterRecord(std::span<const std::uint8_t> record, const std::function<bool()>& decide);

  // Puts the cursor back on the current record when it may have left it.
  void UpdateCursorPos();
  // Tells the dataset that the cursor may have left the current record.
  void CursorPosChanged() { cursor_on_record_ = false; }

  // Reads the record at the cursor as the current one. Unless `exact`, a
  // cursor not on a record gives the next record, else the prior one, else
  // an empty dataset; with `exact` it raises "Record not found". Bof and Eof
  // are cleared (both set when empty).
  void Resync(bool exact);

  void DoBeforeScroll() { Fire(kBeforeScroll); }
  void DoAfterScroll() { Fire(kAfterScroll); }

 private:
  friend class TField;
  friend class TFieldDefs;
  friend class TIndexDefs;

  enum EventId {
    kBeforeOpen,
    kAfterOpen,
    kBeforeClose,
    kAfterClose,
    kBeforeInsert,
    kAfterInsert,
    kBeforeEdit,
    kAfterEdit,
    kBeforePost,
    kAfterPost,
    kBeforeCancel,
    kAfterCancel,
    kBeforeDelete,
    kAfterDelete,
    kBeforeScroll,
    kAfterScroll,
    kOnNewRecord,
    kBeforeRefresh,
    kAfterRefresh,
    kOnCalcFields,
    kEventCount
  };
  enum ErrorEventId { kPostError, kEditError, kDeleteError, kErrorEventCount };

  // What Cancel goes back to: the record shown before an edit or insert.
  struct Shown {
    std::vector<std::uint8_t> buffer;
    bool has_record = false;
    bool bof = true;
    bool eof = true;
  };

  TDataSetNotifyEvent& Event(EventId id) { return events_[id]; }
  void Fire(EventId id);

  // Runs `step`; when it fails with an EDatabaseError, asks the error event
  // `id` what to do (see SetOnPostError).
  template <class Step>
  void WithErrorEvent(ErrorEventId id, Step step);

  // Makes the calculated fields of the current record null and, when there
  // are any, runs OnCalcFields.
  void CalculateFields();
  void OpenDataSet();
  void CloseDataSet();

  // Reads with `mode` into a spare buffer; on success it becomes the
  // current record and the cursor stands on it.
  bool ReadRecord(TGetMode mode, bool do_check);

  bool Editing() const { return state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert; }
  void CheckCanModify() const;
  void CheckRequiredFields() const;

  // Insert and Append: the checks and events before the cursor is placed,
  // then the new record with `flag` and the rest of the sequence.
  void BeginInsertAppend();
  void NewRecord(TBookmarkFlag flag);
  Shown SaveShown() const;
  void RestoreShown(Shown shown);

  // Field access for TField.
  bool ReadField(const TField& field, std::span<std::uint8_t> data) const;
  void WriteField(const TField& field, std::span<const std::uint8_t> data);

  TDataSetState state_ = TDataSetState::dsInactive;
  // The record a filter decides on (dsFilter).
  std::span<const std::uint8_t> filter_record_;
  TFieldDefs field_defs_{*this};
  TIndexDefs index_defs_{*this};
  std::vector<std::unique_ptr<TField>> fields_;
  std::vector<std::uint8_t> buffer_;  // the current record
  std::vector<std::uint8_t> spare_;   // where records are read before they become current
  Shown before_edit_;
  bool has_record_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool cursor_on_record_ = false;
  bool modified_ = false;
  bool streamed_active_ = false;
  bool auto_calc_fields_ = true;
  std::vector<std::unique_ptr<TFieldDef>> calc_defs_;
  std::size_t calc_size_ = 0;  // the calculated fields' part of a buffer
  TCustomConnection* connection_ = nullptr;
  std::array<TDataSetNotifyEvent, kEventCount> events_;
  std::array<TDataSetErrorEvent, kErrorEventCount> error_events_;
};

}  // namespace orn::framework
