// The subcommands that change rows: insert, update and delete. Each reads
// its input from standard input and works in transactions on the table:
// one for the whole input, or one every --batch rows. A bad row stops the
// run with its line number and the engine's message; the rows of its batch
// are rolled back, earlier batches stay.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/write_hooks.h"
#include "engine/exchange/table_import.h"
#include "platform/terminal.h"
#include "tools/kaldor/command.h"
#include "tools/kaldor/database.h"
#include "tools/kaldor/progress.h"

namespace orn::tools::kaldor {
namespace {

using engine::TWriteKind;
using nlohmann::json;

struct TWriteArgs {
  std::string Directory;
  std::string Table;
  TPasswordOptions Passwords;
  bool Csv = false;
  TCsvFormat CsvFormat;
  std::int64_t Batch = 0;
};

// Opens the table writable and hands standard input to ImportRows, which parses the rows and runs
// the transactions. On success the row count is printed to standard output.
int RunWrite(TWriteKind kind, const TWriteArgs& args) {
  TDatabase database(args.Directory, args.Passwords);
  const auto cursor = database.OpenTable(args.Table, false);
  // Input typed on a terminal turns the bar off and is passed to ImportRows as Interactive.
  const bool typed = platform::IsTerminal(platform::StandardStream::kInput);
  // Rows typed on the terminal leave no room for a bar.
  TProgressBar bar(TProgressUnit::kRows, !typed);
  const double input_size = static_cast<double>(platform::StandardInputSize());
  // The write kind maps one to one onto the import action. A null Csv pointer selects JSON lines.
  // Batch keeps its default 0 unless --batch is given, and --batch accepts only positive numbers.
  const engine::TImportOptions options{.Action = kind == TWriteKind::kInsert   ? engine::TRowAction::kInsert
                                                 : kind == TWriteKind::kUpdate ? engine::TRowAction::kUpdate
                                                                               : engine::TRowAction::kDelete,
                                       .Csv = args.Csv ? &args.CsvFormat : nullptr,
                                       .Batch = args.Batch,
                                       .Interactive = typed,
                                       .RowDone = [&](std::int64_t rows, std::int64_t read) {
                                         // RowDone gets the rows done and the bytes read. For
                                         // example, 2.5 MiB read of a 10 MiB input draws 25 %.
                                         // When the input size is not positive, the fraction is
                                         // -1, which leaves out the bar and the time left.
                                         bar.Update(input_size > 0 ? static_cast<double>(read) / input_size : -1.0,
                                                    rows);
                                       }};
  // count is declared outside the try so the catch can still read how many rows ImportRows had
  // counted when it failed.
  engine::TImportCount count;
  try {
    engine::ImportRows(*cursor, std::cin, options, {}, count);
  } catch (...) {
    // Ends the bar's line first so the error message main prints starts on a line of its own.
    bar.Break();
    if (count.Rows > 0) {
      std::fprintf(stderr, "kaldor: %lld rows of earlier batches kept\n", static_cast<long long>(count.Rows));
    }
    // Rethrows so main prints the engine's message and exits with kExitFailure.
    throw;
  }
  bar.Finish();
  const char* verb = kind == TWriteKind::kInsert ? "inserted" : kind == TWriteKind::kUpdate ? "updated" : "deleted";
  std::printf("%lld rows %s\n", static_cast<long long>(count.Rows), verb);
  return kExitSuccess;
}

// Registers one write subcommand. Its options land in a TWriteArgs shared by the parser and the
// runner lambda.
void AddWriteCommand(CLI::App& app, TCommandRunner& runner, TWriteKind kind, const char* name,
                     const char* description) {
  auto args = std::make_shared<TWriteArgs>();
  CLI::App* command = app.add_subcommand(name, description);
  AddDirectoryArgument(*command, args->Directory);
  AddTableArgument(*command, args->Table);
  AddPasswordOptions(*command, args->Passwords);
  // delete takes no --csv. For insert and update, --delimiter and --null are accepted only
  // together with --csv.
  if (kind != TWriteKind::kDelete) {
    CLI::Option* csv = command->add_flag("--csv", args->Csv, "Read CSV with a header line instead of JSON lines");
    AddCsvOptions(*command, args->CsvFormat, false);
    command->get_option("--delimiter")->needs(csv);
    command->get_option("--null")->needs(csv);
  }
  command->add_option("--batch", args->Batch, "Commit every N rows (default: all rows in one transaction)")
      ->check(CLI::PositiveNumber);
  // [=] copies kind and the args pointer into both lambdas. Only runner is taken by reference,
  // because the callback assigns the work to it for main to call.
  command->callback([=, &runner] { runner = [=] { return RunWrite(kind, *args); }; });
}

}  // namespace

void AddWriteCommands(CLI::App& app, TCommandRunner& runner) {
  AddWriteCommand(app, runner, TWriteKind::kInsert, "insert",
                  "Insert rows from standard input (JSON lines, or CSV with --csv)");
  AddWriteCommand(app, runner, TWriteKind::kUpdate, "update",
                  "Change rows: each input row holds the primary-key fields and the fields to change");
  AddWriteCommand(app, runner, TWriteKind::kDelete, "delete",
                  "Delete rows: one primary-key value a line (a JSON object for a composite key)");
}

}  // namespace orn::tools::kaldor
