/*
 * Streams the records the cursor returns, from First onward, as CSV or JSON lines text into a
 * caller's sink. Records are read into one reused buffer, filtered by the optional predicate,
 * formatted, and appended to out, which goes to the sink whenever it reaches 64 KiB and once more
 * at the end. A std::exception from reading, formatting or the sink becomes the engine's export
 * error.
 */
#include "engine/exchange/table_export.h"

#include <exception>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_table.h"
#include "engine/exchange/field_values.h"
#include "engine/exchange/record_json.h"

namespace orn::engine {

namespace {

// The text of one record as a JSON object keyed by field name.
void AppendJsonRow(const std::vector<std::string>& names, const std::vector<nlohmann::json>& values, std::string& out) {
  out += '{';
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ',';
    // JsonLine writes the name as a JSON string; the names are already UTF-8 from FieldNames.
    out += JsonLine(names[i]);
    out += ':';
    out += JsonLine(values[i]);
  }
  out += "}\n";
}

}  // namespace

std::int64_t ExportRows(TDataCursor& cursor, const TTextSink& sink, const TExportOptions& options,
                        const TMaintenanceHooks& hooks) {
  TProgressSteps steps(hooks, "Exporting");
  std::int64_t count = 0;
  try {
    const std::vector<std::string> names = FieldNames(cursor);
    const TCsvFormat* csv = options.Csv;
    std::string out;
    // The header line opens the first part sent to the sink.
    if (csv && csv->Header) out = CsvLine(names, *csv);
    std::vector<std::uint8_t> record(cursor.RecordSize());
    std::string cell;
    cursor.First();
    // Next answers 0 for each record read; any other value ends the loop.
    while (cursor.Next(record) == 0) {
      // A rejected record is neither written, counted nor reported.
      if (options.Accept && !options.Accept(record)) continue;
      if (csv) {
        // Each cell's text straight from the record.
        for (std::int32_t i = 1; i <= cursor.FieldCount(); ++i) {
          if (i > 1) out += csv->Delimiter;
          cell.clear();
          // When AppendCellText answers false, the field is written as the bare null text, never
          // quoted.
          if (AppendCellText(cursor, i, record, cell)) {
            AppendCsvCell(cell, *csv, out);
          } else {
            out += csv->Null;
          }
        }
        out += '\n';
      } else {
        AppendJsonRow(names, RecordValues(cursor, record), out);
      }
      // Flushing at 64 KiB bounds the buffer; a part can exceed that size by up to one row.
      if (out.size() >= 1 << 16) {
        sink(out);
        out.clear();
      }
      ++count;
      if (options.Total > 0) steps.Report(count, options.Total);
    }
    if (!out.empty()) sink(out);
  } catch (const std::exception& e) {
    const std::string database = cursor.Directory().GetDatabaseName();
    cursor.Directory().Engine().RaiseError(
        KALDOR_EXPORTERROR, {.DatabaseName = database, .TableName = cursor.Table().DisplayName(), .Detail = e.what()});
  }
  // Progress is closed on completion even when Total was not known.
  steps.Report(1, 1);
  return count;
}

}  // namespace orn::engine
