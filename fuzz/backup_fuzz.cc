// Fuzz harness: a backup file of arbitrary bytes: its information read,
// then every table it names restored into a memory database and read back.
// Backup files are physical files; this one lives in the process's private
// drive root.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"

ORN_FUZZ_TARGET(backup) {
  using namespace orn::fuzz;
  const std::string backup_name = PrivateFolder() + "fuzz.bkp";
  TFuzzDatabase db;
  WriteWhole(db.Engine(), backup_name, false, {data, size});
  orn::engine::TDataDirectory& directory = db.Open();
  std::string description;
  double date = 0;
  std::vector<std::string> tables;
  if (!directory.BackupInfo(backup_name, &description, &date, &tables)) return 0;
  if (!directory.Restore(backup_name, tables, false, false)) return 0;
  for (const std::string& table : tables) {
    EngineErrorsOnly([&] { ReadWholeTable(directory, table); });
  }
  return 0;
}
