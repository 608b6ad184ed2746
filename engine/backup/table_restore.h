// Restoring tables from a backup file into a database directory. Each
// restored table file is first written under a temporary name in the
// directory and flushed; only when all files of the table are complete do
// they take the places of the table's files (keeping the spelling the files
// have on disk), so a failure leaves every table as it was or restored.
// Called by TDataDirectory::Restore, on its thread, while the database's
// transaction lock and write lock on all tables are held.
#pragma once

#include <string>
#include <vector>

namespace orn::engine {

class TDataDirectory;
class TEngineFile;

// Reads the backup file open as `backup` from its start: checks the
// signature, passes over the header, then restores each entry whose table
// `table_names` names (compared without case, directory or data extension)
// and passes over the others, with the log lines from "Starting restore of
// table" to "Restore of table ... completed". Raises on failure, after the
// temporary files were removed.
void RestoreTables(TDataDirectory& directory, TEngineFile& backup, const std::vector<std::string>& table_names);

}  // namespace orn::engine
