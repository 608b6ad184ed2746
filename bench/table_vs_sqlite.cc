// The table engine side by side with SQLite on the same rows (the table of
// bench/customer_rows.h, with its index on the name): a bulk insert in
// one transaction, inserts of one row per write in a shared table, lookups
// of random primary keys in a warm cache and a full scan in key order. Every
// case runs once per side and reports rows per second ("items_per_second").
//
// Options (taken out before Google Benchmark reads the rest):
//   --rows=N        rows of the bulk insert, lookup and scan tables
//                   (default 100000; the environment's ORN_BENCH_ROWS too)
//   --single_rows=N rows of the one-write-per-row case (default
//                   min(rows, 10000))
// The databases live in a fresh temporary directory, which also becomes the
// drive root (ORN_DRIVES), and are removed at exit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/count_option.h"
#include "bench/customer_rows.h"
#include "engine/database/data_directory.h"
#include "platform/temporary_drive_root.h"

namespace orn::engine {
namespace {

using namespace bench;

// The engine's side: one database, a new table "Writes" per insert case
// and the table "Reads" of rows_ rows that lookups and scans read, filled on
// first use.
class TEngineSide {
 public:
  explicit TEngineSide(std::int32_t rows) : rows_(rows) {}
  ~TEngineSide() { reader_.reset(); }

  TDataDirectory& Directory() { return database_.Directory(); }

  // A shared cursor on the new, empty table `name`.
  std::unique_ptr<TDataCursor> OpenNew(const std::string& name) {
    database_.CreateTable(name);
    return database_.Open(name);
  }

  TDataCursor& Reader() {
    if (!reader_) {
      reader_ = OpenNew("Reads");
      EngineBulkInsert(Directory(), *reader_, rows_);
    }
    return *reader_;
  }

 private:
  const std::int32_t rows_;
  TEngineDatabase database_{"C:\\Bench"};
  std::unique_ptr<TDataCursor> reader_;
};

// SQLite's side: a new database per insert case, and the database of rows_
// rows that lookups and scans read, filled on first use, with a page cache
// (64 MiB) that holds all of it.
class TSqliteSide {
 public:
  TSqliteSide(std::filesystem::path dir, std::int32_t rows) : dir_(std::move(dir)), rows_(rows) {
    std::filesystem::create_directories(dir_);
  }

  TDb Create(const std::string& name) { return SqliteCreate((dir_ / (name + ".db")).string()); }

  sqlite3* Reader() {
    if (!reader_) {
      reader_ = Create("reads");
      Exec(reader_.get(), "PRAGMA cache_size=-65536");
      SqliteBulkInsert(reader_.get(), rows_);
    }
    return reader_.get();
  }

 private:
  const std::filesystem::path dir_;
  const std::int32_t rows_;
  TDb reader_;
};

// ---------------------------------------------------------------------------
// The cases. Each runs its body and turns a failure into a skipped run.

template <class Body>
void Guard(benchmark::State& state, Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// Times `fill` on what `make` answers (a fresh, empty table), once per
// iteration; making it and dropping it afterwards are not timed.
template <class Make, class Fill>
void InsertCase(benchmark::State& state, std::int32_t rows, Make make, Fill fill) {
  Guard(state, [&] {
    for (auto _ : state) {
      state.PauseTiming();
      std::optional target(make());
      state.ResumeTiming();
      fill(*target);
      state.PauseTiming();
      target.reset();
      state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * rows);
  });
}

void CheckRecordCount(const TDataCursor& cursor, std::int32_t rows) {
  if (cursor.TableRecordCount() != rows) throw std::runtime_error("rows missing after the inserts");
}

void CheckSeen(std::int64_t seen, std::int32_t rows) {
  if (seen != rows) throw std::runtime_error("the scan missed rows");
}

void EngineBulkCase(benchmark::State& state, TEngineSide& side, std::int32_t rows) {
  InsertCase(
      state, rows, [&] { return side.OpenNew("Writes"); },
      [&](std::unique_ptr<TDataCursor>& cursor) {
        EngineBulkInsert(side.Directory(), *cursor, rows);
        CheckRecordCount(*cursor, rows);
      });
}

void SqliteBulkCase(benchmark::State& state, TSqliteSide& side, std::int32_t rows) {
  InsertCase(
      state, rows, [&] { return side.Create("bulk"); }, [&](TDb& db) { SqliteBulkInsert(db.get(), rows); });
}

// Each row its own write: the table's write lock and a record lock are
// taken and the table is written back per row.
void EngineRowCase(benchmark::State& state, TEngineSide& side, std::int32_t rows) {
  InsertCase(
      state, rows, [&] { return side.OpenNew("Writes"); },
      [&](std::unique_ptr<TDataCursor>& cursor) {
        std::vector<std::uint8_t> image(cursor->RecordSize());
        for (std::int32_t i = 1; i <= rows; ++i) EngineInsert(*cursor, image, i);
        CheckRecordCount(*cursor, rows);
      });
}

// Autocommit: each row its own transaction.
void SqliteRowCase(benchmark::State& state, TSqliteSide& side, std::int32_t rows) {
  InsertCase(
      state, rows,
      [&] {
        // The statement (second) is finalized before the database closes.
        TDb db = side.Create("single");
        TStatement insert = SqliteInsertStatement(db.get());
        return std::pair(std::move(db), std::move(insert));
      },
      [&](std::pair<TDb, TStatement>& target) {
        for (std::int32_t i = 1; i <= rows; ++i) SqliteInsert(target.first.get(), target.second.get(), i);
      });
}

// Runs `lookup` over 65,536 random keys once to warm the cache, then once
// per iteration.
template <class Lookup>
void LookupLoop(benchmark::State& state, std::int32_t rows, Lookup lookup) {
  const std::vector<std::int32_t> keys = RandomKeys(rows, 65536);
  TSink sink;
  for (std::int32_t id : keys) lookup(id, sink);
  std::size_t next = 0;
  for (auto _ : state) lookup(keys[next++ & 65535], sink);
  benchmark::DoNotOptimize(sink.Sum);
  state.SetItemsProcessed(state.iterations());
}

void EngineLookupCase(benchmark::State& state, TEngineSide& side, std::int32_t rows) {
  Guard(state, [&] {
    TEngineLookup lookup(side.Reader());
    LookupLoop(state, rows, lookup);
  });
}

// Each lookup its own statement (autocommit: a read snapshot per lookup),
// or, with `one_read_transaction`, all of them inside one BEGIN ... COMMIT.
void SqliteLookupCase(benchmark::State& state, TSqliteSide& side, std::int32_t rows, bool one_read_transaction) {
  Guard(state, [&] {
    sqlite3* db = side.Reader();
    if (one_read_transaction) Exec(db, "BEGIN");
    TStatement select = SqliteLookupStatement(db);
    LookupLoop(state, rows, [&](std::int32_t id, TSink& sink) { SqliteLookup(db, select.get(), id, sink); });
    if (one_read_transaction) Exec(db, "COMMIT");
  });
}

// Runs `scan` once to warm the cache, then once per iteration.
template <class Scan>
void ScanLoop(benchmark::State& state, std::int32_t rows, Scan scan) {
  TSink sink;
  CheckSeen(scan(sink), rows);
  for (auto _ : state) CheckSeen(scan(sink), rows);
  benchmark::DoNotOptimize(sink.Sum);
  state.SetItemsProcessed(state.iterations() * rows);
}

void EngineScanCase(benchmark::State& state, TEngineSide& side, std::int32_t rows) {
  Guard(state, [&] {
    ScanLoop(state, rows, [&](TSink& sink) { return EngineScan(side.Reader(), kPrimaryIndexSlot, sink); });
  });
}

void SqliteScanCase(benchmark::State& state, TSqliteSide& side, std::int32_t rows) {
  Guard(state, [&] { ScanLoop(state, rows, [&](TSink& sink) { return SqliteScan(side.Reader(), false, sink); }); });
}

// Takes --rows=N and --single_rows=N out of argv; false after printing the
// reason for a bad value.
bool TakeRowOptions(int& argc, char** argv, std::int32_t& rows, std::int32_t& single_rows) {
  if (const char* env = std::getenv("ORN_BENCH_ROWS"); env && *env) {
    const auto value = ParseCount(env);
    if (!value) {
      std::fprintf(stderr, "ORN_BENCH_ROWS must be a whole number from 1 to 10000000, not \"%s\"\n", env);
      return false;
    }
    rows = *value;
  }
  std::optional<std::int32_t> single;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const auto all = CountOption(argv[i], "--rows");
    const auto one = CountOption(argv[i], "--single_rows");
    if (all == -1 || one == -1) return false;
    if (all) rows = *all;
    if (one) single = one;
    if (!all && !one) argv[kept++] = argv[i];
  }
  argc = kept;
  single_rows = single ? *single : std::min(rows, 10'000);
  return true;
}

}  // namespace
}  // namespace orn::engine

int main(int argc, char** argv) {
  using namespace orn::engine;
  std::int32_t rows = 100'000;
  std::int32_t single_rows = 0;
  if (!TakeRowOptions(argc, argv, rows, single_rows)) return 2;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

  int result = 0;
  try {
    const orn::platform::TemporaryDriveRoot drive_root("orn-table-bench");
    const std::filesystem::path root = drive_root.path();
    std::filesystem::create_directories(root / "c" / "Bench");
    TEngineSide engine_side(rows);
    TSqliteSide sqlite_side(root / "sqlite", rows);
    auto both = [&](const char* name, auto engine_case, auto sqlite_case, std::int32_t count, bool once) {
      auto* a = benchmark::RegisterBenchmark((std::string(name) + "/engine").c_str(), engine_case,
                                             std::ref(engine_side), count);
      auto* b = benchmark::RegisterBenchmark((std::string(name) + "/sqlite").c_str(), sqlite_case,
                                             std::ref(sqlite_side), count);
      for (auto* run : {a, b}) {
        run->UseRealTime();
        if (once) run->Iterations(1)->Unit(benchmark::kMillisecond);
      }
    };
    both("BulkInsert", EngineBulkCase, SqliteBulkCase, rows, true);
    both("RowInsert", EngineRowCase, SqliteRowCase, single_rows, true);
    both(
        "Lookup", EngineLookupCase,
        [](benchmark::State& state, TSqliteSide& side, std::int32_t count) {
          SqliteLookupCase(state, side, count, false);
        },
        rows, false);
    benchmark::RegisterBenchmark("Lookup/sqlite_one_read_transaction", SqliteLookupCase, std::ref(sqlite_side), rows,
                                 true)
        ->UseRealTime();
    both("Scan", EngineScanCase, SqliteScanCase, rows, false);
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    result = 1;
  }
  benchmark::Shutdown();
  return result;
}
