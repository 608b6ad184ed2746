// Engine core benchmarks: buffer compression at the backup level and engine
// file I/O on memory files versus physical files.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/engine_file.h"

namespace orn::engine {
namespace {

// 64 KiB of table-like bytes: runs of text and numbers that compress the way
// records do.
std::vector<std::uint8_t> TableLikePiece() {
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
    auto out = engine.CompressBuffer(piece.data(), piece.size(), static_cast<std::uint8_t>(state.range(0)));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_CompressPiece)->Arg(1)->Arg(6)->Arg(9);

void BM_UncompressPiece(benchmark::State& state) {
  TDataEngine engine;
  const auto piece = TableLikePiece();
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
    file.Seek(0, 0);
    for (int i = 0; i < kBlocks; ++i) file.Write(block.data(), 4096);
    file.Seek(0, 0);
    for (int i = 0; i < kBlocks; ++i) file.Read(block.data(), 4096, false);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBlocks * 4096 * 2);
  file.Close();
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_EngineFileIo)->ArgName("memory")->Arg(1)->Arg(0);

}  // namespace
}  // namespace orn::engine

BENCHMARK_MAIN();
