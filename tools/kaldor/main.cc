// kaldor: the command-line tool around the engine. Creates, loads, dumps,
// inspects, backs up and restores databases from a shell. Exit codes: 0
// success, 1 problems found or the operation failed (with the engine's
// message on standard error), 2 a usage error.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>

#include "framework/exception.h"
#include "tools/kaldor/command.h"

int main(int argc, char** argv) {
  using namespace orn::tools::kaldor;
  CLI::App app{"Creates, loads, dumps, inspects, backs up and restores databases.", "kaldor"};
  app.require_subcommand(0, 1);
  TCommandRunner runner;
  AddTableCommands(app, runner);
  AddWriteCommands(app, runner);
  AddBackupCommands(app, runner);
  AddStreamCommands(app, runner);
  AddVerifyCommands(app, runner);
  AddLockCommands(app, runner);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitSuccess : kExitUsage;
  }
  if (!runner) {
    std::fprintf(stderr, "A subcommand is required\nRun with --help for more information.\n");
    return kExitUsage;
  }
  try {
    return runner();
  } catch (const orn::framework::EAbort&) {
    std::fprintf(stderr, "kaldor: operation aborted\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kaldor: %s\n", e.what());
  }
  return kExitFailure;
}
