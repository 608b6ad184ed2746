// The database a kaldor subcommand works on: a private engine, one session
// holding the passwords given on the command line, and the database opened
// on the directory argument (a Windows-form path such as "C:\Data" or a
// native absolute or relative path, mapped by the platform layer). Texts
// from the command line are UTF-8; the engine's are Windows-1252. One
// thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/cursor.h"

namespace orn::tools::kaldor {

// The lock file every engine of this system uses.
inline constexpr char kLockFileName[] = "kaldor.lck";

class TDatabase {
 public:
  // Starts the engine and opens the database on `directory` (UTF-8) with
  // `passwords` in force; an empty `directory` opens a database in memory,
  // which touches no disk. TCommandError when the directory does not exist;
  // engine errors pass on.
  TDatabase(std::string_view directory, const std::vector<std::string>& passwords);
  ~TDatabase();

  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;

  engine::TDataEngine& Engine() { return engine_; }
  engine::TDataDirectory& Directory() { return *directory_; }

  // A cursor open on the table `table_name` (UTF-8), read-only when
  // `read_only`. Engine errors (a missing table, a wrong password) pass on.
  std::unique_ptr<engine::TDataCursor> OpenTable(std::string_view table_name, bool read_only);

 private:
  engine::TDataEngine engine_;
  std::unique_ptr<engine::TDataSession> session_;
  engine::TDataDirectory* directory_ = nullptr;
};

// The engine's form of a UTF-8 command-line text.
std::string EngineText(std::string_view utf8);

// Raises TCommandError unless `path` (engine form) names an existing
// directory; `what` starts the message ("Database directory").
void RequireDirectory(std::string_view path, std::string_view what);

}  // namespace orn::tools::kaldor
