// Compressed streams: whole files copied into and out of a run of compressed
// chunks behind the compression marker (the MD5 digest of "NSSZFI_VNVB") and
// a level byte; level 0 copies raw bytes with no marker. The same layout
// serves stream files (a file saved whole) and the content blocks of backup
// files. Each chunk is a signed 32-bit little-endian length C >= 1 and C bytes
// of one zlib stream holding the next piece of at most 65536 source bytes.
//
// The operations work on shared base files (a base file and an opener's
// handle) and hold the file locks of both files for the whole copy. They
// return 0, or the negated engine code when a file they must create or open
// cannot be; compression failures and damaged content raise engine errors.
// Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/base/md5.h"

namespace orn::engine {

class TEngineContext;
class TBaseFile;

inline constexpr std::int32_t kStreamPieceSize = 65536;
inline constexpr std::int32_t kStreamReadBufferSize = 131072;

// The compression marker.
const TDigest& CompressionMarker();

// Told the full path of the table-side file and the percentage done; called
// with 0 first, then whenever the percentage grew by at least the step, and
// with 100 at the end.
using TFileProgress = std::function<void(const std::string& file_name, std::uint16_t percent_done)>;

// Creates `target_name` (same kind, memory or physical, as the source) and
// writes the whole source into it as a stream file; closes it.
std::int32_t SaveFileToFile(TEngineContext& engine, TBaseFile* source, std::int32_t source_handle, bool in_memory,
                            std::string_view target_name, std::uint8_t compression, const TFileProgress& progress,
                            std::uint16_t step);

// Opens `source_name` exclusively, reads it as a stream file (marker
// detected) and writes the content into the target from offset 0. The target
// keeps its length where it was longer.
std::int32_t LoadFileFromFile(TEngineContext& engine, TBaseFile* target, std::int32_t target_handle,
                              std::string_view source_name, bool in_memory, const TFileProgress& progress,
                              std::uint16_t step);

// Appends the whole source to the target at the target's current position as
// one content block (marker and level unless `compression` is 0).
std::int32_t CopyFileCompressed(TEngineContext& engine, TBaseFile* source, std::int32_t source_handle,
                                TBaseFile* target, std::int32_t target_handle, std::uint8_t compression,
                                const TFileProgress& progress, std::uint16_t step);

// Reads one content block holding `size` file bytes from the source's
// current position and writes the bytes into the target from offset 0.
std::int32_t CopyFileUncompressed(TEngineContext& engine, TBaseFile* target, std::int32_t target_handle,
                                  TBaseFile* source, std::int32_t source_handle, std::int64_t size,
                                  const TFileProgress& progress, std::uint16_t step);

// Moves the source's position past one content block holding `size` bytes.
std::int32_t SkipCompressedContent(TEngineContext& engine, TBaseFile* source, std::int32_t source_handle,
                                   std::int64_t size);

}  // namespace orn::engine
