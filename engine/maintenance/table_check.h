// Verifying a table: the read-only structural check of its headers and
// field definitions, the text index's parameter chain, every record's hash,
// the free chain of record slots, every index against the data (each live
// record indexed exactly once, its key built from its data, keys in order,
// the counts right), and the BLOB file (chains well linked, sizes adding
// up, no block used twice, the free list sound, no block lost).
//
// Runs on the thread of the cursor's (the directory's) session.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/maintenance/maintenance_hooks.h"

namespace orn::engine {

class TDataDirectory;

// The problems of the table `cursor` has open, each one line of text in the
// engine's code page starting with the table's name; none for a sound
// table. The cursor's index and position change; the table's files do not.
// `progress` (when given) is told each record slot read with the slot count.
using TCheckProgress = std::function<void(std::int32_t slot, std::int32_t slots)>;
std::vector<std::string> CheckTable(TDataCursor& cursor, const TCheckProgress& progress = {});

// Verifies the table `table_name` of `directory` and answers its problems,
// each also sent to hooks.Log, with progress ("Verifying") as the slots are
// read. Opens the table read-only without verifying its headers at open
// (the check reports them) and holds its read lock for the whole run, so
// no writer changes it meanwhile. A table whose index file is missing or
// cut short is reported as such and not opened (opening would rebuild the
// index file, and a check does not write). Raises the engine error of a
// table that cannot be opened at all (missing, wrong password, a data file
// that is not one).
std::vector<std::string> VerifyTable(TDataDirectory& directory, std::string_view table_name,
                                     const TMaintenanceHooks& hooks);

}  // namespace orn::engine
