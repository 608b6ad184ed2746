// locks: the tables the lock file of a database lists, with their slots.
// Reads the lock file alone; the database is not opened, so nothing is
// locked or written.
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

int Locks(const std::string& directory) {
  const std::string path = EngineText(directory);
  RequireDirectory(path, "Database directory");
  engine::TDataEngine engine;
  engine.Start(kLockFileName);
  const TLockFileList list = ReadLockFile(engine, platform::IncludeTrailingBackslash(path) + kLockFileName);
  std::printf("Change count: %d\n", list.ChangeCount);
  for (std::size_t slot = 0; slot < list.Tables.size(); ++slot) {
    std::printf("%zu\t%s\n", slot + 1, platform::AnsiToUtf8(list.Tables[slot]).c_str());
  }
  return kExitSuccess;
}

}  // namespace

void AddLockCommands(CLI::App& app, TCommandRunner& runner) {
  auto directory = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand("locks", "List the tables of a database's lock file with their slots");
  AddDirectoryArgument(*command, *directory);
  command->callback([directory, &runner] { runner = [directory] { return Locks(*directory); }; });
}

}  // namespace orn::tools::kaldor
