// Reading a backup file without restoring it: its header carries an
// accepted signature, every table entry names the table the header lists
// at its place, every content block inflates to exactly the size written in
// front of it, and the entries end where the file ends. Along the way each
// entry tells its table's file sizes and whether the table is encrypted
// (the data file's header is never encrypted, so no password is needed).
// One thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/database/data_engine.h"

namespace orn::tools::kaldor {

// One table of a backup.
struct TBackupEntry {
  std::string Table;                    // engine form, as the header lists it
  std::array<std::int64_t, 3> Sizes{};  // data, index and BLOB file (0: none)
  bool Encrypted = false;
};

// What reading a backup found: its entries up to the first damage, and the
// problems, each one line of UTF-8 text (none for a sound file).
struct TBackupContents {
  std::vector<TBackupEntry> Entries;
  std::vector<std::string> Problems;
};

// Reads the backup file `file_name` (engine form), inflating every content
// block when `inflate` (a full check) or passing over them by their chunk
// lengths (to list the entries quickly). The first damage that hides what
// follows it ends the reading.
TBackupContents ReadBackupFile(engine::TDataEngine& engine, const std::string& file_name, bool inflate);

}  // namespace orn::tools::kaldor
