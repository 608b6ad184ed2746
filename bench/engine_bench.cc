// Engine core benchmarks: buffer compression at the backup level, engine
// file I/O on memory files versus physical files, and the buffer cache's hit
// path.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/database/data_engine.h"
#include "engine/files/buffered_file.h"
#include "engine/files/engine_file.h"

namespace orn::engine {
namespace {

// 64 KiB of table-like bytes: runs of text and numbers that compress the way
// records do.
std::vector<std::uint8_t> TableLikePiece() {
  // Random words, each followed by one random byte, from a fixed seed, so every run compresses the
  // same 65536 bytes. The last word may be cut off at the end.
  std::vector<std::uint8_t> piece(65536);
  std::mt19937 random(42);
  const std::string words[] = {"Location ", "Warehouse ", "Berlin ", "Hamburg ", "Shelf ", "Row "};
  std::size_t i = 0;
  while (i < piece.size()) {
    const std::string& w = words[random() % 6];
    for (char c : w) {
      if (i < piece.size()) piece[i++] = static_cast<std::uint8_t>(c);
    }
    if (i < piece.size()) piece[i++] = static_cast<std::uint8_t>(random() % 256);
  }
  return piece;
}

void BM_CompressPiece(benchmark::State& state) {
  TDataEngine engine;
  const auto piece = TableLikePiece();
  for (auto _ : state) {
    // range(0) is the compression level: 1, 6 or 9 as registered. Each iteration compresses the
    // whole piece.
    auto out = engine.CompressBuffer(piece.data(), piece.size(), static_cast<std::uint8_t>(state.range(0)));
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput counts the uncompressed input, 65536 bytes per iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_CompressPiece)->Arg(1)->Arg(6)->Arg(9);

void BM_UncompressPiece(benchmark::State& state) {
  TDataEngine engine;
  const auto piece = TableLikePiece();
  // The piece is compressed once at level 6, outside the timed loop; each iteration restores it to
  // the known 65536-byte size.
  const auto compressed = engine.CompressBuffer(piece.data(), piece.size(), 6);
  for (auto _ : state) {
    auto out = engine.UncompressBuffer(compressed.data(), compressed.size(), 65536);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_UncompressPiece);

// Writes then reads back 4 MiB in 4 KiB transfers through an engine file.
void BM_EngineFileIo(benchmark::State& state) {
  // A range(0) of 1 keeps the file in memory; 0 puts it on disk under the temporary directory.
  const bool in_memory = state.range(0) != 0;
  const auto root = std::filesystem::temp_directory_path() / "orn-bench";
  std::filesystem::create_directories(root);
  TDataEngine engine;
  engine.Start("kaldor.lck");
  TEngineFile file(engine);
  file.InMemory = in_memory;
  file.FileName = (root / "bench.dat").string();
  file.Create();
  std::vector<char> block(4096, 'x');
  constexpr int kBlocks = 1024;
  for (auto _ : state) {
    // Each iteration rewinds before writing and again before reading, so it rewrites the same 1024
    // blocks of 4096 bytes instead of growing the file.
    file.Seek(0, 0);
    for (int i = 0; i < kBlocks; ++i) file.Write(block.data(), 4096);
    file.Seek(0, 0);
    for (int i = 0; i < kBlocks; ++i) file.Read(block.data(), 4096, false);
  }
  // The factor 2 counts each block once when written and once when read: 1024 * 4096 * 2 = 8388608
  // bytes per iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBlocks * 4096 * 2);
  file.Close();
  // The file is closed before its folder is removed.
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_EngineFileIo)->ArgName("memory")->Arg(1)->Arg(0);

// A memory table file of `count` 64-byte buffers, all of them cached.
class TBenchTable : public TBufferedFileOwner {
 public:
  // Every answer describes an idle table: never in a transaction, never written, never changed.
  std::string GetTableName() const override { return "Bench"; }
  std::string GetDatabaseName() const override { return "Memory"; }
  bool InTransaction() const override { return false; }
  bool HasWritten() const override { return false; }
  void MarkWritten() override {}
  bool CheckForChanges() override { return false; }
  bool StrictChangeDetection() const override { return false; }
  bool ForceBufferFlush() const override { return false; }
};

class TBenchFile : public TBufferedFile {
 public:
  TBenchFile(TDataEngine& engine, TBenchTable& table, std::int32_t count)
      : TBufferedFile(engine, table), count_(count) {}

  std::unique_ptr<TBuffer> CreateBuffer() override { return std::make_unique<TBuffer>(*this); }
  [[noreturn]] void RaiseBuffersCorrupt() override { Engine().RaiseError(KALDOR_FILECORRUPT); }
  void CheckFull() override {}
  // Each buffer is 64 bytes, all of them data, starting at offset 0. MaxCachedBuffers follows
  // count_, so every buffer fits in the cache, and adding a slot raises both together.
  void AddBufferSlot() override { ++count_; }
  std::int32_t MaxCachedBuffers() const override { return count_; }
  std::int32_t ReadAheadLimit() const override { return 1; }
  std::uint32_t BufferSize() const override { return 64; }
  std::uint32_t BufferDataSize() const override { return 64; }
  std::int64_t FirstBufferOffset() const override { return 0; }
  std::int32_t BufferCount() const override { return count_; }
  std::int32_t ChangeCount() const override { return 0; }
  std::int32_t RecentProbeDepth() const override { return 4; }
  std::int32_t BufferListGrowth() const override { return 64; }
  void ReadHeader() override {}
  bool WriteHeader(bool) override { return false; }
  void MarkHeaderChanged() override {}
  std::vector<std::uint8_t> SaveHeader() const override { return {}; }
  void RestoreHeader(std::span<const std::uint8_t>) override {}
  void VerifyHeader() override {}
  void RepairHeader(bool, const TRepairReport&) override {}
  bool HeaderChanged() override { return false; }

 private:
  std::int32_t count_;
};

// GetBuffer and its pin's release, of cached buffers: range(0) buffers in the cache,
// visited in a shuffled order (binary search), or, with range(1), the most
// recently used one again (recent-list probe).
void BM_BufferCacheHit(benchmark::State& state) {
  const auto count = static_cast<std::int32_t>(state.range(0));
  const bool recent = state.range(1) != 0;
  TDataEngine engine;
  engine.Start("kaldor.lck");
  TBenchTable table;
  TBenchFile file(engine, table, count);
  file.InMemory = true;
  file.FileName = "C:\\Bench\\cache.dat";
  file.Create();
  // count * 64 bytes fill exactly `count` buffers of 64 bytes.
  std::vector<char> bytes(static_cast<std::size_t>(count) * 64, 'r');
  file.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  file.ResetBuffers();
  std::vector<std::int32_t> order(4096);
  std::mt19937 random(7);
  // Buffer numbers are 1-based, from 1 to count. A fixed seed gives the same 4096 visits on each
  // run.
  for (auto& n : order) n = static_cast<std::int32_t>(random() % count) + 1;
  // The warm-up fetches each buffer once, so every timed GetBuffer should find it cached.
  for (std::int32_t n = 1; n <= count; ++n) file.GetBuffer(0, n, {});
  std::size_t i = 0;
  for (auto _ : state) {
    // i++ & 4095 cycles through the 4096 entries. With `recent`, buffer `count` is the one fetched
    // last in the warm-up.
    const std::int32_t number = recent ? count : order[i++ & 4095];
    // The pin is released when `buffer` leaves scope at the end of each iteration, so the release
    // is timed too.
    const TPinnedBuffer<> buffer = file.GetBuffer(0, number, {});
    benchmark::DoNotOptimize(buffer.get());
  }
  // Exactly `count` read calls means only the warm-up read from the file; any more means a timed
  // lookup missed.
  if (file.Statistics().ReadCalls != count) state.SkipWithError("a lookup missed the cache");
}
BENCHMARK(BM_BufferCacheHit)->ArgNames({"buffers", "recent"})->Args({16, 0})->Args({8192, 0})->Args({8192, 1});

}  // namespace
}  // namespace orn::engine

BENCHMARK_MAIN();
