// Table streams: save-stream writes a table's records into a stream file,
// load-stream inserts a stream file's records into a table (in one
// transaction: a failure keeps none of them).
#include <CLI/CLI.hpp>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/backup/table_stream.h"
#include "tools/kaldor/command.h"
#include "tools/kaldor/database.h"
#include "tools/kaldor/progress.h"

namespace orn::tools::kaldor {
namespace {

struct TStreamArgs {
  std::string Directory;
  std::string Table;
  std::string File;
  TPasswordOptions Passwords;
  bool Headers = false;
};

// --headers selects the stream mode that also carries each record's slot, RecordID and RecordHash.
engine::TStreamMode ModeOf(const TStreamArgs& args) {
  return args.Headers ? engine::TStreamMode::kRecordsWithHeaders : engine::TStreamMode::kRecords;
}

// The whole stream is built in memory before the file is opened; an existing file is truncated.
int SaveStream(const TStreamArgs& args) {
  TDatabase database(args.Directory, args.Passwords);
  const auto cursor = database.OpenTable(args.Table, true);
  const std::vector<std::uint8_t> stream = engine::SaveToStream(*cursor, ModeOf(args));
  std::ofstream out(args.File, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
  out.close();
  // The stream is checked after close, so a failure while writing or while flushing is reported.
  if (!out) throw TCommandError("cannot write the stream file " + args.File);
  return kExitSuccess;
}

// The file is read in full before the database is opened with kCreate, so an unreadable file never
// creates the database directory.
int LoadStream(const TStreamArgs& args) {
  std::ifstream in(args.File, std::ios::binary);
  if (!in) throw TCommandError("cannot read the stream file " + args.File);
  const std::vector<std::uint8_t> stream{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  TDatabase database(args.Directory, args.Passwords, TDirectoryUse::kCreate);
  const auto cursor = database.OpenTable(args.Table, false);
  engine::TDataDirectory& directory = database.Directory();
  TProgressBar bar(TProgressUnit::kBytes);
  // The byte count is estimated from the percent: a 2000000-byte stream at 25 percent shows
  // 500000.
  const engine::TStreamProgress progress = [&](std::uint16_t percent) {
    bar.Update(percent / 100.0, static_cast<std::int64_t>(stream.size()) * percent / 100);
  };
  // The transaction covers only this table, and it is begun before the first record is inserted.
  directory.StartTransaction({cursor->TableName()});
  try {
    engine::LoadFromStream(*cursor, stream, ModeOf(args), progress);
    directory.Commit();
  } catch (...) {
    // Any exception rolls back every record loaded so far and is then rethrown unchanged.
    directory.Rollback();
    throw;
  }
  return kExitSuccess;
}

// Both stream subcommands take the same arguments and differ only in name, description and the
// function run.
void AddStreamCommand(CLI::App& app, TCommandRunner& runner, const char* name, const char* description,
                      int (*run)(const TStreamArgs&)) {
  auto args = std::make_shared<TStreamArgs>();
  CLI::App* command = app.add_subcommand(name, description);
  AddDirectoryArgument(*command, args->Directory);
  AddTableArgument(*command, args->Table);
  command->add_option("FILE", args->File, "The stream file")->required();
  AddPasswordOptions(*command, args->Passwords);
  command->add_flag("--headers", args->Headers, "Streams carry each record's slot, RecordID and RecordHash");
  command->callback([args, run, &runner] { runner = [args, run] { return run(*args); }; });
}

}  // namespace

void AddStreamCommands(CLI::App& app, TCommandRunner& runner) {
  AddStreamCommand(app, runner, "save-stream", "Write a table's records into a stream file", SaveStream);
  AddStreamCommand(app, runner, "load-stream",
                   "Insert the records of a stream file into a table (its database directory is created when missing)",
                   LoadStream);
}

}  // namespace orn::tools::kaldor
