// Importing rows of text into a table: JSON lines or CSV (rows.h), each row
// inserted, or changing or deleting the record its key names, in
// transactions of a chosen number of rows.
//
// Used on the cursor's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>

#include "engine/cursor/cursor.h"
#include "engine/exchange/rows.h"
#include "engine/maintenance/maintenance_hooks.h"

namespace orn::engine {

// What each row does to the table.
enum class TRowAction : std::uint8_t {
  kInsert,  // a new record of the row's values
  kUpdate,  // the record of the row's primary key takes the row's other values
  kDelete,  // the record of the key deletes; the input holds one key a line
            // (a JSON object for a composite key, else the first key field's text)
};

struct TImportOptions {
  TRowAction Action = TRowAction::kInsert;
  // CSV of this form, or JSON lines when null (not for deletes).
  const TCsvFormat* Csv = nullptr;
  // Rows a transaction; 0: one transaction for the whole input.
  std::int64_t Batch = 0;
  // The input is typed on a terminal: read a line at a time.
  bool Interactive = false;
  // The input's size in bytes for progress; below 1 when not known.
  std::int64_t InputSize = 0;
  // Told after each row the rows applied so far and the bytes read.
  std::function<void(std::int64_t rows, std::int64_t bytes_read)> RowDone;
};

// Rows committed so far.
struct TImportCount {
  std::int64_t Rows = 0;
};

// Applies every row of `in` to the table `cursor` has open for writing, in
// the options' transactions, reporting progress ("Importing", by bytes read
// when the input's size is known). A row that is not one, a value its field
// cannot hold, a key that names no record or a write the table refuses
// raises KALDOR_IMPORTERROR whose detail starts "line N: " and names the
// field where there is one; the rows of its transaction are rolled back,
// those of earlier ones stay (`count`).
void ImportRows(TDataCursor& cursor, std::istream& in, const TImportOptions& options, const TMaintenanceHooks& hooks,
                TImportCount& count);

}  // namespace orn::engine
