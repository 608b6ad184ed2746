// The buffers a buffered file read for walkers past its cache (see
// TBufferedFile::ReadRun), kept in memory in aligned chunks while the cache
// has room to spare for them: a walk that comes again (a table scanned over
// and over with a large cache) then copies them from memory instead of
// reading the file. A chunk holds its buffers as the file held them when it
// was read, decoded; the file drops every chunk whenever it writes or drops
// its cache, so that a chunk is never older than the cache's clean buffers.
//
// Threads: part of one buffered file, used as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orn::engine {

class TKeptRuns {
 public:
  // Buffers of `size` bytes a chunk holds at most: chunk i holds buffers
  // i x ChunkBuffers + 1 onwards.
  static std::int32_t ChunkBuffers(std::uint32_t size) {
    return static_cast<std::int32_t>(std::max<std::size_t>(1, kChunkBytes / size));
  }

  // The bytes of chunk `index` (`count` buffers of `size` bytes, `count`
  // at most ChunkBuffers(size)), or null when it is not kept.
  const std::uint8_t* Find(std::size_t index, std::int32_t& count) const {
    if (index >= chunks_.size() || !chunks_[index].Bytes) return nullptr;
    count = chunks_[index].Count;
    return chunks_[index].Bytes.get();
  }

  // Keeps `bytes`, holding `count` buffers of `size` bytes, as chunk
  // `index`, in place of what it held.
  void Keep(std::size_t index, std::unique_ptr<std::uint8_t[]> bytes, std::int32_t count, std::uint32_t size) {
    if (index >= chunks_.size()) chunks_.resize(index + 1);
    TChunk& chunk = chunks_[index];
    if (chunk.Bytes) bytes_ -= std::int64_t{chunk.Count} * size;
    chunk = {std::move(bytes), count};
    bytes_ += std::int64_t{count} * size;
  }

  // Drops every chunk.
  void Clear() {
    if (bytes_ == 0 && chunks_.empty()) return;
    chunks_.clear();
    chunks_.shrink_to_fit();
    bytes_ = 0;
  }

  // The bytes of buffers kept.
  std::int64_t Bytes() const { return bytes_; }

  // The bytes of one chunk of `size`-byte buffers.
  static std::int64_t ChunkBytes(std::uint32_t size) { return std::int64_t{ChunkBuffers(size)} * size; }

 private:
  static constexpr std::size_t kChunkBytes = 256 << 10;

  struct TChunk {
    std::unique_ptr<std::uint8_t[]> Bytes;
    std::int32_t Count = 0;
  };
  std::vector<TChunk> chunks_;
  std::int64_t bytes_ = 0;
};

}  // namespace orn::engine
