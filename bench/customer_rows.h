// The workload the table engine and SQLite are compared on: the table
// "Customer" (an INTEGER primary key, a 40-character VARCHAR with a
// secondary index, a FLOAT and a DATE), its rows, the random keys lookups
// visit, and each side's way of creating, filling and reading it. Shared by
// the benchmark programs so that every one of them runs the same work.
//
// Threads: each object is used by one thread at a time.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"

namespace orn::engine::bench {

inline constexpr std::size_t kNameLength = 40;
inline constexpr char kTableName[] = "Customer";
inline constexpr char kNameIndex[] = "ByName";

// Row `i` (1-based) of every table: the same values on both sides. Names
// sort as their rows' numbers do.
struct TRow {
  std::int32_t Id = 0;
  char Name[kNameLength + 1] = {};
  double Amount = 0;
  int Year = 0;
  int Month = 0;
  int Day = 0;
};
TRow MakeRow(std::int32_t i);

// `count` keys drawn from 1..`rows` by a fixed-seed generator: the same
// sequence on both sides.
std::vector<std::int32_t> RandomKeys(std::int32_t rows, std::size_t count);

// What a read hands back, so that both sides decode every column.
struct TSink {
  std::int64_t Sum = 0;
  void Take(std::int32_t id, const void* name, double amount, std::int64_t date) {
    Sum += id + static_cast<const char*>(name)[0] + static_cast<std::int64_t>(amount) + date;
  }
};

// ---------------------------------------------------------------------------
// The table engine: one engine, session and open database (a folder given
// as a Windows path, "C:\\Bench").

// With `cache_mib` 0 leaves the engine's default cache limits; otherwise
// lets each table's data and index caches hold `cache_mib` MiB each, however
// many buffers that is.
void SizeCaches(TEngineSettings& settings, std::int32_t cache_mib);

class TEngineDatabase {
 public:
  // The engine at its default settings but for SizeCaches(`cache_mib`).
  explicit TEngineDatabase(const std::string& folder, std::int32_t cache_mib = 0);
  ~TEngineDatabase();
  TEngineDatabase(const TEngineDatabase&) = delete;
  TEngineDatabase& operator=(const TEngineDatabase&) = delete;

  TDataDirectory& Directory() { return *directory_; }

  // Creates (or replaces) the empty table `name`.
  void CreateTable(const std::string& name = kTableName);
  // A shared (non-exclusive) cursor on table `name`, on its primary index.
  std::unique_ptr<TDataCursor> Open(const std::string& name = kTableName);

 private:
  TDataEngine engine_;
  TDataSession session_{engine_};
  TDataDirectory* directory_ = nullptr;
};

// Stores row `i` through `cursor`, `image` being its record buffer.
void EngineInsert(TDataCursor& cursor, std::vector<std::uint8_t>& image, std::int32_t i);
// Rows 1..count into `cursor`'s table inside one transaction, committed.
void EngineBulkInsert(TDataDirectory& directory, TDataCursor& cursor, std::int32_t count);
// Decodes every field of `record` into `sink`.
void EngineRead(const TDataCursor& cursor, std::span<const std::uint8_t> record, TSink& sink);

// Lookups of primary keys through one cursor; std::runtime_error for a key
// that is not there.
class TEngineLookup {
 public:
  explicit TEngineLookup(TDataCursor& cursor);
  void operator()(std::int32_t id, TSink& sink);

 private:
  TDataCursor& cursor_;
  std::vector<std::uint8_t> probe_, key_, record_;
};

// Reads every row in the order of index `slot`; answers how many.
std::int64_t EngineScan(TDataCursor& cursor, int slot, TSink& sink);
// Reads rows first..first + count - 1 through a range on the name index;
// answers how many it read.
std::int64_t EngineRangeScan(TDataCursor& cursor, std::int32_t first, std::int32_t count, TSink& sink);

// ---------------------------------------------------------------------------
// SQLite: the table as "Customer (ID INTEGER PRIMARY KEY, Name VARCHAR(40),
// Amount FLOAT, Joined DATE)" with the index "ByName" on Name, the date as
// 'YYYY-MM-DD' text; WAL with synchronous=NORMAL.

struct TCloseDb {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct TFinalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using TDb = std::unique_ptr<sqlite3, TCloseDb>;
using TStatement = std::unique_ptr<sqlite3_stmt, TFinalize>;

// std::runtime_error with SQLite's message unless `code` is a success.
void Check(int code, sqlite3* db);
void Exec(sqlite3* db, const char* sql);
TStatement Prepare(sqlite3* db, const char* sql);

// Opens (creating) the database file `path` in WAL mode, synchronous=NORMAL.
TDb SqliteOpen(const std::string& path);
// A new database file `path` (removing an older one) with the empty table
// and its index.
TDb SqliteCreate(const std::string& path);
// The statements of the workload.
TStatement SqliteInsertStatement(sqlite3* db);
TStatement SqliteLookupStatement(sqlite3* db);

void SqliteInsert(sqlite3* db, sqlite3_stmt* insert, std::int32_t i);
// Rows 1..count in one BEGIN ... COMMIT.
void SqliteBulkInsert(sqlite3* db, std::int32_t count);
// Decodes every column of the current row of `statement` into `sink`.
void SqliteRead(sqlite3_stmt* statement, TSink& sink);
// One lookup through SqliteLookupStatement; std::runtime_error when the key
// is not there.
void SqliteLookup(sqlite3* db, sqlite3_stmt* lookup, std::int32_t id, TSink& sink);
// Reads every row in ID order, or with `by_name` in Name order (through the
// index); answers how many.
std::int64_t SqliteScan(sqlite3* db, bool by_name, TSink& sink);
// Reads rows first..first + count - 1 by a Name range; answers how many.
std::int64_t SqliteRangeScan(sqlite3* db, std::int32_t first, std::int32_t count, TSink& sink);

}  // namespace orn::engine::bench
