// kaldor: the command-line tool around the engine. Creates, loads, dumps,
// inspects, backs up and restores databases from a shell. Exit codes: 0
// success, 1 problems found or the operation failed (with the engine's
// message on standard error), 2 a usage error.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "engine/database/data_engine.h"
#include "framework/exception.h"
#include "tools/kaldor/command.h"
#include "tools/kaldor/database.h"

namespace {

// The database directories the chosen subcommand was given, as typed.
std::vector<std::string> GivenDirectories(const CLI::App& app) {
  std::vector<std::string> directories;
  for (const CLI::App* command : app.get_subcommands()) {
    for (const CLI::Option* option : command->get_options()) {
      if (option->get_name() == "DIR") {
        for (const std::string& value : option->results()) directories.push_back(value);
      }
    }
  }
  return directories;
}

// `message` with the paths below the given directories shown as typed.
std::string Shown(std::string message, const std::vector<std::string>& directories) {
  for (const std::string& directory : directories) message = orn::tools::kaldor::ShowPathsAsGiven(message, directory);
  return message;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orn::tools::kaldor;
  CLI::App app{"Creates, loads, dumps, inspects, backs up and restores databases.", "kaldor"};
  app.footer(
      "Passwords of encrypted tables: --password (visible to other users in the process list), "
      "--password-file FILE (one password a line), the environment variable KALDOR_PASSWORD, or, when none is "
      "given and standard error is a terminal, a prompt on the terminal that does not echo.");
  app.set_version_flag("--version", std::string("kaldor ") + orn::engine::kEngineVersion,
                       "Print the engine version and exit");
  app.set_help_all_flag("--help-all", "Print the help of every subcommand and exit");
  app.require_subcommand(0, 1);
  TCommandRunner runner;
  AddTableCommands(app, runner);
  AddWriteCommands(app, runner);
  AddBackupCommands(app, runner);
  AddStreamCommands(app, runner);
  AddVerifyCommands(app, runner);
  AddLockCommands(app, runner);
  AddMaintenanceCommands(app, runner);
  AddSqlCommands(app, runner);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitSuccess : kExitUsage;
  }
  if (!runner) {
    std::fprintf(stderr, "A subcommand is required\nRun with --help for more information.\n");
    return kExitUsage;
  }
  const std::vector<std::string> directories = GivenDirectories(app);
  try {
    return runner();
  } catch (const orn::framework::EAbort&) {
    std::fprintf(stderr, "kaldor: operation aborted\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kaldor: %s\n", Shown(e.what(), directories).c_str());
  }
  return kExitFailure;
}
