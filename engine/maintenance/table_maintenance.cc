/*
 * Carries out the maintenance operations that write a table: repair, optimize, alter, adding and
 * deleting an index, emptying and copying. Each builds a new table through TTableRewrite: the
 * source is opened, a layout is read or given, Create makes the target, records are inserted, and
 * only Commit puts the result in place. Repair reads the data file slot by slot rather than
 * through an index, and moves the records it cannot keep into a separate lost-records table before
 * it commits. Alter pairs each new field with an old one by name and converts values whose type
 * changes.
 */
#include "engine/maintenance/table_maintenance.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <set>

#include "engine/backup/field_conversion.h"
#include "engine/base/engine_error.h"
#include "engine/base/engine_settings.h"
#include "engine/base/error_codes.h"
#include "engine/base/names.h"
#include "engine/base/packed_bytes.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_table.h"
#include "engine/database/table_swap.h"
#include "engine/files/file_table.h"
#include "engine/maintenance/table_read_lock.h"
#include "engine/maintenance/table_rewrite.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/record.h"
#include "engine/storage/record_fields.h"

namespace orn::engine {

namespace {

using TRecordBuffer = std::vector<std::uint8_t>;

void Log(const TMaintenanceHooks& hooks, const std::string& message) {
  if (hooks.Log) hooks.Log(message);
}

// The table's own field definitions (not the cursor's list).
std::span<const TFieldDefinition> TableFields(TDataCursor& cursor) { return cursor.Table().DataFile().FieldDefs(); }

// The byte at a field's Offset is its null flag, 0 for null; CopyField sets it to 1 when it writes
// a value.
bool IsNull(const TFieldDefinition& field, std::span<const std::uint8_t> record) { return record[field.Offset] == 0; }

// Copies the BLOB values of `record` (a source record) into `image` (the
// same record for the target, of the same fields): each chain is read from
// the source and written anew with the insert.
void CopyBlobs(TTableRewrite& rewrite, TRecordBuffer& record, TRecordBuffer& image) {
  for (const TFieldDefinition& field : TableFields(rewrite.Source())) {
    if (!field.IsBlob() || IsNull(field, record)) continue;
    const std::vector<std::uint8_t> bytes = rewrite.ReadBlob(field.FieldNumber, record);
    // The copied image still holds the source's BLOB reference; nulling the field drops it before
    // WriteBlob stores the bytes for the target.
    SetFieldNull(field, image);
    rewrite.WriteBlob(field.FieldNumber, image, bytes);
  }
}

// Copies every record of the source in primary-key order into a target of
// the same fields.
void CopyRecords(TTableRewrite& rewrite, const TMaintenanceHooks& hooks, const std::string& step) {
  TDataCursor& source = rewrite.Source();
  source.SetIndexSlot(kPrimaryIndexSlot);
  source.First();
  TRecordBuffer record(source.RecordSize());
  TRecordBuffer image;
  TProgressSteps steps(hooks, step);
  const std::int64_t total = source.TableRecordCount();
  std::int64_t done = 0;
  steps.Report(0, total);
  while (source.Next(record) == 0) {
    image = record;
    CopyBlobs(rewrite, record, image);
    rewrite.Insert(image);
    steps.Report(++done, total);
  }
  steps.Report(1, 1);
}

// Rewrites the table with `layout` (its own fields) and its records.
void Rewrite(TDataDirectory& directory, std::string_view table_name, const TMaintenanceHooks& hooks,
             const std::string& step, const std::function<void(TTableLayout&)>& change) {
  TTableRewrite rewrite(directory, table_name);
  TTableLayout layout = ReadTableLayout(rewrite.Source());
  // `change` edits the layout, or raises, before Create, so a refused change creates nothing;
  // without one the table is rebuilt as it was, as OptimizeTable does.
  if (change) change(layout);
  rewrite.Create(std::move(layout));
  CopyRecords(rewrite, hooks, step);
  rewrite.Commit();
}

// ---- Repair ----

// Whether an insert failed because of the record (a key another record
// has, a value its field does not allow) rather than the disk.
bool IsRefusal(std::uint16_t code) {
  return code == KALDOR_KEYVIOL || code == KALDOR_MINVALERR || code == KALDOR_MAXVALERR || code == KALDOR_REQDERR;
}

// A record repair moves aside, with the BLOB values it could read.
struct TLostRecord {
  // The record as read from the source, BLOB references included; WriteLostRecords nulls those
  // references and writes Blobs instead.
  TRecordBuffer Image;
  std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>> Blobs;
};

class TRepair {
 public:
  TRepair(TDataDirectory& directory, std::string_view table_name, const TRepairOptions& options,
          const TMaintenanceHooks& hooks)
      : directory_(directory), table_name_(Trim(table_name)), options_(options), hooks_(hooks) {}

  TRepairResult Run() {
    std::optional<TTableRewrite> rewrite;
    OpenSource(rewrite);
    TDataCursor& source = rewrite->Source();
    // The display name needs the open table; OpenSource sets a name-based prefix for the one
    // problem it may report.
    prefix_ = source.Table().DisplayName() + ": ";
    if (source.Table().HasBlobs()) {
      source.Table().BlobFile().RepairHeader(false,
                                             [this](const std::string& text) { Problem(text + ", error fixed"); });
    }
    TTableLayout layout = ReadTableLayout(source);
    fields_.assign(TableFields(source).begin(), TableFields(source).end());
    // The target gets the whole layout, indexes and constraints included, so a record that breaks
    // them is refused by its insert and goes aside.
    rewrite->Create(layout);
    CopySlots(*rewrite);
    // Lost records reach their table before the table loses them: a repair
    // that fails after this and is run again adds them once more, none is
    // thrown away.
    if (!lost_.empty()) WriteLostRecords(layout);
    rewrite->Commit();
    if (hooks_.Progress) hooks_.Progress("Repairing", 100);
    return std::move(result_);
  }

 private:
  void Problem(const std::string& text) {
    result_.Problems.push_back(prefix_ + text);
    Log(hooks_, result_.Problems.back());
  }

  void Lost(std::int32_t id, const std::string& reason) {
    if (hooks_.DataLost) hooks_.DataLost(id, reason);
  }

  // Opens the table; an index file the open refuses is moved aside under
  // the backup extension, and the open tried once more (rebuilding it).
  void OpenSource(std::optional<TTableRewrite>& rewrite) {
    TDataEngine& engine = directory_.Engine();
    const TEngineSettings& s = engine.Settings();
    std::string data_file = directory_.Directory() + table_name_;
    if (!EndsWithNoCase(data_file, s.TableDataExtension)) data_file += s.TableDataExtension;
    // TableFileNames puts the index file at position 1; the aside name takes the same position
    // with the backup extensions.
    const std::string index_file = TableFileNames(s, data_file)[1];
    const std::string index_aside = TableFileNamesWith(s, data_file, s.TableDataBackupExtension,
                                                       s.TableIndexBackupExtension, s.TableBlobBackupExtension)[1];
    TFileTable& files = engine.Files(directory_.IsMemory());
    try {
      rewrite.emplace(directory_, table_name_);
      return;
    } catch (const EKALDOREngineError& e) {
      // A wrong password or a disk that fails to write says nothing of the
      // index file.
      if (!files.FileExists(data_file) || !files.FileExists(index_file) || e.Code() == KALDOR_INVALIDPASSWORD ||
          e.Code() == KALDOR_WRITEERR) {
        throw;
      }
      prefix_ = table_name_ + ": ";
      Problem(std::string("the index file cannot be read (") + e.what() +
              "); the indexes are rebuilt as the default primary index");
    }
    if (files.FileExists(index_aside)) files.DeleteFile(index_aside);
    // RenameFile answers a negative engine error code on failure; its negation is raised under the
    // index file's name.
    if (const std::int32_t result = files.RenameFile(index_file, index_aside); result < 0) {
      engine.RaiseError(static_cast<std::uint16_t>(-result), {.TableName = index_file});
    }
    try {
      // With the index file set aside, the open rebuilds it; if that open fails as well, the index
      // file is renamed back before the error goes on.
      rewrite.emplace(directory_, table_name_);
    } catch (...) {
      files.RenameFile(index_aside, index_file);
      throw;
    }
  }

  // Reads every slot of the data file and keeps each sound record.
  void CopySlots(TTableRewrite& rewrite) {
    TDataCursor& source = rewrite.Source();
    TDataFile& data = source.Table().DataFile();
    std::int32_t slots = data.PhysicalRecordCount();
    const std::size_t size = data.RecordSize();
    // A file cut short keeps the slots it holds whole; the others are gone.
    const std::int64_t whole = std::max<std::int64_t>(0, data.GetSize() - data.FirstBufferOffset()) /
                               std::max<std::int64_t>(1, data.BufferSize());
    if (whole < slots) {
      Problem("the data file is cut short: it holds " + std::to_string(whole) + " of " + std::to_string(slots) +
              " record slots, the others are lost");
      slots = static_cast<std::int32_t>(whole);
    }
    TProgressSteps steps(hooks_, "Repairing");
    std::set<std::int32_t> ids;
    std::int32_t active = 0;
    TRecordBuffer record(size);
    for (std::int32_t slot = 1; slot <= slots; ++slot) {
      steps.Report(slot - 1, slots);
      {
        const TPinnedBuffer<TRecord> pin = data.GetBuffer(0, slot, {.Mode = TReadMode::kForward}).As<TRecord>();
        if (!pin || pin->Status() != kRecordActive) continue;
        std::memcpy(record.data(), pin->Data(), size);
        ++active;
        const std::int32_t id = pin->GetRecordID();
        std::string damage;
        if (ComputeRecordHash(record, fields_) != pin->GetRecordHash()) damage = "its hash does not match its data";
        // A duplicate RecordID replaces a hash message. Every ID is recorded whatever the damage,
        // so the first slot holding an ID keeps it, even with a wrong hash, and later slots count
        // as duplicates.
        if (!ids.insert(id).second) damage = "its RecordID is used by another record";
        if (!damage.empty()) {
          Problem("record " + std::to_string(id) + " (slot " + std::to_string(slot) + "): " + damage);
          // A duplicate always goes aside; a hash mismatch is kept, and reported to DataLost as
          // kept, only with KeepDamagedRecords.
          if (!options_.KeepDamagedRecords || damage.starts_with("its RecordID")) {
            MoveAside(rewrite, id, record, damage);
            continue;
          }
          Lost(id, damage + "; kept");
        }
      }
      Keep(rewrite, slot, record);
    }
    if (active != data.RecordCount()) {
      Problem("the header counted " + std::to_string(data.RecordCount()) + " records, the slots held " +
              std::to_string(active) + ", count fixed");
    }
    steps.Report(slots, slots);
  }

  void Keep(TTableRewrite& rewrite, std::int32_t slot, TRecordBuffer& record) {
    const std::int32_t id = LoadLE<std::int32_t>(record.data() + kRecordIDAt);
    // image goes to the target, while record keeps the source's references so that a refused
    // record can go aside as it was read.
    TRecordBuffer image = record;
    TLostRecord lost;
    for (const TFieldDefinition& field : fields_) {
      if (!field.IsBlob() || IsNull(field, record)) continue;
      // Nulled first, so a value that cannot be read leaves the field null in the target.
      SetFieldNull(field, image);
      std::vector<std::uint8_t> bytes;
      try {
        bytes = rewrite.ReadBlob(field.FieldNumber, record);
      } catch (const EKALDOREngineError& e) {
        const std::string reason =
            "the value of the BLOB field " + field.FieldName + " cannot be read (" + e.what() + "); left empty";
        Problem("record " + std::to_string(id) + " (slot " + std::to_string(slot) + "): " + reason);
        Lost(id, reason);
        continue;
      }
      rewrite.WriteBlob(field.FieldNumber, image, bytes);
      lost.Blobs.emplace_back(field.FieldNumber, std::move(bytes));
    }
    try {
      rewrite.Insert(image);
      ++result_.Records;
    } catch (const EKALDOREngineError& e) {
      // A disk error or any other failure ends the repair before Commit; only a refusal by the
      // record sends it aside.
      if (!IsRefusal(e.Code())) throw;
      const std::string reason = std::string("the table refuses it (") + e.what() + ")";
      Problem("record " + std::to_string(id) + " (slot " + std::to_string(slot) + "): " + reason);
      lost.Image = record;
      lost_.push_back(std::move(lost));
      Lost(id, reason);
    }
  }

  void MoveAside(TTableRewrite& rewrite, std::int32_t id, TRecordBuffer& record, const std::string& reason) {
    TLostRecord lost;
    lost.Image = record;
    for (const TFieldDefinition& field : fields_) {
      if (!field.IsBlob() || IsNull(field, record)) continue;
      try {
        lost.Blobs.emplace_back(field.FieldNumber, rewrite.ReadBlob(field.FieldNumber, record));
      } catch (const EKALDOREngineError&) {
        // The record goes aside without the value.
      }
    }
    lost_.push_back(std::move(lost));
    Lost(id, reason);
  }

  // Appends the lost records to "<table>_lost" (or "<table>_lostN" when
  // that table has other fields), creating it when missing.
  void WriteLostRecords(const TTableLayout& layout) {
    TDataCursor lost(directory_);
    lost.NoTriggers = true;
    // Names tried: "<table>_lost", "<table>_lost2", "<table>_lost3" and so on, until one is
    // missing and gets created, or has matching fields and is used.
    for (int number = 1;; ++number) {
      const std::string name = table_name_ + "_lost" + (number == 1 ? "" : std::to_string(number));
      lost.SetTableName(name);
      if (!directory_.TableExists(lost.TableName())) {
        CreateLostTable(lost, layout);
        break;
      }
      lost.Open();
      const std::span<const TFieldDefinition> fields = TableFields(lost);
      // Fields match when both lists are equally long and each pair agrees in type, size and name,
      // case ignored; constraints are not compared.
      if (std::equal(fields_.begin(), fields_.end(), fields.begin(), fields.end(),
                     [](const TFieldDefinition& a, const TFieldDefinition& b) {
                       return a.DataType == b.DataType && a.PhysicalSize == b.PhysicalSize &&
                              SameText(a.FieldName, b.FieldName);
                     })) {
        break;
      }
      lost.Close();
    }
    if (!lost.Active()) lost.Open();
    result_.LostTable = lost.TableName();
    for (TLostRecord& record : lost_) {
      TRecordBuffer& image = record.Image;
      for (const TFieldDefinition& field : fields_) {
        // The image still refers to the source's chains; its BLOB fields are nulled and only the
        // values that were read are written anew.
        if (field.IsBlob()) SetFieldNull(field, image);
      }
      for (auto& [number, bytes] : record.Blobs) {
        lost.OpenBlob(number, image, TBlobOpenMode::kReadWrite, true, true);
        lost.PutBlob(number, image, 0, bytes, true);
      }
      try {
        lost.InsertRecord(image, {.Reposition = false});
      } catch (...) {
        // The BLOBs opened for this record are freed on both paths; the error then reaches Run
        // before Commit, while records already inserted stay in the lost table.
        lost.FreeAllBlobs(false);
        throw;
      }
      lost.FreeAllBlobs(false);
      ++result_.Lost;
    }
    Log(hooks_, prefix_ + std::to_string(result_.Lost) + " records moved into the table " + result_.LostTable);
  }

  // The lost-records table: the same fields without their constraints,
  // defaults or indexes, so that any record fits.
  void CreateLostTable(TDataCursor& lost, const TTableLayout& layout) {
    // Only the locale, block and page sizes, encryption and password come from the source; the
    // other options keep their defaults.
    TTableCreateOptions options;
    options.LocaleID = layout.Options.LocaleID;
    options.BlobBlockSize = layout.Options.BlobBlockSize;
    options.IndexPageSize = layout.Options.IndexPageSize;
    options.Encrypted = layout.Options.Encrypted;
    options.Password = layout.Options.Password;
    options.Description = "Records moved aside by repair";
    std::vector<TFieldDefinition> fields = layout.Fields;
    for (TFieldDefinition& field : fields) {
      field.Required = false;
      field.MinValue.clear();
      field.MaxValue.clear();
      field.DefaultValue.clear();
      field.CharCase = kCharCaseNoChange;
      if (field.IsAutoInc()) field.SubType = 0;
    }
    std::array<TIndexDefinition, kIndexSlotCount> indexes{};
    lost.Exclusive = true;
    lost.CreateTable(options, fields, indexes, 0);
    lost.Exclusive = false;
  }

  TDataDirectory& directory_;
  const std::string table_name_;
  const TRepairOptions& options_;
  const TMaintenanceHooks& hooks_;
  std::string prefix_;
  std::vector<TFieldDefinition> fields_;
  std::vector<TLostRecord> lost_;
  TRepairResult result_;
};

// ---- Alter ----

class TAlter {
 public:
  TAlter(TTableRewrite& rewrite, const TAlterOptions& options, const TMaintenanceHooks& hooks)
      : rewrite_(rewrite), options_(options), hooks_(hooks) {}

  void Run() {
    TDataCursor& source = rewrite_.Source();
    TDataCursor& target = rewrite_.Target();
    MatchFields();
    source.SetIndexSlot(kPrimaryIndexSlot);
    source.First();
    TRecordBuffer record(source.RecordSize());
    TRecordBuffer image(target.RecordSize());
    TProgressSteps steps(hooks_, "Altering");
    const std::int64_t total = source.TableRecordCount();
    std::int64_t done = 0;
    while (source.Next(record) == 0) {
      // Each record starts from InitRecord, so a target field without a matching old field keeps
      // what InitRecord puts there.
      target.InitRecord(image);
      std::memcpy(image.data() + kRecordIDAt, record.data() + kRecordIDAt, sizeof(std::int32_t));
      for (const auto& [from, to] : matches_) CopyField(*from, record, *to, image);
      rewrite_.Insert(image);
      steps.Report(++done, total);
    }
    steps.Report(1, 1);
  }

 private:
  // Pairs each new field with the old field it takes its value from.
  void MatchFields() {
    const std::span<const TFieldDefinition> old_fields = TableFields(rewrite_.Source());
    for (const TFieldDefinition& to : TableFields(rewrite_.Target())) {
      std::string name = to.FieldName;
      // A target field named as a rename's new name takes the value of the rename's old name; with
      // several such renames the last one wins. For example, the rename ("Cust", "Customer") fills
      // Customer from Cust. A target field with no source field of that name gets no match.
      for (const auto& [old_name, new_name] : options_.Renames) {
        if (CompareNames(new_name, to.FieldName) == 0) name = old_name;
      }
      for (const TFieldDefinition& from : old_fields) {
        if (CompareNames(from.FieldName, name) == 0) {
          matches_.emplace_back(&from, &to);
          break;
        }
      }
    }
  }

  void CopyField(const TFieldDefinition& from, TRecordBuffer& record, const TFieldDefinition& to,
                 TRecordBuffer& image) {
    // Starting null means that a null source, or a value refused under kSetNull, leaves the target
    // null.
    SetFieldNull(to, image);
    if (IsNull(from, record)) return;
    // A BLOB copies only into a BLOB, as a new chain; a BLOB to or from any other type is refused.
    if (from.IsBlob() || to.IsBlob()) {
      if (from.IsBlob() && to.IsBlob()) {
        rewrite_.WriteBlob(to.FieldNumber, image, rewrite_.ReadBlob(from.FieldNumber, record));
        return;
      }
      Refuse(from, record, to);
      return;
    }
    const std::span<const std::uint8_t> value(record.data() + from.ValueOffset(), from.PhysicalSize);
    // Equal type, subtype and size copy the raw bytes and set the null flag; anything else goes
    // through ConvertFieldValue with the target's locale.
    if (from.DataType == to.DataType && from.SubType == to.SubType && from.PhysicalSize == to.PhysicalSize) {
      std::memcpy(image.data() + to.ValueOffset(), value.data(), to.PhysicalSize);
      image[to.Offset] = 1;
      return;
    }
    if (!ConvertFieldValue(from, value, to, image, rewrite_.Target().LocaleID())) Refuse(from, record, to);
  }

  void Refuse(const TFieldDefinition& from, const TRecordBuffer& record, const TFieldDefinition& to) {
    const std::int32_t id = LoadLE<std::int32_t>(record.data() + kRecordIDAt);
    TDataCursor& source = rewrite_.Source();
    // The size is appended only when positive: Size 20 adds "(20)".
    const std::string problem = source.Table().DisplayName() + ": record " + std::to_string(id) + ": the value of " +
                                from.FieldName + " does not convert to " + std::string(to.TypeName()) +
                                (to.Size > 0 ? "(" + std::to_string(to.Size) + ")" : std::string());
    // With kSetNull the field stays null from CopyField and the alter goes on; otherwise the
    // raised error ends the alter before Commit.
    if (options_.OnFailure == TConversionFailure::kSetNull) {
      Log(hooks_, problem + ", set to null");
      return;
    }
    Log(hooks_, problem);
    const std::string database = source.Directory().GetDatabaseName();
    source.Directory().Engine().RaiseError(
        KALDOR_INVALIDFLDTYPE,
        {.DatabaseName = database, .TableName = source.Table().DisplayName(), .FieldName = to.FieldName});
  }

  TTableRewrite& rewrite_;
  const TAlterOptions& options_;
  const TMaintenanceHooks& hooks_;
  std::vector<std::pair<const TFieldDefinition*, const TFieldDefinition*>> matches_;
};

}  // namespace

TRepairResult RepairTable(TDataDirectory& directory, std::string_view table_name, const TRepairOptions& options,
                          const TMaintenanceHooks& hooks) {
  return TRepair(directory, table_name, options, hooks).Run();
}

void OptimizeTable(TDataDirectory& directory, std::string_view table_name, const TMaintenanceHooks& hooks) {
  // With no change, the same layout and records are written anew in primary-key order.
  Rewrite(directory, table_name, hooks, "Optimizing", {});
}

void AlterTable(TDataDirectory& directory, std::string_view table_name, TTableLayout layout,
                const TAlterOptions& options, const TMaintenanceHooks& hooks) {
  TTableRewrite rewrite(directory, table_name);
  // A negative value asks to keep the source's AUTOINC counter.
  if (layout.Options.LastAutoIncValue < 0) {
    layout.Options.LastAutoIncValue = rewrite.Source().Table().DataFile().LastAutoIncValue();
  }
  for (TFieldDefinition& field : layout.Fields) field.FieldNumber = 0;
  rewrite.Create(std::move(layout));
  TAlter(rewrite, options, hooks).Run();
  rewrite.Commit();
}

void AddIndex(TDataDirectory& directory, std::string_view table_name, const TIndexDefinition& index,
              const TMaintenanceHooks& hooks) {
  Rewrite(directory, table_name, hooks, "Adding index", [&](TTableLayout& layout) {
    TDataEngine& engine = directory.Engine();
    // Both checks run on the source's layout inside the change, before Create.
    if (FindSecondaryIndex(layout, index.IndexName) != 0) {
      engine.RaiseError(KALDOR_INDEXEXISTS, {.TableName = table_name, .IndexName = index.IndexName});
    }
    if (layout.SecondaryIndexCount >= kMaxSecondaryIndexes) {
      engine.RaiseError(KALDOR_INDEXLIMIT, {.TableName = table_name});
    }
    // The new index takes the next slot: with 3 secondary indexes it goes to slot 4.
    layout.Indexes[++layout.SecondaryIndexCount] = index;
  });
}

void DeleteIndex(TDataDirectory& directory, std::string_view table_name, std::string_view index_name,
                 const TMaintenanceHooks& hooks) {
  Rewrite(directory, table_name, hooks, "Deleting index", [&](TTableLayout& layout) {
    const int slot = FindSecondaryIndex(layout, index_name);
    if (slot == 0) {
      directory.Engine().RaiseError(KALDOR_INVALIDINDEXNAME, {.TableName = table_name, .IndexName = index_name});
    }
    // Later indexes move down one slot and the last is cleared: deleting slot 2 of 4 moves 3 to 2
    // and 4 to 3, empties slot 4 and leaves the count at 3.
    for (int i = slot; i < layout.SecondaryIndexCount; ++i) layout.Indexes[i] = layout.Indexes[i + 1];
    layout.Indexes[layout.SecondaryIndexCount--] = TIndexDefinition{};
  });
}

void EmptyTable(TDataDirectory& directory, std::string_view table_name, const TMaintenanceHooks& hooks) {
  TTableRewrite rewrite(directory, table_name);
  // No records are copied, so the committed table keeps its definition and AUTOINC counter but
  // holds no records.
  rewrite.Create(ReadTableLayout(rewrite.Source()));
  rewrite.Commit();
  if (hooks.Progress) hooks.Progress("Emptying", 100);
}

void CopyTable(TDataDirectory& directory, std::string_view table_name, std::string_view new_name,
               const TMaintenanceHooks& hooks) {
  TTableRewrite rewrite(directory, table_name, {.Shared = true, .TargetName = std::string(new_name)});
  {
    // The read lock keeps writers out of the source while the layout is read and the records are
    // copied, and it ends before Commit.
    TTableReadLock lock(rewrite.Source().Table());
    rewrite.Create(ReadTableLayout(rewrite.Source()));
    CopyRecords(rewrite, hooks, "Copying");
  }
  rewrite.Commit();
}

}  // namespace orn::engine
