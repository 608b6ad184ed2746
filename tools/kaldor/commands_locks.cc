// locks: the tables the lock file of a database lists, with their slots,
// and the database, table and transaction locks held on it right now by any
// process. Reads the lock file alone and probes its locks without taking
// any; the database is not opened, so nothing is locked or written.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/lock_layout.h"
#include "engine/database/data_engine.h"
#include "engine/database/directory_locks.h"
#include "engine/files/engine_file.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/path.h"
#include "tools/kaldor/command.h"
#include "tools/kaldor/database.h"

namespace orn::tools::kaldor {
namespace {

// What the locks held over one directory or table range say: a lock over
// the whole range is exclusive, single bytes are readers.
std::string RangeUse(engine::TEngineFile& file, std::uint64_t range, const char* whole) {
  std::vector<platform::HeldLock> held;
  if (!file.HeldLocks(static_cast<std::int64_t>(range), engine::TLockLayout::kRangeLength, &held)) {
    throw TCommandError("the locks of the lock file could not be probed");
  }
  int readers = 0;
  bool exclusive = false;
  for (const platform::HeldLock& lock : held) {
    if (lock.length >= engine::TLockLayout::kRangeLength) {
      exclusive = true;
    } else {
      readers += static_cast<int>(lock.length);
    }
  }
  std::string use;
  if (exclusive) use = whole;
  if (readers > 0) {
    if (!use.empty()) use += ", ";
    use += std::to_string(readers);
    use += readers == 1 ? " reader" : " readers";
  }
  return use;
}

bool ByteHeld(engine::TEngineFile& file, std::uint64_t offset) {
  std::vector<platform::HeldLock> held;
  return file.HeldLocks(static_cast<std::int64_t>(offset), 1, &held) && !held.empty();
}

int Locks(const std::string& directory) {
  const std::string path = EngineText(directory);
  RequireDirectory(path, "Database directory");
  engine::TDataEngine engine;
  engine.Start(kLockFileName);
  engine::TEngineFile file(engine);
  file.FileName = platform::IncludeTrailingBackslash(path) + kLockFileName;
  file.ReadOnly = true;
  file.Open();
  const std::int32_t change_count = engine::ReadLockFileChangeCount(engine, file);
  const std::vector<std::string> tables = engine::ReadLockFileTables(engine, file);
  const engine::TLockLayout& layout = engine.LockLayout();
  std::printf("Change count: %d\n", change_count);
  const std::string database = RangeUse(file, layout.DirectoryRange(), "exclusive");
  std::printf("Database: %s\n", database.empty() ? "not in use" : database.c_str());
  for (std::size_t slot = 0; slot < tables.size(); ++slot) {
    const int s = static_cast<int>(slot + 1);
    std::string use = RangeUse(file, layout.TableRange(s), "write lock");
    if (ByteHeld(file, layout.TransactionByte(s))) use += use.empty() ? "transaction lock" : ", transaction lock";
    std::printf("%d\t%s", s, platform::AnsiToUtf8(tables[slot]).c_str());
    if (!use.empty()) std::printf("\t%s", use.c_str());
    std::printf("\n");
  }
  return kExitSuccess;
}

}  // namespace

void AddLockCommands(CLI::App& app, TCommandRunner& runner) {
  auto directory = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand(
      "locks", "List the tables of a database's lock file with their slots and the locks held on them now");
  AddDirectoryArgument(*command, *directory);
  command->callback([directory, &runner] { runner = [directory] { return Locks(*directory); }; });
}

}  // namespace orn::tools::kaldor
