#include "engine/backup/backup_writer.h"

#include "engine/backup/backup_format.h"
#include "engine/backup/content_block.h"
#include "engine/base/error_codes.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_table.h"
#include "engine/files/file_table.h"
#include "platform/clock.h"
#include "platform/path.h"

namespace orn::engine {
namespace {

// The backup file under its temporary name; deleted unless it was moved
// into place.
class TPendingBackup {
 public:
  TPendingBackup(TDataEngine& engine, const std::string& backup_name, std::string temp_name)
      : file_(engine, backup_name) {
    file_.FileName = std::move(temp_name);
    file_.Exclusive = true;
  }
  ~TPendingBackup() {
    file_.Close();
    if (!placed_ && created_) {
      try {
        file_.Delete();
      } catch (const std::exception&) {
        // The failure that brought us here is the one to report.
      }
    }
  }
  TPendingBackup(const TPendingBackup&) = delete;
  TPendingBackup& operator=(const TPendingBackup&) = delete;

  TEngineFile& File() { return file_; }

  void Create() {
    file_.Create();
    created_ = true;
  }

  // Flushes and closes the file and moves it to `backup_name`, replacing an
  // older file of that name only once the new one is in place.
  void Place(TDataDirectory& directory, const std::string& backup_name);

 private:
  TStandInFile file_;
  bool created_ = false;
  bool placed_ = false;
};

void TPendingBackup::Place(TDataDirectory& directory, const std::string& backup_name) {
  TDataEngine& engine = directory.Engine();
  if (!file_.Flush()) engine.RaiseError(KALDOR_WRITEERR, {.TableName = backup_name});
  file_.Close();
  TEngineFile older(engine);
  older.FileName = backup_name;
  const bool replacing = older.Exists();
  if (replacing) older.Rename(TempNameBeside(directory, backup_name, ".old", false));
  try {
    file_.Rename(backup_name);
  } catch (...) {
    if (replacing) older.Rename(backup_name);
    throw;
  }
  // Its name, like its bytes, goes to the disk before the call returns; when
  // it cannot, the older backup takes its place again.
  if (engine.Files(file_.InMemory).FlushDirectory(backup_name) < 0) {
    try {
      file_.Delete();
      created_ = false;
      if (replacing) older.Rename(backup_name);
    } catch (const std::exception&) {
      // The failed flush is the one to report.
    }
    engine.RaiseError(KALDOR_WRITEERR, {.TableName = backup_name});
  }
  placed_ = true;
  if (replacing) {
    try {
      older.Delete();
    } catch (const std::exception&) {
      // The new backup is in place; the older one stays beside it under its
      // temporary name.
    }
  }
}

// Refuses an existing backup file of that name that another opener has
// open, before anything is written: such a file could not be replaced.
void CheckReplaceable(TDataEngine& engine, const std::string& backup_name) {
  TStandInFile existing(engine, backup_name);
  existing.FileName = backup_name;
  existing.Exclusive = true;
  if (existing.Exists()) existing.Open();
}

// Writes one table file's name, size and content.
void WriteTableFile(TDataDirectory& directory, const TBackupRequest& request, TBufferedFile& file,
                    const std::string& line, TBackupOutput& out, TEngineFile& backup) {
  const std::int64_t size = file.UsedSize();
  out.Int64(size);
  directory.WriteLog(line + std::to_string(size) + " bytes");
  const TFileProgress progress = [&directory](const std::string& name, std::uint16_t percent) {
    directory.ReportFileProgress(name, percent);
  };
  WriteContentBlock(directory.Engine(), file, size, backup, request.Compression, request.Threads, progress,
                    directory.ProgressStep());
}

void WriteTable(TDataDirectory& directory, const TBackupRequest& request, const std::string& table_name,
                TBackupTables& tables, TBackupOutput& out, TEngineFile& backup) {
  const std::string name = ReduceTableName(table_name, directory.Engine().Settings().TableDataExtension);
  directory.WriteLog("Starting backup of table " + name);
  TDataTable& table = tables.Open(table_name);
  // The copies hold what the files hold: this session's buffers written,
  // and the sizes taken from headers as other users left them.
  table.FlushTable();
  table.RefreshIfChanged();
  const std::uint16_t blob_fields = table.DataFile().BlobFieldCount();
  out.ShortString(platform::ExtractFileName(table.DataFile().FileName));
  out.Int32(blob_fields);
  WriteTableFile(directory, request, table.DataFile(), "Backing up table " + name + " (data) ", out, backup);
  out.ShortString(platform::ExtractFileName(table.IndexFile().FileName));
  WriteTableFile(directory, request, table.IndexFile(), "Backing up table " + name + " (index) ", out, backup);
  if (blob_fields > 0) {
    out.ShortString(platform::ExtractFileName(table.BlobFile().FileName));
    WriteTableFile(directory, request, table.BlobFile(), "Backing up table " + name + " (BLOBs) ", out, backup);
  }
  directory.WriteLog("Backup of table " + name + " completed");
}

}  // namespace

std::string TempNameBeside(TDataDirectory& directory, std::string_view path, std::string_view extension,
                           bool in_memory) {
  const std::string_view folder = platform::ExtractFilePath(path);
  return directory.Engine().MakeTempFileName(folder.empty() ? "." : folder, extension, in_memory);
}

TBackupTables::~TBackupTables() {
  for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) {
    try {
      directory_.CloseTable(**it);
    } catch (const std::exception&) {
      // A table that was only read has nothing to write back; the backup's
      // own outcome is what counts.
    }
  }
}

TDataTable& TBackupTables::Open(std::string_view table_name) {
  TDataTable& table = directory_.OpenTable(table_name);
  tables_.push_back(&table);
  return table;
}

void WriteBackupFile(TDataDirectory& directory, const TBackupRequest& request, TBackupTables& tables) {
  TDataEngine& engine = directory.Engine();
  CheckReplaceable(engine, request.BackupName);
  TPendingBackup pending(engine, request.BackupName, TempNameBeside(directory, request.BackupName, ".tmp", false));
  pending.Create();
  directory.WriteLog("Backup file " + request.BackupName + " created");

  TBackupHeader header;
  header.Signature = engine.SignatureDigest();
  header.Date = platform::Now();
  header.Description = request.Description;
  for (const std::string& table_name : request.TableNames) {
    header.TableNames.push_back(ReduceTableName(table_name, engine.Settings().TableDataExtension));
  }
  TBackupOutput out(pending.File());
  out.Header(header);
  for (const std::string& table_name : request.TableNames) {
    WriteTable(directory, request, table_name, tables, out, pending.File());
  }
  pending.Place(directory, request.BackupName);
}

}  // namespace orn::engine
