#include "engine/backup/table_restore.h"

#include <memory>

#include "engine/backup/backup_format.h"
#include "engine/backup/backup_writer.h"
#include "engine/backup/content_block.h"
#include "engine/backup/piece_pool.h"
#include "engine/base/error_codes.h"
#include "engine/base/names.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/table_swap.h"

namespace orn::engine {
namespace {

// One file of a table being restored: where it goes, the existing file it
// replaces (held open exclusively until the swap, so that no one else uses
// it meanwhile), and the new content beside it (see table_swap.h).
struct TRestoredFile {
  std::string target;
  std::unique_ptr<TEngineFile> existing;  // null when there is none
  std::string temp;
};

class TTableRestore {
 public:
  TTableRestore(TDataDirectory& directory, TEngineFile& backup, std::string name)
      : directory_(directory), engine_(directory.Engine()), backup_(backup), name_(std::move(name)) {}

  // Removes the new files when the swap never began; a swap that began is
  // finished by the next opener of the table.
  ~TTableRestore();

  TTableRestore(const TTableRestore&) = delete;
  TTableRestore& operator=(const TTableRestore&) = delete;

  // Writes the next content block, of `size` bytes, into a new file for
  // `file_name`.
  void CopyFile(const std::string& file_name, std::int64_t size, const char* kind);

  // Moves the new files into place.
  void Swap();

 private:
  TFileTable& Files() { return engine_.Files(directory_.IsMemory()); }
  std::vector<std::string> Targets() const;

  // The path of `file_name` in the directory, spelt as an existing file of
  // that name (without regard to case) is spelt on disk.
  std::string TargetPath(const std::string& file_name);

  TDataDirectory& directory_;
  TDataEngine& engine_;
  TEngineFile& backup_;
  const std::string name_;
  std::vector<TRestoredFile> files_;
  bool swapped_ = false;
};

TTableRestore::~TTableRestore() {
  // Nothing here may raise: the failure that brought us here is the one to
  // report.
  for (TRestoredFile& file : files_) file.existing.reset();
  if (swapped_) return;
  try {
    if (SwapInterrupted(engine_, directory_.IsMemory(), Targets())) return;
  } catch (...) {
    return;
  }
  for (const TRestoredFile& file : files_) Files().DeleteFile(file.temp);
}

std::vector<std::string> TTableRestore::Targets() const {
  std::vector<std::string> targets;
  for (const TRestoredFile& file : files_) targets.push_back(file.target);
  return targets;
}

std::string TTableRestore::TargetPath(const std::string& file_name) {
  // A stored name is a file name alone; anything else cannot come from a
  // backup and must not reach outside the directory.
  if (file_name.empty() || file_name.find_first_of("\\/:*?") != std::string::npos || file_name == "." ||
      file_name == "..") {
    engine_.RaiseError(KALDOR_BADSIGNATURE, {.TableName = backup_.GetFileName()});
  }
  const std::string path = directory_.Directory() + file_name;
  std::vector<std::string> found;
  Files().ListFiles(path, &found, true);
  return found.empty() ? path : directory_.Directory() + found.front();
}

void TTableRestore::CopyFile(const std::string& file_name, std::int64_t size, const char* kind) {
  TRestoredFile& file = files_.emplace_back();
  file.target = TargetPath(file_name);
  const bool in_memory = directory_.IsMemory();
  // A swap of this table that a killed process left is finished before its
  // new files are written over.
  if (files_.size() == 1) {
    FinishInterruptedSwap(engine_, in_memory, TableFileNames(engine_.Settings(), file.target));
  }
  auto existing = std::make_unique<TEngineFile>(engine_);
  existing->FileName = file.target;
  existing->InMemory = in_memory;
  existing->Exclusive = true;
  if (existing->Exists()) {
    existing->Open();
    file.existing = std::move(existing);
  }
  file.temp = NewFileName(file.target);
  TStandInFile out(engine_, file.target);
  out.FileName = file.temp;
  out.InMemory = in_memory;
  out.Exclusive = true;
  out.Create();
  directory_.WriteLog("Restoring table " + name_ + " (" + kind + ") " + std::to_string(size) + " bytes");
  const TFileProgress progress = [this](const std::string& name, std::uint16_t percent) {
    directory_.ReportFileProgress(name, percent);
  };
  ReadContentBlock(engine_, backup_, size, &out, file.target, progress, directory_.ProgressStep(), BackupThreadCount());
  if (!out.Flush() && !in_memory) engine_.RaiseError(KALDOR_WRITEERR, {.TableName = file.target});
}

void TTableRestore::Swap() {
  for (TRestoredFile& file : files_) file.existing.reset();
  SwapInNewFiles(engine_, directory_.IsMemory(), Targets());
  swapped_ = true;
}

// Passes over one file of an entry that is not restored.
void SkipFile(TDataEngine& engine, TEngineFile& backup, TBackupInput& in) {
  in.ShortString();
  ReadContentBlock(engine, backup, in.Int64(), nullptr, {}, {}, 0, BackupThreadCount());
}

// The first entry of `table_names` naming the table of `data_file_name`,
// reduced; empty when none does.
std::string MatchTable(const std::vector<std::string>& table_names, const std::string& data_file_name,
                       const std::string& data_extension) {
  const std::string table = ReduceTableName(data_file_name, data_extension);
  for (const std::string& listed : table_names) {
    std::string name = ReduceTableName(listed, data_extension);
    if (SameText(name, table)) return name;
  }
  return {};
}

}  // namespace

void RestoreTables(TDataDirectory& directory, TEngineFile& backup, const std::vector<std::string>& table_names) {
  TDataEngine& engine = directory.Engine();
  TBackupInput in(backup);
  TBackupHeader header;
  backup.Seek(0, 0);
  in.Header(engine, &header);
  const std::size_t entries = header.TableNames.size();
  for (std::size_t entry = 0; entry < entries; ++entry) {
    const std::string data_file_name = in.ShortString();
    const std::int32_t blob_fields = in.Int32();
    // The count is 16 bits wide, stored in 32.
    if (blob_fields < 0 || blob_fields > 0xFFFF)
      engine.RaiseError(KALDOR_BADSIGNATURE, {.TableName = backup.GetFileName()});
    const std::int64_t data_size = in.Int64();
    const std::string name = MatchTable(table_names, data_file_name, engine.Settings().TableDataExtension);
    if (name.empty()) {
      ReadContentBlock(engine, backup, data_size, nullptr, {}, {}, 0, BackupThreadCount());
      SkipFile(engine, backup, in);
      if (blob_fields > 0) SkipFile(engine, backup, in);
      continue;
    }
    directory.WriteLog("Starting restore of table " + name);
    TTableRestore restore(directory, backup, name);
    restore.CopyFile(data_file_name, data_size, "data");
    std::string file_name = in.ShortString();
    restore.CopyFile(file_name, in.Int64(), "indexes");
    if (blob_fields > 0) {
      file_name = in.ShortString();
      restore.CopyFile(file_name, in.Int64(), "BLOBs");
    }
    restore.Swap();
    directory.WriteLog("Restore of table " + name + " completed");
  }
}

}  // namespace orn::engine
