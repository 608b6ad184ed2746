// Content blocks of backup files: exactly `size` bytes of a table file,
// stored as they are (level 0) or as the compression marker, the level byte
// and one chunk per piece of 65536 bytes (a signed 32-bit length and one
// CompressBuffer output). The size is written in front of the block, so
// both sides copy exactly that many bytes: a file shorter than its size, or
// a block that holds more or fewer bytes, is an error, never a shortened
// copy. One user at a time; the compression runs on worker threads.
#pragma once

#include <cstdint>
#include <string>

#include "engine/files/compressed_stream.h"

namespace orn::engine {

class TEngineContext;
class TEngineFile;

// Appends the first `size` bytes of `source` to `target` at its position as
// one content block, compressing pieces on `threads` threads; the block is
// the same for any number of threads. Progress names the source file. Holds
// both files' file locks throughout. A source that ends before `size` bytes
// raises KALDOR_READERR naming it; a failed compression NSSZFI_VNVBRESS; a short write KALDOR_WRITEERR.
void WriteContentBlock(TEngineContext& engine, TEngineFile& source, std::int64_t size, TEngineFile& target,
                       std::uint8_t compression, unsigned threads, const TFileProgress& progress, std::uint16_t step);

// Reads one content block holding `size` bytes from `source` at its
// position and writes the bytes into `target` from offset 0, or only passes
// over them when `target` is null, inflating chunks on `threads` threads
// (what is written, reported and raised is the same for any number).
// Progress names `progress_name`. Raises, naming the source, KALDOR_READERR when the
// source ends inside the block; KALDOR_BADSIGNATURE for a negative size, a chunk length
// below 1 or beyond what one piece can compress to (or what the source still
// holds), checked before anything is allocated for it, and for a chunk
// holding no bytes; KALDOR_UNCOMPRESS for a chunk that does not decompress or holds more
// bytes than the block has left.
void ReadContentBlock(TEngineContext& engine, TEngineFile& source, std::int64_t size, TEngineFile* target,
                      const std::string& progress_name, const TFileProgress& progress, std::uint16_t step,
                      unsigned threads = 1);

}  // namespace orn::engine
