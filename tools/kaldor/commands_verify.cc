// The read-only checks: verify and verify-backup. Each prints every problem
// it finds, one a line on standard output, and exits 1 when there is any.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_table.h"
#include "engine/maintenance/table_check.h"
#include "platform/codepage.h"
#include "platform/terminal.h"
#include "tools/kaldor/backup_check.h"
#include "tools/kaldor/command.h"
#include "tools/kaldor/database.h"
#include "tools/kaldor/progress.h"

namespace orn::tools::kaldor {
namespace {

// Prints each problem on its own line, then a summary naming `what`. One problem or more gives
// kExitFailure. The plural is chosen by count: one problem reads "DIR: 1 problem found", two read
// "DIR: 2 problems found".
int ReportProblems(const std::vector<std::string>& problems, const std::string& what) {
  for (const std::string& problem : problems) std::printf("%s\n", problem.c_str());
  if (problems.empty()) {
    std::printf("%s: no problems found\n", what.c_str());
    return kExitSuccess;
  }
  std::printf("%s: %zu problem%s found\n", what.c_str(), problems.size(), problems.size() == 1 ? "" : "s");
  return kExitFailure;
}

// The parsed options of verify. They are held in a shared_ptr so they outlive AddVerifyCommands
// and are still there when the runner runs.
struct TVerifyArgs {
  std::string Directory;
  std::vector<std::string> Tables;
  TPasswordOptions Passwords;
};

int Verify(const TVerifyArgs& args) {
  TDatabase database(args.Directory, args.Passwords);
  std::vector<std::string> tables = args.Tables;
  // No TABLE argument means every table of the directory. The engine's names are turned to UTF-8
  // here so they are handled like typed ones, and EngineText converts them back for the check.
  if (tables.empty()) {
    for (const std::string& name : database.Directory().GetTableNames()) tables.push_back(platform::AnsiToUtf8(name));
  }
  // The bar shares the terminal with the problems when standard output is
  // one too.
  TProgressBar bar(TProgressUnit::kTables, !platform::IsTerminal(platform::StandardStream::kOutput));
  std::vector<std::string> problems;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const std::string& table = tables[i];
    engine::TMaintenanceHooks hooks;
    // Maps one table's percentage onto the whole run. With 4 tables, the second (i = 1) at 50 %
    // gives (1 + 0.5) / 4 = 0.375. The lambda reads i and table by reference, so it is only valid
    // within this iteration.
    hooks.Progress = [&](const std::string&, std::uint16_t percent) {
      bar.Update((static_cast<double>(i) + percent / 100.0) / static_cast<double>(tables.size()),
                 static_cast<std::int64_t>(i), table);
    };
    // A table whose check throws becomes one problem prefixed with its name, and the loop goes on
    // with the next table.
    try {
      for (const std::string& problem : engine::VerifyTable(database.Directory(), EngineText(table), hooks)) {
        // Problems come back in the engine's code page. They are converted to UTF-8, then Show
        // writes file paths the way the directory was typed.
        problems.push_back(database.Show(platform::AnsiToUtf8(problem)));
      }
    } catch (const std::exception& e) {
      problems.push_back(database.Show(table + ": " + e.what()));
    }
  }
  // Brings the bar to 100 % with the full table count. The bar's destructor draws that last state
  // and ends its line when the function returns.
  bar.Update(1, static_cast<std::int64_t>(tables.size()));
  return ReportProblems(problems, args.Directory);
}

int VerifyBackup(const std::string& file) {
  engine::TDataEngine engine;
  engine.Start(kLockFileName);
  const TBackupContents contents = ReadBackupFile(engine, EngineText(file), true);
  for (const TBackupEntry& entry : contents.Entries) {
    // Encrypted tables are only named, not added to the problems, so they leave the exit code
    // alone.
    if (entry.Encrypted) std::printf("table %s is encrypted\n", platform::AnsiToUtf8(entry.Table).c_str());
  }
  return ReportProblems(contents.Problems, file);
}

}  // namespace

void AddVerifyCommands(CLI::App& app, TCommandRunner& runner) {
  {
    auto args = std::make_shared<TVerifyArgs>();
    CLI::App* command = app.add_subcommand(
        "verify", "Check the structure of tables: headers, record hashes, indexes, BLOB chains (read-only)");
    AddDirectoryArgument(*command, args->Directory);
    command->add_option("TABLE", args->Tables, "Tables to check (default: every table)");
    AddPasswordOptions(*command, args->Passwords);
    // The callback runs only when the subcommand is parsed. It stores the work in `runner`, which
    // main calls after parsing. runner is captured by reference, so it must outlive the parse.
    command->callback([args, &runner] { runner = [args] { return Verify(*args); }; });
  }
  {
    auto file = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand(
        "verify-backup",
        "Check a backup file: every chunk inflates and the sizes add up; names the encrypted tables (read-only, "
        "no password needed)");
    // required() makes CLI11 raise a parse error when FILE is missing, which main turns into
    // kExitUsage.
    command->add_option("FILE", *file, "The backup file")->required();
    command->callback([file, &runner] { runner = [file] { return VerifyBackup(*file); }; });
  }
}

}  // namespace orn::tools::kaldor
