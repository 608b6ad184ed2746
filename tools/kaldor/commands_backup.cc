// Backups: backup, info and restore. The engine's log lines go to standard
// error (--quiet drops them, --verbose adds the progress steps); when
// standard error is a terminal a progress bar shows how far the run got.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
#include "platform/date_time.h"
#include "platform/terminal.h"
#include "tools/kaldor/command.h"
#include "tools/kaldor/database.h"

namespace orn::tools::kaldor {
namespace {

struct TBackupArgs {
  std::string Directory;
  std::string File;
  std::vector<std::string> Tables;
  int Level = 6;
  std::string Description;
  bool Quiet = false;
  bool Verbose = false;
};

// Where the engine's reports of one backup or restore go.
class TReporter {
 public:
  TReporter(engine::TDataDirectory& directory, const TBackupArgs& args)
      : directory_(directory),
        quiet_(args.Quiet),
        verbose_(args.Verbose),
        bar_(!args.Quiet && platform::IsTerminal(platform::StandardStream::kError)) {
    directory_.SetLogHandler(this, [](void* self, const std::string& line) {
      static_cast<TReporter*>(self)->Log(line);
    });
    directory_.SetProgressHandler(this, [](void* self, const std::string& step, std::uint16_t percent) {
      static_cast<TReporter*>(self)->Progress(step, percent);
    });
  }
  ~TReporter() {
    directory_.SetLogHandler(nullptr, nullptr);
    directory_.SetProgressHandler(nullptr, nullptr);
    EndBar();
  }

  TReporter(const TReporter&) = delete;
  TReporter& operator=(const TReporter&) = delete;

  // The failure of the run: the engine's last log line, which names the
  // error (shown here when --quiet kept it off standard error).
  TCommandError Failure(std::string_view operation) const {
    std::string message(operation);
    message += " failed";
    if (quiet_ && !last_line_.empty()) {
      message += ": ";
      message += last_line_;
    }
    return TCommandError(message);
  }

 private:
  void Log(const std::string& line) {
    last_line_ = platform::AnsiToUtf8(line);
    if (quiet_) return;
    EndBar();
    std::fprintf(stderr, "%s\n", platform::AnsiToUtf8(line).c_str());
  }

  void Progress(const std::string& step, std::uint16_t percent) {
    if (verbose_ && !bar_) std::fprintf(stderr, "%s %u%%\n", platform::AnsiToUtf8(step).c_str(), percent);
    if (!bar_) return;
    constexpr int kWidth = 30;
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r[%s%s] %3u%% %-40.40s", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, ' ').c_str(), percent, platform::AnsiToUtf8(step).c_str());
    std::fflush(stderr);
    bar_shown_ = true;
  }

  void EndBar() {
    if (!bar_shown_) return;
    std::fputc('\n', stderr);
    bar_shown_ = false;
  }

  engine::TDataDirectory& directory_;
  const bool quiet_;
  const bool verbose_;
  const bool bar_;
  bool bar_shown_ = false;
  std::string last_line_;
};

std::vector<std::string> EngineTexts(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const std::string& text : texts) out.push_back(EngineText(text));
  return out;
}

int Backup(const TBackupArgs& args) {
  TDatabase database(args.Directory, {});
  TReporter reporter(database.Directory(), args);
  if (!database.Directory().Backup(EngineText(args.File), EngineText(args.Description),
                                   static_cast<std::uint8_t>(args.Level), EngineTexts(args.Tables), true, true)) {
    throw reporter.Failure("the backup");
  }
  return kExitSuccess;
}

int Restore(const TBackupArgs& args) {
  TDatabase database(args.Directory, {});
  std::vector<std::string> tables = EngineTexts(args.Tables);
  if (tables.empty()) {
    std::string description;
    double date = 0;
    if (!database.Directory().BackupInfo(EngineText(args.File), &description, &date, &tables)) {
      throw TCommandError("not a backup file: " + args.File);
    }
  }
  TReporter reporter(database.Directory(), args);
  if (!database.Directory().Restore(EngineText(args.File), tables, true, true)) throw reporter.Failure("the restore");
  return kExitSuccess;
}

int Info(const std::string& file) {
  // BackupInfo needs a database object; one in memory changes no disk.
  TDatabase database("", {});
  std::string description;
  double date = 0;
  std::vector<std::string> tables;
  if (!database.Directory().BackupInfo(EngineText(file), &description, &date, &tables)) {
    throw TCommandError("not a backup file: " + file);
  }
  platform::DateTimeParts parts;
  platform::DecodeDateTime(date, &parts);
  std::printf("Description: %s\n", platform::AnsiToUtf8(description).c_str());
  std::printf("Date: %04d-%02d-%02dT%02d:%02d:%02d\n", parts.year, parts.month, parts.day, parts.hour, parts.minute,
              parts.second);
  std::printf("Tables:");
  for (const std::string& table : tables) std::printf(" %s", platform::AnsiToUtf8(table).c_str());
  std::printf("\n");
  return kExitSuccess;
}

void AddReportFlags(CLI::App& command, TBackupArgs& args) {
  command.add_flag("-q,--quiet", args.Quiet, "No log lines and no progress bar");
  command.add_flag("-v,--verbose", args.Verbose, "Also print every progress step");
}

}  // namespace

void AddBackupCommands(CLI::App& app, TCommandRunner& runner) {
  {
    auto args = std::make_shared<TBackupArgs>();
    CLI::App* command = app.add_subcommand("backup", "Back up tables of a database into one backup file");
    AddDirectoryArgument(*command, args->Directory);
    command->add_option("FILE", args->File, "The backup file to write")->required();
    command->add_option("TABLE", args->Tables, "Tables to back up")->required();
    command->add_option("--level", args->Level, "Compression level: 0 stores, 1..9 compress")
        ->check(CLI::Range(0, 9));
    command->add_option("--description", args->Description, "Description stored in the backup");
    AddReportFlags(*command, *args);
    command->callback([args, &runner] { runner = [args] { return Backup(*args); }; });
  }
  {
    auto file = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand("info", "Print a backup file's description, date and tables");
    command->add_option("FILE", *file, "The backup file")->required();
    command->callback([file, &runner] { runner = [file] { return Info(*file); }; });
  }
  {
    auto args = std::make_shared<TBackupArgs>();
    CLI::App* command = app.add_subcommand("restore", "Restore tables from a backup file into a database");
    AddDirectoryArgument(*command, args->Directory);
    command->add_option("FILE", args->File, "The backup file")->required();
    command->add_option("TABLE", args->Tables, "Tables to restore (default: every table of the backup)");
    AddReportFlags(*command, *args);
    command->callback([args, &runner] { runner = [args] { return Restore(*args); }; });
  }
}

}  // namespace orn::tools::kaldor
