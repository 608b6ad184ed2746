// The table component: the dataset that shows one table of a database. It
// finds its database through its session (connecting it on demand when it
// opens), opens a cursor on the table named TableName (exclusively and/or
// read-only when asked), orders the rows by the index named IndexName or
// the index over IndexFieldNames, and lists the table's fields and indexes
// both as the dataset's plain definitions and as its own extended ones
// (FieldDefs, IndexDefs).
//
// A table stored in a form with Active true opens in its after-loading
// step, before the components stored after it are Loaded: its opening is
// what connects a database component stored later in the same form.
//
// Used from one thread at a time (the GUI thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "components/kaldor_db_dataset.h"
#include "components/kaldor_table_defs.h"
#include "engine/exchange/rows.h"
#include "engine/maintenance/table_maintenance.h"

namespace orn::components {

class TKALDORTable;

// The events of table maintenance: how far an operation got, the step it is
// at with how far, one line of its log, and a record repair could not keep
// where it was (its RecordID and why).
using TTableProgressEvent = std::function<void(TKALDORTable* sender, std::uint16_t percent_done)>;
using TTableSteppedProgressEvent =
    std::function<void(TKALDORTable* sender, const std::u16string& step, std::uint16_t percent_done)>;
using TTableLogEvent = std::function<void(TKALDORTable* sender, const std::u16string& log_message)>;
using TDataLostEvent = std::function<void(TKALDORTable* sender, std::int32_t record_id, const std::u16string& reason)>;

class TKALDORTable : public TKALDORDBDataSet {
 public:
  explicit TKALDORTable(framework::TComponent* owner);
  // Closes the table (handlers run from here must not raise).
  ~TKALDORTable() override;

  // Always "4.27 Build 4"; assigning is ignored.
  std::u16string EngineVersion() const;
  void SetEngineVersion(std::u16string_view) {}

  // The table's name in the database. While a stored form is being read
  // the value is only stored. Otherwise "/" is taken as "\"; a different
  // name needs a closed dataset ("Cannot perform this operation on an open
  // dataset"); a path (with ":" or "\") is split into its directory, which
  // becomes DatabaseName, and its file name, which becomes TableName. The
  // definitions are then out of date.
  const std::u16string& TableName() const { return table_name_; }
  void SetTableName(std::u16string_view value);

  // Open the table for this cursor only, and without write access. Change
  // only while closed. After opening, ReadOnly tells whether the cursor
  // opened read-only (true for read-only files too).
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value);
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value);

  // The index that orders the rows: by name (empty: the table's primary
  // index), or as the index whose fields are IndexFieldNames (field names
  // separated by ";"). Setting one clears the other. While open, an edit or
  // insert is settled first and the rows are shown in the new order from
  // the current record on; an unknown index name raises the engine's error
  // KALDOR_INVALIDINDEXNAME, field names no index has "No index for fields '<names>'", and
  // the previous order stays.
  const std::u16string& IndexName() const { return index_name_; }
  void SetIndexName(std::u16string_view value);
  const std::u16string& IndexFieldNames() const { return index_field_names_; }
  void SetIndexFieldNames(std::u16string_view value);

  // The table's extended field and index definitions; their Update reads
  // them from the table, open or closed (a closed table briefly holds its
  // database and opens a cursor of its own). The dataset's plain lists
  // stay reachable as TDataSet::FieldDefs() and TDataSet::IndexDefs().
  TKALDORFieldDefs& FieldDefs() { return field_defs_; }
  TKALDORIndexDefs& IndexDefs() { return index_defs_; }

  // Whether the definitions are stored with the form (default false).
  bool StoreDefs() const { return store_defs_; }
  void SetStoreDefs(bool value) { store_defs_ = value; }

  // Unless the cursor or ReadOnly says read-only.
  bool CanModify() const override;

  // Table maintenance on the table TableName of the table's database
  // (connected on demand, held meanwhile). Each operation but VerifyTable
  // needs the dataset closed ("Cannot perform this operation on an open
  // dataset") and no other user of the table; it writes the table's new
  // version beside it and swaps it in, so a failure leaves the table as it
  // was. Engine errors pass on.

  // Checks the table's structure, raising OnVerifyProgress and one
  // OnVerifyLog a problem; true when there is none.
  bool VerifyTable();
  // Rebuilds the table from its records (OnRepairProgress, OnRepairLog, and
  // OnDataLost for each record moved into "<table>_lost" or kept damaged);
  // true when it found nothing to mend.
  bool RepairTable(bool keep_damaged_records = false);
  // Rewrites the table without deleted slots (OnOptimizeProgress).
  void OptimizeTable();
  // Gives the table the definitions FieldDefs and IndexDefs hold (fields
  // keep their values by name; `options` renames and says what an
  // unconvertible value does), keeping its other table arguments and its
  // text index (OnAlterProgress). The definitions are out of date after it.
  void AlterTable(const engine::TAlterOptions& options = {});
  // Adds the secondary index `name` over `fields` (names separated by ";")
  // with `options` (ixUnique, ixCaseInsensitive, ixDescending) and
  // `desc_fields`, or drops one (OnIndexProgress).
  void AddIndex(std::u16string_view name, std::u16string_view fields, framework::TIndexOptions options,
                std::u16string_view desc_fields = {});
  void DeleteIndex(std::u16string_view name);
  // Removes every record.
  void EmptyTable();
  // Copies the table with its records into the new table `new_name` of the
  // same database (OnCopyProgress).
  void CopyTable(std::u16string_view new_name);

  // Import and export of text files (the dataset may be open): rows as CSV
  // of the form `csv` (with a header line of field names) or, without one,
  // JSON lines. ImportTable inserts every row of the existing file
  // `file_name` in one transaction (OnImportProgress) and answers how many;
  // a bad row raises KALDOR_IMPORTERROR naming its line and field, and the
  // table is as before. ExportTable writes every record in primary-index
  // order into `file_name`, replacing it (OnExportProgress), and answers how
  // many.
  std::int64_t ImportTable(std::u16string_view file_name, const engine::TCsvFormat* csv = nullptr);
  std::int64_t ExportTable(std::u16string_view file_name, const engine::TCsvFormat* csv = nullptr);

  void SetOnVerifyProgress(TTableSteppedProgressEvent event) { on_verify_progress_ = std::move(event); }
  void SetOnVerifyLog(TTableLogEvent event) { on_verify_log_ = std::move(event); }
  void SetOnRepairProgress(TTableSteppedProgressEvent event) { on_repair_progress_ = std::move(event); }
  void SetOnRepairLog(TTableLogEvent event) { on_repair_log_ = std::move(event); }
  void SetOnOptimizeProgress(TTableProgressEvent event) { on_optimize_progress_ = std::move(event); }
  void SetOnAlterProgress(TTableProgressEvent event) { on_alter_progress_ = std::move(event); }
  void SetOnIndexProgress(TTableProgressEvent event) { on_index_progress_ = std::move(event); }
  void SetOnCopyProgress(TTableProgressEvent event) { on_copy_progress_ = std::move(event); }
  void SetOnDataLost(TDataLostEvent event) { on_data_lost_ = std::move(event); }
  void SetOnImportProgress(TTableProgressEvent event) { on_import_progress_ = std::move(event); }
  void SetOnExportProgress(TTableProgressEvent event) { on_export_progress_ = std::move(event); }

 protected:
  // "Missing table name" without TableName; otherwise the cursor opened on
  // the table (engine errors pass on, with no cursor left) and switched to
  // the chosen index.
  std::unique_ptr<engine::TDataCursor> CreateHandle() override;

  // Both lists of field (index) definitions, from the open cursor or from
  // a cursor opened for the purpose.
  void InitFieldDefs() override;
  void UpdateIndexDefs() override;
  void FieldDefRead(const engine::TFieldDefinition& field, const framework::TFieldDef& def) override;

 private:
  // Runs `read` on a cursor of its own on the table (not exclusive,
  // read-only as ReadOnly), holding the database meanwhile.
  template <class Read>
  void WithTemporaryCursor(Read read);

  // Runs `operation` on the table's database with the engine name of the
  // table, the dataset closed unless `may_be_open`.
  template <class Operation>
  void Maintain(bool may_be_open, Operation operation);
  // Hooks raising `progress` and, when given, `log`.
  engine::TMaintenanceHooks HooksFor(const TTableProgressEvent& progress);
  engine::TMaintenanceHooks SteppedHooksFor(const TTableSteppedProgressEvent& progress, const TTableLogEvent& log);

  // Fills both lists of index definitions from `cursor`.
  void ReadIndexDefs(const engine::TDataCursor& cursor);

  // The name of the index that IndexFieldNames or IndexName choose, read
  // from `cursor`; empty for the primary index.
  std::u16string ChosenIndex(const engine::TDataCursor& cursor);

  // Stores the index choice; while open, switches the cursor to it and
  // reads the current record again (restoring the old choice on failure).
  void ChangeIndex(std::u16string index_name, std::u16string index_field_names);

  std::u16string table_name_;
  bool exclusive_ = false;
  bool read_only_ = false;
  std::u16string index_name_;
  std::u16string index_field_names_;
  TKALDORFieldDefs field_defs_{*this};
  TKALDORIndexDefs index_defs_{*this};
  bool store_defs_ = false;
  TTableSteppedProgressEvent on_verify_progress_;
  TTableLogEvent on_verify_log_;
  TTableSteppedProgressEvent on_repair_progress_;
  TTableLogEvent on_repair_log_;
  TTableProgressEvent on_optimize_progress_;
  TTableProgressEvent on_alter_progress_;
  TTableProgressEvent on_index_progress_;
  TTableProgressEvent on_copy_progress_;
  TDataLostEvent on_data_lost_;
  TTableProgressEvent on_import_progress_;
  TTableProgressEvent on_export_progress_;
};

}  // namespace orn::components
