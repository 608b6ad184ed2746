// Lock costs on the record path: an uncontended byte-range lock/unlock pair
// through the platform layer, and a table's write lock/unlock cycle (which
// also takes the table's transaction byte) through the lock file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "platform/env.h"

namespace orn::engine {
namespace {

std::filesystem::path BenchDir() {
  auto dir = std::filesystem::temp_directory_path() / "orn-lock-bench";
  std::filesystem::create_directories(dir);
  return dir;
}

void BM_PlatformLockPair(benchmark::State& state) {
  const auto dir = BenchDir();
  platform::OpenOptions options{platform::Access::kReadWrite, platform::Share::kReadWrite,
                                platform::Disposition::kOpenAlways};
  std::unique_ptr<platform::File> file;
  platform::Env::Default()->OpenFile((dir / "lock.dat").string(), options, &file);
  for (auto _ : state) {
    file->Lock(4294967294u, 1);
    file->Unlock(4294967294u, 1);
  }
  file.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PlatformLockPair);

void BM_TableWriteLockCycle(benchmark::State& state) {
  const auto dir = BenchDir();
  TDataEngine engine;
  engine.Start("kaldor.lck");
  {
    TDataSession session(engine);
    TDataDirectory directory(session, dir.string() + "/", "Bench");
    TDataTableLocks& locks = directory.Locks()->GetTableLocks("Table");
    for (auto _ : state) {
      locks.WriteLock(true);
      locks.WriteUnlock(true);
    }
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TableWriteLockCycle);

}  // namespace
}  // namespace orn::engine

BENCHMARK_MAIN();
