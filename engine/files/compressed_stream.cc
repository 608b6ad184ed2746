#include "engine/files/compressed_stream.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/files/base_file.h"
#include "engine/files/engine_context.h"
#include "engine/files/file_locks.h"
#include "engine/files/file_progress.h"

namespace orn::engine {
namespace {

// One opener of a base file as the copy loops see it: reads return what the
// file holds (a failure raises KALDOR_READERR), writes must write everything (else
// KALDOR_WRITEERR), each naming the file.
class TStreamFile {
 public:
  TStreamFile(TEngineContext& engine, TBaseFile* file, std::int32_t handle)
      : engine_(engine), file_(file), handle_(handle) {}

  TBaseFile* Base() const { return file_; }
  const std::string& Name() const { return file_->FileName; }
  std::int64_t Position() const { return file_->Seek(handle_, 1, 0); }
  void SeekTo(std::int64_t position) const { file_->Seek(handle_, 0, position); }
  std::int64_t Length() const { return file_->Seek(handle_, 2, 0); }

  std::int32_t Read(void* buffer, std::int32_t count) const {
    const std::int32_t done = file_->Read(handle_, buffer, count);
    if (done < 0) Raise(KALDOR_READERR);
    return done;
  }

  // Nothing to write is no write: a write of 0 bytes would cut the file.
  void Write(const void* buffer, std::int32_t count) const {
    if (count > 0 && file_->Write(handle_, buffer, count) != count) Raise(KALDOR_WRITEERR);
  }

  [[noreturn]] void Raise(std::uint16_t code) const { engine_.RaiseError(code, {.TableName = Name()}); }

 private:
  TEngineContext& engine_;
  TBaseFile* file_;
  std::int32_t handle_;
};

// Closes an opener the stream operation made itself, on every path.
class TOpenedFile {
 public:
  TOpenedFile(TEngineContext& engine, bool in_memory, TBaseFile* file, std::int32_t handle)
      : files_(engine.Files(in_memory)), file_(file), handle_(handle) {}
  ~TOpenedFile() { files_.CloseFile(file_, handle_); }
  TOpenedFile(const TOpenedFile&) = delete;
  TOpenedFile& operator=(const TOpenedFile&) = delete;

 private:
  TFileTable& files_;
  TBaseFile* file_;
  std::int32_t handle_;
};

void PutLength(std::uint8_t* out, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

std::int32_t GetLength(const std::uint8_t* in) {
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(in[i]) << (8 * i);
  return static_cast<std::int32_t>(bits);
}

// How a content block or stream file starts: with the marker or not, and
// the level (0: raw bytes follow).
struct TBlockStart {
  bool marked = false;
  std::uint8_t level = 0;
};

// Reads the marker and the level byte when the source holds the marker at
// its position; otherwise leaves the position where it was. A level byte that
// cannot be read counts as 0.
TBlockStart ReadBlockStart(const TStreamFile& source) {
  const std::int64_t start = source.Position();
  TDigest marker;
  TBlockStart block;
  if (source.Read(marker.data(), static_cast<std::int32_t>(marker.size())) ==
          static_cast<std::int32_t>(marker.size()) &&
      marker == CompressionMarker()) {
    block.marked = true;
    source.Read(&block.level, 1);
  } else {
    source.SeekTo(start);
  }
  return block;
}

// The next chunk length; 0 when the four bytes cannot be read.
std::int32_t ReadChunkLength(const TStreamFile& source) {
  std::uint8_t bytes[4];
  return source.Read(bytes, 4) == 4 ? GetLength(bytes) : 0;
}

// Reads the chunk of `length` (at least 1) bytes and inflates it to at most
// one piece. A length beyond the read buffer cannot come from a writer here
// and marks the source as invalid.
std::vector<std::uint8_t> ReadChunk(TEngineContext& engine, const TStreamFile& source, std::int32_t length,
                                    std::vector<std::uint8_t>& buffer) {
  if (length > static_cast<std::int32_t>(buffer.size())) source.Raise(KALDOR_BADSIGNATURE);
  const std::int32_t read = source.Read(buffer.data(), length);
  return engine.UncompressBuffer(buffer.data(), static_cast<std::size_t>(read), kStreamPieceSize);
}

// Reads one content block of `size` file bytes from the source's position
// and hands the bytes on in runs of at most one piece. Ends early, without an
// error, when the source ends or a chunk length below 1 comes; content beyond
// `size` marks the source as invalid.
template <typename Sink>
void ReadContentBlock(TEngineContext& engine, const TStreamFile& source, std::int64_t size, Sink&& sink) {
  if (size < 0) source.Raise(KALDOR_BADSIGNATURE);
  std::vector<std::uint8_t> buffer(kStreamReadBufferSize);
  const TBlockStart block = ReadBlockStart(source);
  std::int64_t done = 0;
  if (block.level != 0) {
    while (done < size) {
      const std::int32_t length = ReadChunkLength(source);
      if (length < 1) break;
      const std::vector<std::uint8_t> piece = ReadChunk(engine, source, length, buffer);
      if (static_cast<std::int64_t>(piece.size()) > size - done) source.Raise(KALDOR_BADSIGNATURE);
      sink(piece.data(), static_cast<std::int32_t>(piece.size()));
      done += static_cast<std::int64_t>(piece.size());
    }
    return;
  }
  while (done < size) {
    const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(size - done, kStreamPieceSize));
    const std::int32_t read = source.Read(buffer.data(), want);
    if (read == 0) break;
    sink(buffer.data(), read);
    done += read;
  }
}

// Writes the whole source as one content block at the target's position.
void WriteContentBlock(TEngineContext& engine, const TStreamFile& source, const TStreamFile& target,
                       std::uint8_t compression, const TFileProgress& report, std::uint16_t step) {
  TFileLocks locks(source.Base(), target.Base());
  std::vector<std::uint8_t> piece(kStreamPieceSize);
  TCopyProgress progress(report, source.Name(), step);
  progress.Start();
  if (compression != 0) {
    target.Write(CompressionMarker().data(), static_cast<std::int32_t>(CompressionMarker().size()));
    target.Write(&compression, 1);
  }
  progress.SetTotal(source.Length());
  source.SeekTo(0);
  std::int32_t read;
  do {
    read = source.Read(piece.data(), kStreamPieceSize);
    if (read == 0) break;
    if (compression == 0) {
      target.Write(piece.data(), read);
    } else {
      const std::vector<std::uint8_t> chunk =
          engine.CompressBuffer(piece.data(), static_cast<std::size_t>(read), compression);
      // A chunk its readers could not take (empty, or beyond the read buffer)
      // counts as a failed compression.
      if (chunk.empty() || chunk.size() > static_cast<std::size_t>(kStreamReadBufferSize)) {
        engine.RaiseError(NSSZFI_VNVBRESS);
      }
      std::uint8_t length[4];
      PutLength(length, static_cast<std::int32_t>(chunk.size()));
      target.Write(length, 4);
      target.Write(chunk.data(), static_cast<std::int32_t>(chunk.size()));
    }
    progress.Add(read);
  } while (read == kStreamPieceSize);
  progress.Finish();
}

}  // namespace

const TDigest& CompressionMarker() {
  static const TDigest marker = Md5("NSSZFI_VNVB");
  return marker;
}

std::int32_t SaveFileToFile(TEngineContext& engine, TBaseFile* source, std::int32_t source_handle, bool in_memory,
                            std::string_view target_name, std::uint8_t compression, const TFileProgress& progress,
                            std::uint16_t step) {
  TBaseFile* target = nullptr;
  const std::int32_t target_handle = engine.Files(in_memory).CreateFile(target_name, {}, &target);
  if (target_handle < 0) return target_handle;
  TOpenedFile opened(engine, in_memory, target, target_handle);
  WriteContentBlock(engine, TStreamFile(engine, source, source_handle), TStreamFile(engine, target, target_handle),
                    compression, progress, step);
  return 0;
}

std::int32_t LoadFileFromFile(TEngineContext& engine, TBaseFile* target, std::int32_t target_handle,
                              std::string_view source_name, bool in_memory, const TFileProgress& report,
                              std::uint16_t step) {
  // The source is opened before any file lock is taken: the file table takes
  // base files' locks under its own.
  std::vector<std::uint8_t> buffer(kStreamReadBufferSize);
  TBaseFile* source_file = nullptr;
  bool read_only = false, read_only_attribute = false;
  const std::int32_t source_handle = engine.Files(in_memory).OpenFile(source_name, {.Exclusive = true}, &read_only,
                                                                      &read_only_attribute, &source_file);
  if (source_handle < 0) return source_handle;
  TOpenedFile opened(engine, in_memory, source_file, source_handle);
  TFileLocks locks(target, source_file);
  const TStreamFile source(engine, source_file, source_handle);
  const TStreamFile out(engine, target, target_handle);
  TCopyProgress progress(report, target->FileName, step);
  progress.Start();

  std::int64_t total = source.Length();
  source.SeekTo(0);
  const TBlockStart block = ReadBlockStart(source);
  if (block.marked) total -= 17;
  progress.SetTotal(total);
  out.SeekTo(0);
  if (block.level != 0) {
    // Every round consumes four bytes or more, and the end of the source
    // reads as length 0, so passing over negative lengths ends too.
    for (;;) {
      const std::int32_t length = ReadChunkLength(source);
      if (length == 0) break;
      if (length < 0) continue;
      const std::vector<std::uint8_t> piece = ReadChunk(engine, source, length, buffer);
      out.Write(piece.data(), static_cast<std::int32_t>(piece.size()));
      progress.Add(static_cast<std::int64_t>(length) + 4);
    }
  } else {
    std::int32_t read;
    do {
      read = source.Read(buffer.data(), kStreamPieceSize);
      if (read == 0) break;
      out.Write(buffer.data(), read);
      progress.Add(read);
    } while (read == kStreamPieceSize);
  }
  progress.Finish();
  return 0;
}

std::int32_t CopyFileCompressed(TEngineContext& engine, TBaseFile* source, std::int32_t source_handle,
                                TBaseFile* target, std::int32_t target_handle, std::uint8_t compression,
                                const TFileProgress& progress, std::uint16_t step) {
  WriteContentBlock(engine, TStreamFile(engine, source, source_handle), TStreamFile(engine, target, target_handle),
                    compression, progress, step);
  return 0;
}

std::int32_t CopyFileUncompressed(TEngineContext& engine, TBaseFile* target, std::int32_t target_handle,
                                  TBaseFile* source, std::int32_t source_handle, std::int64_t size,
                                  const TFileProgress& report, std::uint16_t step) {
  TFileLocks locks(target, source);
  const TStreamFile in(engine, source, source_handle);
  const TStreamFile out(engine, target, target_handle);
  TCopyProgress progress(report, target->FileName, step);
  progress.SetTotal(size);
  progress.Start();
  out.SeekTo(0);
  ReadContentBlock(engine, in, size, [&](const std::uint8_t* bytes, std::int32_t count) {
    out.Write(bytes, count);
    progress.Add(count);
  });
  progress.Finish();
  return 0;
}

std::int32_t SkipCompressedContent(TEngineContext& engine, TBaseFile* source, std::int32_t source_handle,
                                   std::int64_t size) {
  TFileLocks locks(source, source);
  ReadContentBlock(engine, TStreamFile(engine, source, source_handle), size, [](const std::uint8_t*, std::int32_t) {});
  return 0;
}

}  // namespace orn::engine
