// The database a kaldor subcommand works on: a private engine, one session
// holding the passwords given for encrypted tables, and the database opened
// on the directory argument (a Windows-form path such as "C:\Data" or a
// native absolute or relative path, mapped by the platform layer). Texts
// from the command line are UTF-8; the engine's are Windows-1252. One
// thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "tools/kaldor/command.h"

namespace orn::tools::kaldor {

// The lock file every engine of this system uses.
inline constexpr char kLockFileName[] = "kaldor.lck";

// The environment variable that gives a password when no option does.
inline constexpr char kPasswordVariable[] = "KALDOR_PASSWORD";

// What a subcommand may do about a database directory that does not exist.
enum class TDirectoryUse {
  kExisting,  // refuse: "Database directory not found: DIR"
  kCreate,    // create it and its missing parents
};

class TDatabase {
 public:
  // Starts the engine and opens the database on `directory` (UTF-8) with
  // the passwords of `passwords` in force (see Passwords); an empty
  // `directory` opens a database in memory, which touches no disk. Without
  // any password and with standard error on a terminal, a table that needs
  // one makes the engine ask for it on the terminal (also when standard
  // input is redirected). TCommandError when the
  // directory does not exist (and `use` does not create it) or cannot be
  // created; engine errors pass on.
  TDatabase(std::string_view directory, const TPasswordOptions& passwords,
            TDirectoryUse use = TDirectoryUse::kExisting);
  ~TDatabase();

  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;

  engine::TDataEngine& Engine() { return engine_; }
  engine::TDataDirectory& Directory() { return *directory_; }

  // The passwords given, in the order of Passwords(); empty when none was.
  const std::vector<std::string>& GivenPasswords() const { return given_; }

  // The data file of the table `table_name` (UTF-8) in engine form: the
  // name below the database directory, with the data extension added
  // unless it ends in it.
  std::string DataFileName(std::string_view table_name);

  // A cursor open on the table `table_name` (UTF-8), read-only when
  // `read_only`. Engine errors (a missing table, a wrong password) pass on.
  std::unique_ptr<engine::TDataCursor> OpenTable(std::string_view table_name, bool read_only);

  // `text` (UTF-8) with the paths of the database's files written the way
  // the directory argument was (see ShowPathsAsGiven).
  std::string Show(std::string_view text) const;

 private:
  // Asks for a password on the terminal and puts it in force; false when
  // the user gives none.
  bool PromptPassword();

  engine::TDataEngine engine_;
  std::unique_ptr<engine::TDataSession> session_;
  engine::TDataDirectory* directory_ = nullptr;
  std::string given_directory_;
  std::vector<std::string> given_;
};

// The passwords in force for `options` (UTF-8): every --password, then each
// non-empty line of --password-file; when neither option is used, the value
// of KALDOR_PASSWORD when it is set and not empty. TCommandError when the
// password file cannot be read.
std::vector<std::string> Passwords(const TPasswordOptions& options);

// The engine's form of a UTF-8 command-line text.
std::string EngineText(std::string_view utf8);

// Raises TCommandError unless `path` (engine form) names an existing
// directory; `what` starts the message ("Database directory").
void RequireDirectory(std::string_view path, std::string_view what);

// `text` with the file paths below `directory` (a path as the user typed
// it) shown in its style: the engine joins names with a backslash, which
// stays for a Windows-form directory ("C:\Data\T.dat") and becomes a slash
// for a native one ("./data/T.dat" rather than "./data\T.dat").
std::string ShowPathsAsGiven(std::string_view text, std::string_view directory);

}  // namespace orn::tools::kaldor
