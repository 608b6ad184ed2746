// Compression of a file's pieces into a content block's chunks on a small
// pool of worker threads (piece_pool.h) while the caller reads the pieces
// and writes the chunks in order. Each chunk is CompressBuffer of one piece,
// so the chunks are the same whatever the number of threads. One per
// content block copy; the caller's thread drives it and gets every callback.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/backup/piece_pool.h"

namespace orn::engine {

class TEngineContext;

class TPieceCompressor {
 public:
  // Fills the buffer (room for one piece of 65536 bytes) with the next piece
  // and answers its length; fewer than 65536 bytes, or 0, ends the file.
  using TReadPiece = std::function<std::int32_t(std::uint8_t* piece)>;
  // Takes the chunk of the next piece, in file order, and the piece's length.
  using TWriteChunk = std::function<void(const std::vector<std::uint8_t>& chunk, std::int32_t piece_bytes)>;

  // Compresses at `level` (1 to 9, or what the engine's hook accepts) on
  // `threads` threads; with 1 the caller's thread does all the work.
  TPieceCompressor(TEngineContext& engine, std::uint8_t level, unsigned threads);

  // Reads pieces until the file ends and writes their chunks in order. The
  // first failure (of a callback or of a compression, NSSZFI_VNVBRESS for a chunk no
  // reader could take) passes on after the chunks before it were written.
  void Run(const TReadPiece& read, const TWriteChunk& write);

 private:
  // One piece's chunk, checked; raises NSSZFI_VNVBRESS for an empty or oversized one.
  std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& piece);

  TEngineContext& engine_;
  const std::uint8_t level_;
  TPiecePool pool_;
};

}  // namespace orn::engine
