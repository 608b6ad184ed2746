// The engine's datasets: the dataset that shows the records of an engine
// cursor (TDataCursor) as rows and fields. TKALDORBaseDataSet turns the
// cursor's field definitions into the dataset's; TKALDORDataSet owns the
// cursor from opening to closing, moves records between the cursor and the
// dataset's record buffers, and runs navigation, record numbers, bookmarks
// and the writes through the cursor. Where the cursor comes from is the
// subclass's business (CreateHandle).
//
// A record buffer holds, in this order: the engine record exactly as the
// cursor reads and writes it (RecordSize bytes); the row's record number
// (int32, 0 in a new record); its bookmark flag (1 byte: 0 current, 1 before
// first, 2 after last, 3 inserted); and its bookmark; the framework keeps
// the calculated fields after them. The bookmark part has room for the
// longest bookmark any index of the table gives, so that switching the
// index keeps the buffers' layout.
//
// Refresh makes the cursor take in other users' changes of the table first
// (as it does on every read under strict change detection).
//
// Used from one thread at a time (the GUI thread), like its cursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/sql/sql_record_filter.h"
#include "framework/dataset.h"
#include "framework/enum_set.h"

namespace orn::engine {
class TDataCursor;
struct TFieldDefinition;
}  // namespace orn::engine

namespace orn::components {

// How a filter compares texts: without case, and whether a text ending in
// "*" stands for itself rather than for every text it starts.
enum class TFilterOption : std::uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = framework::TEnumSet<TFilterOption>;

// Decides whether the record the fields show (state dsFilter) belongs to
// the filtered rows; `accept` comes in true.
using TFilterRecordEvent = std::function<void(framework::TDataSet* dataset, bool& accept)>;

// Turns engine field definitions into dataset field definitions.
class TKALDORBaseDataSet : public framework::TDataSet {
 public:
  using TDataSet::TDataSet;

 protected:
  // Fills FieldDefs from the fields of the open `cursor` in field-number
  // order, skipping hidden fields and types the datasets do not show: the
  // engine's name, the mapped type and size, Required (never for
  // ftAutoInc) and the field number. FieldDefRead runs for each.
  void ReadFieldDefs(const engine::TDataCursor& cursor);

  // Called for each definition ReadFieldDefs adds, with its engine field.
  virtual void FieldDefRead(const engine::TFieldDefinition& /*field*/, const framework::TFieldDef& /*def*/) {}
};

class TKALDORDataSet : public TKALDORBaseDataSet {
 public:
  using TKALDORBaseDataSet::TKALDORBaseDataSet;
  ~TKALDORDataSet() override;

  // True gives each field whose engine field has a description that
  // description as its display label; false gives the fields their names
  // back. Applied on opening and, while open, at once.
  bool AutoDisplayLabels() const { return auto_display_labels_; }
  void SetAutoDisplayLabels(bool value);

  // True starts a record being inserted or appended as a copy of the
  // current record; false has the cursor fill in the table's defaults.
  bool CopyOnAppend() const { return copy_on_append_; }
  void SetCopyOnAppend(bool value) { copy_on_append_ = value; }

  // The cursor while open (or opening), else nullptr.
  engine::TDataCursor* Handle() const { return handle_.get(); }

  // The cursor's record length and bookmark length; 0 while closed.
  std::size_t RecordSize() const { return record_size_; }
  std::size_t BookmarkSize() const;

  // The current record's number in the cursor's order (1 for the first; 0
  // without a current record, for a new record and in natural order).
  // Setting it moves to that record when the cursor has it and reads it as
  // the current record; otherwise nothing changes.
  int RecNo() const override;
  void SetRecNo(int value) override;

  // Unless the cursor opened read-only.
  bool CanModify() const override;

  // Filters. While Filtered, the rows are the records that pass Filter, an
  // SQL expression over the fields ("Amount > 100 AND Name LIKE 'A%'";
  // engine/sql/sql_record_filter.h, with FilterOptions), and
  // OnFilterRecord: navigation skips the others, RecordCount counts the
  // rows that pass (or, with the engine component's FilterRecordCounts
  // off, answers the table's total), and RecNo is 0. A Filter that is not
  // an expression raises KALDOR_INVALIDFILTER with SQLite's message, line
  // and column when it comes into force (set while filtered and open,
  // Filtered set while open, or opening), and the rows stay as they were.
  // A change while open stands on the first row.
  const std::u16string& Filter() const { return filter_text_; }
  void SetFilter(std::u16string_view value);
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool value);
  TFilterOptions FilterOptions() const { return filter_options_; }
  void SetFilterOptions(TFilterOptions value);
  const TFilterRecordEvent& OnFilterRecord() const { return on_filter_record_; }
  void SetOnFilterRecord(TFilterRecordEvent event);

 protected:
  // Makes the cursor and opens it; raising leaves nothing behind. A
  // subclass that returns nullptr makes the open fail with "Error creating
  // table handle".
  virtual std::unique_ptr<engine::TDataCursor> CreateHandle() = 0;

  // Creates the handle, then runs the dataset's open.
  void OpenCursor() override;
  // Runs the dataset's close, then closes and frees the cursor.
  void CloseCursor() override;

  // Takes the record and bookmark sizes, reads the field definitions,
  // makes the fields, applies AutoDisplayLabels, gives each data field its
  // origin ("<cursor's table name>.<field name>") and puts the cursor before
  // the first record.
  void InternalOpen() override;
  void InternalClose() override;
  // From the open cursor.
  void InitFieldDefs() override;

  std::size_t RecordBufferSize() const override;
  framework::TGetResult GetRecord(std::span<std::uint8_t> buffer, framework::TGetMode mode, bool do_check) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalInitRecord(std::span<std::uint8_t> buffer) override;
  framework::TBookmarkFlag GetBookmarkFlag(std::span<const std::uint8_t> buffer) const override;
  void SetBookmarkFlag(std::span<std::uint8_t> buffer, framework::TBookmarkFlag flag) override;
  framework::TBookmark GetBookmarkData(std::span<const std::uint8_t> buffer) const override;
  // Raises "Record not found" when the cursor cannot stand on the record.
  void InternalGotoBookmark(const framework::TBookmark& bookmark) override;
  bool InternalBookmarkValid(const framework::TBookmark& bookmark) const override;
  int InternalCompareBookmarks(const framework::TBookmark& a, const framework::TBookmark& b) const override;
  // The cursor's count of the records it presents (a range's); with the
  // engine component's FilterRecordCounts off, a filtered cursor gives the
  // table's total of active records instead.
  int GetRecordCount() override;
  bool GetFieldData(const framework::TField& field, std::span<const std::uint8_t> buffer,
                    std::span<std::uint8_t> data) const override;
  // BLOB values are not written through fields: "Field '<name>' cannot be
  // modified".
  void SetFieldData(const framework::TField& field, std::span<std::uint8_t> buffer,
                    std::span<const std::uint8_t> data) override;

  // Editing reads the record again with the cursor's edit lock (an engine
  // error when another user changed or deleted it); cancelling an edit
  // releases the lock; posting inserts or changes the record; deleting
  // deletes it.
  void InternalEdit() override;
  void InternalCancel() override;
  void InternalPost(std::span<const std::uint8_t> buffer) override;
  void InternalDelete() override;
  void InternalRefresh() override;

 private:
  // Offsets within a record buffer.
  std::size_t RecNoAt() const { return record_size_; }
  std::size_t FlagAt() const { return record_size_ + 4; }
  std::size_t BookmarkAt() const { return record_size_ + 5; }

  void ApplyDisplayLabels();

  // Whether rows are being filtered.
  bool Filtering() const { return filtered_ && (filter_ != nullptr || on_filter_record_ != nullptr); }
  // The compiled Filter for `text` and `options` (none for an empty text);
  // raises KALDOR_INVALIDFILTER.
  std::unique_ptr<engine::TSqlRecordFilter> CompileFilter(std::u16string_view text, TFilterOptions options) const;
  // Puts a new filter state in force while open (compiling first, so that
  // a failure changes nothing) and stands on the first row.
  void ChangeFilter(std::u16string text, bool filtered, TFilterOptions options);
  // Whether the record of `buffer` passes the filter.
  bool Accept(std::span<const std::uint8_t> buffer);
  // The rows that pass, counted on the cursor, which then stands where it
  // stood.
  int CountFiltered();
  // The record part of `buffer`.
  std::span<std::uint8_t> RecordOf(std::span<std::uint8_t> buffer) const { return buffer.first(record_size_); }

  std::unique_ptr<engine::TDataCursor> handle_;
  std::size_t record_size_ = 0;
  std::size_t bookmark_room_ = 0;
  bool auto_display_labels_ = false;
  bool copy_on_append_ = false;
  std::u16string filter_text_;
  bool filtered_ = false;
  TFilterOptions filter_options_;
  TFilterRecordEvent on_filter_record_;
  std::unique_ptr<engine::TSqlRecordFilter> filter_;
};

}  // namespace orn::components
