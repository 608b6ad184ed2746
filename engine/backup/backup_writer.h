// Writing one backup file of a database: the header, then each table's
// files, each opened the way a shared cursor opens it, flushed, and copied
// as exactly its used size. The file is written under a temporary name
// beside BackupName, flushed to disk, and takes BackupName's place only
// when complete, so that a failed backup leaves an older backup of that name
// as it was. Called by TDataDirectory::Backup, on its thread, while the
// database's transaction lock is held.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orn::engine {

class TDataDirectory;
class TDataTable;

struct TBackupRequest {
  std::string BackupName;
  std::string Description;  // at most 255 characters are stored
  std::uint8_t Compression = 0;
  std::vector<std::string> TableNames;
  unsigned Threads = 1;  // compression threads
};

// The tables a backup opened, each for shared use as a cursor opens it;
// closed again when this goes, which must be after the transaction lock is
// released: a table closed while the database holds every transaction byte
// would try to give back its own byte, which it never took.
class TBackupTables {
 public:
  explicit TBackupTables(TDataDirectory& directory) : directory_(directory) {}
  ~TBackupTables();
  TBackupTables(const TBackupTables&) = delete;
  TBackupTables& operator=(const TBackupTables&) = delete;

  TDataTable& Open(std::string_view table_name);

 private:
  TDataDirectory& directory_;
  std::vector<TDataTable*> tables_;
};

// Writes the backup with its log lines from "Backup file ... created" to the
// last table's "Backup of table ... completed", opening the tables into
// `tables`. Raises on failure, after the temporary file was removed.
void WriteBackupFile(TDataDirectory& directory, const TBackupRequest& request, TBackupTables& tables);

// A name beside `path` (in its folder, or the current one) that no file has
// yet, ending in `extension`.
std::string TempNameBeside(TDataDirectory& directory, std::string_view path, std::string_view extension,
                           bool in_memory);

}  // namespace orn::engine
