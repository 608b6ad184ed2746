/*
 * Implements the database object: it opens the directory's lock manager, keeps the open tables in
 * a vector sorted by name, and runs transactions over them. Starting a transaction either takes
 * the all-tables transaction lock and starts every open table, or sorts a named list of tables by
 * lock slot and starts each one. Commit walks the tables in reverse order. When more than one
 * table keeps a journal, it goes through a commit record in CommitTogether; otherwise each table
 * commits alone. Ending or rolling back a transaction empties the transaction list and frees
 * tables that no cursor uses.
 */
#include "engine/database/data_directory.h"

#include <algorithm>

#include "engine/base/error_codes.h"
#include "engine/base/names.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "engine/files/commit_record.h"
#include "platform/check.h"
#include "platform/codepage.h"
#include "platform/path.h"
#include "platform/system_info.h"

namespace orn::engine {
namespace {

// The table's slot for ordering transaction bytes: tables without one first.
std::int32_t SlotOf(const TDirectoryTable* table) { return table->TableLocks() ? table->TableLocks()->Slot() : 0; }

}  // namespace

TDataDirectory::TDataDirectory(TDataSession& session, std::string directory, std::string database_name)
    : session_(session), directory_(std::move(directory)), database_name_(database_name.substr(0, 60)) {
  // A remote session gets no lock manager, so locks_ stays null; every later use of locks_ checks
  // IsRemote first.
  if (!IsRemote()) {
    locks_ = std::make_unique<TDataDirectoryLocks>(*this);
    locks_->Open();
    read_only_ = locks_->NoLocking();
    // A commit over several tables killed before it wrote any table leaves
    // its record behind and nothing for it to guard.
    if (!read_only_ && !IsMemory()) TCommitRecord::ForgetAll(Engine(), directory_);
  }
}

TDataDirectory::~TDataDirectory() {
  if (!IsRemote() && in_transaction_) {
    try {
      Rollback();
    } catch (const std::exception&) {
      // Nothing can be reported while the database goes; its locks are
      // released with the lock manager below.
    }
  }
  // transaction_tables_ holds raw pointers into tables_, so it is emptied before the tables are
  // freed.
  transaction_tables_.clear();
  tables_.clear();
  locks_.reset();
}

TDataEngine& TDataDirectory::Engine() const { return session_.Engine(); }

std::string TDataDirectory::GetDatabaseName() const {
  if (IsRemote()) return database_name_;
  std::string_view name = Trim(directory_);
  // Only one trailing backslash is removed: "C:\Data\" becomes "C:\Data".
  if (!name.empty() && name.back() == '\\') name.remove_suffix(1);
  return std::string(name);
}

// The name is trimmed and compared without regard to case, so " memory " also counts.
bool TDataDirectory::IsMemory() const { return platform::AnsiCompareNoCase(Trim(database_name_), "Memory") == 0; }

bool TDataDirectory::IsRemote() const { return session_.IsRemote(); }

std::vector<std::string> TDataDirectory::GetTableNames() const {
  std::vector<std::string> names;
  Engine().Files(IsMemory()).ListFiles(directory_ + "*" + Engine().Settings().TableDataExtension, &names, false);
  return names;
}

bool TDataDirectory::TableExists(std::string_view table_name, const TTableExistsOptions& options) const {
  const TEngineSettings& s = Engine().Settings();
  std::string_view name = Trim(table_name);
  std::size_t index;
  if (FindOpenTable(name, &index)) return true;
  if (options.OpenOnly) return false;
  std::string file_name(name);
  // A name that already ends in the data extension loses it first, so the chosen extension
  // replaces it instead of being added after it.
  if (EndsWithNoCase(file_name, s.TableDataExtension)) file_name.resize(file_name.size() - s.TableDataExtension.size());
  file_name += options.Temporary ? s.TableDataTempExtension : s.TableDataExtension;
  return Engine().Files(IsMemory()).FileExists(directory_ + file_name);
}

std::string TDataDirectory::MakeTempTableName() const {
  // The prefix is at most five digits of the thread id: thread 123456 tries "123450", "123451" and
  // so on until a name is free both among open tables and as a temporary file.
  const std::string prefix = std::to_string(platform::CurrentThreadId()).substr(0, 5);
  for (std::uint32_t counter = 0;; ++counter) {
    std::string name = prefix + std::to_string(counter);
    name += Engine().Settings().TableDataExtension;
    if (!TableExists(name, {.Temporary = true})) return name;
  }
}

void TDataDirectory::CheckWritable(std::string_view table_name) const {
  if (!read_only_) return;
  const std::string database = GetDatabaseName();
  Engine().RaiseError(KALDOR_OSEACCES, {.DatabaseName = database, .TableName = table_name});
}

bool TDataDirectory::FindOpenTable(std::string_view table_name, std::size_t* index) const {
  // lower_bound needs tables_ kept sorted by CompareNames; *index is the insertion point even when
  // no table matches.
  auto it = std::lower_bound(tables_.begin(), tables_.end(), table_name, [](const auto& t, std::string_view name) {
    return CompareNames(t->TableName(), name) < 0;
  });
  *index = static_cast<std::size_t>(it - tables_.begin());
  return it != tables_.end() && CompareNames((*it)->TableName(), table_name) == 0;
}

TDirectoryTable* TDataDirectory::AddTable(std::unique_ptr<TDirectoryTable> table) {
  std::size_t index;
  // Only the insertion point is used; a name already open is inserted before its equal.
  FindOpenTable(table->TableName(), &index);
  TDirectoryTable* added = table.get();
  tables_.insert(tables_.begin() + static_cast<std::ptrdiff_t>(index), std::move(table));
  // A restricted transaction never takes in tables opened after it started.
  if (in_transaction_ && !restricted_transaction_) added->StartTransaction();
  return added;
}

void TDataDirectory::RemoveTable(TDirectoryTable* table) {
  std::erase(transaction_tables_, table);
  std::erase_if(tables_, [table](const auto& t) { return t.get() == table; });
}

void TDataDirectory::CloseUnusedTables() {
  // The raw pointers go first, so transaction_tables_ never points at a freed table.
  std::erase_if(transaction_tables_, [](const TDirectoryTable* t) { return t->UserCount() == 0; });
  std::erase_if(tables_, [](const auto& t) { return t->UserCount() == 0; });
}

void TDataDirectory::StartTransaction(const std::vector<std::string>& table_names) {
  // A second start while a transaction runs is ignored, as is any start on a read-only database.
  if (read_only_ || in_transaction_) return;
  transaction_tables_.clear();
  if (!table_names.empty()) {
    restricted_transaction_ = true;
    const std::string& extension = Engine().Settings().TableDataExtension;
    std::vector<std::string> reduced;
    for (const std::string& listed : table_names) {
      // A listed path such as "C:\x\Orders" plus the data extension is reduced to "Orders" and cut
      // to 60 characters, so it matches TableName.
      std::string name(platform::ExtractFileName(listed));
      if (EndsWithNoCase(name, extension)) name.resize(name.size() - extension.size());
      reduced.push_back(name.substr(0, 60));
      std::size_t index;
      // Tables opened here count no user, so CloseUnusedTables frees them when the transaction
      // ends.
      if (!FindOpenTable(reduced.back(), &index)) OpenTable(reduced.back(), {.Verify = true, .NoUser = true});
    }
    // Walking tables_ rather than the list adds each open table once, even when it is listed
    // twice.
    for (const auto& table : tables_) {
      for (const std::string& name : reduced) {
        if (CompareNames(table->TableName(), name) == 0) {
          transaction_tables_.push_back(table.get());
          break;
        }
      }
    }
    // Tables without a lock slot come first; equal slots keep name order. For example, slots 3, 0,
    // 1 start in the order 0, 1, 3.
    std::stable_sort(transaction_tables_.begin(), transaction_tables_.end(),
                     [](const TDirectoryTable* a, const TDirectoryTable* b) { return SlotOf(a) < SlotOf(b); });
    std::size_t started = 0;
    try {
      for (; started < transaction_tables_.size(); ++started) transaction_tables_[started]->StartTransaction();
    } catch (...) {
      // Only the tables already started are rolled back, in reverse order: if the third start
      // throws, started is 2 and i runs 1, then 0.
      for (std::size_t i = started; i-- > 0;) transaction_tables_[i]->Rollback();
      transaction_tables_.clear();
      in_transaction_ = false;
      throw;
    }
  } else {
    restricted_transaction_ = false;
    // The whole transaction range is locked before any table starts, and it is unlocked after the
    // rollback when a start fails.
    if (!IsRemote()) locks_->TransLockAll();
    try {
      for (const auto& table : tables_) table->StartTransaction();
    } catch (...) {
      for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) (*it)->Rollback();
      if (!IsRemote()) locks_->TransUnlockAll();
      in_transaction_ = false;
      throw;
    }
  }
  in_transaction_ = true;
}

void TDataDirectory::Commit(const TCommitOptions& options) {
  if (read_only_ || !in_transaction_) return;
  const bool force_flush = options.ForceFlush;
  const bool end_transaction = options.EndTransaction;
  std::vector<TDirectoryTable*> tables;
  if (restricted_transaction_) {
    // Tables commit in the reverse of their start order.
    tables.assign(transaction_tables_.rbegin(), transaction_tables_.rend());
  } else {
    for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) tables.push_back(it->get());
  }
  // Tables that each keep a journal commit together; alone, a table's own
  // journal is enough.
  std::vector<std::string> journals;
  for (const TDirectoryTable* table : tables) {
    if (std::string journal = table->CommitJournal(); !journal.empty()) journals.push_back(std::move(journal));
  }
  // A shared commit record is needed only when at least two tables keep journals.
  const bool together = journals.size() > 1;
  if (restricted_transaction_) {
    if (together) {
      CommitTogether(tables, journals, force_flush, end_transaction);
    } else {
      for (TDirectoryTable* table : tables) table->Commit(force_flush, end_transaction);
    }
  } else {
    // The all-tables write lock spans every table's commit and is released even when a commit
    // throws. The transaction lock is released only when the transaction ends.
    if (!IsRemote()) locks_->WriteLockAll();
    try {
      if (together) {
        // release is false because an all-tables transaction frees the directory's own locks below
        // instead.
        CommitTogether(tables, journals, force_flush, false);
      } else {
        for (TDirectoryTable* table : tables) table->Commit(force_flush, false);
      }
    } catch (...) {
      if (!IsRemote()) locks_->WriteUnlockAll();
      throw;
    }
    if (!IsRemote()) {
      locks_->WriteUnlockAll();
      if (end_transaction) locks_->TransUnlockAll();
    }
  }
  // With EndTransaction false, the transaction keeps its tables and locks for further changes.
  if (end_transaction) {
    in_transaction_ = false;
    transaction_tables_.clear();
    CloseUnusedTables();
  }
}

void TDataDirectory::CommitTogether(const std::vector<TDirectoryTable*>& tables,
                                    const std::vector<std::string>& journals, bool force_flush, bool release) {
  ORN_DCHECK(in_transaction_);
  const bool sync = force_flush || session_.ForceBufferFlush();
  TCommitRecord record(Engine());
  // The record is written before any table, so a crash part-way leaves it for the next user to
  // roll back.
  record.Write(directory_, journals, sync);
  std::size_t written = 0;
  bool durable = true;
  try {
    for (; written < tables.size(); ++written) tables[written]->WriteCommit(force_flush, record.Number());
    durable = record.Remove(sync);
  } catch (...) {
    // Each table goes back as it was; one that cannot leaves its journal
    // unfinished, and the record stays so that the next user rolls it back.
    bool undone = true;
    // written + 1 includes the table whose WriteCommit threw, and min covers a throw from Remove
    // after every table was written. With 3 tables, a throw from the second undoes tables 1 and 0;
    // a throw from Remove undoes 2, 1 and 0.
    for (std::size_t i = std::min(written + 1, tables.size()); i-- > 0;) {
      try {
        tables[i]->UndoCommit();
      } catch (...) {
        undone = false;
      }
    }
    // The record is removed only if every table went back; otherwise it must stay to guide
    // recovery.
    if (undone) {
      try {
        record.Remove(false);
      } catch (...) {
        // Nothing names it now: it only stands in the folder.
      }
    }
    throw;
  }
  // Tables finish their journals only after the record is gone.
  for (TDirectoryTable* table : tables) table->EndCommit(release);
  // The commit took effect, but it may not be on the disk.
  if (!durable) Engine().RaiseError(KALDOR_WRITEERR, {.DatabaseName = GetDatabaseName()});
}

void TDataDirectory::Rollback() {
  if (read_only_ || !in_transaction_) return;
  if (restricted_transaction_) {
    // Tables roll back in the reverse of their start order.
    for (auto it = transaction_tables_.rbegin(); it != transaction_tables_.rend(); ++it) (*it)->Rollback();
  } else {
    for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) (*it)->Rollback();
    if (!IsRemote()) locks_->TransUnlockAll();
  }
  in_transaction_ = false;
  transaction_tables_.clear();
  CloseUnusedTables();
}

void TDataDirectory::CommitIfInTransaction() {
  // The commit flushes to disk and ends the transaction, since EndTransaction defaults to true.
  if (in_transaction_) Commit({.ForceFlush = true});
}

}  // namespace orn::engine
