// The database's backup, backup information and restore operations and the
// hooks their reports go to.
#include <exception>

#include "engine/backup/backup_format.h"
#include "engine/backup/backup_writer.h"
#include "engine/backup/piece_pool.h"
#include "engine/backup/table_restore.h"
#include "engine/base/error_codes.h"
#include "engine/base/names.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "framework/exception.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/date_format.h"
#include "platform/path.h"

namespace orn::engine {
namespace {

// The local date and time now as log lines give it: the user's short date
// and long time, one blank between them.
std::string LogDateTime() {
  // The clock is read once, so the date and the time come from the same instant.
  const double now = platform::Now();
  std::string date, time;
  platform::FormatDate(now, platform::ShortDateFormat(), &date);
  platform::FormatTime(now, platform::LongTimeFormat(), &time);
  return date + " " + time;
}

// The text of a failure for the log: an engine error's full message.
std::string ErrorText(const std::exception& e) {
  // Engine errors carry a UTF-16 message, which is converted for the log. Any other exception
  // gives its what() text.
  if (const auto* error = dynamic_cast<const framework::Exception*>(&e)) {
    return platform::Utf16ToAnsi(error->Message());
  }
  return e.what();
}

// A lock of the database taken for one operation: released by Release, or
// on the way out of a failure (where a failed release goes unreported).
class TLockHold {
 public:
  // The lock is taken in the constructor. If taking it throws, the object never exists, so nothing
  // is unlocked.
  TLockHold(TDataDirectoryLocks& locks, void (TDataDirectoryLocks::*lock)(), void (TDataDirectoryLocks::*unlock)())
      : locks_(locks), unlock_(unlock) {
    (locks_.*lock)();
  }
  ~TLockHold() {
    // After Release, the destructor does not unlock a second time.
    if (!held_) return;
    try {
      (locks_.*unlock_)();
    } catch (const std::exception&) {
      // The failure being reported is the first one.
    }
  }
  TLockHold(const TLockHold&) = delete;
  TLockHold& operator=(const TLockHold&) = delete;

  // held_ is cleared first, so an unlock that throws here is neither retried by the destructor nor
  // swallowed; it reaches the caller's catch.
  void Release() {
    held_ = false;
    (locks_.*unlock_)();
  }

 private:
  TDataDirectoryLocks& locks_;
  void (TDataDirectoryLocks::*unlock_)();
  bool held_ = true;
};

}  // namespace

// The context is handed back as the handler's first argument.
void TDataDirectory::SetProgressHandler(void* context, TProgressHandler handler) {
  progress_context_ = context;
  progress_handler_ = handler;
}

void TDataDirectory::SetLogHandler(void* context, TLogHandler handler) {
  log_context_ = context;
  log_handler_ = handler;
}

std::uint16_t TDataDirectory::ProgressStep() const { return session_.ProgressStep(); }

// Remote databases report the file name unchanged. Local ones report the table name with its kind.
void TDataDirectory::ReportFileProgress(const std::string& file_name, std::uint16_t percent_done) {
  if (progress_handler_ == nullptr) return;
  if (IsRemote()) {
    progress_handler_(progress_context_, file_name, percent_done);
    return;
  }
  std::string_view name = file_name;
  // For example, "C:\db\Orders.IDX" with ".idx" as TableIndexExtension is reported as "Orders
  // (indexes)". A file whose extension matches no setting gets no report.
  if (const std::size_t separator = name.find_last_of("\\:"); separator != std::string_view::npos) {
    name.remove_prefix(separator + 1);
  }
  const std::size_t dot = name.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  const TEngineSettings& s = Engine().Settings();
  const struct {
    const std::string& extension;
    const char* kind;
  } kinds[] = {
      {s.TableDataExtension, " (data)"}, {s.TableIndexExtension, " (indexes)"}, {s.TableBlobExtension, " (BLOBs)"}};
  for (const auto& kind : kinds) {
    if (SameText(extension, kind.extension)) {
      progress_handler_(progress_context_, ShortString(std::string(name.substr(0, dot)) + kind.kind), percent_done);
      return;
    }
  }
}

void TDataDirectory::WriteLog(std::string_view message) {
  if (log_handler_ != nullptr) log_handler_(log_context_, ShortString(message));
}

std::string TDataDirectory::DisplayName() const { return GetDatabaseName(); }

bool TDataDirectory::Backup(std::string_view backup_name, std::string_view backup_description, std::uint8_t compression,
                            const std::vector<std::string>& table_names, bool, bool) {
  // The remote check and the commit happen outside the try, so their failures propagate rather
  // than return false.
  if (IsRemote()) Engine().RaiseError(KALDOR_REMOTECONNECT);
  CommitIfInTransaction();
  WriteLog("Backup of database " + DisplayName() + " started at " + LogDateTime());
  try {
    // tables is declared before the lock, so it is destroyed after the transaction lock is
    // released, as TBackupTables requires.
    TBackupTables tables(*this);
    TLockHold transaction(*locks_, &TDataDirectoryLocks::TransLockAll, &TDataDirectoryLocks::TransUnlockAll);
    WriteBackupFile(*this,
                    {.BackupName = ShortString(backup_name),
                     .Description = ShortString(backup_description),
                     .Compression = compression,
                     .TableNames = table_names,
                     .Threads = BackupThreadCount()},
                    tables);
    // Completion is logged while the lock is still held. Release comes before the return, so an
    // unlock failure is logged and turns the result into false.
    WriteLog("Backup of database " + DisplayName() + " completed at " + LogDateTime());
    transaction.Release();
    return true;
  } catch (const std::exception& e) {
    // The lock, the tables and the temporary backup file are released by their destructors on the
    // way here.
    WriteLog("Error during backup of database " + DisplayName() + " - " + ErrorText(e));
    return false;
  }
}

bool TDataDirectory::BackupInfo(std::string_view backup_name, std::string* backup_description, double* backup_date,
                                std::vector<std::string>* table_names) {
  // The names are cleared before anything can fail, so a failed call never returns the caller's
  // old list.
  table_names->clear();
  TBackupHeader header;
  // The caller's values seed the header, so a failure before those fields are read leaves them as
  // they were.
  header.Description = *backup_description;
  header.Date = *backup_date;
  bool complete = false;
  try {
    // Unlike Backup and Restore, a remote database here yields false rather than a raised error.
    if (IsRemote()) Engine().RaiseError(KALDOR_REMOTECONNECT);
    TEngineFile backup(Engine());
    backup.FileName = ShortString(backup_name);
    backup.Exclusive = true;
    backup.Open();
    TBackupInput(backup).Header(Engine(), &header);
    complete = true;
  } catch (const std::exception&) {
    // Reported through the result alone; the outputs keep what was read.
  }
  *backup_description = header.Description;
  *backup_date = header.Date;
  *table_names = std::move(header.TableNames);
  return complete;
}

bool TDataDirectory::Restore(std::string_view backup_name, const std::vector<std::string>& table_names, bool, bool) {
  if (IsRemote()) Engine().RaiseError(KALDOR_REMOTECONNECT);
  CommitIfInTransaction();
  WriteLog("Restore of database " + DisplayName() + " started at " + LogDateTime());
  try {
    TLockHold transaction(*locks_, &TDataDirectoryLocks::TransLockAll, &TDataDirectoryLocks::TransUnlockAll);
    {
      // The check comes before the backup file is opened or any lock for writing is taken.
      CheckWritable(backup_name);
      TEngineFile backup(Engine());
      backup.FileName = ShortString(backup_name);
      backup.Exclusive = true;
      backup.Open();
      WriteLog("Backup file " + backup.FileName + " read");
      // The write lock is taken inside the transaction lock and after the backup opened. The inner
      // block ends it and closes the backup before completion is logged.
      TLockHold writing(*locks_, &TDataDirectoryLocks::WriteLockAll, &TDataDirectoryLocks::WriteUnlockAll);
      RestoreTables(*this, backup, table_names);
      // An explicit release lets an unlock failure fail the restore instead of being ignored.
      writing.Release();
    }
    WriteLog("Restore of database " + DisplayName() + " completed at " + LogDateTime());
    transaction.Release();
    return true;
  } catch (const std::exception& e) {
    WriteLog("Error during restore of database " + DisplayName() + " - " + ErrorText(e));
    return false;
  }
}

}  // namespace orn::engine
