// Backups: backup, info and restore. The engine's log lines go to standard
// error (--quiet drops them, --verbose adds the progress steps); when
// standard error is a terminal a progress bar shows how far the run got.
#include <CLI/CLI.hpp>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/backup/backup_format.h"
#include "engine/database/table_swap.h"
#include "platform/codepage.h"
#include "platform/date_time.h"
#include "platform/env.h"
#include "tools/kaldor/backup_check.h"
#include "tools/kaldor/command.h"
#include "tools/kaldor/database.h"
#include "tools/kaldor/progress.h"

namespace orn::tools::kaldor {
namespace {

// One struct serves both backup and restore; each subcommand registers only some fields, so
// restore leaves Level, Description and Passwords at their defaults.
struct TBackupArgs {
  std::string Directory;
  std::string File;
  std::vector<std::string> Tables;
  TPasswordOptions Passwords;
  int Level = 6;
  std::string Description;
  bool Quiet = false;
  bool Verbose = false;
};

// The progress steps the engine names after each table file ("T (data)",
// "T (indexes)", "T (BLOBs)") with the sizes of those files.
using TStepSizes = std::vector<std::pair<std::string, std::int64_t>>;

// Always adds three steps, zero-sized ones included, so every name the engine may report is known;
// table "Orders" with sizes {1000, 200, 0} gives "Orders (data)" 1000, "Orders (indexes)" 200 and
// "Orders (BLOBs)" 0.
void AddSteps(TStepSizes& steps, std::string_view table, const std::array<std::int64_t, 3>& sizes) {
  static constexpr const char* kKinds[] = {" (data)", " (indexes)", " (BLOBs)"};
  for (std::size_t i = 0; i < sizes.size(); ++i) steps.emplace_back(std::string(table) + kKinds[i], sizes[i]);
}

// Where the engine's reports of one backup or restore go.
class TReporter {
 public:
  // The engine's handlers take a plain function and a context pointer, so captureless lambdas cast
  // the context back to this object; since `this` is registered, copying is deleted and the
  // destructor unregisters both handlers before the object goes away.
  TReporter(TDatabase& database, const TBackupArgs& args, TStepSizes steps)
      : database_(database),
        quiet_(args.Quiet),
        verbose_(args.Verbose),
        bar_(TProgressUnit::kBytes, !args.Quiet),
        steps_(std::move(steps)) {
    // The bar's whole is the sum of all step sizes; with no sizes it stays 0 and the bar gets no
    // fraction.
    for (const auto& step : steps_) total_ += step.second;
    engine::TDataDirectory& directory = database_.Directory();
    directory.SetLogHandler(this,
                            [](void* self, const std::string& line) { static_cast<TReporter*>(self)->Log(line); });
    directory.SetProgressHandler(this, [](void* self, const std::string& step, std::uint16_t percent) {
      static_cast<TReporter*>(self)->Progress(step, percent);
    });
  }
  ~TReporter() {
    database_.Directory().SetLogHandler(nullptr, nullptr);
    database_.Directory().SetProgressHandler(nullptr, nullptr);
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
    // The line is kept even under --quiet, so Failure can still name the engine's error.
    last_line_ = database_.Show(platform::AnsiToUtf8(line));
    if (quiet_) return;
    bar_.Break();
    std::fprintf(stderr, "%s\n", last_line_.c_str());
  }

  // Matches case-insensitively against the engine's step names; an unknown step, or the empty name
  // before the first report, counts as 0 and moves the bar by nothing.
  std::int64_t StepSize(std::string_view step) const {
    for (const auto& [name, size] : steps_) {
      if (platform::AnsiCompareNoCase(name, step) == 0) return size;
    }
    return 0;
  }

  // A change of step name counts the previous step as fully done; within a step, its size is
  // scaled by the percent; with steps 1000 and 200, "T (indexes)" at 50% gives done 1000 + 100 =
  // 1100 of 1200.
  void Progress(const std::string& step, std::uint16_t percent) {
    const std::string text = platform::AnsiToUtf8(step);
    // Progress steps are printed as lines only when no bar is drawn, so the two never mix.
    if (verbose_ && !bar_.Shown()) std::fprintf(stderr, "%s %u%%\n", text.c_str(), percent);
    if (step != step_) {
      done_ += StepSize(step_);
      step_ = step;
    }
    const std::int64_t done = done_ + StepSize(step) * percent / 100;
    // -1 tells the bar that no fraction is known, because the total is 0.
    bar_.Update(total_ > 0 ? static_cast<double>(done) / static_cast<double>(total_) : -1, done, text);
  }

  TDatabase& database_;
  const bool quiet_;
  const bool verbose_;
  TProgressBar bar_;
  const TStepSizes steps_;
  std::int64_t total_ = 0;
  std::int64_t done_ = 0;
  std::string step_;
  std::string last_line_;
};

std::vector<std::string> EngineTexts(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const std::string& text : texts) out.push_back(EngineText(text));
  return out;
}

// The sizes of the files of the tables to back up (0 for those missing:
// the backup itself reports them).
TStepSizes TableFileSizes(TDatabase& database, const std::vector<std::string>& tables) {
  TStepSizes steps;
  for (const std::string& table : tables) {
    const std::vector<std::string> files =
        engine::TableFileNames(database.Engine().Settings(), database.DataFileName(table));
    std::array<std::int64_t, 3> sizes{};
    for (std::size_t i = 0; i < sizes.size() && i < files.size(); ++i) {
      platform::FileAttributes attributes;
      if (platform::Env::Default()->GetFileAttributes(files[i], &attributes) == platform::kErrorSuccess) {
        sizes[i] = attributes.size;
      }
    }
    // The step name uses the reduced engine form of the table name so it matches the names the
    // engine reports in its progress steps.
    AddSteps(steps, engine::ReduceTableName(EngineText(table), database.Engine().Settings().TableDataExtension), sizes);
  }
  return steps;
}

int Backup(const TBackupArgs& args) {
  TDatabase database(args.Directory, args.Passwords);
  // The reporter is built before the backup starts so its handlers catch every log line and
  // progress step; the sizes are read first.
  TReporter reporter(database, args, TableFileSizes(database, args.Tables));
  if (!database.Directory().Backup(EngineText(args.File), EngineText(args.Description),
                                   static_cast<std::uint8_t>(args.Level), EngineTexts(args.Tables), true, true)) {
    throw reporter.Failure("the backup");
  }
  return kExitSuccess;
}

int Restore(const TBackupArgs& args) {
  // Restoring copies the table files as they are: an encrypted table needs
  // no password.
  TDatabase database(args.Directory, {}, TDirectoryUse::kCreate);
  // Read without inflating, only to learn each table's file sizes for the progress bar.
  const TBackupContents contents = ReadBackupFile(database.Engine(), EngineText(args.File), false);
  std::vector<std::string> tables = EngineTexts(args.Tables);
  // Without TABLE arguments the table list comes from the backup's own header, and BackupInfo also
  // rejects a file that is not a backup; with TABLE arguments that check is not made here.
  if (tables.empty()) {
    std::string description;
    double date = 0;
    if (!database.Directory().BackupInfo(EngineText(args.File), &description, &date, &tables)) {
      throw TCommandError("not a backup file: " + args.File);
    }
  }
  TStepSizes steps;
  for (const TBackupEntry& entry : contents.Entries) {
    for (const std::string& table : tables) {
      // Only the requested tables found among the entries get steps; a requested table missing
      // from the backup adds none.
      if (platform::AnsiCompareNoCase(entry.Table, table) == 0) AddSteps(steps, entry.Table, entry.Sizes);
    }
  }
  TReporter reporter(database, args, std::move(steps));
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
  const TBackupContents contents = ReadBackupFile(database.Engine(), EngineText(file), false);
  platform::DateTimeParts parts;
  // The stored date is a floating-point value, decoded into its parts and printed to the second.
  platform::DecodeDateTime(date, &parts);
  std::printf("Description: %s\n", platform::AnsiToUtf8(description).c_str());
  std::printf("Date: %04d-%02d-%02dT%02d:%02d:%02d\n", parts.year, parts.month, parts.day, parts.hour, parts.minute,
              parts.second);
  std::printf("Tables:");
  for (const std::string& table : tables) std::printf(" %s", platform::AnsiToUtf8(table).c_str());
  std::printf("\n");
  std::string encrypted;
  for (const TBackupEntry& entry : contents.Entries) {
    if (entry.Encrypted) encrypted += " " + platform::AnsiToUtf8(entry.Table);
  }
  // The line appears only when at least one entry is encrypted.
  if (!encrypted.empty()) std::printf("Encrypted:%s\n", encrypted.c_str());
  for (const std::string& problem : contents.Problems) std::fprintf(stderr, "kaldor: %s\n", problem.c_str());
  // The header may print fully and the exit code still be 1, because any problem found while
  // reading the entries fails the check.
  return contents.Problems.empty() ? kExitSuccess : kExitFailure;
}

void AddReportFlags(CLI::App& command, TBackupArgs& args) {
  command.add_flag("-q,--quiet", args.Quiet, "No log lines and no progress bar");
  command.add_flag("-v,--verbose", args.Verbose, "Also print every progress step (when there is no progress bar)");
}

}  // namespace

void AddBackupCommands(CLI::App& app, TCommandRunner& runner) {
  {
    // Each subcommand owns its arguments through a shared pointer: the options bind to that heap
    // object, and both the parse callback and the runner keep it alive after this block ends.
    auto args = std::make_shared<TBackupArgs>();
    CLI::App* command = app.add_subcommand("backup", "Back up tables of a database into one backup file");
    AddDirectoryArgument(*command, args->Directory);
    command->add_option("FILE", args->File, "The backup file to write")->required();
    command->add_option("TABLE", args->Tables, "Tables to back up")->required();
    command->add_option("--level", args->Level, "Compression level: 0 stores, 1..9 compress")->check(CLI::Range(0, 9));
    command->add_option("--description", args->Description, "Description stored in the backup");
    AddPasswordOptions(*command, args->Passwords);
    AddReportFlags(*command, *args);
    // The callback runs only when this subcommand was chosen and parsed; it stores the runner
    // without running it, and `runner` is captured by reference, so it must outlive parsing.
    command->callback([args, &runner] { runner = [args] { return Backup(*args); }; });
  }
  {
    auto file = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand(
        "info", "Print a backup file's description, date, tables and which of them are encrypted (no password needed)");
    command->add_option("FILE", *file, "The backup file")->required();
    command->callback([file, &runner] { runner = [file] { return Info(*file); }; });
  }
  {
    auto args = std::make_shared<TBackupArgs>();
    CLI::App* command = app.add_subcommand(
        "restore", "Restore tables from a backup file into a database (its directory is created when missing)");
    AddDirectoryArgument(*command, args->Directory);
    command->add_option("FILE", args->File, "The backup file")->required();
    // Unlike backup, TABLE is optional here; left empty, every table listed in the backup is
    // restored.
    command->add_option("TABLE", args->Tables, "Tables to restore (default: every table of the backup)");
    AddReportFlags(*command, *args);
    command->callback([args, &runner] { runner = [args] { return Restore(*args); }; });
  }
}

}  // namespace orn::tools::kaldor
