/*
 * Manages one table of a database: its data, index and blob files, the record, whole-table and
 * semaphore locks taken on them, and the journalled writes and transactions that change them. Open
 * and CreateTable set file names and flags through PrepareFiles, open or create the three files,
 * attach the lock-file table locks and the rollback journal, and count users so that only the last
 * Close shuts the files. A single write runs BeginWrite, then the file writes, then EndWrite or
 * UndoWrite. A transaction's changes stay in the cache until Commit, or the two-step WriteCommit
 * and EndCommit, flush them under the write lock. A hot or unfinished rollback journal is rolled
 * back through RecoverIfHot when the table opens, locks, reads its headers or starts a
 * transaction.
 */
#include "engine/database/data_table.h"

#include <algorithm>
#include <utility>

#include "engine/base/error_codes.h"
#include "engine/base/names.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "engine/database/table_swap.h"
#include "engine/files/file_table.h"
#include "platform/check.h"
#include "platform/clock.h"

namespace orn::engine {
namespace {

// Both record bitmaps start with this many bits. SetBit grows them on demand, so this is a
// starting size and not a limit.
constexpr std::size_t kInitialRecordBits = 8192;

// Sets bit `n` of `bits` to `value`, keeping `count`, the number of bits
// set, in step.
void SetBit(std::vector<bool>& bits, std::size_t& count, std::int32_t n, bool value) {
  const auto index = static_cast<std::size_t>(n);
  // Clearing a bit past the end does nothing. Setting one grows the vector to at least double its
  // size, so setting bit 9000 in an 8192-bit map resizes it to 16384.
  if (index >= bits.size()) {
    if (!value) return;
    bits.resize(std::max(index + 1, bits.size() * 2));
  }
  // Setting a bit to the value it already has leaves count alone, so count always equals the
  // number of true bits.
  if (bits[index] == value) return;
  bits[index] = value;
  if (value) {
    ++count;
  } else {
    --count;
  }
}

// Clears every bit of `bits` (`count` of them set), calling `unlock` with
// each bit's number; stops looking once none is left.
template <typename Unlock>
void ClearBits(std::vector<bool>& bits, std::size_t& count, Unlock unlock) {
  // Starts at 1 because LockRecord refuses record numbers of 0 and below. count lets the scan stop
  // early: with record 3 as the only lock, the loop ends after index 3.
  for (std::size_t n = 1; n < bits.size() && count > 0; ++n) {
    if (!bits[n]) continue;
    bits[n] = false;
    --count;
    unlock(static_cast<std::int32_t>(n));
  }
}

bool GetBit(const std::vector<bool>& bits, std::int32_t n) {
  const auto index = static_cast<std::size_t>(n);
  // The sign is checked before indexing, so negative numbers, and numbers past the end, read as
  // not set.
  return n >= 0 && index < bits.size() && bits[index];
}

}  // namespace

// The table name is trimmed and passed through ShortString. The three file objects are made here,
// but only Open or CreateTable opens them.
TDataTable::TDataTable(TDataDirectory& directory, std::string table_name, std::string display_name)
    : directory_(directory),
      table_name_(ShortString(Trim(table_name))),
      display_name_(ShortString(display_name)),
      locked_records_(kInitialRecordBits),
      deferred_unlocks_(kInitialRecordBits),
      data_file_(std::make_unique<TDataFile>(directory.Engine(), *this)),
      index_file_(std::make_unique<TIndexFile>(directory.Engine(), *this)),
      blob_file_(std::make_unique<TBlobFile>(directory.Engine(), *this)),
      rollback_journal_(directory.Engine()) {}

// The transaction flag and user count are cleared first, so Close cannot decide to keep the table
// open. If Close throws a std::exception, CloseFiles still runs and the exception does not leave
// the destructor.
TDataTable::~TDataTable() {
  if (!is_open_) return;
  try {
    in_transaction_ = false;
    user_count_ = 0;
    Close({.FromDirectory = true});
  } catch (const std::exception&) {
    CloseFiles();  // the files go whatever happened
  }
}

// Every error the table raises carries the database name and the display name.
void TDataTable::Raise(std::uint16_t code) const {
  const std::string database = GetDatabaseName();
  directory_.Engine().RaiseError(code, {.DatabaseName = database, .TableName = DisplayName()});
}

std::string TDataTable::FileNameWith(std::string_view extension) const {
  const std::string& data_extension = directory_.Engine().Settings().TableDataExtension;
  // A trailing data extension is stripped from the table name, without regard to case, before
  // `extension` is appended. With a data extension of ".dat", table "Orders.DAT" and extension
  // ".idx" give "Orders.idx" in the chosen directory.
  std::string name(Trim(table_name_));
  if (name.size() >= data_extension.size() &&
      SameText(std::string_view(name).substr(name.size() - data_extension.size()), data_extension)) {
    name.resize(name.size() - data_extension.size());
  }
  // A temporary table lives in its session's private directory unless the
  // engine keeps temporary tables in the database.
  const bool in_private_dir =
      Temporary && !directory_.IsMemory() && !directory_.Engine().Settings().CreateTempTablesInDatabase;
  return (in_private_dir ? directory_.Session().GetPrivateDir() : directory_.Directory()) + name +
         std::string(extension);
}

void TDataTable::PrepareFiles(bool for_create) {
  const TEngineSettings& s = directory_.Engine().Settings();
  struct Setup {
    TEngineFile* file;
    const std::string& extension;
    const std::string& temp_extension;
  } files[] = {{data_file_.get(), s.TableDataExtension, s.TableDataTempExtension},
               {index_file_.get(), s.TableIndexExtension, s.TableIndexTempExtension},
               {blob_file_.get(), s.TableBlobExtension, s.TableBlobTempExtension}};
  for (const Setup& f : files) {
    f.file->FileName = FileNameWith(Temporary ? f.temp_extension : f.extension);
    f.file->InMemory = directory_.IsMemory();
    f.file->Exclusive = Exclusive;
    // While creating, ReadOnly and Temporary are forced off so the new files can be written. A
    // temporary table still gets the temporary extensions.
    f.file->ReadOnly = ReadOnly && !for_create;
    f.file->Temporary = Temporary && !for_create;
  }
}

// The rollback journal is closed before the files. The failure paths of Open, CreateTable and the
// destructor also call this, whatever state the files are in.
void TDataTable::CloseFiles() {
  rollback_journal_.Close();
  index_file_->Close();
  blob_file_->Close();
  data_file_->Close();
}

// Writes an empty index file with its header and index definitions, then reopens it so the table
// goes on with a normally opened handle.
void TDataTable::RecreateIndexFile() {
  index_file_->Close();
  index_file_->Create();
  index_file_->WriteHeader(true);
  index_file_->WriteIndexDefs(true);
  index_file_->Close();
  index_file_->Open();
}

void TDataTable::Open(bool count_user, bool verify) {
  // The count rises before the already-open check, so each Open(true) needs its own Close. Only
  // the first open does the file work.
  if (count_user) ++user_count_;
  if (is_open_) return;
  is_open_ = true;
  index_rebuilt_ = false;
  try {
    // An interrupted restore is finished before any of the table's files are opened.
    FinishInterruptedRestore();
    PrepareFiles(false);
    data_file_->Open();
    try {
      index_file_->Open();
    } catch (const EKALDOREngineError& e) {
      // Only a missing or unreadable index file is recreated; any other error fails the open.
      // index_rebuilt_ then makes VerifyHeaders and RecoverIfHot leave the new, empty index alone.
      if (e.Code() != KALDOR_OSENOENT && e.Code() != KALDOR_READERR) throw;
      index_rebuilt_ = true;
      RecreateIndexFile();
    }
    // The blob file is opened only when the data file declares blob fields, using the block size
    // recorded there.
    if (data_file_->BlobFieldCount() > 0) {
      blob_file_->SetBlockSize(data_file_->BlobBlockSize());
      blob_file_->Open();
    }
    // Any file opened read-only makes the whole table read-only. A read-only attribute on disk
    // does so too, and it also drops the lock-file locks below.
    if (data_file_->ReadOnly || index_file_->ReadOnly || (HasBlobs() && blob_file_->ReadOnly)) ReadOnly = true;
    read_only_attribute_ = data_file_->ReadOnlyAttribute || index_file_->ReadOnlyAttribute ||
                           (HasBlobs() && blob_file_->ReadOnlyAttribute);
    if (read_only_attribute_) ReadOnly = true;
    // With table_locks_ null, every lock-file step in this class is skipped, and MayChange always
    // answers true.
    table_locks_ = (Exclusive || read_only_attribute_) ? nullptr : &directory_.Locks()->GetTableLocks(table_name_);
    // The journal is opened before the headers are read, so a hot journal left by a killed writer
    // is rolled back first. Passing true means a write lock that is held elsewhere skips recovery
    // instead of failing the open.
    OpenRollbackJournal();
    if (rollback_journal_.IsHot()) RecoverUnderWriteLock(true);
    // The headers are read under a read lock so a writer cannot change them part-way. The lock is
    // released on both the success path and the error path.
    const bool locked = table_locks_ && table_locks_->ReadLock();
    try {
      ReadHeaders();
      if (verify) VerifyHeaders();
    } catch (...) {
      if (locked) table_locks_->ReadUnlock();
      throw;
    }
    if (locked) table_locks_->ReadUnlock();
    data_file_->ResetBuffers();
    index_file_->ResetBuffers();
    if (HasBlobs()) blob_file_->ResetBuffers();
  } catch (...) {
    // Only a first open gets here: no other user has the files.
    if (count_user && user_count_ > 0) --user_count_;
    // Everything the first open set up is undone, so a later Open starts again from scratch.
    CloseFiles();
    table_locks_ = nullptr;
    is_open_ = false;
    throw;
  }
}

void TDataTable::FinishInterruptedRestore() {
  TDataEngine& engine = directory_.Engine();
  const TEngineSettings& settings = engine.Settings();
  const std::vector<std::string> files = {FileNameWith(settings.TableDataExtension),
                                          FileNameWith(settings.TableIndexExtension),
                                          FileNameWith(settings.TableBlobExtension)};
  // Nothing is done unless SwapInterrupted reports an unfinished swap for the table's three plain
  // file names.
  if (!SwapInterrupted(engine, directory_.IsMemory(), files)) return;
  // The restore held every table's write lock: while it runs, this fails.
  TDataTableLocks* locks = directory_.Locks() ? &directory_.Locks()->GetTableLocks(table_name_) : nullptr;
  // The write lock is released whether or not the swap finishes.
  if (locks) locks->WriteLock(false);
  try {
    FinishInterruptedSwap(engine, directory_.IsMemory(), files);
  } catch (...) {
    if (locks) locks->WriteUnlock(false);
    throw;
  }
  if (locks) locks->WriteUnlock(false);
}

void TDataTable::Close(const TCloseOptions& options) {
  if (!is_open_) return;
  // A close coming from the directory does not count a user down. The destructor has already
  // zeroed the count and the transaction flag, so such a close goes through.
  if (!options.FromDirectory && user_count_ > 0) --user_count_;
  // With two users, the first Close drops the count to one and returns. The second reaches zero
  // and closes, unless the directory keeps tables open and the table is not exclusive.
  const bool keep =
      in_transaction_ || user_count_ > 0 || (directory_.KeepTablesOpen && !options.FromDirectory && !Exclusive);
  if (keep) return;
  // Only an exclusive, writable table flushes here, because its cache may hold writes no one else
  // has seen. A temporary table closed with Flush set drops its buffers instead.
  if (Exclusive && !ReadOnly && data_file_->IsOpen()) {
    if (options.Flush && Temporary) {
      DiscardBuffers();
    } else {
      FlushTable({.Trim = true});
    }
  }
  UnlockAll(true);
  // Releases every semaphore still held, across the 1 to 1024 range that LockSemaphore accepts.
  for (std::int32_t n = 1; n <= 1024; ++n) {
    if (semaphore_locks_[static_cast<std::size_t>(n)]) UnlockSemaphore(n);
  }
  // Both lock-file locks are released before the files close.
  if (table_locks_) {
    table_locks_->ReadUnlock();
    table_locks_->WriteUnlock(true);
  }
  CloseFiles();
  index_rebuilt_ = false;
  changed_ = false;
  is_open_ = false;
}

void TDataTable::CreateTable(const TTableDefinition& definition) {
  // The user count and the open flag are set first, so the failure path below can undo both.
  ++user_count_;
  is_open_ = true;
  bool created = false;
  try {
    PrepareFiles(true);
    data_file_->Create();
    // created becomes true only once the data file exists, so the cleanup deletes files only when
    // this call made them.
    created = true;
    TDataTableProperties properties = definition.Properties;
    // A stored value of -1 is written as 0.
    if (properties.LastAutoIncValue == -1) properties.LastAutoIncValue = 0;
    // The password is registered with the session and its check value is stored in the header. If
    // the password is empty, AddPassword ignores it and FindPassword finds nothing, so the hook is
    // asked until a match appears or it declines.
    if (properties.Encrypted) {
      TDataSession& session = directory_.Session();
      session.AddPassword(definition.Password);
      password_ = session.FindPassword(definition.Password);
      while (!password_) {
        if (!session.AskPassword()) Raise(KALDOR_NOTSUFFTABLERIGHTS);
        password_ = session.FindPassword(definition.Password);
      }
      properties.PasswordDigest = password_->CheckValue();
    } else {
      properties.PasswordDigest = TDigest{};
    }
    data_file_->SetTableProperties(properties);
    data_file_->SetFieldDefs(definition.Fields);
    data_file_->WriteHeader(true);
    data_file_->WriteFieldDefs();
    index_file_->Create();
    // The first index definition becomes the primary index and the rest become secondary indexes;
    // the text index has a slot of its own.
    if (!definition.Indexes.empty()) index_file_->SetPrimaryIndex(definition.Indexes.front());
    for (std::size_t i = 1; i < definition.Indexes.size(); ++i) index_file_->AddSecondaryIndex(definition.Indexes[i]);
    index_file_->SetIndexDef(kTextIndexSlot, definition.TextIndex);
    index_file_->WriteHeader(true);
    index_file_->WriteIndexDefs(true);
    if (data_file_->BlobFieldCount() > 0) {
      blob_file_->SetBlockSize(data_file_->BlobBlockSize());
      blob_file_->Create();
      blob_file_->WriteHeader(true);
    }
    if (ForceBufferFlush() && !directory_.IsMemory()) {
      // The new files, and their names in the folder, go to the disk.
      for (TBufferedFile* file : JournalledFiles()) file->FlushWritten();
      if (directory_.Engine().Files(false).FlushDirectory(data_file_->FileName) < 0) Raise(KALDOR_WRITEERR);
    }
    has_written_ = true;
    ReadOnly = false;
    // Unlike Open, a read-only attribute cannot apply to files just created, so only Exclusive
    // skips the lock-file locks.
    table_locks_ = Exclusive ? nullptr : &directory_.Locks()->GetTableLocks(table_name_);
    OpenRollbackJournal();
    data_file_->ResetBuffers();
    index_file_->ResetBuffers();
    if (HasBlobs()) blob_file_->ResetBuffers();
  } catch (...) {
    CloseFiles();
    is_open_ = false;
    if (user_count_ > 0) --user_count_;
    // Half a table would stand in the way of the next try; files another
    // user holds (Create failed on them) are not this call's to remove.
    if (created) {
      try {
        DeleteFiles();
      } catch (const EKALDOREngineError&) {
        // The creation's own failure is the one to report.
      }
    }
    throw;
  }
}

void TDataTable::RenameFiles(std::string_view new_name, bool to_backup) {
  const TEngineSettings& s = directory_.Engine().Settings();
  const std::string& data_extension = s.TableDataExtension;
  // The new name loses a trailing data extension as in FileNameWith. Targets always lie in the
  // database directory, even for a temporary table.
  std::string base(Trim(new_name));
  if (base.size() >= data_extension.size() &&
      SameText(std::string_view(base).substr(base.size() - data_extension.size()), data_extension)) {
    base.resize(base.size() - data_extension.size());
  }
  struct Rename {
    TEngineFile* file;
    const std::string& extension;
    const std::string& backup_extension;
  } files[] = {{data_file_.get(), s.TableDataExtension, s.TableDataBackupExtension},
               {index_file_.get(), s.TableIndexExtension, s.TableIndexBackupExtension},
               {blob_file_.get(), s.TableBlobExtension, s.TableBlobBackupExtension}};
  PrepareFiles(false);
  // The journal is named after the old data file, so it is deleted before the files move.
  DeleteJournal();
  for (const Rename& r : files) {
    if (!r.file->Exists()) continue;
    const std::string target = directory_.Directory() + base + (to_backup ? r.backup_extension : r.extension);
    // An existing backup with the target name is deleted first, so the rename's target is free.
    if (to_backup) {
      TEngineFile old(directory_.Engine());
      old.InMemory = directory_.IsMemory();
      old.FileName = target;
      if (old.Exists()) old.Delete();
    }
    r.file->Rename(target);
  }
}

// Only files that exist are deleted, so a partly created table, such as one with no blob file, is
// removed without errors about missing files.
void TDataTable::DeleteFiles() {
  PrepareFiles(false);
  for (TEngineFile* file : {static_cast<TEngineFile*>(data_file_.get()), static_cast<TEngineFile*>(index_file_.get()),
                            static_cast<TEngineFile*>(blob_file_.get())}) {
    if (file->Exists()) file->Delete();
  }
  DeleteJournal();
}

void TDataTable::DeleteJournal() {
  // A memory database keeps no journal file.
  if (directory_.IsMemory()) return;
  TEngineFile journal(directory_.Engine());
  journal.FileName = JournalFileName(data_file_->FileName);
  try {
    if (journal.Exists()) journal.Delete();
  } catch (const EKALDOREngineError&) {
    // Another user still has it open: it goes when the last one closes it.
  }
}

void TDataTable::FlushTable(const TFlushOptions& options) {
  // Inside a transaction nothing is written; the headers are only marked changed, so the commit's
  // forced flush writes them.
  if (ReadOnly || !is_open_) return;
  if (in_transaction_) {
    MarkHeadersChanged(options.ForceHeaders, options.ForceIndexHeader, options.ForceBlobHeader);
    return;
  }
  // Each file writes its header when forced or when it had dirty buffers. FlushWritten runs only
  // when something was written and either the options or the session ask for an OS flush.
  const bool flush_os = options.ForceFlush || ForceBufferFlush();
  const bool data_buffers = data_file_->FlushBuffers(false);
  bool data_written = data_file_->WriteHeader(options.ForceHeaders || data_buffers);
  data_written = data_file_->WriteFieldDefs() || data_written || data_buffers;
  if (data_written && flush_os) data_file_->FlushWritten();
  if (options.Trim) data_file_->TrimBuffers();

  const bool index_buffers = index_file_->FlushBuffers(false);
  bool index_written = index_file_->WriteHeader(options.ForceIndexHeader || index_buffers);
  index_written = index_file_->WriteIndexDefs(false) || index_written || index_buffers;
  if (index_written && flush_os) index_file_->FlushWritten();
  if (options.Trim) index_file_->TrimBuffers();

  bool blob_written = false;
  if (HasBlobs() && blob_file_->IsOpen()) {
    const bool blob_buffers = blob_file_->FlushBuffers(false);
    blob_written = blob_file_->WriteHeader(options.ForceBlobHeader || blob_buffers) || blob_buffers;
    if (blob_written && flush_os) blob_file_->FlushWritten();
    if (options.Trim) blob_file_->TrimBuffers();
  }
  // Others notice changes by the data header's counter alone.
  if ((index_written || blob_written) && !data_written) {
    data_file_->WriteHeader(true);
    if (flush_os) data_file_->FlushWritten();
  }
  // A write's journal keeps the writes waiting until here, so that their
  // records reach the journal file in one append.
  if (!journal_.Drain()) Raise(KALDOR_WRITEERR);
}

void TDataTable::MarkHeadersChanged(bool data, bool index, bool blob) {
  if (data) data_file_->MarkHeaderChanged();
  if (index) index_file_->MarkHeaderChanged();
  if (blob && HasBlobs()) blob_file_->MarkHeaderChanged();
}

void TDataTable::BeginWrite() {
  // Requires no transaction and the right to change (MayChange); a transaction's writes reach the
  // disk through Commit instead.
  ORN_DCHECK(!in_transaction_ && MayChange());
  // An exclusive table keeps earlier writes in its cache; they go out first,
  // so that undoing this write drops nothing but its own buffers.
  if (Exclusive) {
    for (TBufferedFile* file : JournalledFiles()) file->FlushBuffers(false);
  }
  // false makes the journal record each file's used size, which is the length an undo cuts back
  // to.
  StartJournal(false);
}

void TDataTable::StartJournal(bool physical_lengths, std::uint64_t record) {
  // Clears the previous write's journal state before new lengths are recorded.
  journal_.Clear();
  journal_headers_.clear();
  // A write whose undo failed left its record behind: it goes first.
  if (rollback_journal_.Unfinished()) RecoverIfHot();
  // A slot left at -1 is a file not journalled, such as the blob slot of a table without an open
  // blob file.
  TTableJournal::TLengths lengths{-1, -1, -1};
  std::size_t number = 0;
  for (TBufferedFile* file : JournalledFiles()) {
    // A commit passes physical_lengths and so records the size on disk, because its growth exists
    // only in the cache.
    const std::int64_t length = physical_lengths ? file->GetSize() : file->UsedSize();
    // Headers are saved in JournalledFiles order, so UndoWrite can restore each one to the same
    // file.
    journal_headers_.push_back(file->SaveHeader());
    journal_.AddFile(*file->BaseFile(), file->Handle(), length);
    lengths[number++] = length;
    file->SetJournal(&journal_);
  }
  rollback_journal_.SetSync(ForceBufferFlush());
  rollback_journal_.Begin(lengths, record);
  // Without an open rollback journal (memory, temporary or read-only tables), the in-memory
  // journal gets no log.
  journal_.SetLog(rollback_journal_.IsOpen() ? &rollback_journal_ : nullptr);
}

void TDataTable::EndWrite() {
  // The write is whole on disk only once the journal says so; until then the
  // next locker would roll it back.
  if (!journal_.Drain() || !rollback_journal_.Finish()) Raise(KALDOR_WRITEERR);
  // The journal is detached only after it is drained and finished. On failure it stays attached,
  // and UndoWrite detaches it itself.
  StopJournal();
  journal_.Clear();
  journal_headers_.clear();
}

void TDataTable::StopJournal() {
  for (TBufferedFile* file : JournalledFiles()) file->SetJournal(nullptr);
  journal_.SetLog(nullptr);
}

void TDataTable::UndoWrite() {
  // The file list is taken before StopJournal so the headers go back to the same files, in the
  // order they were saved.
  const std::vector<TBufferedFile*> files = JournalledFiles();
  StopJournal();
  const bool restored = journal_.Undo();
  for (std::size_t i = 0; i < files.size() && i < journal_headers_.size(); ++i) {
    files[i]->RestoreHeader(journal_headers_[i]);
  }
  journal_headers_.clear();
  // Buffers are dropped after the headers are restored, so no cached page from the failed write
  // survives.
  DiscardBuffers();
  // The files are as the journal's record would leave them: it is spent.
  // When they are not, the record stays for the next locker to roll back.
  if (!restored || !rollback_journal_.Finish()) {
    rollback_journal_.Abandon();
    Raise(KALDOR_WRITEERR);
  }
}

void TDataTable::OpenRollbackJournal() {
  // Memory, temporary and read-only tables run without a rollback journal file.
  if (directory_.IsMemory() || Temporary || ReadOnly) return;
  try {
    rollback_journal_.Open(JournalFileName(FileNameWith(directory_.Engine().Settings().TableDataExtension)));
  } catch (const EKALDOREngineError& e) {
    // A folder that takes no new file: the table works without the journal,
    // as it would in a database that is not on disk. A disk that failed to
    // write the new journal is reported.
    if (e.Code() == KALDOR_WRITEERR) throw;
  }
}

bool TDataTable::RecoverIfHot() {
  // Returns false without touching the files when there is neither an unfinished write of this
  // table nor a hot journal.
  if (!rollback_journal_.Unfinished() && !rollback_journal_.IsHot()) return false;
  ORN_DCHECK(MayChange());
  const bool blobs = HasBlobs() && blob_file_->IsOpen();
  // An index file recreated empty holds nothing the journal could restore.
  TEngineFile* files[TTableJournal::kFileCount] = {data_file_.get(), index_rebuilt_ ? nullptr : index_file_.get(),
                                                   blobs ? blob_file_.get() : nullptr};
  rollback_journal_.RollBack(files);
  // Our own write that still cannot be rolled back leaves nothing to read.
  if (rollback_journal_.Unfinished()) Raise(KALDOR_WRITEERR);
  // Headers are read again because the rollback changed the files beneath the cache.
  DiscardBuffers({.ReReadHeaders = true});
  return true;
}

void TDataTable::RecoverUnderWriteLock(bool opening) {
  // Without lock-file locks, or holding the write lock already (a commit of
  // every table), there is nothing to take.
  if (!table_locks_ || (table_locks_->Flags() & TDataTableLocks::kWriteLocked)) {
    RecoverIfHot();
    return;
  }
  try {
    // false takes only the write lock, not the transaction byte. While opening, a write lock held
    // elsewhere skips recovery and the table opens as it is.
    table_locks_->WriteLock(false);
  } catch (const EKALDOREngineError&) {
    // The writer still holds it: its write is not over, and not ours to undo.
    if (opening) return;
    throw;
  }
  try {
    RecoverIfHot();
  } catch (...) {
    table_locks_->WriteUnlock(false);
    throw;
  }
  table_locks_->WriteUnlock(false);
}

// The data, index, blob order matches the journal's three length slots and the saved headers; the
// blob file is listed only when it is open.
std::vector<TBufferedFile*> TDataTable::JournalledFiles() const {
  std::vector<TBufferedFile*> files{data_file_.get(), index_file_.get()};
  if (HasBlobs() && blob_file_->IsOpen()) files.push_back(blob_file_.get());
  return files;
}

void TDataTable::DiscardBuffers(const TDiscardOptions& options) {
  // reloads_ counts each time cached data is thrown away; RefreshIfChanged raises it too.
  ++reloads_;
  data_file_->FreeAllBuffers();
  index_file_->FreeAllBuffers();
  if (HasBlobs()) blob_file_->FreeAllBuffers();
  if (options.ReReadHeaders) ReadHeaders();
  if (options.Trim) {
    data_file_->TrimBuffers();
    index_file_->TrimBuffers();
    if (HasBlobs()) blob_file_->TrimBuffers();
  }
}

void TDataTable::FlushOS() {
  // Skipped for a read-only table, and when the session already flushes after each write.
  if (ReadOnly || ForceBufferFlush()) return;
  data_file_->FlushWritten();
  index_file_->FlushWritten();
  if (HasBlobs()) blob_file_->FlushWritten();
}

bool TDataTable::RefreshIfChanged() {
  // This table's own write, given up half done, is rolled back before the
  // files are read again: others' counters cannot tell its half from whole.
  if (rollback_journal_.Unfinished()) {
    RecoverUnderWriteLock(false);
    return true;
  }
  // The data header's counter is the only sign of writes by others. When it changed, the data
  // buffers are dropped and the index and blob headers are read again.
  if (!data_file_->HeaderChanged()) return false;
  ++reloads_;
  data_file_->FreeAllBuffers();
  index_file_->ReadHeader();
  index_file_->FreeAllBuffers();
  if (HasBlobs() && blob_file_->IsOpen()) {
    blob_file_->ReadHeader();
    blob_file_->FreeAllBuffers();
  }
  return true;
}

void TDataTable::ReadHeaders() {
  if (rollback_journal_.Unfinished()) {
    RecoverUnderWriteLock(false);  // reads the headers once rolled back
    return;
  }
  data_file_->ReadHeader();
  index_file_->ReadHeader();
  if (HasBlobs()) blob_file_->ReadHeader();
}

// A freshly recreated index is not checked.
void TDataTable::VerifyHeaders() {
  data_file_->VerifyHeader();
  if (!index_rebuilt_) index_file_->VerifyHeader();
  if (HasBlobs()) blob_file_->VerifyHeader();
}

bool TDataTable::ReadLock() {
  // Returns whether the cached data was renewed. It also returns false without lock-file locks,
  // while the whole table is locked, or when the read lock is not granted.
  if (!table_locks_ || table_locked_) return false;
  if (!table_locks_->ReadLock()) return false;
  // A writer killed part-way left its journal hot (a live one would hold the
  // write lock, which excludes this read lock). Inside a transaction no
  // other writer can have written since it began.
  if (rollback_journal_.Unfinished() || (!in_transaction_ && rollback_journal_.IsHot())) {
    // The read lock is dropped so the write lock can be taken for recovery, then taken again; true
    // is reported because the files were rolled back.
    table_locks_->ReadUnlock();
    RecoverUnderWriteLock(false);
    table_locks_->ReadLock();
    return true;
  }
  return RefreshIfChanged();
}

// Does nothing under the same conditions in which ReadLock returns early without locking.
void TDataTable::ReadUnlock() {
  if (table_locks_ && !table_locked_) table_locks_->ReadUnlock();
}

bool TDataTable::WriteLock() {
  if (!table_locks_ || table_locked_) return false;
  // Outside a transaction, true asks the lock file for the transaction byte as well. A rolled-back
  // hot journal or a changed header makes this return true.
  const bool took_trans = table_locks_->WriteLock(!in_transaction_);
  if (took_trans && RecoverIfHot()) return true;
  return took_trans && RefreshIfChanged();
}

// True without lock-file locks (exclusive, or a read-only attribute), inside a transaction, or
// while holding the write lock.
bool TDataTable::MayChange() const {
  return !table_locks_ || in_transaction_ || (table_locks_->Flags() & TDataTableLocks::kWriteLocked) != 0;
}

void TDataTable::WriteUnlock() {
  if (table_locks_ && !table_locked_) table_locks_->WriteUnlock(!in_transaction_);
}

bool TDataTable::CheckForChanges() {
  // A lock the table holds already keeps other writers out, and its own
  // unwritten changes must not be dropped.
  if (Exclusive || !table_locks_ || table_locked_ || table_locks_->Flags() != 0) return false;
  const bool changed = ReadLock();
  // Inside an operation the read lock stays held, and the outermost EndOperation releases it.
  if (operation_depth_ > 0) {
    operation_locked_ = true;  // held until the operation ends
  } else {
    ReadUnlock();
  }
  return changed;
}

void TDataTable::EndOperation() {
  // Only the call that brings the depth to zero (2 to 1 to 0) releases a lock that CheckForChanges
  // kept.
  if (--operation_depth_ > 0 || !operation_locked_) return;
  operation_locked_ = false;
  ReadUnlock();
}

template <class Attempt, class Between>
bool TDataTable::Retry(Attempt attempt, Between between) {
  const TDataSession& session = directory_.Session();
  // Makes LockRetryCount() + 1 attempts, running `between` after each failure except the last; the
  // default of 15 gives 16 attempts and 15 waits.
  for (int tries = 0;; ++tries) {
    if (attempt()) return true;
    if (tries >= session.LockRetryCount()) return false;
    between();
  }
}

bool TDataTable::LockRecord(std::int32_t record) {
  // Returns false without locking while the whole table is locked or its unlock is deferred. A
  // record number of 0 or below, or one already locked here, raises KALDOR_RECLOCKFAILED.
  if (table_locked_ || deferred_table_unlock_) return false;
  if (record <= 0 || GetBit(locked_records_, record)) Raise(KALDOR_RECLOCKFAILED);
  bool changed = false;
  // A record unlocked inside a transaction still holds its byte, so locking it again only moves
  // its bit back.
  if (!GetBit(deferred_unlocks_, record)) {
    const TDataSession& session = directory_.Session();
    const bool strict = session.StrictChangeDetection();
    // Without strict change detection, the read lock is held around each attempt so that header
    // changes by others are noticed. It is released during every wait so writers are not blocked.
    if (!strict) changed = ReadLock();
    const bool locked = Retry([&] { return data_file_->LockRecordByte(record); },
                              [&] {
                                if (!strict) ReadUnlock();
                                platform::Sleep(session.LockWaitTime());
                                // changed keeps any refresh seen during earlier waits.
                                if (!strict) changed = ReadLock() || changed;
                              });
    if (!strict) ReadUnlock();
    if (!locked) Raise(KALDOR_RECLOCKFAILED);
  }
  SetBit(locked_records_, locked_count_, record, true);
  SetBit(deferred_unlocks_, deferred_count_, record, false);
  return changed;
}

void TDataTable::UnlockRecord(std::int32_t record) {
  if (!GetBit(locked_records_, record)) Raise(KALDOR_UNLOCKFAILED);
  SetBit(locked_records_, locked_count_, record, false);
  // Inside a transaction the byte stays locked until the transaction ends, so others cannot take
  // the record before the commit or rollback.
  if (in_transaction_) {
    SetBit(deferred_unlocks_, deferred_count_, record, true);
    return;
  }
  if (!data_file_->UnlockRecordByte(record)) Raise(KALDOR_UNLOCKFAILED);
}

void TDataTable::UnlockAll(bool transaction_end) {
  const auto unlock = [this](std::int32_t record) { data_file_->UnlockRecordByte(record); };
  // Deferred unlocks are released only at the end of a transaction. The whole-table lock is
  // released when it is held or its unlock is deferred.
  if (transaction_end) ClearBits(deferred_unlocks_, deferred_count_, unlock);
  ClearBits(locked_records_, locked_count_, unlock);
  if (table_locked_ || deferred_table_unlock_) {
    data_file_->UnlockAllRecords();
    table_locked_ = deferred_table_unlock_ = false;
  }
}

bool TDataTable::LockTable() {
  // A table lock may not be taken while this table holds record locks. A deferred table unlock is
  // turned back into a lock without touching the file.
  if (table_locked_ || locked_count_ != 0) {
    Raise(KALDOR_LOCKED);
  }
  if (!deferred_table_unlock_) {
    const TDataSession& session = directory_.Session();
    if (!Retry([&] { return data_file_->LockAllRecords(); }, [&] { platform::Sleep(session.LockWaitTime()); })) {
      Raise(KALDOR_LOCKED);
    }
  }
  deferred_table_unlock_ = false;
  // No refresh happens while this table holds a lock-file lock or is exclusive, so its own
  // unwritten cached changes are kept.
  const bool holds_lock_file_lock = table_locks_ && table_locks_->Flags() != 0;
  const bool changed = !holds_lock_file_lock && !Exclusive && RefreshIfChanged();
  table_locked_ = true;
  return changed;
}

void TDataTable::UnlockTable() {
  if (!table_locked_) Raise(KALDOR_UNLOCKFAILED);
  table_locked_ = false;
  // Inside a transaction the release waits until the transaction ends.
  if (in_transaction_) {
    deferred_table_unlock_ = true;
    return;
  }
  if (!data_file_->UnlockAllRecords()) Raise(KALDOR_UNLOCKFAILED);
}

// A whole-table lock counts as a lock on every record.
bool TDataTable::IsRecordLocked(std::int32_t record) const { return table_locked_ || GetBit(locked_records_, record); }

bool TDataTable::LockSemaphore(std::int32_t number) {
  if (number < 1 || number > 1024) return false;
  // Numbers outside 1 to 1024 fail. A semaphore already held succeeds without a second lock, so
  // nested locks are not counted.
  if (semaphore_locks_[static_cast<std::size_t>(number)]) return true;
  const TDataSession& session = directory_.Session();
  if (!Retry([&] { return data_file_->LockSemaphoreByte(number); }, [&] { platform::Sleep(session.LockWaitTime()); })) {
    return false;
  }
  semaphore_locks_[static_cast<std::size_t>(number)] = true;
  return true;
}

bool TDataTable::UnlockSemaphore(std::int32_t number) {
  // Returns false for numbers not held. The flag is cleared before the file unlock, even when that
  // unlock fails.
  if (number < 1 || number > 1024 || !semaphore_locks_[static_cast<std::size_t>(number)]) return false;
  semaphore_locks_[static_cast<std::size_t>(number)] = false;
  return data_file_->UnlockSemaphoreByte(number);
}

void TDataTable::StartTransaction() {
  // A read-only table never enters a transaction, so its later Commit and Rollback do nothing.
  if (ReadOnly) return;
  // An exclusive table writes its cache first, so a rollback's DiscardBuffers drops only the
  // transaction's changes.
  if (Exclusive) FlushTable();
  // Under a restricted transaction the table takes its own transaction byte and refreshes only if
  // it got it; a shared table otherwise just refreshes.
  if (table_locks_ && directory_.RestrictedTransaction()) {
    took_transaction_lock_ = table_locks_->TransLock();
    if (took_transaction_lock_) RefreshIfChanged();
  } else if (!Exclusive) {
    // The database holds every transaction byte.
    took_transaction_lock_ = false;
    RefreshIfChanged();
  }
  // A journal left hot by a killed writer is rolled back before the transaction builds on the
  // files.
  if (rollback_journal_.IsHot()) RecoverUnderWriteLock(false);
  in_transaction_ = true;
}

void TDataTable::Rollback() {
  if (!in_transaction_) return;
  // The transaction's changes live only in the cache, so dropping the buffers and reading the
  // headers again undoes them. Deferred record unlocks are released here.
  in_transaction_ = false;
  DiscardBuffers({.ReReadHeaders = true});
  UnlockAll(true);
  if (took_transaction_lock_ && table_locks_) table_locks_->TransUnlock();
  took_transaction_lock_ = false;
}

void TDataTable::Commit(bool force_flush, bool release) {
  if (!in_transaction_) return;
  in_transaction_ = false;
  // Outside a transaction the write lock would also take the transaction
  // byte, which this table (or its database) holds already.
  const bool locked = table_locks_ && !(table_locks_->Flags() & TDataTableLocks::kWriteLocked);
  if (locked) table_locks_->WriteLock(false);
  try {
    // The transaction's files have grown in the cache only: what a rollback
    // cuts back to is their length on disk.
    StartJournal(true);
    FlushTable({.ForceHeaders = true, .ForceFlush = force_flush, .ForceBlobHeader = true, .ForceIndexHeader = true});
    EndWrite();
  } catch (...) {
    try {
      UndoWrite();
    } catch (...) {
      // The commit's own failure is the one to report.
    }
    if (locked) table_locks_->WriteUnlock(false);
    // On failure the table is back in its transaction, so the caller can retry or roll back; the
    // write lock is released either way.
    in_transaction_ = true;
    throw;
  }
  if (locked) table_locks_->WriteUnlock(false);
  // release=false keeps the transaction byte for the next transaction; record locks are released
  // in both cases.
  if (release && took_transaction_lock_ && table_locks_) {
    table_locks_->TransUnlock();
    took_transaction_lock_ = false;
  }
  UnlockAll(true);
}

// Empty outside a transaction or without a journal file.
std::string TDataTable::CommitJournal() const {
  return in_transaction_ && rollback_journal_.IsOpen()
             ? JournalFileName(FileNameWith(directory_.Engine().Settings().TableDataExtension))
             : std::string();
}

// First half of a two-step commit. It leaves the journal attached and the write lock held, so
// EndCommit or UndoCommit must follow. commit_locked_ records whether this call took the lock, and
// `record` goes to the journal's Begin.
void TDataTable::WriteCommit(bool force_flush, std::uint64_t record) {
  if (!in_transaction_) return;
  in_transaction_ = false;
  committing_ = true;
  commit_locked_ = false;
  if (table_locks_ && !(table_locks_->Flags() & TDataTableLocks::kWriteLocked)) {
    table_locks_->WriteLock(false);
    commit_locked_ = true;
  }
  ORN_DCHECK(MayChange());
  StartJournal(true, record);
  FlushTable({.ForceHeaders = true, .ForceFlush = force_flush, .ForceBlobHeader = true, .ForceIndexHeader = true});
}

void TDataTable::EndCommit(bool release) {
  if (!committing_) return;
  // WriteCommit kept the write lock for this.
  ORN_DCHECK(MayChange());
  // Runs only after a WriteCommit, and clears the flag so a second EndCommit does nothing.
  committing_ = false;
  // A journal that cannot be marked finished names a commit record that is
  // gone: whoever recovers it keeps the files as they are.
  rollback_journal_.Finish();
  // Detaching and clearing the journal ends the commit; later writes start a fresh journal.
  StopJournal();
  journal_.Clear();
  journal_headers_.clear();
  if (commit_locked_) table_locks_->WriteUnlock(false);
  commit_locked_ = false;
  if (release && took_transaction_lock_ && table_locks_) {
    table_locks_->TransUnlock();
    took_transaction_lock_ = false;
  }
  UnlockAll(true);
}

// Puts the table back in its transaction and undoes the flushed writes. The write lock WriteCommit
// took is released even when the undo throws.
void TDataTable::UndoCommit() {
  if (!committing_) return;
  committing_ = false;
  in_transaction_ = true;
  const bool locked = std::exchange(commit_locked_, false);
  try {
    UndoWrite();
  } catch (...) {
    if (locked) table_locks_->WriteUnlock(false);
    throw;
  }
  if (locked) table_locks_->WriteUnlock(false);
}

bool TDataTable::StrictChangeDetection() const { return directory_.Session().StrictChangeDetection(); }

bool TDataTable::ForceBufferFlush() const { return directory_.Session().ForceBufferFlush(); }

std::string TDataTable::SpillFolder() const {
  // A database in memory keeps a transaction in memory too.
  return directory_.IsMemory() ? std::string() : directory_.Session().GetPrivateDir();
}

bool TDataTable::IsEncrypted() const { return data_file_->Encrypted(); }

// The buffer is left as it is when the table has no password or the password has no cipher.
void TDataTable::EncryptBuffer(std::uint8_t* buffer, std::size_t size) {
  if (password_ && password_->Cipher()) password_->Cipher()->EncryptBuffer(buffer, size);
}

void TDataTable::DecryptBuffer(std::uint8_t* buffer, std::size_t size) {
  if (password_ && password_->Cipher()) password_->Cipher()->DecryptBuffer(buffer, size);
}

// The pointer stays usable after the password is removed, because removed passwords live until the
// session ends.
void TDataTable::CheckPassword(const TDigest& stored_digest) {
  password_ = &directory_.Session().RequirePassword(stored_digest, DisplayName());
}

// An empty password is never added, so it yields TDigest{}.
TDigest TDataTable::MakePasswordDigest(std::string_view password) {
  TDataSession& session = directory_.Session();
  session.AddPassword(password);
  TDataPassword* entry = session.FindPassword(password);
  return entry ? entry->CheckValue() : TDigest{};
}

std::int32_t TDataTable::IndexPageSize() const { return data_file_->IndexPageSize(); }

std::uint32_t TDataTable::LocaleID() const { return data_file_->LocaleID(); }

const TFieldDefinition* TDataTable::FindFieldDef(std::int32_t number) const { return data_file_->FindFieldDef(number); }

}  // namespace orn::engine
