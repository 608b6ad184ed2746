// Fuzz harness: rows of text of arbitrary bytes imported into the sample
// table, which is then read back and exported. The first byte chooses the
// form: bit 0 CSV (else JSON lines), bits 1-2 the CSV delimiter (comma,
// semicolon, tab, bar), bit 3 "NULL" as the null text; bits 4-5 the action
// (insert, update, delete).
#include <sstream>
#include <string>

#include "engine/cursor/cursor.h"
#include "engine/exchange/table_export.h"
#include "engine/exchange/table_import.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"

ORN_FUZZ_TARGET(text_rows) {
  using namespace orn::engine;
  using namespace orn::fuzz;
  if (size == 0) return 0;
  const std::uint8_t form = data[0];
  TCsvFormat csv;
  csv.Delimiter = ",;\t|"[(form >> 1) & 3];
  if (form & 8) csv.Null = "NULL";
  constexpr TRowAction kActions[] = {TRowAction::kInsert, TRowAction::kUpdate, TRowAction::kDelete,
                                     TRowAction::kInsert};
  TFuzzDatabase db;
  TDataDirectory& directory = db.Open();
  CreateSampleTable(directory, "Fuzz", false);
  EngineErrorsOnly([&] {
    TDataCursor cursor(directory);
    cursor.SetTableName("Fuzz");
    cursor.Open();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    TImportCount count;
    ImportRows(cursor, in, {.Action = kActions[(form >> 4) & 3], .Csv = (form & 1) ? &csv : nullptr}, {}, count);
  });
  EngineErrorsOnly([&] { ReadWholeTable(directory, "Fuzz"); });
  EngineErrorsOnly([&] {
    TDataCursor cursor(directory);
    cursor.SetTableName("Fuzz");
    cursor.Open();
    std::string out;
    ExportRows(cursor, [&out](std::string_view text) { out += text; }, {.Csv = (form & 1) ? &csv : nullptr}, {});
  });
  return 0;
}
