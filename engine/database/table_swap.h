// Moving a restored table's new files into the places of its files so that a
// process killed at any point leaves the table either as it was or as
// restored. Each new file is written beside the file it replaces, under that
// file's name with ".new" appended, complete and flushed. Then an empty
// marker (the data file's name with ".rst" appended) records that all of
// them are; then each old file moves aside (".old") and its new one in; last
// the marker and the old files go. Whoever finds a marker finishes the moves;
// ".new" files without a marker are an unfinished restore's and are written
// over by the next one.
//
// Threads: called while the caller keeps other users away from the table
// (a restore's locks, or the table's write lock).
#pragma once

#include <string>
#include <vector>

namespace orn::engine {

class TEngineContext;
struct TEngineSettings;

// Files are memory files when `in_memory`, else files on disk.

// The files of the table whose data file is `data_file`: it, then the index
// and BLOB files of the same name with the extensions of `settings`.
std::vector<std::string> TableFileNames(const TEngineSettings& settings, const std::string& data_file);

// The name the new content for `target` is written under.
std::string NewFileName(const std::string& target);

// Places the complete ".new" files of `targets` (the data file first).
// Raises the engine error of a failed move, after which the swap is left
// for FinishInterruptedSwap to finish.
void SwapInNewFiles(TEngineContext& engine, bool in_memory, const std::vector<std::string>& targets);

// Whether a swap of `targets` (the data file first) was interrupted.
bool SwapInterrupted(TEngineContext& engine, bool in_memory, const std::vector<std::string>& targets);

// Finishes an interrupted swap of `targets`; nothing when there is none.
// Raises the engine error of a move that fails again.
void FinishInterruptedSwap(TEngineContext& engine, bool in_memory, const std::vector<std::string>& targets);

}  // namespace orn::engine
