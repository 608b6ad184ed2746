// The read-only check of a backup file: its header carries an accepted
// signature, every table entry names the table the header lists at its
// place, every content block inflates to exactly the size written in front
// of it, and the entries end where the file ends. One thread.
#pragma once

#include <string>
#include <vector>

#include "engine/core/data_engine.h"

namespace orn::tools::kaldor {

// The problems of the backup file `file_name` (engine form), each one line
// of UTF-8 text; none for a sound file. The first damage that hides what
// follows it ends the check.
std::vector<std::string> CheckBackupFile(engine::TDataEngine& engine, const std::string& file_name);

}  // namespace orn::tools::kaldor
