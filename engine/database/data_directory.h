// A database: a directory of table files opened by one engine session. It
// owns the directory's lock manager (see directory_locks.h), keeps the
// session's open tables of that directory, and runs transactions over them:
// all tables (the whole transaction range of the lock file is held) or a
// restricted list (each table's transaction byte, taken in slot order so
// that every process takes them in the same order). One engine session
// shares one TDataDirectory among all users of the same directory; a
// database whose name is "Memory" keeps its files in memory.
//
// Threads: used by its session's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/safe_object.h"
#include "engine/database/directory_locks.h"

namespace orn::engine {

class TDataEngine;
class TDataSession;
class TDataTable;
struct TTableDefinition;

// What a database needs from each of its open tables to run transactions.
class TDirectoryTable {
 public:
  virtual ~TDirectoryTable() = default;

  virtual const std::string& TableName() const = 0;

  // The table's slot in the lock file; nullptr for tables that take no
  // lock-file locks (exclusive or read-only files).
  virtual TDataTableLocks* TableLocks() const = 0;

  // Cursors using the table.
  virtual int UserCount() const = 0;

  // Joins the transaction (a restricted one takes the table's transaction
  // byte); writes the transaction's changes (releasing the byte when
  // `release`); drops them.
  virtual void StartTransaction() = 0;
  virtual void Commit(bool force_flush, bool release) = 0;
  virtual void Rollback() = 0;

  // A commit over several tables, all or nothing (see commit_record.h).
  // CommitJournal names the table's rollback journal when the table has
  // changes to commit and keeps one, else is empty. WriteCommit writes the
  // changes under the table's write lock, which it keeps, its journal
  // naming the commit record `record` and left unfinished (a failure passes
  // on and leaves the table to UndoCommit); EndCommit then marks the journal finished and ends
  // the table's part as Commit does; UndoCommit instead puts the files back
  // as they were and keeps the transaction.
  virtual std::string CommitJournal() const = 0;
  virtual void WriteCommit(bool force_flush, std::uint64_t record) = 0;
  virtual void EndCommit(bool release) = 0;
  virtual void UndoCommit() = 0;
};

// How TableExists looks a table up.
struct TTableExistsOptions {
  bool OpenOnly = false;   // only the open tables count, not files on disk
  bool Temporary = false;  // the name takes the temporary-table extension
};

// How OpenTable opens a table.
struct TOpenTableOptions {
  std::string_view DisplayName;  // names the table in messages when not empty
  bool Verify = false;           // the headers are checked
  bool NoUser = false;           // the opener is not counted as a user
  bool Temporary = false;        // a temporary table (its own extensions and file attribute)
  bool Exclusive = false;        // no other opener, here or in another process
};

// How a table closes (TDataDirectory::CloseTable and TDataTable::Close).
struct TCloseOptions {
  // An exclusive temporary table drops its buffers instead of writing them.
  bool Flush = false;
  // The database closing a table it keeps: no user is dropped, and
  // KeepTablesOpen does not keep it.
  bool FromDirectory = false;
};

// How a transaction commits (TDataDirectory::Commit).
struct TCommitOptions {
  // The written changes are made durable before the commit returns, even
  // when the session does not force buffer flushes.
  bool ForceFlush = false;
  // The transaction ends; false keeps it going, with its locks, after the
  // changes so far are committed.
  bool EndTransaction = true;
};

class TDataDirectory : public TSafeObject {
 public:
  // Opens the database on `directory` (with its trailing backslash; empty for
  // an in-memory database without one): a local session's lock manager opens
  // the lock file, and a lock file that cannot be used makes the database
  // read-only. The name is cut to 60 characters.
  TDataDirectory(TDataSession& session, std::string directory, std::string database_name);

  // Rolls back an active transaction, then frees the open tables and the
  // lock manager.
  ~TDataDirectory() override;

  TDataSession& Session() const { return session_; }
  TDataEngine& Engine() const;
  const std::string& DatabaseName() const { return database_name_; }
  const std::string& Directory() const { return directory_; }
  bool ReadOnly() const { return read_only_; }
  bool KeepTablesOpen = false;
  bool InTransaction() const { return in_transaction_; }
  bool RestrictedTransaction() const { return restricted_transaction_; }
  TDataDirectoryLocks* Locks() const { return locks_.get(); }

  // Openers in the session.
  std::uint16_t UseCount() const { return use_count_; }
  void AddRef() { ++use_count_; }
  void Release() {
    if (use_count_ > 0) --use_count_;
  }

  // The database of error messages: the directory without its trailing
  // backslash for local sessions, else the database name.
  std::string GetDatabaseName() const;
  bool IsMemory() const;
  bool IsRemote() const;

  // The names, without extension, of the directory's data files.
  std::vector<std::string> GetTableNames() const;

  // Whether the table is open here or (unless OpenOnly) its data file
  // exists.
  bool TableExists(std::string_view table_name, const TTableExistsOptions& options = {}) const;

  // The first free name of the thread's number, a counter and the data
  // extension.
  std::string MakeTempTableName() const;

  // Raises KALDOR_OSEACCES for a read-only database.
  void CheckWritable(std::string_view table_name) const;

  // Transactions; each does nothing for a read-only database. An empty
  // `table_names` starts an all-tables transaction. A failed start leaves no
  // lock behind; a failed commit keeps the transaction active.
  void StartTransaction(const std::vector<std::string>& table_names = {});
  void Commit(const TCommitOptions& options = {});
  void Rollback();
  void CommitIfInTransaction();

  // The open tables, sorted by name without regard to case.
  const std::vector<std::unique_ptr<TDirectoryTable>>& Tables() const { return tables_; }

  // Binary search by trimmed name without regard to case.
  bool FindOpenTable(std::string_view table_name, std::size_t* index) const;

  // Takes `table` into the open tables at its sorted position and returns it;
  // during an all-tables transaction it joins the transaction.
  TDirectoryTable* AddTable(std::unique_ptr<TDirectoryTable> table);

  // Frees the open table `table` (nothing when it is not one).
  void RemoveTable(TDirectoryTable* table);

  // Frees every open table no cursor uses.
  void CloseUnusedTables();

  // The registry of open tables. OpenTable shares the open table of that
  // name (KALDOR_OSEACCES when exclusive access conflicts), or opens it, counting a
  // user unless NoUser; a failed open leaves no entry. CloseTable drops a
  // user and frees the table once nothing keeps it (KALDOR_OSENOENT when it is not in
  // the list). CreateTable makes a new table held exclusively; RenameTable
  // and DeleteTable work on a table nobody uses. These three raise KALDOR_OSEACCES in
  // a read-only database.
  TDataTable& OpenTable(std::string_view table_name, const TOpenTableOptions& options = {});
  void CloseTable(TDataTable& table, const TCloseOptions& options = {});
  TDataTable& CreateTable(std::string_view table_name, bool temporary, const TTableDefinition& definition);
  void RenameTable(std::string_view old_name, std::string_view new_name, bool to_backup);
  void DeleteTable(std::string_view table_name);

  // Backup and restore. Their reports go to one progress hook and one log
  // hook per database, installed by the caller just around one call (null
  // removes them). The progress hook gets a step text ("Customer (data)")
  // and the percentage done; the log hook gets one line of at most 255
  // characters.
  using TProgressHandler = void (*)(void* context, const std::string& step, std::uint16_t percent_done);
  using TLogHandler = void (*)(void* context, const std::string& message);
  void SetProgressHandler(void* context, TProgressHandler handler);
  void SetLogHandler(void* context, TLogHandler handler);

  // The least growth in percent between two progress reports: 100 div the
  // session's ProgressSteps, 100 for 0.
  std::uint16_t ProgressStep() const;

  // Tells the progress hook how far the copy of the table file `file_name`
  // (a full path) got, naming it by table and kind; files of other
  // extensions are not reported.
  void ReportFileProgress(const std::string& file_name, std::uint16_t percent_done);

  // Hands `message`, cut to 255 characters, to the log hook when there is one.
  void WriteLog(std::string_view message);

  // The database as log lines name it: the directory, trimmed, without its
  // trailing backslash; the database name for a remote session.
  std::string DisplayName() const;

  // Writes the tables `table_names`, in that order, into the backup file
  // `backup_name` (contents stored for `compression` 0, else zlib-compressed
  // at that level), holding the database's transaction lock throughout. An
  // older file of that name is replaced only once the new one is complete.
  // Commits an active transaction first. Every failure after the first log
  // line becomes a log line and false. The report flags matter to a server
  // only.
  bool Backup(std::string_view backup_name, std::string_view backup_description, std::uint8_t compression,
              const std::vector<std::string>& table_names, bool report_progress, bool report_log);

  // Reads the header of a backup file: its description, date (days since
  // 30 December 1899) and table names. False, with no log line, when the
  // header cannot be read whole or the file is not a backup of an engine
  // with this signature or the default one; the outputs then keep what was
  // read.
  bool BackupInfo(std::string_view backup_name, std::string* backup_description, double* backup_date,
                  std::vector<std::string>* table_names);

  // Restores the tables of `table_names` (matched without case, directory
  // or data extension) that the backup file holds, under the transaction
  // and all-tables write locks. Each table is written to new files first and
  // takes their place only when all of them are complete, so a failure
  // leaves every table either as it was or restored. Every failure after the
  // first log line becomes a log line and false.
  bool Restore(std::string_view backup_name, const std::vector<std::string>& table_names, bool report_progress,
               bool report_log);

 private:
  // Commits `tables` (in that order) all or nothing through a commit record
  // naming their journals `journals`.
  void CommitTogether(const std::vector<TDirectoryTable*>& tables, const std::vector<std::string>& journals,
                      bool force_flush, bool release);

  TDataSession& session_;
  const std::string directory_;
  const std::string database_name_;
  bool read_only_ = false;
  std::uint16_t use_count_ = 0;
  bool in_transaction_ = false;
  bool restricted_transaction_ = false;
  std::unique_ptr<TDataDirectoryLocks> locks_;
  std::vector<std::unique_ptr<TDirectoryTable>> tables_;
  std::vector<TDirectoryTable*> transaction_tables_;
  void* progress_context_ = nullptr;
  TProgressHandler progress_handler_ = nullptr;
  void* log_context_ = nullptr;
  TLogHandler log_handler_ = nullptr;
};

}  // namespace orn::engine
