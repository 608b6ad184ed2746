// What every kaldor subcommand shares: the failure a subcommand reports
// (printed as "kaldor: <message>", exit code 1) and the registry through
// which each group of subcommands adds itself to the command line. One
// thread.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/exchange/rows.h"

namespace CLI {
class App;
}

namespace orn::tools::kaldor {

// The rows of text the engine's import and export read and write.
using engine::ParseDelimiter;
using engine::TCsvFormat;

// Exit codes: success, problems found or the operation failed, usage error.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// A failed subcommand; the message is UTF-8 text for standard error.
class TCommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The subcommand the command line chose: set by the subcommand's parse
// callback, run by main once parsing succeeded. Answers the exit code.
using TCommandRunner = std::function<int()>;

// How the passwords of encrypted tables were given: --password (may be
// repeated) and --password-file (one password a line).
struct TPasswordOptions {
  std::vector<std::string> Given;
  std::string File;
};

// The arguments many subcommands share: the database directory DIR, the
// table name TABLE (both required) and the password options.
void AddDirectoryArgument(CLI::App& command, std::string& directory);
void AddTableArgument(CLI::App& command, std::string& table);
void AddPasswordOptions(CLI::App& command, TPasswordOptions& passwords);

// The CSV options: --delimiter, --null and, for output, --header and
// --no-header; they fill `format`.
void AddCsvOptions(CLI::App& command, TCsvFormat& format, bool output);

// Each group adds its subcommands to `app`; a chosen subcommand stores its
// runner in `runner`.
void AddTableCommands(CLI::App& app, TCommandRunner& runner);
void AddWriteCommands(CLI::App& app, TCommandRunner& runner);
void AddBackupCommands(CLI::App& app, TCommandRunner& runner);
void AddStreamCommands(CLI::App& app, TCommandRunner& runner);
void AddVerifyCommands(CLI::App& app, TCommandRunner& runner);
void AddLockCommands(CLI::App& app, TCommandRunner& runner);
void AddMaintenanceCommands(CLI::App& app, TCommandRunner& runner);
void AddSqlCommands(CLI::App& app, TCommandRunner& runner);

}  // namespace orn::tools::kaldor
