// An open table of a database: the one object all cursors of a database share
// for a table. It owns the table's data, index and BLOB files and with them
// one cache of records, pages and blocks; counts the cursors using it;
// decides whether the table is shared, exclusive or read-only; holds the
// table's password (encrypted tables); takes the table's read and write locks
// (through its slot in the lock file), record, table and semaphore locks
// (bytes of the data file far beyond its data); notices changes other users
// made through the data file's change counter; and writes dirty buffers and
// headers back, the data header last, so that others see the counter move.
//
// Threads: used by its session's thread only.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/database/data_directory.h"
#include "engine/files/table_journal.h"
#include "engine/files/write_journal.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"

namespace orn::engine {

class TDataPassword;

// What a new table is made of.
struct TTableDefinition {
  TDataTableProperties Properties;  // LastAutoIncValue -1 stores 0
  std::vector<TFieldDefinition> Fields;
  std::vector<TIndexDefinition> Indexes;  // the primary index first, then the secondary ones
  TIndexDefinition TextIndex;
  std::string Password;  // for an encrypted table
};

// How FlushTable writes the table back. A file's header goes out when its
// buffers were written or its force flag is set.
struct TFlushOptions {
  bool Trim = false;              // each cache is trimmed to its limit afterwards
  bool ForceHeaders = false;      // the data header
  bool ForceFlush = false;        // what was written reaches the disk (as ForceBufferFlush does)
  bool ForceBlobHeader = false;   // the BLOB header
  bool ForceIndexHeader = false;  // the index header
};

// How DiscardBuffers drops the table's cached buffers.
struct TDiscardOptions {
  bool Trim = false;           // each cache is trimmed to its limit afterwards
  bool ReReadHeaders = false;  // the headers are read again from the files
};

class TDataTable final : public TDirectoryTable, public TDataFileOwner, public TIndexFileOwner {
 public:
  // A closed table of `directory` named `table_name` (`display_name`, when
  // not empty, names it in messages).
  TDataTable(TDataDirectory& directory, std::string table_name, std::string display_name = {});
  ~TDataTable() override;

  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;

  // Opens the files (counting a user when `count_user`); a missing or
  // unreadable index file is recreated empty (IndexRebuilt). With `verify`
  // the headers are checked. A failure leaves no file open.
  void Open(bool count_user, bool verify);

  // Drops a user and, unless the table must stay open (users, a transaction,
  // KeepTablesOpen), writes an exclusive table back, releases every lock and
  // closes the files.
  void Close(const TCloseOptions& options = {});

  // Creates the three files from `definition` (counting a user); on failure
  // no file stays open.
  void CreateTable(const TTableDefinition& definition);

  // Renames the existing files to `new_name` (the backup extensions when
  // `to_backup`, replacing an existing backup) or deletes them.
  void RenameFiles(std::string_view new_name, bool to_backup);
  void DeleteFiles();

  // Writes dirty buffers and headers (the data header last when anything
  // else was written); in a transaction only marks the forced headers.
  void FlushTable(const TFlushOptions& options = {});
  void MarkHeadersChanged(bool data, bool index, bool blob);

  // One write outside a transaction, all or nothing: from BeginWrite on,
  // every write to the table's files first records what it replaces, in
  // memory and in the table's rollback journal on disk, and the headers are
  // kept as they stand (an exclusive table first writes the buffers earlier
  // writes left in its cache). EndWrite marks the journal finished and
  // forgets the record (the write reached the files); it raises KALDOR_WRITEERR when the
  // journal could not be marked, and the caller then undoes the write.
  // UndoWrite puts the files and the headers back as they were at BeginWrite
  // and drops every cached buffer; it raises KALDOR_WRITEERR when a file could not be
  // put back (the journal then stays hot, and the next locker rolls back).
  void BeginWrite();
  void EndWrite();
  void UndoWrite();
  void DiscardBuffers(const TDiscardOptions& options = {});
  void FlushOS();

  // Compares the data file's change counter; when it moved, drops every
  // cached buffer and re-reads the other headers. Answers whether it moved.
  bool RefreshIfChanged();
  // How many times the table dropped its cached buffers (a refresh, a
  // rollback, an undone or recovered write). The change counters alone can
  // come back to a value a cursor saw for other contents (a rolled-back
  // transaction's counts, then another user's write); a cursor that also
  // remembers this number knows to synchronize.
  std::uint64_t Reloads() const { return reloads_; }
  void ReadHeaders();
  void VerifyHeaders();
  // The password an encrypted table was opened with; null for a plain table.
  const TDataPassword* Password() const { return password_; }

  // The table's lock-file locks; true when the table had changed and the
  // caller must start over with fresh buffers. Outside a transaction both
  // first roll back a write whose writer was killed part-way.
  bool ReadLock();
  void ReadUnlock();
  bool WriteLock();
  void WriteUnlock();

  // Whether the table's files may change now: this database holds the
  // table's write lock, the table takes part in a transaction (whose lock
  // protects it), or it takes no lock-file locks (exclusive or read-only
  // files). For invariant checks.
  bool MayChange() const;

  // One read operation of a cursor of this table's session. Between them,
  // without strict change detection, the first cache miss takes the
  // table's read lock (noticing other users' changes then) and keeps it
  // until the operation ends, so that the operation reads one state of the
  // table and checks for changes once, not at every miss. They nest.
  void BeginOperation() { ++operation_depth_; }
  void EndOperation();

  // Record, table and semaphore locks (see the lock layout).
  bool LockRecord(std::int32_t record);
  void UnlockRecord(std::int32_t record);
  void UnlockAll(bool transaction_end);
  bool LockTable();
  void UnlockTable();
  bool IsRecordLocked(std::int32_t record) const;
  bool LockSemaphore(std::int32_t number);
  bool UnlockSemaphore(std::int32_t number);

  // TDirectoryTable: the database's transactions.
  const std::string& TableName() const override { return table_name_; }
  TDataTableLocks* TableLocks() const override { return table_locks_; }
  int UserCount() const override { return user_count_; }
  void StartTransaction() override;
  void Commit(bool force_flush, bool release) override;
  void Rollback() override;
  std::string CommitJournal() const override;
  void WriteCommit(bool force_flush, std::uint64_t record) override;
  void EndCommit(bool release) override;
  void UndoCommit() override;

  // The files and the table's state.
  TDataFile& DataFile() { return *data_file_; }
  TIndexFile& IndexFile() { return *index_file_; }
  TBlobFile& BlobFile() { return *blob_file_; }
  bool HasBlobs() const { return data_file_->IsOpen() && data_file_->BlobFieldCount() > 0; }
  TDataDirectory& Directory() const { return directory_; }
  const std::string& DisplayName() const { return display_name_.empty() ? table_name_ : display_name_; }
  bool IsOpen() const { return is_open_; }
  bool Exclusive = false;
  bool Temporary = false;
  bool ReadOnly = false;
  bool ReadOnlyAttribute() const { return read_only_attribute_; }
  bool IndexRebuilt() const { return index_rebuilt_; }
  bool Changed() const { return changed_; }
  bool TableLocked() const { return table_locked_; }

  // The file name of the table with `extension` (replacing the data
  // extension the name may already end in), in the database directory; a
  // temporary table's in its session's private directory unless the
  // engine's CreateTempTablesInDatabase is set.
  std::string FileNameWith(std::string_view extension) const;

  // The stored check value of `password`: its digest encrypted under its own
  // cipher.
  TDigest MakePasswordDigest(std::string_view password);

  // Owner interfaces of the three files (one TTableFileOwner for all).
  std::string GetTableName() const override { return DisplayName(); }
  std::string GetDatabaseName() const override { return directory_.GetDatabaseName(); }
  bool InTransaction() const override { return in_transaction_; }
  bool HasWritten() const override { return has_written_; }
  void MarkWritten() override { has_written_ = true; }
  bool CheckForChanges() override;
  bool StrictChangeDetection() const override;
  bool ForceBufferFlush() const override;
  std::string SpillFolder() const override;
  bool IsEncrypted() const override;
  void EncryptBuffer(std::uint8_t* buffer, std::size_t size) override;
  void DecryptBuffer(std::uint8_t* buffer, std::size_t size) override;
  void CheckPassword(const TDigest& stored_digest) override;
  void MarkChanged() override { changed_ = true; }
  std::int32_t IndexPageSize() const override;
  std::uint32_t LocaleID() const override;
  const TFieldDefinition* FindFieldDef(std::int32_t number) const override;

 private:
  int operation_depth_ = 0;
  bool operation_locked_ = false;  // the read lock the running operation took

  // Gives each file its name and the table's flags.
  void PrepareFiles(bool for_create);

  // Deletes the rollback journal beside the files, when there is one: the
  // files it was kept for are gone or renamed.
  void DeleteJournal();

  // Closes whichever files are open.
  void CloseFiles();

  // The files a write journal covers: data, index, and the BLOB file when
  // the table has one.
  std::vector<TBufferedFile*> JournalledFiles() const;

  // Starts recording a write (BeginWrite without its flushing), taking
  // each file's length from the disk (`physical_lengths`, for a commit) or
  // from the table's header (in step with the disk outside a transaction);
  // a commit over several tables names its commit record `record`.
  // StopJournal stops the files sending records to the journal.
  void StartJournal(bool physical_lengths, std::uint64_t record = 0);
  void StopJournal();

  // Opens the rollback journal of a table on disk that may be written; a
  // journal that cannot be made leaves the table without one.
  void OpenRollbackJournal();

  // Rolls back a write the journal holds unfinished, and drops every cached
  // buffer; the caller holds the write lock. Answers whether there was one.
  bool RecoverIfHot();

  // RecoverIfHot under the table's write lock taken for it. When the lock
  // cannot be had, the writer is alive: `opening` leaves its write alone,
  // otherwise the lock's error is raised.
  void RecoverUnderWriteLock(bool opening);

  // Finishes moving the files of a restore that was killed while it put
  // this table's new files in place (under the table's write lock; KALDOR_WRITELOCK
  // while that restore still runs).
  void FinishInterruptedRestore();

  // Recreates an empty index file.
  void RecreateIndexFile();

  // Retries `attempt` with the session's lock wait and retry count; between
  // attempts `between` runs. False when it gave up.
  template <class Attempt, class Between>
  bool Retry(Attempt attempt, Between between);

  [[noreturn]] void Raise(std::uint16_t code) const;

  TDataDirectory& directory_;
  const std::string table_name_;
  const std::string display_name_;
  int user_count_ = 0;
  bool is_open_ = false;
  bool read_only_attribute_ = false;
  bool in_transaction_ = false;
  bool took_transaction_lock_ = false;
  bool committing_ = false;     // between WriteCommit and EndCommit or UndoCommit
  bool commit_locked_ = false;  // the commit took the table's write lock
  bool index_rebuilt_ = false;
  bool changed_ = false;
  bool has_written_ = false;
  bool table_locked_ = false;
  bool deferred_table_unlock_ = false;
  std::uint64_t reloads_ = 0;
  TDataTableLocks* table_locks_ = nullptr;
  std::vector<bool> locked_records_;
  std::vector<bool> deferred_unlocks_;
  std::size_t locked_count_ = 0;    // bits set in locked_records_
  std::size_t deferred_count_ = 0;  // bits set in deferred_unlocks_
  std::bitset<1025> semaphore_locks_;
  TDataPassword* password_ = nullptr;
  std::unique_ptr<TDataFile> data_file_;
  std::unique_ptr<TIndexFile> index_file_;
  std::unique_ptr<TBlobFile> blob_file_;
  // The record of the write in progress (BeginWrite).
  TWriteJournal journal_;
  std::vector<std::vector<std::uint8_t>> journal_headers_;
  // The same record on disk, for a process killed part-way.
  TTableJournal rollback_journal_;
};

}  // namespace orn::engine
