#include "engine/backup/content_block.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "engine/backup/backup_format.h"
#include "engine/backup/file_progress.h"
#include "engine/backup/piece_compressor.h"
#include "engine/core/data_engine.h"
#include "engine/core/engine_file.h"
#include "engine/core/error_codes.h"
#include "engine/core/file_locks.h"

namespace orn::engine {
namespace {

// The longest chunk a writer makes of one piece: zlib's bound, or with a
// decompression hook installed the longest chunk a writer accepts from the
// matching compression hook.
std::int64_t MaxChunkLength(TDataEngine& engine) {
  if (engine.CompressionHooks().Decompress) return kStreamReadBufferSize;
  return static_cast<std::int64_t>(compressBound(kStreamPieceSize));
}

[[noreturn]] void RaiseInvalid(TDataEngine& engine, const TEngineFile& file) {
  engine.RaiseError(KALDOR_BADSIGNATURE, {.TableName = file.GetFileName()});
}

}  // namespace

void WriteContentBlock(TDataEngine& engine, TEngineFile& source, std::int64_t size, TEngineFile& target,
                       std::uint8_t compression, unsigned threads, const TFileProgress& report,
                       std::uint16_t step) {
  TFileLocks locks(source.BaseFile(), target.BaseFile());
  TCopyProgress progress(report, source.FileName, step);
  progress.Start();
  progress.SetTotal(size);
  if (compression != 0) {
    target.Write(CompressionMarker().data(), static_cast<std::int32_t>(CompressionMarker().size()));
    target.Write(&compression, 1);
  }
  source.Seek(0, 0);
  std::int64_t remaining = size;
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
    compressor.Run(read, [&](const std::vector<std::uint8_t>& chunk, std::int32_t piece_bytes) {
      out.Int32(static_cast<std::int32_t>(chunk.size()));
      target.Write(chunk.data(), static_cast<std::int32_t>(chunk.size()));
      progress.Add(piece_bytes);
    });
  }
  progress.Finish();
}

void ReadContentBlock(TDataEngine& engine, TEngineFile& source, std::int64_t size, TEngineFile* target,
                      const std::string& progress_name, const TFileProgress& report, std::uint16_t step) {
  if (size < 0) RaiseInvalid(engine, source);
  TFileLocks locks(source.BaseFile(), target != nullptr ? target->BaseFile() : nullptr);
  const TFileProgress no_report;
  TCopyProgress progress(target != nullptr ? report : no_report, progress_name, step);
  progress.Start();
  progress.SetTotal(size);
  if (target != nullptr) target->Seek(0, 0);
  auto deliver = [&](const std::uint8_t* bytes, std::int32_t count) {
    if (target != nullptr) target->Write(bytes, count);
    progress.Add(count);
  };

  const std::int64_t start = source.Seek(1, 0);
  const std::int64_t end = source.GetSize();
  TDigest marker;
  std::uint8_t level = 0;
  if (source.Read(marker.data(), static_cast<std::int32_t>(marker.size()), true) ==
          static_cast<std::int32_t>(marker.size()) &&
      marker == CompressionMarker()) {
    source.Read(&level, 1, false);
  } else {
    source.Seek(0, start);
  }
  std::vector<std::uint8_t> buffer(level != 0 ? kStreamReadBufferSize : kStreamPieceSize);
  TBackupInput in(source);
  const std::int64_t max_chunk = MaxChunkLength(engine);
  for (std::int64_t done = 0; done < size;) {
    const std::int64_t left = size - done;
    if (level == 0) {
      const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(left, kStreamPieceSize));
      source.Read(buffer.data(), count, false);
      deliver(buffer.data(), count);
      done += count;
      continue;
    }
    const std::int32_t length = in.Int32();
    if (length < 1 || length > max_chunk || length > end - source.Seek(1, 0)) RaiseInvalid(engine, source);
    source.Read(buffer.data(), length, false);
    const std::vector<std::uint8_t> piece = engine.UncompressBuffer(
        buffer.data(), static_cast<std::size_t>(length),
        static_cast<std::size_t>(std::min<std::int64_t>(left, kStreamPieceSize)));
    if (piece.empty()) RaiseInvalid(engine, source);
    deliver(piece.data(), static_cast<std::int32_t>(piece.size()));
    done += static_cast<std::int64_t>(piece.size());
  }
  progress.Finish();
}

}  // namespace orn::engine
