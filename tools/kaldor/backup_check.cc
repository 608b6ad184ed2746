#include "tools/kaldor/backup_check.h"

#include <cstdint>
#include <exception>

#include "engine/backup/backup_format.h"
#include "engine/backup/content_block.h"
#include "engine/core/engine_file.h"
#include "platform/codepage.h"

namespace orn::tools::kaldor {
namespace {

using namespace orn::engine;

// Passes over one file of a table entry: its name (absent for the data
// file, whose name starts the entry), its size and its content block.
void SkipFile(TDataEngine& engine, TEngineFile& backup, TBackupInput& in, bool named) {
  if (named) in.ShortString();
  ReadContentBlock(engine, backup, in.Int64(), nullptr, {}, {}, 0);
}

}  // namespace

std::vector<std::string> CheckBackupFile(engine::TDataEngine& engine, const std::string& file_name) {
  std::vector<std::string> problems;
  TEngineFile backup(engine);
  backup.FileName = file_name;
  backup.ReadOnly = true;
  std::string where = "header";
  try {
    backup.Open();
    TBackupInput in(backup);
    TBackupHeader header;
    in.Header(engine, &header);
    const std::string& extension = engine.Settings().TableDataExtension;
    for (const std::string& listed : header.TableNames) {
      where = "table " + platform::AnsiToUtf8(listed);
      const std::string data_file_name = in.ShortString();
      const std::string table = ReduceTableName(data_file_name, extension);
      if (platform::AnsiCompareNoCase(table, ReduceTableName(listed, extension)) != 0) {
        problems.push_back(where + ": the entry holds the table " + platform::AnsiToUtf8(table));
      }
      const std::int32_t blob_fields = in.Int32();
      if (blob_fields < 0 || blob_fields > 0xFFFF) {
        problems.push_back(where + ": BLOB field count " + std::to_string(blob_fields) + " out of range");
        return problems;
      }
      SkipFile(engine, backup, in, false);
      SkipFile(engine, backup, in, true);
      if (blob_fields > 0) SkipFile(engine, backup, in, true);
    }
    const std::int64_t end = backup.Seek(1, 0);
    const std::int64_t size = backup.GetSize();
    if (end != size) {
      problems.push_back(std::to_string(size - end) + " bytes follow the last table entry");
    }
  } catch (const std::exception& e) {
    problems.push_back(where + ": " + e.what());
  }
  return problems;
}

}  // namespace orn::tools::kaldor
