/*
 * Builds a new version of a table under a scratch name and swaps it in. The constructor opens the
 * source through a read-only maintenance cursor and picks the scratch name. Create makes and opens
 * the target inside a directory transaction, and Insert, ReadBlob and WriteBlob fill it. Commit
 * ends the transaction, raises the counters, renames the scratch files to the maintenance names
 * and swaps them in under the table's write lock. committed_ tells the destructor whether to roll
 * back and delete what was written; Commit needs Create to have run first.
 */
#include "engine/maintenance/table_rewrite.h"

#include <algorithm>

#include "engine/base/engine_settings.h"
#include "engine/base/error_codes.h"
#include "engine/base/names.h"
#include "engine/base/packed_bytes.h"
#include "engine/cursor/internal_blobs.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_table.h"
#include "engine/database/directory_locks.h"
#include "engine/database/table_swap.h"
#include "engine/files/file_table.h"
#include "engine/files/table_journal.h"
#include "engine/storage/record.h"
#include "engine/storage/record_fields.h"

namespace orn::engine {

namespace {

// The longest table name a cursor keeps.
constexpr std::size_t kMaxTableName = 60;

// The caches of a table being rewritten.
constexpr std::int64_t kBulkIndexCache = std::int64_t{64} << 20;
// 64 << 20 is 64 MiB for the index file and 4 << 20 is 4 MiB for the data file; both are set as
// cache floors in Create.
constexpr std::int64_t kBulkDataCache = std::int64_t{4} << 20;

// Holds a table's write lock in the lock file, when the folder has one.
class TTableWriteLock {
 public:
  TTableWriteLock(TDataDirectory& directory, const std::string& table_name)
      : locks_(directory.Locks() ? &directory.Locks()->GetTableLocks(table_name) : nullptr) {
    if (locks_) locks_->WriteLock(false);
  }
  ~TTableWriteLock() {
    if (locks_) locks_->WriteUnlock(false);
  }
  TTableWriteLock(const TTableWriteLock&) = delete;
  TTableWriteLock& operator=(const TTableWriteLock&) = delete;

 private:
  // Null when the directory has no lock file, and then the constructor and destructor take and
  // release nothing.
  TDataTableLocks* const locks_;
};

}  // namespace

TTableRewrite::TTableRewrite(TDataDirectory& directory, std::string_view table_name, const TRewriteOptions& options)
    : directory_(directory), options_(options), source_(std::make_unique<TDataCursor>(directory)) {
  source_->SetTableName(table_name);
  source_->ReadOnly = true;
  source_->Exclusive = !options.Shared;
  source_->Maintenance = true;
  source_->NoTriggers = true;
  // An empty TargetName rewrites the source under its own name as the cursor keeps it; otherwise
  // the trimmed name is used.
  target_name_ = options.TargetName.empty() ? source_->TableName() : std::string(Trim(options.TargetName));
  directory.CheckWritable(target_name_);
  // Only a copy checks that its target does not exist yet, since a rewrite in place targets the
  // source itself.
  if (!options.TargetName.empty() && directory.TableExists(target_name_)) {
    directory.Engine().RaiseError(KALDOR_TABLEEXISTS, {.TableName = target_name_});
  }
  source_->Open();
  // A copy never replaces the source's files, so only a rewrite in place refuses read-only files.
  if (options.TargetName.empty() && source_->ReadOnlyFiles()) {
    const std::string database = directory.GetDatabaseName();
    directory.Engine().RaiseError(KALDOR_OSEACCES,
                                  {.DatabaseName = database, .TableName = source_->Table().DisplayName()});
  }
  // The target name plus the upgrade extension is used when it fits in 60 characters; a longer one
  // falls back to a temporary name from the directory.
  const std::string candidate = target_name_ + directory.Engine().Settings().TableDataUpgradeExtension;
  scratch_name_ = candidate.size() <= kMaxTableName ? candidate : directory.MakeTempTableName();
}

TTableRewrite::~TTableRewrite() {
  // committed_ is set only after the swap, when there is nothing left to undo.
  if (committed_) return;
  // The new table's unwritten buffers are dropped, not written: its files
  // go anyway, and the disk may be what failed.
  try {
    // After Create the transaction is still open, and it is rolled back rather than committed.
    if (directory_.InTransaction()) directory_.Rollback();
    if (target_ && target_->Active()) target_->Table().DiscardBuffers();
  } catch (const std::exception&) {
    // Closing writes nothing more then.
  }
  // Each step has its own try, so a failure in one still lets the later steps run, and the
  // destructor never throws.
  try {
    target_.reset();
  } catch (const std::exception&) {
    // The files are deleted all the same.
  }
  try {
    source_.reset();
    DeleteScratch();
  } catch (const std::exception&) {
    // What is left is overwritten by the next rewrite of the table.
  }
}

// The data extension is appended only when the name lacks it, compared case-insensitively. In the
// returned list, front() is the data file and Commit uses [2] as the BLOB file.
std::vector<std::string> TTableRewrite::FilesOf(std::string_view name) const {
  const TEngineSettings& settings = directory_.Engine().Settings();
  std::string data_file = directory_.Directory() + std::string(name);
  if (!EndsWithNoCase(data_file, settings.TableDataExtension)) data_file += settings.TableDataExtension;
  return TableFileNames(settings, data_file);
}

// Deletes the scratch files and the journal of its data file. The target's maintenance-name files
// are deleted too, but only when no interrupted swap is pending, because the next opener needs
// them to finish that swap.
void TTableRewrite::DeleteScratch() {
  TFileTable& files = directory_.Engine().Files(directory_.IsMemory());
  const std::vector<std::string> targets = FilesOf(target_name_);
  std::vector<std::string> leftovers = FilesOf(scratch_name_);
  leftovers.push_back(JournalFileName(leftovers.front()));
  if (!SwapInterrupted(directory_.Engine(), directory_.IsMemory(), targets)) {
    for (std::string& name : MaintenanceNewFileNames(directory_.Engine().Settings(), targets.front())) {
      leftovers.push_back(std::move(name));
    }
  }
  for (const std::string& name : leftovers) {
    if (files.FileExists(name)) files.DeleteFile(name);
  }
}

void TTableRewrite::Create(TTableLayout layout) {
  target_ = std::make_unique<TDataCursor>(directory_);
  target_->SetTableName(scratch_name_);
  target_->Exclusive = true;
  target_->KeepIdentifiers = true;
  target_->NoTriggers = true;
  target_->Maintenance = true;
  // ReplaceExisting lets scratch files left by an abandoned rewrite be overwritten.
  layout.Options.ReplaceExisting = true;
  target_->CreateTable(layout.Options, layout.Fields, layout.Indexes, layout.SecondaryIndexCount);
  target_->Open();
  // Nobody else has the new table: its indexes are built in a cache large
  // enough not to write pages again and again.
  TDataTable& table = target_->Table();
  table.IndexFile().SetCacheFloor(kBulkIndexCache);
  table.DataFile().SetCacheFloor(kBulkDataCache);
  // In a transaction the records and pages stay in the cache (or its spill
  // file) until the end, and go out in long runs.
  directory_.StartTransaction({target_->TableName()});
}

// blobs frees the target's internal BLOB values when the scope ends, also when InsertRecord
// raises.
void TTableRewrite::Insert(std::span<std::uint8_t> record) {
  TInternalBlobs blobs(*target_);
  max_record_id_ = std::max(max_record_id_, LoadLE<std::int32_t>(record.data() + kRecordIDAt));
  if (target_->HasAutoInc()) {
    for (const TFieldDefinition& field : target_->Table().DataFile().FieldDefs()) {
      if (!field.IsAutoInc()) continue;
      std::int32_t value = 0;
      // Only values that GetField reads (it answers false) raise the maximum. For example, AUTOINC
      // values 7 and 12 across the records leave 12.
      if (!GetField(field, record, {reinterpret_cast<std::uint8_t*>(&value), sizeof value})) {
        max_auto_inc_ = std::max(max_auto_inc_, value);
      }
    }
  }
  // KeepAutoIncValues keeps the stored values instead of taking new ones from the counter.
  target_->InsertRecord(record, {.Reposition = false, .KeepAutoIncValues = true});
}

std::vector<std::uint8_t> TTableRewrite::ReadBlob(std::int32_t from, std::span<std::uint8_t> source_record) {
  const std::int64_t size = source_->OpenBlob(from, source_record, TBlobOpenMode::kRead, true, true);
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(size));
    source_->GetBlob(from, source_record, 0, bytes, true);
  } catch (...) {
    source_->FreeBlob(from, source_record, true);
    throw;
  }
  source_->FreeBlob(from, source_record, true);
  return bytes;
}

void TTableRewrite::WriteBlob(std::int32_t to, std::span<std::uint8_t> target_record,
                              std::span<const std::uint8_t> bytes) {
  // The value is not freed here: it stays open so that it is written with the record's insert, and
  // Insert then frees it.
  target_->OpenBlob(to, target_record, TBlobOpenMode::kReadWrite, true, true);
  target_->PutBlob(to, target_record, 0, bytes, true);
}

void TTableRewrite::Commit() {
  TDataEngine& engine = directory_.Engine();
  // The transaction is committed first so that the records reach the files before the headers are
  // forced out.
  directory_.Commit();
  TDataTable& table = target_->Table();
  TDataFile& data = table.DataFile();
  const TDataFile& source = source_->Table().DataFile();
  // Each counter takes the largest of three values. For example, target 40, source 55 and largest
  // inserted 50 give 55, so IDs are not reused.
  data.SetLastRecordID(std::max({data.LastRecordID(), source.LastRecordID(), max_record_id_}));
  data.SetLastAutoIncValue(std::max({data.LastAutoIncValue(), source.LastAutoIncValue(), max_auto_inc_}));
  table.MarkHeadersChanged(true, false, false);
  table.FlushTable({.ForceHeaders = true, .ForceFlush = true});
  // Read before Close, because the table is gone after it.
  const bool has_blobs = table.HasBlobs();
  target_->Close();
  target_.reset();

  TFileTable& files = engine.Files(directory_.IsMemory());
  const std::vector<std::string> targets = FilesOf(target_name_);
  const std::vector<std::string> scratch = FilesOf(scratch_name_);
  const std::vector<std::string> fresh = MaintenanceNewFileNames(engine.Settings(), targets.front());
  // A stale maintenance-name file is deleted before the rename. A scratch file that does not exist
  // is skipped, and a negative rename result is raised as its negated engine code.
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (files.FileExists(fresh[i])) files.DeleteFile(fresh[i]);
    if (!files.FileExists(scratch[i])) continue;
    if (const std::int32_t result = files.RenameFile(scratch[i], fresh[i]); result < 0) {
      engine.RaiseError(static_cast<std::uint16_t>(-result), {.TableName = scratch[i]});
    }
  }
  // The write lock is taken only after the renames and is held until Commit returns; the source is
  // closed under it before the swap.
  TTableWriteLock lock(directory_, target_name_);
  source_->Close();
  source_.reset();
  SwapInNewFiles(engine, directory_.IsMemory(), targets, TSwapKind::kMaintenance);
  // When the swap raises, committed_ stays false, and DeleteScratch then keeps the maintenance
  // files of the interrupted swap.
  committed_ = true;
  // A table that no longer has BLOB fields leaves no BLOB file behind.
  if (!has_blobs && files.FileExists(targets[2])) files.DeleteFile(targets[2]);
}

}  // namespace orn::engine
