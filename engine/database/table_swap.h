// Moving a table's new files into the places of its files so that a process
// killed at any point leaves the table either as it was or as replaced. Each
// new file is written beside the file it replaces, complete and flushed.
// Then a marker records that all of them are; then each old file moves
// aside and its new one in; last the old files and the marker go.
// Whoever finds a marker finishes the moves; new files without a marker are
// an unfinished operation's and are written over by the next one.
//
// The marker is "<data file>.rst". Two kinds of swap name their files
// differently:
//   restore      new files "<file>.new", old ones "<file>.old"; the marker
//                is empty
//   maintenance  new files under the upgrade extensions (".dup", ".iup",
//                ".bup"), old ones under the backup extensions (".dbk",
//                ".ibk", ".bbk"); the marker holds "maintenance"
//
// Threads: called while the caller keeps other users away from the table
// (a restore's locks, or the table's write lock).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orn::engine {

class TEngineContext;
struct TEngineSettings;

// Files are memory files when `in_memory`, else files on disk.

// The files of the table whose data file is `data_file`: it, then the index
// and BLOB files of the same name with the extensions of `settings`.
std::vector<std::string> TableFileNames(const TEngineSettings& settings, const std::string& data_file);

// The files of the table whose data file is `data_file` under other
// extensions: its data, index and BLOB extension given in that order.
std::vector<std::string> TableFileNamesWith(const TEngineSettings& settings, const std::string& data_file,
                                            const std::string& data_extension, const std::string& index_extension,
                                            const std::string& blob_extension);

// The name a restore writes the new content for `target` under.
std::string NewFileName(const std::string& target);

enum class TSwapKind : std::uint8_t { kRestore, kMaintenance };

// The names a maintenance swap of the table whose data file is `data_file`
// writes its new files under (the upgrade extensions).
std::vector<std::string> MaintenanceNewFileNames(const TEngineSettings& settings, const std::string& data_file);

// Places the complete new files of `targets` (the data file first).
// Raises the engine error of a failed move, after which the swap is left
// for FinishInterruptedSwap to finish.
void SwapInNewFiles(TEngineContext& engine, bool in_memory, const std::vector<std::string>& targets,
                    TSwapKind kind = TSwapKind::kRestore);

// Whether a swap of either kind of `targets` (the data file first) was
// interrupted.
bool SwapInterrupted(TEngineContext& engine, bool in_memory, const std::vector<std::string>& targets);

// Finishes an interrupted swap of either kind of `targets`; nothing when
// there is none. Raises the engine error of a move that fails again.
void FinishInterruptedSwap(TEngineContext& engine, bool in_memory, const std::vector<std::string>& targets);

}  // namespace orn::engine
