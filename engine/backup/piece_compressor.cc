/*
 * Drives a TPiecePool whose work is one CompressBuffer call per piece. It adapts the pool's reads
 * and takes to the file's read and write callbacks.
 */
#include "engine/backup/piece_compressor.h"

#include "engine/base/error_codes.h"
#include "engine/files/compressed_stream.h"
#include "engine/files/engine_context.h"

namespace orn::engine {

TPieceCompressor::TPieceCompressor(TEngineContext& engine, std::uint8_t level, unsigned threads)
    : engine_(engine),
      level_(level),
      pool_(threads, [this](const std::vector<std::uint8_t>& piece) { return Compress(piece); }) {}

std::vector<std::uint8_t> TPieceCompressor::Compress(const std::vector<std::uint8_t>& piece) {
  std::vector<std::uint8_t> chunk = engine_.CompressBuffer(piece.data(), piece.size(), level_);
  // A chunk its readers could not take counts as a failed compression.
  if (chunk.empty() || chunk.size() > static_cast<std::size_t>(kStreamReadBufferSize)) {
    // On a worker the pool catches this and passes it on once the earlier chunks are written.
    engine_.RaiseError(NSSZFI_VNVBRESS);
  }
  return chunk;
}

void TPieceCompressor::Run(const TReadPiece& read, const TWriteChunk& write) {
  pool_.Run(
      [&read](std::vector<std::uint8_t>& piece) {
        // The buffer grows to a full piece before the read and shrinks to what was read, so the
        // work sees exactly the piece's bytes.
        piece.resize(kStreamPieceSize);
        const std::int32_t bytes = read(piece.data());
        piece.resize(static_cast<std::size_t>(bytes));
        // A zero read ends with no piece; a short read is the last piece.
        if (bytes == 0) return TPiecePool::TRead::kEnd;
        return bytes < kStreamPieceSize ? TPiecePool::TRead::kLastPiece : TPiecePool::TRead::kPiece;
      },
      [&write](const std::vector<std::uint8_t>& piece, const std::vector<std::uint8_t>& chunk) {
        // The piece's length comes from its input, which the pool hands back with the output.
        write(chunk, static_cast<std::int32_t>(piece.size()));
      });
}

}  // namespace orn::engine
