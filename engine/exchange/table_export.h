// Exporting a table's records as rows of text: JSON lines or CSV (rows.h).
//
// Used on the cursor's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "engine/cursor/cursor.h"
#include "engine/exchange/rows.h"
#include "engine/maintenance/maintenance_hooks.h"

namespace orn::engine {

// Whether a record read belongs to the rows.
using TRecordPredicate = std::function<bool(std::span<const std::uint8_t> record)>;

struct TExportOptions {
  // CSV of this form (with a header line of field names when it says so),
  // or JSON lines when null.
  const TCsvFormat* Csv = nullptr;
  // The records expected, for progress; below 1 when not known.
  std::int64_t Total = 0;
  // Only the records it accepts, when given.
  TRecordPredicate Accept;
};

// Receives the text of the rows in parts of about 64 KiB.
using TTextSink = std::function<void(std::string_view text)>;

// Writes the records of the table `cursor` has open, from its first record
// in its index order (within its range), to `sink`, reporting progress
// ("Exporting") when the total is known; answers how many. A record that
// cannot be read or a sink that raises raises KALDOR_EXPORTERROR with what
// failed.
std::int64_t ExportRows(TDataCursor& cursor, const TTextSink& sink, const TExportOptions& options,
                        const TMaintenanceHooks& hooks);

}  // namespace orn::engine
