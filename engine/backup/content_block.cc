/*
 * Copies exactly `size` bytes of a table file into a backup as one content block, or reads such a
 * block back. The writer reads the source from its start in pieces. It then either writes the
 * pieces raw or passes them to TPieceCompressor, whose chunks are written as a 32-bit length and
 * the chunk bytes. The reader peeks for the compression marker and falls back to raw bytes when
 * the marker is absent. Otherwise it checks each chunk's length before reading it and hands the
 * chunks to TPiecePool, whose take callback checks each inflated piece and delivers it. Progress
 * counts the uncompressed bytes on both sides.
 */
#include "engine/backup/content_block.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "engine/backup/backup_format.h"
#include "engine/backup/piece_compressor.h"
#include "engine/backup/piece_pool.h"
#include "engine/base/error_codes.h"
#include "engine/files/engine_context.h"
#include "engine/files/engine_file.h"
#include "engine/files/file_locks.h"
#include "engine/files/file_progress.h"

namespace orn::engine {
namespace {

// The longest chunk a writer makes of one piece: zlib's bound, or with a
// decompression hook installed the longest chunk a writer accepts from the
// matching compression hook.
std::int64_t MaxChunkLength(TEngineContext& engine) {
  // With a decompression hook, chunks are bounded by the stream read buffer rather than by zlib's
  // bound.
  if (engine.CompressionHooks().Decompress) return kStreamReadBufferSize;
  // This is zlib's worst-case compressed length for one full piece, which no chunk from a writer
  // can exceed.
  return static_cast<std::int64_t>(compressBound(kStreamPieceSize));
}

[[noreturn]] void RaiseInvalid(TEngineContext& engine, const TEngineFile& file) {
  engine.RaiseError(KALDOR_BADSIGNATURE, {.TableName = file.GetFileName()});
}

}  // namespace

void WriteContentBlock(TEngineContext& engine, TEngineFile& source, std::int64_t size, TEngineFile& target,
                       std::uint8_t compression, unsigned threads, const TFileProgress& report, std::uint16_t step) {
  // Both base files stay locked for the whole copy, including the compression work.
  TFileLocks locks(source.BaseFile(), target.BaseFile());
  TCopyProgress progress(report, source.FileName, step);
  progress.Start();
  progress.SetTotal(size);
  // Level 0 writes no marker, so a block without the marker is read back as raw bytes.
  if (compression != 0) {
    target.Write(CompressionMarker().data(), static_cast<std::int32_t>(CompressionMarker().size()));
    target.Write(&compression, 1);
  }
  source.Seek(0, 0);
  std::int64_t remaining = size;
  // With pieces of 65536 bytes, a size of 150000 is read as 65536, 65536 and 18928, and then 0,
  // which ends the copy. A zero-byte piece is never read from the source.
  auto read = [&](std::uint8_t* piece) {
    const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(remaining, kStreamPieceSize));
    if (want > 0) source.Read(piece, want, false);
    remaining -= want;
    return want;
  };
  if (compression == 0) {
    std::vector<std::uint8_t> piece(kStreamPieceSize);
    while (const std::int32_t bytes = read(piece.data())) {
      target.Write(piece.data(), bytes);
      progress.Add(bytes);
    }
  } else {
    TBackupOutput out(target);
    TPieceCompressor compressor(engine, compression, threads);
    // Progress adds the piece's uncompressed byte count, not the chunk length, so the total
    // reaches `size`.
    compressor.Run(read, [&](const std::vector<std::uint8_t>& chunk, std::int32_t piece_bytes) {
      out.Int32(static_cast<std::int32_t>(chunk.size()));
      target.Write(chunk.data(), static_cast<std::int32_t>(chunk.size()));
      progress.Add(piece_bytes);
    });
  }
  progress.Finish();
}

void ReadContentBlock(TEngineContext& engine, TEngineFile& source, std::int64_t size, TEngineFile* target,
                      const std::string& progress_name, const TFileProgress& report, std::uint16_t step,
                      unsigned threads) {
  // A negative size is refused before any lock or buffer is taken.
  if (size < 0) RaiseInvalid(engine, source);
  TFileLocks locks(source.BaseFile(), target != nullptr ? target->BaseFile() : nullptr);
  const TFileProgress no_report;
  // With no target, the block is only passed over and no progress is reported.
  TCopyProgress progress(target != nullptr ? report : no_report, progress_name, step);
  progress.Start();
  progress.SetTotal(size);
  if (target != nullptr) target->Seek(0, 0);
  auto deliver = [&](const std::uint8_t* bytes, std::int32_t count) {
    if (target != nullptr) target->Write(bytes, count);
    progress.Add(count);
  };

  // The position is kept so that a failed peek for the marker can return to it.
  const std::int64_t start = source.Seek(1, 0);
  const std::int64_t end = source.GetSize();
  TDigest marker;
  std::uint8_t level = 0;
  // A block whose first bytes are not the marker, or which is too near the file's end to hold one,
  // is treated as raw.
  if (source.Read(marker.data(), static_cast<std::int32_t>(marker.size()), true) ==
          static_cast<std::int32_t>(marker.size()) &&
      marker == CompressionMarker()) {
    source.Read(&level, 1, false);
  } else {
    source.Seek(0, start);
  }
  // A marker followed by level byte 0 is also copied raw.
  if (level == 0) {
    std::vector<std::uint8_t> buffer(kStreamPieceSize);
    for (std::int64_t done = 0; done < size;) {
      const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(size - done, kStreamPieceSize));
      source.Read(buffer.data(), count, false);
      deliver(buffer.data(), count);
      done += count;
    }
    progress.Finish();
    return;
  }
  // Chunk n is read while the pieces before it, at most a full piece each,
  // cannot have filled the block, or once their bytes are counted: exactly
  // the chunks a reader going one chunk at a time reads.
  TBackupInput in(source);
  const std::int64_t max_chunk = MaxChunkLength(engine);
  std::int64_t done = 0, chunks_read = 0, chunks_taken = 0;
  // While chunks are in flight, reading stops once they could already fill the block. For example,
  // with size 100000 and two chunks read, 2 × 65536 ≥ 100000 gives kNotYet until both are taken.
  // After that, done ≥ size gives kEnd, and a shorter first piece would let a third chunk be read.
  auto read = [&](std::vector<std::uint8_t>& chunk) {
    if (chunks_read != chunks_taken) {
      if (chunks_read * kStreamPieceSize >= size) return TPiecePool::TRead::kNotYet;
    } else if (done >= size) {
      return TPiecePool::TRead::kEnd;
    }
    const std::int32_t length = in.Int32();
    // The length is checked against the chunk bound and the bytes left before the file's end
    // before resize, so a corrupt length never drives a large allocation.
    if (length < 1 || length > max_chunk || length > end - source.Seek(1, 0)) RaiseInvalid(engine, source);
    chunk.resize(static_cast<std::size_t>(length));
    source.Read(chunk.data(), length, false);
    ++chunks_read;
    return TPiecePool::TRead::kPiece;
  };
  auto take = [&](const std::vector<std::uint8_t>&, const std::vector<std::uint8_t>& piece) {
    ++chunks_taken;
    // A piece holds no more than the block has left.
    if (static_cast<std::int64_t>(piece.size()) > std::min<std::int64_t>(size - done, kStreamPieceSize)) {
      engine.RaiseError(KALDOR_UNCOMPRESS);
    }
    // An empty piece would leave done unchanged, so the reading would never reach the block's end.
    if (piece.empty()) RaiseInvalid(engine, source);
    deliver(piece.data(), static_cast<std::int32_t>(piece.size()));
    done += static_cast<std::int64_t>(piece.size());
  };
  // Each chunk may inflate to at most one piece.
  TPiecePool pool(threads, [&engine](const std::vector<std::uint8_t>& chunk) {
    return engine.UncompressBuffer(chunk.data(), chunk.size(), kStreamPieceSize);
  });
  pool.Run(read, take);
  progress.Finish();
}

}  // namespace orn::engine
