// The table engine side by side with SQLite on the same rows (an INTEGER
// primary key, a 40-character VARCHAR, a FLOAT and a DATE): a bulk insert in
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
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/cursor.h"
#include "engine/storage/field_value.h"
#include "engine/storage/record_fields.h"
#include "engine/storage/table_creation.h"
#include "platform/temporary_drive_root.h"

namespace orn::engine {
namespace {

constexpr std::size_t kNameLength = 40;

// Row `i` (1-based) of every table: the same values on both sides.
struct TRow {
  std::int32_t Id = 0;
  char Name[kNameLength + 1] = {};
  double Amount = 0;
  int Year = 0;
  int Month = 0;
  int Day = 0;
};

TRow MakeRow(std::int32_t i) {
  TRow row;
  row.Id = i;
  std::snprintf(row.Name, sizeof row.Name, "Customer %08d ", i);
  for (std::size_t n = std::strlen(row.Name); n < kNameLength; ++n) {
    row.Name[n] = static_cast<char>('a' + (i * 7 + static_cast<std::int32_t>(n)) % 26);
  }
  row.Amount = i * 1.25;
  row.Year = 2000 + i % 20;
  row.Month = 1 + i % 12;
  row.Day = 1 + i % 28;
  return row;
}

// The keys the lookups visit, in order: the same sequence on both sides.
std::vector<std::int32_t> LookupKeys(std::int32_t rows) {
  std::vector<std::int32_t> keys(65536);
  std::mt19937 random(20240601);
  std::uniform_int_distribution<std::int32_t> pick(1, rows);
  for (auto& key : keys) key = pick(random);
  return keys;
}

// What a read hands back, so that both sides decode every column.
struct TSink {
  std::int64_t Sum = 0;
  void Take(std::int32_t id, const void* name, double amount, std::int64_t date) {
    Sum += id + static_cast<const char*>(name)[0] + static_cast<std::int64_t>(amount) + date;
  }
};

// ---------------------------------------------------------------------------
// The table engine.

class TEngineSide {
 public:
  explicit TEngineSide(std::int32_t rows) : rows_(rows) {
    engine_.Start("kaldor.lck");
    directory_ = &session_.OpenDirectory("Bench", "C:\\Bench", false);
  }
  ~TEngineSide() {
    reader_.reset();
    session_.CloseDirectory(directory_);
  }
  TEngineSide(const TEngineSide&) = delete;
  TEngineSide& operator=(const TEngineSide&) = delete;

  // A shared (non-exclusive) cursor on a new, empty table `name` (replacing
  // one of that name).
  std::unique_ptr<TDataCursor> OpenNew(const std::string& name) {
    CreateTable(name);
    auto cursor = std::make_unique<TDataCursor>(*directory_);
    cursor->SetTableName(name);
    cursor->Open();
    return cursor;
  }

  // Stores row `i` through `cursor`, `image` being its record buffer.
  static void Insert(TDataCursor& cursor, std::vector<std::uint8_t>& image, std::int32_t i) {
    const TRow row = MakeRow(i);
    const std::int32_t day = *DayNumberOf(row.Year, row.Month, row.Day);
    std::fill(image.begin(), image.end(), std::uint8_t{0});
    SetField(cursor.FieldDef(1), image, 0, Bytes(&row.Id, 4));
    SetField(cursor.FieldDef(2), image, 0, Bytes(row.Name, kNameLength + 1));
    SetField(cursor.FieldDef(3), image, 0, Bytes(&row.Amount, 8));
    SetField(cursor.FieldDef(4), image, 0, Bytes(&day, 4));
    cursor.InsertRecord(image, false);
  }

  // Rows 1..count into `cursor`'s table inside one transaction.
  void BulkInsert(TDataCursor& cursor, std::int32_t count) {
    std::vector<std::uint8_t> image(cursor.RecordSize());
    directory_->StartTransaction();
    for (std::int32_t i = 1; i <= count; ++i) Insert(cursor, image, i);
    directory_->Commit(false, true);
  }

  // The cursor on the table of rows_ rows that lookups and scans read,
  // filled on first use.
  TDataCursor& Reader() {
    if (!reader_) {
      reader_ = OpenNew("Reads");
      BulkInsert(*reader_, rows_);
    }
    return *reader_;
  }

  // Decodes every field of `record` into `sink`.
  static void Read(const TDataCursor& cursor, std::span<const std::uint8_t> record, TSink& sink) {
    std::int32_t id = 0;
    char name[kNameLength + 1];
    double amount = 0;
    std::int32_t day = 0;
    GetField(cursor.FieldDef(1), record, Bytes(&id, 4));
    GetField(cursor.FieldDef(2), record, Bytes(name, sizeof name));
    GetField(cursor.FieldDef(3), record, Bytes(&amount, 8));
    GetField(cursor.FieldDef(4), record, Bytes(&day, 4));
    sink.Take(id, name, amount, day);
  }

 private:
  // Creates (or replaces) the empty table `name`.
  void CreateTable(const std::string& name) {
    std::vector<TFieldDefinition> fields = {Field("ID", kFieldTypeInteger, 0), Field("Name", kFieldTypeString, kNameLength),
                                            Field("Amount", kFieldTypeFloat, 0), Field("Joined", kFieldTypeDate, 0)};
    std::array<TIndexDefinition, kIndexSlotCount> indexes{};
    indexes[kPrimaryIndexSlot].IndexFields[0] = 1;
    TTableCreateOptions options;
    options.ReplaceExisting = true;
    TDataCursor creator(*directory_);
    creator.SetTableName(name);
    creator.Exclusive = true;
    creator.CreateTable(options, fields, indexes, 0);
  }

  static TFieldDefinition Field(std::string name, std::uint8_t type, std::uint16_t size) {
    TFieldDefinition field;
    field.FieldName = std::move(name);
    field.DataType = type;
    field.Size = size;
    return field;
  }
  template <class T>
  static std::span<std::uint8_t> Bytes(T* value, std::size_t size) {
    return {reinterpret_cast<std::uint8_t*>(const_cast<std::remove_const_t<T>*>(value)), size};
  }

  const std::int32_t rows_;
  TDataEngine engine_;
  TDataSession session_{engine_};
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> reader_;
};

// ---------------------------------------------------------------------------
// SQLite.

struct TCloseDb {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct TFinalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using TDb = std::unique_ptr<sqlite3, TCloseDb>;
using TStatement = std::unique_ptr<sqlite3_stmt, TFinalize>;

void Check(int code, sqlite3* db) {
  if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

void Exec(sqlite3* db, const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); }

TStatement Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  Check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db);
  return TStatement(statement);
}

class TSqliteSide {
 public:
  TSqliteSide(std::filesystem::path dir, std::int32_t rows) : dir_(std::move(dir)), rows_(rows) {
    std::filesystem::create_directories(dir_);
  }

  // A new, empty database `name` in WAL mode (synchronous=NORMAL: no sync
  // at each commit) with the table.
  TDb Create(const std::string& name) {
    const std::filesystem::path file = dir_ / (name + ".db");
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
    sqlite3* raw = nullptr;
    const int code = sqlite3_open(file.c_str(), &raw);
    TDb db(raw);
    Check(code, db.get());
    Exec(db.get(), "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    Exec(db.get(), "CREATE TABLE Customer (ID INTEGER PRIMARY KEY, Name VARCHAR(40), Amount FLOAT, Joined DATE)");
    return db;
  }

  static TStatement InsertStatement(sqlite3* db) {
    return Prepare(db, "INSERT INTO Customer (ID, Name, Amount, Joined) VALUES (?, ?, ?, ?)");
  }

  // Stores row `i` through the prepared insert.
  static void Insert(sqlite3* db, sqlite3_stmt* insert, std::int32_t i) {
    const TRow row = MakeRow(i);
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", row.Year, row.Month, row.Day);
    sqlite3_bind_int(insert, 1, row.Id);
    sqlite3_bind_text(insert, 2, row.Name, kNameLength, SQLITE_STATIC);
    sqlite3_bind_double(insert, 3, row.Amount);
    sqlite3_bind_text(insert, 4, date, 10, SQLITE_TRANSIENT);
    Check(sqlite3_step(insert), db);
    sqlite3_reset(insert);
  }

  static void BulkInsert(sqlite3* db, std::int32_t count) {
    TStatement insert = InsertStatement(db);
    Exec(db, "BEGIN");
    for (std::int32_t i = 1; i <= count; ++i) Insert(db, insert.get(), i);
    Exec(db, "COMMIT");
  }

  // The database of rows_ rows that lookups and scans read, filled on first
  // use, with a page cache (64 MiB) that holds all of it.
  sqlite3* Reader() {
    if (!reader_) {
      reader_ = Create("reads");
      Exec(reader_.get(), "PRAGMA cache_size=-65536");
      BulkInsert(reader_.get(), rows_);
    }
    return reader_.get();
  }

  // Decodes every column of the current row of `statement` into `sink`.
  static void Read(sqlite3_stmt* statement, TSink& sink) {
    sink.Take(sqlite3_column_int(statement, 0), sqlite3_column_text(statement, 1), sqlite3_column_double(statement, 2),
              sqlite3_column_text(statement, 3)[9]);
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

void EngineBulkInsert(benchmark::State& state, TEngineSide& side, std::int32_t rows) {
  InsertCase(
      state, rows,
      [&] { return side.OpenNew("Bulk"); },
      [&](std::unique_ptr<TDataCursor>& cursor) {
        side.BulkInsert(*cursor, rows);
        CheckRecordCount(*cursor, rows);
      });
}

void SqliteBulkInsert(benchmark::State& state, TSqliteSide& side, std::int32_t rows) {
  InsertCase(
      state, rows, [&] { return side.Create("bulk"); },
      [&](TDb& db) { TSqliteSide::BulkInsert(db.get(), rows); });
}

// Each row its own write: the table's write lock and a record lock are
// taken and the table is written back per row.
void EngineRowInsert(benchmark::State& state, TEngineSide& side, std::int32_t rows) {
  InsertCase(
      state, rows,
      [&] { return side.OpenNew("Single"); },
      [&](std::unique_ptr<TDataCursor>& cursor) {
        std::vector<std::uint8_t> image(cursor->RecordSize());
        for (std::int32_t i = 1; i <= rows; ++i) TEngineSide::Insert(*cursor, image, i);
        CheckRecordCount(*cursor, rows);
      });
}

// Autocommit: each row its own transaction.
void SqliteRowInsert(benchmark::State& state, TSqliteSide& side, std::int32_t rows) {
  InsertCase(
      state, rows,
      [&] {
        // The statement (second) is finalized before the database closes.
        TDb db = side.Create("single");
        TStatement insert = TSqliteSide::InsertStatement(db.get());
        return std::pair(std::move(db), std::move(insert));
      },
      [&](std::pair<TDb, TStatement>& target) {
        for (std::int32_t i = 1; i <= rows; ++i) TSqliteSide::Insert(target.first.get(), target.second.get(), i);
      });
}

void EngineLookup(benchmark::State& state, TEngineSide& side, std::int32_t rows) {
  Guard(state, [&] {
    TDataCursor& cursor = side.Reader();
    const std::vector<std::int32_t> keys = LookupKeys(rows);
    std::vector<std::uint8_t> probe(cursor.RecordSize(), 0);
    std::vector<std::uint8_t> key(cursor.IndexDef(kPrimaryIndexSlot).KeySize);
    std::vector<std::uint8_t> record(cursor.RecordSize());
    TSink sink;
    auto lookup = [&](std::int32_t id) {
      SetField(cursor.FieldDef(1), probe, 0, {reinterpret_cast<std::uint8_t*>(&id), 4});
      cursor.BuildKey(probe, key);
      if (!cursor.GotoKey(key, 0, false) || cursor.ReadRecord(record) != 0) {
        throw std::runtime_error("a key was not found");
      }
      TEngineSide::Read(cursor, record, sink);
    };
    for (std::int32_t id : keys) lookup(id);  // warms the cache
    std::size_t next = 0;
    for (auto _ : state) lookup(keys[next++ & 65535]);
    benchmark::DoNotOptimize(sink.Sum);
    state.SetItemsProcessed(state.iterations());
  });
}

// Each lookup its own statement (autocommit: a read snapshot per lookup),
// or, with `one_read_transaction`, all of them inside one BEGIN ... COMMIT.
void SqliteLookup(benchmark::State& state, TSqliteSide& side, std::int32_t rows, bool one_read_transaction) {
  Guard(state, [&] {
    sqlite3* db = side.Reader();
    if (one_read_transaction) Exec(db, "BEGIN");
    TStatement select = Prepare(db, "SELECT ID, Name, Amount, Joined FROM Customer WHERE ID = ?");
    const std::vector<std::int32_t> keys = LookupKeys(rows);
    TSink sink;
    auto lookup = [&](std::int32_t id) {
      sqlite3_bind_int(select.get(), 1, id);
      if (sqlite3_step(select.get()) != SQLITE_ROW) throw std::runtime_error("a key was not found");
      TSqliteSide::Read(select.get(), sink);
      sqlite3_reset(select.get());
    };
    for (std::int32_t id : keys) lookup(id);  // warms the cache
    std::size_t next = 0;
    for (auto _ : state) lookup(keys[next++ & 65535]);
    if (one_read_transaction) Exec(db, "COMMIT");
    benchmark::DoNotOptimize(sink.Sum);
    state.SetItemsProcessed(state.iterations());
  });
}

void EngineScan(benchmark::State& state, TEngineSide& side, std::int32_t rows) {
  Guard(state, [&] {
    TDataCursor& cursor = side.Reader();
    std::vector<std::uint8_t> record(cursor.RecordSize());
    TSink sink;
    auto scan = [&] {
      std::int32_t seen = 0;
      cursor.First();
      while (cursor.Next(record) == 0) {
        TEngineSide::Read(cursor, record, sink);
        ++seen;
      }
      if (seen != rows) throw std::runtime_error("the scan missed rows");
    };
    scan();  // warms the cache
    for (auto _ : state) scan();
    benchmark::DoNotOptimize(sink.Sum);
    state.SetItemsProcessed(state.iterations() * rows);
  });
}

void SqliteScan(benchmark::State& state, TSqliteSide& side, std::int32_t rows) {
  Guard(state, [&] {
    TStatement select = Prepare(side.Reader(), "SELECT ID, Name, Amount, Joined FROM Customer ORDER BY ID");
    TSink sink;
    auto scan = [&] {
      std::int32_t seen = 0;
      while (sqlite3_step(select.get()) == SQLITE_ROW) {
        TSqliteSide::Read(select.get(), sink);
        ++seen;
      }
      sqlite3_reset(select.get());
      if (seen != rows) throw std::runtime_error("the scan missed rows");
    };
    scan();  // warms the cache
    for (auto _ : state) scan();
    benchmark::DoNotOptimize(sink.Sum);
    state.SetItemsProcessed(state.iterations() * rows);
  });
}

// A positive row count of at most 10,000,000 from `text`.
std::optional<std::int32_t> ParseRows(std::string_view text) {
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 10'000'000) return std::nullopt;
  return value;
}

// The value of option `name` ("--name=N") when `arg` is that option: the
// row count, or -1 after printing why the value is refused.
std::optional<std::int32_t> RowOption(std::string_view arg, std::string_view name) {
  if (!arg.starts_with(name) || arg.size() == name.size() || arg[name.size()] != '=') return std::nullopt;
  if (const auto value = ParseRows(arg.substr(name.size() + 1))) return value;
  std::fprintf(stderr, "%.*s takes a whole number from 1 to 10000000\n", static_cast<int>(name.size()), name.data());
  return -1;
}

// Takes --rows=N and --single_rows=N out of argv; false after printing the
// reason for a bad value.
bool TakeRowOptions(int& argc, char** argv, std::int32_t& rows, std::int32_t& single_rows) {
  if (const char* env = std::getenv("ORN_BENCH_ROWS"); env && *env) {
    const auto value = ParseRows(env);
    if (!value) {
      std::fprintf(stderr, "ORN_BENCH_ROWS must be a whole number from 1 to 10000000, not \"%s\"\n", env);
      return false;
    }
    rows = *value;
  }
  std::optional<std::int32_t> single;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const auto all = RowOption(argv[i], "--rows");
    const auto one = RowOption(argv[i], "--single_rows");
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
    both("BulkInsert", EngineBulkInsert, SqliteBulkInsert, rows, true);
    both("RowInsert", EngineRowInsert, SqliteRowInsert, single_rows, true);
    both("Lookup", EngineLookup, [](benchmark::State& state, TSqliteSide& side, std::int32_t count) {
      SqliteLookup(state, side, count, false);
    }, rows, false);
    benchmark::RegisterBenchmark("Lookup/sqlite_one_read_transaction", SqliteLookup, std::ref(sqlite_side), rows, true)
        ->UseRealTime();
    both("Scan", EngineScan, SqliteScan, rows, false);
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    result = 1;
  }
  benchmark::Shutdown();
  return result;
}
