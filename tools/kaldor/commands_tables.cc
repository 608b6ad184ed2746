// The reading subcommands and table creation: tables, schema, create, dump.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/exchange/field_values.h"
#include "engine/exchange/record_json.h"
#include "engine/exchange/rows.h"
#include "engine/exchange/table_export.h"
#include "engine/sql/sql_record_filter.h"
#include "platform/codepage.h"
#include "platform/terminal.h"
#include "tools/kaldor/command.h"
#include "tools/kaldor/database.h"
#include "tools/kaldor/progress.h"
#include "tools/kaldor/schema_json.h"

namespace orn::tools::kaldor {
namespace {

using engine::AlignedTable;
using engine::BuildSearchKey;
using engine::FieldNames;
using engine::KeyValues;
using engine::RecordValues;
using engine::TSearchKey;
using nlohmann::json;

// The arguments every table subcommand takes.
struct TTableArgs {
  std::string Directory;
  std::string Table;
  TPasswordOptions Passwords;
};

// Adds the directory and table positionals and the password options that most table subcommands
// share.
void AddTable(CLI::App& command, TTableArgs& args) {
  AddDirectoryArgument(command, args.Directory);
  AddTableArgument(command, args.Table);
  AddPasswordOptions(command, args.Passwords);
}

// A table that cannot be opened gets "?" for its count and an error on standard error, and the
// listing goes on; the exit status then reports failure.
int Tables(const std::string& directory, const TPasswordOptions& passwords) {
  TDatabase database(directory, passwords);
  int result = kExitSuccess;
  for (const std::string& name : database.Directory().GetTableNames()) {
    // The engine's name is converted to UTF-8 because OpenTable and the output both take the
    // user's text.
    const std::string utf8 = platform::AnsiToUtf8(name);
    try {
      const auto cursor = database.OpenTable(utf8, true);
      std::printf("%s\t%d\n", utf8.c_str(), cursor->TableRecordCount());
    } catch (const std::exception& e) {
      std::printf("%s\t?\n", utf8.c_str());
      std::fprintf(stderr, "kaldor: %s: %s\n", utf8.c_str(), database.Show(e.what()).c_str());
      result = kExitFailure;
    }
  }
  return result;
}

int Schema(const TTableArgs& args) {
  TDatabase database(args.Directory, args.Passwords);
  const auto cursor = database.OpenTable(args.Table, true);
  // The schema is printed with an indent of two spaces, in the same JSON form that create and
  // alter read.
  std::printf("%s\n", SchemaToJson(*cursor, database.Engine().Locales()).dump(2).c_str());
  return kExitSuccess;
}

int Create(const TTableArgs& args, const std::string& schema_file, bool replace) {
  // The schema file is read before the database is opened with kCreate, so a bad file creates no
  // directory.
  const json schema = ReadSchemaFile(schema_file);
  TDatabase database(args.Directory, args.Passwords, TDirectoryUse::kCreate);
  TTableSchema table = SchemaFromJson(schema, database.Engine().Locales());
  // A password in the schema wins; only a schema without one takes the first password given, and
  // the table is then marked encrypted.
  if (table.Options.Password.empty() && !database.GivenPasswords().empty()) {
    table.Options.Password = EngineText(database.GivenPasswords().front());
    table.Options.Encrypted = true;
  }
  table.Options.ReplaceExisting = replace;
  engine::TDataCursor cursor(database.Directory());
  cursor.SetTableName(EngineText(args.Table));
  // The cursor is made exclusive before CreateTable runs.
  cursor.Exclusive = true;
  cursor.CreateTable(table.Options, table.Fields, table.Indexes, table.SecondaryIndexCount);
  return kExitSuccess;
}

struct TDumpArgs {
  TTableArgs Table;
  std::string Index;
  std::string From;
  std::string To;
  std::string Where;
  // JSON lines are the default here, so dump never chooses its format from the terminal.
  std::string Format = "jsonl";
  TCsvFormat Csv;
};

int Dump(const TDumpArgs& args) {
  TDatabase database(args.Table.Directory, args.Table.Passwords);
  const auto cursor = database.OpenTable(args.Table.Table, true);
  cursor->SetIndex(EngineText(args.Index));
  // A range is set when either bound is given; a missing bound is passed to KeyValues as the JSON
  // text {}.
  const bool ranged = !args.From.empty() || !args.To.empty();
  if (ranged) {
    const TSearchKey from = BuildSearchKey(*cursor, KeyValues(*cursor, args.From.empty() ? "{}" : args.From), true);
    const TSearchKey to = BuildSearchKey(*cursor, KeyValues(*cursor, args.To.empty() ? "{}" : args.To), true);
    cursor->SetRange(from.Bytes, from.Length, to.Bytes, to.Length);
  }
  std::unique_ptr<engine::TSqlRecordFilter> filter;
  if (!args.Where.empty()) {
    filter = std::make_unique<engine::TSqlRecordFilter>(*cursor, args.Where, engine::TFilterOptions{});
  }
  // Without --where every record is accepted.
  auto accept = [&filter](std::span<const std::uint8_t> record) {
    return filter == nullptr || filter->Matches(record);
  };
  // The table format reads every accepted row into memory before printing, because widths need all
  // of them, and it draws no bar.
  if (args.Format == "table") {
    std::vector<std::vector<json>> rows;
    std::vector<std::uint8_t> record(cursor->RecordSize());
    cursor->First();
    // Next returns 0 for each record it reads into the buffer, so the loop stops at the first
    // other result.
    while (cursor->Next(record) == 0) {
      if (accept(record)) rows.push_back(RecordValues(*cursor, record));
    }
    std::fputs(AlignedTable(FieldNames(*cursor), rows, args.Csv.Null).c_str(), stdout);
    return kExitSuccess;
  }
  // Rows on the terminal leave no room for a bar; a range or a condition
  // makes the total unknown.
  TProgressBar bar(TProgressUnit::kRows, !platform::IsTerminal(platform::StandardStream::kOutput));
  // A total of 0 stands for an unknown count; with 5000 records and no range or filter, 40 percent
  // shows 2000 rows.
  const std::int64_t total = ranged || filter != nullptr ? 0 : cursor->TableRecordCount();
  engine::TMaintenanceHooks hooks;
  hooks.Progress = [&](const std::string&, std::uint16_t percent) {
    bar.Update(percent / 100.0, total * percent / 100);
  };
  const engine::TTextSink sink = [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); };
  // A null Csv makes ExportRows write JSON lines, and a null Accept exports every record in the
  // range.
  engine::ExportRows(*cursor, sink,
                     {.Csv = args.Format == "csv" ? &args.Csv : nullptr,
                      .Total = total,
                      .Accept = filter != nullptr ? engine::TRecordPredicate(accept) : nullptr},
                     hooks);
  return kExitSuccess;
}

}  // namespace

// Each block stores a runner in its callback, so the work runs only for the subcommand that was
// parsed, on the values it was given.
void AddTableCommands(CLI::App& app, TCommandRunner& runner) {
  {
    auto args = std::make_shared<TTableArgs>();
    CLI::App* command = app.add_subcommand("tables", "List the tables of a database with their record counts");
    AddDirectoryArgument(*command, args->Directory);
    AddPasswordOptions(*command, args->Passwords);
    command->callback([args, &runner] { runner = [args] { return Tables(args->Directory, args->Passwords); }; });
  }
  {
    auto args = std::make_shared<TTableArgs>();
    CLI::App* command = app.add_subcommand("schema", "Print a table's field and index definitions as JSON");
    AddTable(*command, *args);
    command->callback([args, &runner] { runner = [args] { return Schema(*args); }; });
  }
  {
    auto args = std::make_shared<TTableArgs>();
    auto schema = std::make_shared<std::string>();
    auto replace = std::make_shared<bool>(false);
    CLI::App* command = app.add_subcommand(
        "create",
        "Create a table from a JSON schema (as `schema` prints it); the database directory is created when "
        "missing, and the first password given encrypts the table");
    AddTable(*command, *args);
    command->add_option("--schema", *schema, "The schema file (JSON; - for standard input)")->required();
    command->add_flag("--replace", *replace, "Replace an existing table of that name");
    // The callback copies the args, schema and replace pointers so that Create sees the parsed
    // values.
    command->callback([=, &runner] { runner = [=] { return Create(*args, *schema, *replace); }; });
  }
  {
    auto args = std::make_shared<TDumpArgs>();
    CLI::App* command = app.add_subcommand("dump", "Print a table's rows in index order");
    AddTable(*command, args->Table);
    command->add_option("--index", args->Index, "Secondary index giving the order (default: the primary index)");
    // The bounds are given as text and become search keys only inside Dump, where the chosen index
    // is known.
    command->add_option("--from", args->From, "First key: a value of the index's first field, or a JSON object");
    command->add_option("--to", args->To, "Last key, in the same forms as --from");
    command->add_option("--where", args->Where,
                        "Only the rows for which this SQL expression over the fields is true (as a table "
                        "component's Filter: a text ending in * matches the texts it starts)");
    command->add_option("--format", args->Format, "Output format: JSON lines, CSV, or aligned columns")
        ->check(CLI::IsMember({"jsonl", "csv", "table"}));
    AddCsvOptions(*command, args->Csv, true);
    command->callback([args, &runner] { runner = [args] { return Dump(*args); }; });
  }
}

}  // namespace orn::tools::kaldor
