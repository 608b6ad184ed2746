// Table maintenance on one table of a database: repair, optimise, alter,
// add and drop an index, empty, copy. Each writes the table's new version
// beside it and swaps it in (table_rewrite.h): the table is held
// exclusively meanwhile (a copy only keeps writers out), and a failure, a
// full disk or a killed process leaves it as it was or as rewritten.
// Progress and log lines go to the hooks; records keep their RecordIDs and
// the AUTOINC counter stays.
//
// Used on the directory's session thread; the directory must not be in a
// transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/maintenance/maintenance_hooks.h"
#include "engine/maintenance/table_layout.h"

namespace orn::engine {

class TDataDirectory;

// What repair does with a record whose hash does not match its data, whose
// RecordID another record has, or that the new table refuses.
struct TRepairOptions {
  // Keeps it in the table (with its hash recomputed) instead of moving it
  // into the lost-records table; a record the table refuses still moves.
  bool KeepDamagedRecords = false;
};

struct TRepairResult {
  std::int32_t Records = 0;           // records in the repaired table
  std::int32_t Lost = 0;              // records moved into LostTable
  std::string LostTable;              // "<table>_lost" (or with a number) when any moved
  std::vector<std::string> Problems;  // every problem found, as logged
};

// Rebuilds the table from its records, read slot by slot from the data
// file: every index anew, BLOB chains, the free chain and the header
// counters, the three BLOB header invariants (logged with ", error
// fixed"). A damaged record (see TRepairOptions) is logged, reported to
// hooks.DataLost, and moved into a table "<table>_lost" of the same fields
// (created when missing; its indexes only the default one, so that every
// lost record fits) unless kept; a BLOB value whose chain cannot be read is
// logged and left null. When the index file cannot be opened the indexes
// are rebuilt as the default primary index (their definitions lived in
// it). Raises when the data file itself cannot be read.
TRepairResult RepairTable(TDataDirectory& directory, std::string_view table_name, const TRepairOptions& options,
                          const TMaintenanceHooks& hooks);

// Rewrites the table in primary-key order without deleted slots, its BLOB
// file compacted and its indexes rebuilt full.
void OptimizeTable(TDataDirectory& directory, std::string_view table_name, const TMaintenanceHooks& hooks);

// What alter does with a value that does not convert to its new field.
enum class TConversionFailure : std::uint8_t { kFail, kSetNull };

struct TAlterOptions {
  // Fields renamed: {old name, new name}. Other fields match by name.
  std::vector<std::pair<std::string, std::string>> Renames;
  TConversionFailure OnFailure = TConversionFailure::kFail;
};

// Gives the table the definition `layout` (fields, indexes, table
// arguments; index fields by their position in layout.Fields). Each new
// field takes the value of the old field of its name (or the name it was
// renamed from), converted by the engine's value conversions; new fields
// take their defaults. A value that does not convert is logged and, as
// options say, raises KALDOR_INVALIDFLDTYPE naming the field or is set
// null. The table's errors on the new definition pass on (as CreateTable's).
void AlterTable(TDataDirectory& directory, std::string_view table_name, TTableLayout layout,
                const TAlterOptions& options, const TMaintenanceHooks& hooks);

// Adds the secondary index `index` (fields by position): KALDOR_INDEXEXISTS
// when the table has an index of its name, KALDOR_KEYVIOL when it is unique
// and two records share a key.
void AddIndex(TDataDirectory& directory, std::string_view table_name, const TIndexDefinition& index,
              const TMaintenanceHooks& hooks);

// Drops the secondary index `index_name`: KALDOR_INVALIDINDEXNAME when the
// table has none of that name.
void DeleteIndex(TDataDirectory& directory, std::string_view table_name, std::string_view index_name,
                 const TMaintenanceHooks& hooks);

// Removes every record (the RecordID and AUTOINC counters stay).
void EmptyTable(TDataDirectory& directory, std::string_view table_name, const TMaintenanceHooks& hooks);

// Copies the table with its records into the new table `new_name` of the
// same directory: KALDOR_TABLEEXISTS when there is one.
void CopyTable(TDataDirectory& directory, std::string_view table_name, std::string_view new_name,
               const TMaintenanceHooks& hooks);

}  // namespace orn::engine
