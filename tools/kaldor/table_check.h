// The read-only structural check of one table: its headers and field
// definitions, the text index's parameter chain, every record's hash, the free chain of record slots, every
// index against the data (each live record indexed exactly once, its key
// built from its data, keys in order, the counts right), and the BLOB file
// (chains well linked, sizes adding up, no block used twice, the free list
// sound, no block lost). Runs on the cursor's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"

namespace orn::tools::kaldor {

// The problems of the table `cursor` has open, each one line of UTF-8 text
// starting with the table's name; none for a sound table. The cursor's
// index and position change; the table's files do not.
// `progress` (when given) is told each record slot read with the slot count.
using TCheckProgress = std::function<void(std::int32_t slot, std::int32_t slots)>;
std::vector<std::string> CheckTable(engine::TDataCursor& cursor, const TCheckProgress& progress = {});

}  // namespace orn::tools::kaldor
