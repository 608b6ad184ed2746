// The sql subcommand: SQL statements over a database's tables, each table a
// virtual table of the same name (engine/sql), the rows of each query
// printed as an aligned table, CSV or JSON lines.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/exchange/field_values.h"
#include "engine/exchange/rows.h"
#include "engine/sql/sql_connection.h"
#include "platform/terminal.h"
#include "tools/kaldor/command.h"
#include "tools/kaldor/database.h"

namespace orn::tools::kaldor {
namespace {

using engine::AlignedTable;
using engine::CellText;
using engine::CsvLine;
using engine::EncodeBase64;
using engine::JsonLine;
using engine::TCsvFormat;
using nlohmann::json;

// An empty Format means the format is chosen from whether standard output is a terminal; Sql is
// left empty to read the statements from standard input.
struct TSqlArgs {
  std::string Directory;
  std::string Sql;
  std::string Format;
  TCsvFormat Csv;
  TPasswordOptions Passwords;
};

// Maps each SQLite storage class to a JSON value: integers and reals as numbers, text copied by
// its byte count so embedded NUL bytes survive, blobs as Base64 text, and NULL or any other type
// as null.
json ColumnValue(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(statement, column);
    case SQLITE_FLOAT: return sqlite3_column_double(statement, column);
    case SQLITE_TEXT:
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                         static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
      return EncodeBase64(
          std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))));
    }
    default: return nullptr;
  }
}

// Prints the rows of one statement; answers after its last row.
void PrintRows(sqlite3_stmt* statement, const TSqlArgs& args, engine::TSqlConnection& connection, bool first) {
  // The column names are read before the first step, so CSV headers and JSON keys exist even when
  // the query returns no rows.
  const int columns = sqlite3_column_count(statement);
  std::vector<std::string> names;
  for (int i = 0; i < columns; ++i) names.emplace_back(sqlite3_column_name(statement, i));
  const bool csv = args.Format == "csv";
  const bool table = args.Format == "table";
  // The CSV header is written before any row, so a query with no rows still prints it.
  if (csv && args.Csv.Header) std::fputs(CsvLine(names, args.Csv).c_str(), stdout);
  // Only the table format keeps its rows, because column widths depend on every row; CSV and JSON
  // rows are written as they come.
  std::vector<std::vector<json>> rows;
  std::string out;
  // The cell buffers are sized once and overwritten on each row.
  std::vector<std::string> cells(static_cast<std::size_t>(columns));
  std::vector<bool> is_null(static_cast<std::size_t>(columns));
  int code;
  while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
    std::vector<json> values;
    for (int i = 0; i < columns; ++i) values.push_back(ColumnValue(statement, i));
    if (csv) {
      for (std::size_t i = 0; i < values.size(); ++i) {
        is_null[i] = values[i].is_null();
        cells[i] = CellText(values[i]);
      }
      // is_null is passed so that a NULL value can be written apart from an empty text.
      out += CsvLine(cells, args.Csv, is_null);
    } else if (table) {
      rows.push_back(std::move(values));
    } else {
      // Each row becomes one JSON object, its keys the column names in column order.
      out += '{';
      for (int i = 0; i < columns; ++i) {
        if (i > 0) out += ',';
        out += JsonLine(names[static_cast<std::size_t>(i)]);
        out += ':';
        out += JsonLine(values[static_cast<std::size_t>(i)]);
      }
      out += "}\n";
    }
    // Output is flushed each time the buffer reaches 65536 bytes, so long results do not build up
    // in memory.
    if (out.size() >= 1 << 16) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  // The loop ends on SQLITE_DONE or on an error; rows already buffered are written before the
  // error is raised.
  if (code != SQLITE_DONE) connection.RaiseLastError();
  if (table) {
    // A blank line separates the tables of successive queries, but none comes before the first.
    if (!first) std::fputs("\n", stdout);
    std::fputs(AlignedTable(names, rows, args.Csv.Null).c_str(), stdout);
  }
}

int Sql(TSqlArgs& args) {
  // With no SQL argument, all of standard input is read as the statements.
  if (args.Sql.empty()) args.Sql.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  if (args.Format.empty()) {
    // A terminal gets aligned columns and anything else gets JSON lines; CSV is used only when
    // asked for.
    args.Format = platform::IsTerminal(platform::StandardStream::kOutput) ? "table" : "jsonl";
  }
  TDatabase database(args.Directory, args.Passwords);
  engine::TSqlConnection connection(database.Directory());
  const char* tail = args.Sql.c_str();
  bool first = true;
  // Each pass prepares one statement and moves tail past it, so the text is run statement by
  // statement until its end.
  while (*tail != '\0') {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(connection.Handle(), tail, -1, &raw, &tail) != SQLITE_OK) {
      throw TCommandError(database.Show(sqlite3_errmsg(connection.Handle())));
    }
    // Whitespace or a comment prepares to no statement, and tail has still advanced, so the loop
    // moves on.
    if (raw == nullptr) continue;  // blanks or a comment
    // The statement is finalized on every exit from this pass, including when an error is thrown.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    try {
      // Statements that return columns are queries and have their rows printed; other statements
      // are stepped once and must end with SQLITE_DONE.
      if (sqlite3_column_count(raw) > 0) {
        PrintRows(raw, args, connection, first);
        first = false;
      } else if (sqlite3_step(raw) != SQLITE_DONE) {
        connection.RaiseLastError();
      }
    } catch (const std::exception&) {
      // Any error from running the statement is reported with SQLite's last error message, passed
      // through the database's Show.
      throw TCommandError(database.Show(sqlite3_errmsg(connection.Handle())));
    }
  }
  return kExitSuccess;
}

}  // namespace

// The SQL text and the format are plain options of one subcommand, and the runner stored by the
// callback runs Sql on them later.
void AddSqlCommands(CLI::App& app, TCommandRunner& runner) {
  auto args = std::make_shared<TSqlArgs>();
  CLI::App* command = app.add_subcommand(
      "sql",
      "Run SQL statements over a database's tables (each table an SQL table of the same name); the rows of "
      "each query as aligned columns on a terminal, else JSON lines");
  AddDirectoryArgument(*command, args->Directory);
  command->add_option("SQL", args->Sql, "Statements, separated by ; (default: read from standard input)");
  command->add_option("--format", args->Format, "Output format: JSON lines, CSV, or aligned columns")
      ->check(CLI::IsMember({"jsonl", "csv", "table"}));
  AddCsvOptions(*command, args->Csv, true);
  AddPasswordOptions(*command, args->Passwords);
  command->callback([args, &runner] { runner = [args] { return Sql(*args); }; });
}

}  // namespace orn::tools::kaldor
