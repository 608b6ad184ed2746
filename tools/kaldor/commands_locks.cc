// locks: the tables the lock file of a database lists, with their slots,
// and the database, table and transaction locks held on it right now by any
// process. Reads the lock file alone and probes its locks without taking
// any; the database is not opened, so nothing is locked or written.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/engine_file.h"
#include "engine/core/lock_layout.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/path.h"
#include "tools/kaldor/command.h"
#include "tools/kaldor/database.h"

namespace orn::tools::kaldor {
namespace {

// The lock file: a change counter (int32), the length L of the list block
// (int32, these four bytes included), then the table names, each a length
// byte and that many characters, slot 1 first.
struct TLockFileList {
  std::int32_t ChangeCount = 0;
  std::vector<std::string> Tables;
};

std::int32_t Int32At(const std::uint8_t* bytes) {
  std::int32_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

TLockFileList ReadLockFile(engine::TDataEngine& engine, const std::string& file_name) {
  engine::TEngineFile file(engine);
  file.FileName = file_name;
  file.ReadOnly = true;
  file.Open();
  auto damaged = [&] { return TCommandError("the lock file " + platform::AnsiToUtf8(file_name) + " is damaged"); };
  std::uint8_t head[8];
  if (file.Read(head, 8, true) != 8) throw damaged();
  TLockFileList list;
  list.ChangeCount = Int32At(head);
  const std::int32_t length = Int32At(head + 4);
  constexpr std::int32_t kMaxListLength = 4 + engine::TLockLayout::kMaxTableSlots * 256;
  if (length < 4 || length > kMaxListLength || 4 + std::int64_t{length} > file.GetSize()) throw damaged();
  std::vector<std::uint8_t> names(static_cast<std::size_t>(length - 4));
  if (file.Read(names.data(), length - 4, true) != length - 4) throw damaged();
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t n = names[at++];
    if (at + n > names.size()) throw damaged();
    list.Tables.emplace_back(reinterpret_cast<const char*>(names.data() + at), n);
    at += n;
  }
  return list;
}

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
  const std::string lock_file = platform::IncludeTrailingBackslash(path) + kLockFileName;
  const TLockFileList list = ReadLockFile(engine, lock_file);
  engine::TEngineFile file(engine);
  file.FileName = lock_file;
  file.ReadOnly = true;
  file.Open();
  const engine::TLockLayout& layout = engine.LockLayout();
  std::printf("Change count: %d\n", list.ChangeCount);
  const std::string database = RangeUse(file, layout.DirectoryRange(), "exclusive");
  std::printf("Database: %s\n", database.empty() ? "not in use" : database.c_str());
  for (std::size_t slot = 0; slot < list.Tables.size(); ++slot) {
    const int s = static_cast<int>(slot + 1);
    std::string use = RangeUse(file, layout.TableRange(s), "write lock");
    if (ByteHeld(file, layout.TransactionByte(s))) use += use.empty() ? "transaction lock" : ", transaction lock";
    std::printf("%d\t%s", s, platform::AnsiToUtf8(list.Tables[slot]).c_str());
    if (!use.empty()) std::printf("\t%s", use.c_str());
    std::printf("\n");
  }
  return kExitSuccess;
}

}  // namespace

void AddLockCommands(CLI::App& app, TCommandRunner& runner) {
  auto directory = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand("locks", "List the tables of a database's lock file with their slots and the locks held on them now");
  AddDirectoryArgument(*command, *directory);
  command->callback([directory, &runner] { runner = [directory] { return Locks(*directory); }; });
}

}  // namespace orn::tools::kaldor
