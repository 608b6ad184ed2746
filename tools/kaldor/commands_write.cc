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
#include "platform/terminal.h"
#include "tools/kaldor/command.h"
#include "tools/kaldor/database.h"
#include "tools/kaldor/progress.h"
#include "tools/kaldor/record_json.h"
#include "tools/kaldor/rows.h"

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

// Reads the delete command's input: one key a line.
bool NextKeyLine(std::istream& in, std::int64_t* line_number, std::int64_t* bytes, TInputRow* row) {
  std::string text;
  do {
    if (!std::getline(in, text)) return false;
    *bytes += static_cast<std::int64_t>(text.size()) + 1;
    if (++*line_number == 1 && text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    if (!text.empty() && text.back() == '\r') text.pop_back();
  } while (text.empty());
  row->Line = *line_number;
  row->Values = text;
  return true;
}

// Stands on the record whose primary key `values` give and reads it into
// `record` (for editing: locked). TCommandError naming the key when there
// is none.
void FindRecord(engine::TDataCursor& cursor, const json& values, std::vector<std::uint8_t>& record, bool other_fields) {
  const TSearchKey key = BuildSearchKey(cursor, values, false, other_fields);
  if (!cursor.GotoKey(key.Bytes, 0, false)) throw TCommandError("no record with the key " + KeyText(key.Values));
  cursor.RaiseIfError(cursor.ReadRecord(record));
  cursor.RaiseIfError(cursor.ReadRecord(record, true));
}

void ApplyRow(TWriteKind kind, TFieldPositions& fields, const json& values, std::vector<std::uint8_t>& record) {
  engine::TDataCursor& cursor = fields.Cursor();
  switch (kind) {
    case TWriteKind::kInsert:
      cursor.InitRecord(record);
      FillRecord(fields, record, values);
      cursor.InsertRecord(record, {.Reposition = false});
      break;
    case TWriteKind::kUpdate:
      FindRecord(cursor, values, record, true);
      FillRecord(fields, record, values);
      cursor.ModifyRecord(record, {.Reposition = false});
      break;
    case TWriteKind::kDelete:
      FindRecord(cursor, KeyValues(cursor, values.get<std::string>()), record, false);
      cursor.DeleteRecord(record, false);
      break;
  }
  cursor.FreeAllBlobs(true);
}

int RunWrite(TWriteKind kind, const TWriteArgs& args) {
  TDatabase database(args.Directory, args.Passwords);
  const auto cursor = database.OpenTable(args.Table, false);
  engine::TDataDirectory& directory = database.Directory();
  const std::vector<std::string> tables = {cursor->TableName()};
  TRowReader reader(std::cin, args.Csv ? &args.CsvFormat : nullptr,
                    platform::IsTerminal(platform::StandardStream::kInput));
  TFieldPositions fields(*cursor);
  // A fault of the header is one of its line, before any row.
  std::int64_t header_line = 0;
  if (const std::vector<std::string>* header = reader.Header(&header_line); header != nullptr) {
    try {
      CheckFieldNames(*cursor, *header);
    } catch (const std::exception& e) {
      throw TCommandError("line " + std::to_string(header_line) + ": " + e.what());
    }
  }
  std::int64_t key_lines = 0;
  std::int64_t key_bytes = 0;
  const long long input_size = platform::StandardInputSize();
  // Rows typed on the terminal leave no room for a bar.
  TProgressBar bar(TProgressUnit::kRows, !platform::IsTerminal(platform::StandardStream::kInput));
  std::int64_t rows = 0;
  std::vector<std::uint8_t> record(cursor->RecordSize());
  std::int64_t kept = 0;
  std::int64_t in_batch = 0;
  TInputRow row;
  directory.StartTransaction(tables);
  try {
    while (kind == TWriteKind::kDelete ? NextKeyLine(std::cin, &key_lines, &key_bytes, &row) : reader.Next(&row)) {
      try {
        ApplyRow(kind, fields, row.Values, record);
      } catch (const std::exception& e) {
        throw TCommandError("line " + std::to_string(row.Line) + ": " + database.Show(e.what()));
      }
      const std::int64_t read = kind == TWriteKind::kDelete ? key_bytes : reader.BytesRead();
      bar.Update(input_size > 0 ? static_cast<double>(read) / static_cast<double>(input_size) : -1.0, ++rows);
      if (++in_batch == args.Batch) {
        directory.Commit();
        kept += in_batch;
        in_batch = 0;
        directory.StartTransaction(tables);
      }
    }
    directory.Commit();
    kept += in_batch;
  } catch (...) {
    bar.Break();
    directory.Rollback();
    if (kept > 0) std::fprintf(stderr, "kaldor: %lld rows of earlier batches kept\n", static_cast<long long>(kept));
    throw;
  }
  bar.Finish();
  const char* verb = kind == TWriteKind::kInsert ? "inserted" : kind == TWriteKind::kUpdate ? "updated" : "deleted";
  std::printf("%lld rows %s\n", static_cast<long long>(kept), verb);
  return kExitSuccess;
}

void AddWriteCommand(CLI::App& app, TCommandRunner& runner, TWriteKind kind, const char* name,
                     const char* description) {
  auto args = std::make_shared<TWriteArgs>();
  CLI::App* command = app.add_subcommand(name, description);
  AddDirectoryArgument(*command, args->Directory);
  AddTableArgument(*command, args->Table);
  AddPasswordOptions(*command, args->Passwords);
  if (kind != TWriteKind::kDelete) {
    CLI::Option* csv = command->add_flag("--csv", args->Csv, "Read CSV with a header line instead of JSON lines");
    AddCsvOptions(*command, args->CsvFormat, false);
    command->get_option("--delimiter")->needs(csv);
    command->get_option("--null")->needs(csv);
  }
  command->add_option("--batch", args->Batch, "Commit every N rows (default: all rows in one transaction)")
      ->check(CLI::PositiveNumber);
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
