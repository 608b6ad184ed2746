#include "engine/exchange/table_import.h"

#include <exception>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_table.h"
#include "engine/exchange/exchange_error.h"
#include "engine/exchange/field_values.h"
#include "engine/exchange/record_json.h"
#include "platform/codepage.h"

namespace orn::engine {

namespace {

using nlohmann::json;

// Reads a delete's input: one key a line.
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
// `record` (locked, for editing). ERowError naming the key when there is
// none.
void FindRecord(TDataCursor& cursor, const json& values, std::vector<std::uint8_t>& record, bool other_fields) {
  const TSearchKey key = BuildSearchKey(cursor, values, false, other_fields);
  if (!cursor.GotoKey(key.Bytes, 0, false)) throw ERowError("no record with the key " + KeyText(key.Values));
  cursor.RaiseIfError(cursor.ReadRecord(record));
  cursor.RaiseIfError(cursor.ReadRecord(record, true));
}

void ApplyRow(TRowAction action, TFieldPositions& fields, const json& values, std::vector<std::uint8_t>& record) {
  TDataCursor& cursor = fields.Cursor();
  switch (action) {
    case TRowAction::kInsert:
      cursor.InitRecord(record);
      FillRecord(fields, record, values);
      cursor.InsertRecord(record, {.Reposition = false});
      break;
    case TRowAction::kUpdate:
      FindRecord(cursor, values, record, true);
      FillRecord(fields, record, values);
      cursor.ModifyRecord(record, {.Reposition = false});
      break;
    case TRowAction::kDelete:
      FindRecord(cursor, KeyValues(cursor, values.get<std::string>()), record, false);
      cursor.DeleteRecord(record, false);
      break;
  }
  cursor.FreeAllBlobs(true);
}

// Inserts the CSV row `reader` holds, its cells going to the fields at
// `columns`.
void InsertCells(TDataCursor& cursor, TRowReader& reader, const std::vector<std::int32_t>& columns,
                 std::vector<std::uint8_t>& record) {
  cursor.InitRecord(record);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (reader.CellIsNull(i)) {
      WriteValue(cursor, columns[i], record, nullptr);
    } else {
      WriteText(cursor, columns[i], record, reader.Cell(i));
    }
  }
  cursor.InsertRecord(record, {.Reposition = false});
  cursor.FreeAllBlobs(true);
}

// Raises the import error of the table for the exception being handled,
// its detail led by `line` ("line N: ") unless empty. A row's own fault is
// UTF-8 text; the engine's errors are in its code page already.
[[noreturn]] void Fail(TDataCursor& cursor, const std::string& line) {
  std::string detail = line;
  try {
    throw;
  } catch (const ERowError& e) {
    detail += platform::Utf8ToAnsi(e.what());
  } catch (const std::exception& e) {
    detail += e.what();
  }
  const std::string database = cursor.Directory().GetDatabaseName();
  cursor.Directory().Engine().RaiseError(
      KALDOR_IMPORTERROR, {.DatabaseName = database, .TableName = cursor.Table().DisplayName(), .Detail = detail});
}

std::string LineOf(std::int64_t line) { return "line " + std::to_string(line) + ": "; }

}  // namespace

void ImportRows(TDataCursor& cursor, std::istream& in, const TImportOptions& options, const TMaintenanceHooks& hooks,
                TImportCount& count) {
  TDataDirectory& directory = cursor.Directory();
  const std::vector<std::string> tables = {cursor.TableName()};
  TRowReader reader(in, options.Csv, options.Interactive);
  TFieldPositions fields(cursor);
  // A fault of the header is one of its line, before any row.
  std::int64_t header_line = 0;
  const std::vector<std::string>* header = nullptr;
  try {
    header = reader.Header(&header_line);
  } catch (const std::exception&) {
    Fail(cursor, "");  // the reader names the line itself
  }
  if (header != nullptr) {
    try {
      CheckFieldNames(cursor, *header);
    } catch (const std::exception&) {
      Fail(cursor, LineOf(header_line));
    }
  }
  const bool deleting = options.Action == TRowAction::kDelete;
  // CSV rows to insert go from their cells to the record; the others
  // through a JSON object by field name.
  const bool by_cells = options.Csv != nullptr && options.Action == TRowAction::kInsert;
  std::vector<std::int32_t> columns;
  if (by_cells && header != nullptr) {
    for (const std::string& name : *header) columns.push_back(fields.Of(name));
  }
  std::int64_t key_lines = 0;
  std::int64_t key_bytes = 0;
  TProgressSteps steps(hooks, "Importing");
  std::vector<std::uint8_t> record(cursor.RecordSize());
  std::int64_t in_batch = 0;
  std::int64_t rows = 0;
  TInputRow row;
  directory.StartTransaction(tables);
  try {
    for (;;) {
      bool more = false;
      try {
        more = deleting   ? NextKeyLine(in, &key_lines, &key_bytes, &row)
               : by_cells ? reader.NextCells(&row.Line)
                          : reader.Next(&row);
      } catch (const std::exception&) {
        Fail(cursor, "");  // the reader names the line itself
      }
      if (!more) break;
      try {
        if (by_cells) {
          InsertCells(cursor, reader, columns, record);
        } else {
          ApplyRow(options.Action, fields, row.Values, record);
        }
      } catch (const std::exception&) {
        Fail(cursor, LineOf(row.Line));
      }
      const std::int64_t read = deleting ? key_bytes : reader.BytesRead();
      if (options.InputSize > 0) steps.Report(read, options.InputSize);
      if (options.RowDone) options.RowDone(++rows, read);
      if (++in_batch == options.Batch) {
        directory.Commit();
        count.Rows += in_batch;
        in_batch = 0;
        directory.StartTransaction(tables);
      }
    }
    directory.Commit();
    count.Rows += in_batch;
  } catch (...) {
    directory.Rollback();
    throw;
  }
  steps.Report(1, 1);
}

}  // namespace orn::engine
