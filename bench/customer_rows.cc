/*
 * Builds the same Customer workload for the table engine and for SQLite. MakeRow derives every
 * value of row i, and each side's insert, lookup and scan functions turn those rows into records
 * or statement bindings, then decode what they read back into a TSink. On the engine side,
 * TEngineDatabase starts the engine and opens the directory, and CreateTable lays out fields 1 to
 * 4 and the two indexes. The Engine* functions then work through a cursor from Open. On the SQLite
 * side, SqliteCreate or SqliteOpen yields the handle on which the Sqlite* functions prepare and
 * step statements, with result codes passed through Check.
 */
#include "bench/customer_rows.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "engine/cursor/table_creation.h"
#include "engine/database/data_directory.h"
#include "engine/storage/field_value.h"
#include "engine/storage/record_fields.h"

namespace orn::engine::bench {
namespace {

// Views `size` bytes at `value` as writable bytes. It drops const so one helper serves both as a
// SetField source from a const TRow and as a GetField target.
template <class T>
std::span<std::uint8_t> Bytes(T* value, std::size_t size) {
  return {reinterpret_cast<std::uint8_t*>(const_cast<std::remove_const_t<T>*>(value)), size};
}

// A field definition with only name, type and size set; the fixed-width types in CreateTable pass
// size 0.
TFieldDefinition Field(std::string name, std::uint8_t type, std::uint16_t size) {
  TFieldDefinition field;
  field.FieldName = std::move(name);
  field.DataType = type;
  field.Size = size;
  return field;
}

// Puts the name of row `id` into `probe` and builds the current index's key
// of it into `key`.
void BuildNameKey(TDataCursor& cursor, std::vector<std::uint8_t>& probe, std::vector<std::uint8_t>& key,
                  std::int32_t id) {
  // MakeRow gives the exact name stored for row `id`, so the key matches that row's entry. The
  // probe's other fields are left as they are.
  const TRow row = MakeRow(id);
  SetField(cursor.FieldDef(2), probe, 0, Bytes(row.Name, kNameLength + 1));
  cursor.BuildKey(probe, key);
}

}  // namespace

// The name is "Customer ", eight zero-padded digits and a space (18 characters), then letters up
// to kNameLength. The padded digits make names sort as ids do while ids stay below 10^8. For i =
// 1, position 18 gets 'a' + (7 + 18) % 26 = 'z'.
TRow MakeRow(std::int32_t i) {
  TRow row;
  row.Id = i;
  std::snprintf(row.Name, sizeof row.Name, "Customer %08d ", i);
  for (std::size_t n = std::strlen(row.Name); n < kNameLength; ++n) {
    row.Name[n] = static_cast<char>('a' + (i * 7 + static_cast<std::int32_t>(n)) % 26);
  }
  // Year runs from 2000 to 2019, Month from 1 to 12 and Day from 1 to 28, so the date exists in
  // every month.
  row.Amount = i * 1.25;
  row.Year = 2000 + i % 20;
  row.Month = 1 + i % 12;
  row.Day = 1 + i % 28;
  return row;
}

std::vector<std::int32_t> RandomKeys(std::int32_t rows, std::size_t count) {
  std::vector<std::int32_t> keys(count);
  // A fixed seed makes every run, and both sides, visit the same keys. `rows` must be at least 1
  // so that the range 1..rows is not empty.
  std::mt19937 random(20240601);
  std::uniform_int_distribution<std::int32_t> pick(1, rows);
  for (auto& key : keys) key = pick(random);
  return keys;
}

// ---------------------------------------------------------------------------

void SizeCaches(TEngineSettings& settings, std::int32_t cache_mib) {
  // Zero keeps the defaults. The cap at 2047 MiB keeps bytes within int32: 2047 * 1048576 =
  // 2146435072. For 64 MiB, both byte limits become 67108864 and both buffer counts 4194304, one
  // buffer per 16 bytes, so the byte limit is what holds.
  if (cache_mib == 0) return;
  const std::int32_t bytes = std::min(cache_mib, 2047) * 1024 * 1024;
  settings.MaxTableDataBufferSize = settings.MaxTableIndexBufferSize = bytes;
  settings.MaxTableDataBufferCount = settings.MaxTableIndexBufferCount = bytes / 16;
}

// Settings are adjusted before Start. session_ is declared after engine_, so it is built on a
// constructed engine and destroyed before it.
TEngineDatabase::TEngineDatabase(const std::string& folder, std::int32_t cache_mib) {
  SizeCaches(engine_.Settings(), cache_mib);
  engine_.Start("kaldor.lck");
  directory_ = &session_.OpenDirectory("Bench", folder, false);
}

// Only the directory is closed here; session_ and then engine_ are destroyed afterwards, in
// reverse declaration order.
TEngineDatabase::~TEngineDatabase() { session_.CloseDirectory(directory_); }

void TEngineDatabase::CreateTable(const std::string& name) {
  // Field numbers follow this order, from 1 = ID to 4 = Joined. EngineInsert, EngineRead and the
  // indexes below refer to the fields by those numbers.
  std::vector<TFieldDefinition> fields = {Field("ID", kFieldTypeInteger, 0),
                                          Field("Name", kFieldTypeString, kNameLength),
                                          Field("Amount", kFieldTypeFloat, 0), Field("Joined", kFieldTypeDate, 0)};
  // The primary slot keys on field 1 (ID). Slot 1 is the secondary index kNameIndex on field 2
  // (Name), which EngineRangeScan selects by name.
  std::array<TIndexDefinition, kIndexSlotCount> indexes{};
  indexes[kPrimaryIndexSlot].IndexFields[0] = 1;
  indexes[1].IndexName = kNameIndex;
  indexes[1].IndexFields[0] = 2;
  TTableCreateOptions options;
  // ReplaceExisting lets a rerun start from an empty table, and the creating cursor opens it
  // exclusively.
  options.ReplaceExisting = true;
  TDataCursor creator(*directory_);
  creator.SetTableName(name);
  creator.Exclusive = true;
  creator.CreateTable(options, fields, indexes, 1);
}

std::unique_ptr<TDataCursor> TEngineDatabase::Open(const std::string& name) {
  auto cursor = std::make_unique<TDataCursor>(*directory_);
  cursor->SetTableName(name);
  cursor->Open();
  return cursor;
}

void EngineInsert(TDataCursor& cursor, std::vector<std::uint8_t>& image, std::int32_t i) {
  const TRow row = MakeRow(i);
  const std::int32_t day = *DayNumberOf(row.Year, row.Month, row.Day);
  // The image is cleared for each row so that no bytes of the previous row remain. Fields 1..4 are
  // then written in CreateTable's order, with the date as a 4-byte day number.
  std::fill(image.begin(), image.end(), std::uint8_t{0});
  SetField(cursor.FieldDef(1), image, 0, Bytes(&row.Id, 4));
  SetField(cursor.FieldDef(2), image, 0, Bytes(row.Name, kNameLength + 1));
  SetField(cursor.FieldDef(3), image, 0, Bytes(&row.Amount, 8));
  SetField(cursor.FieldDef(4), image, 0, Bytes(&day, 4));
  cursor.InsertRecord(image, {.Reposition = false});
}

void EngineBulkInsert(TDataDirectory& directory, TDataCursor& cursor, std::int32_t count) {
  // One record buffer serves every row, and all `count` inserts share one transaction. A count
  // below 1 commits an empty one.
  std::vector<std::uint8_t> image(cursor.RecordSize());
  directory.StartTransaction();
  for (std::int32_t i = 1; i <= count; ++i) EngineInsert(cursor, image, i);
  directory.Commit();
}

void EngineRead(const TDataCursor& cursor, std::span<const std::uint8_t> record, TSink& sink) {
  std::int32_t id = 0;
  // The name gets kNameLength + 1 bytes, the same size EngineInsert stores from.
  char name[kNameLength + 1];
  double amount = 0;
  std::int32_t day = 0;
  GetField(cursor.FieldDef(1), record, Bytes(&id, 4));
  GetField(cursor.FieldDef(2), record, Bytes(name, sizeof name));
  GetField(cursor.FieldDef(3), record, Bytes(&amount, 8));
  GetField(cursor.FieldDef(4), record, Bytes(&day, 4));
  sink.Take(id, name, amount, day);
}

// Buffers are sized once here and reused by every lookup: probe_ is a zeroed record, and key_ has
// the primary index's key width.
TEngineLookup::TEngineLookup(TDataCursor& cursor)
    : cursor_(cursor),
      probe_(cursor.RecordSize(), 0),
      key_(cursor.IndexDef(kPrimaryIndexSlot).KeySize),
      record_(cursor.RecordSize()) {}

void TEngineLookup::operator()(std::int32_t id, TSink& sink) {
  // Only the ID of the probe record is set, and BuildKey turns it into the primary key. A failed
  // GotoKey or a non-zero ReadRecord throws, so a missing id never reaches the sink.
  SetField(cursor_.FieldDef(1), probe_, 0, Bytes(&id, 4));
  cursor_.BuildKey(probe_, key_);
  if (!cursor_.GotoKey(key_, 0, false) || cursor_.ReadRecord(record_) != 0) {
    throw std::runtime_error("a key was not found");
  }
  EngineRead(cursor_, record_, sink);
}

namespace {

// Reads from the first record of the cursor's range to its end; answers how
// many.
std::int64_t ReadToEnd(TDataCursor& cursor, TSink& sink) {
  // First positions the cursor at the range's start. Each Next that answers 0 fills `record`, so
  // `seen` counts only rows actually read.
  std::vector<std::uint8_t> record(cursor.RecordSize());
  std::int64_t seen = 0;
  cursor.First();
  while (cursor.Next(record) == 0) {
    EngineRead(cursor, record, sink);
    ++seen;
  }
  return seen;
}

}  // namespace

std::int64_t EngineScan(TDataCursor& cursor, int slot, TSink& sink) {
  // The slot chooses the order; kPrimaryIndexSlot gives ID order.
  cursor.SetIndexSlot(slot);
  return ReadToEnd(cursor, sink);
}

std::int64_t EngineRangeScan(TDataCursor& cursor, std::int32_t first, std::int32_t count, TSink& sink) {
  cursor.SetIndex(kNameIndex);
  const TIndexDefinition& index = cursor.IndexDef(cursor.IndexSlot());
  // The name part of the key: without the RecordID a non-unique key ends in.
  const std::size_t length = index.KeySize - (index.Unique ? 0 : 4);
  // start and end hold the full keys of rows `first` and `first + count - 1`, but SetRange is
  // given only `length` bytes of each. For first = 5 and count = 3, the bounds are the names of
  // rows 5 and 7.
  std::vector<std::uint8_t> probe(cursor.RecordSize(), 0), start(index.KeySize), end(index.KeySize);
  BuildNameKey(cursor, probe, start, first);
  BuildNameKey(cursor, probe, end, first + count - 1);
  cursor.SetRange(start, length, end, length);
  const std::int64_t seen = ReadToEnd(cursor, sink);
  // The range is cancelled so that later scans or lookups through this cursor run without it.
  cursor.CancelRange();
  return seen;
}

// ---------------------------------------------------------------------------

void Check(int code, sqlite3* db) {
  // SQLITE_DONE and SQLITE_ROW count as success because step results also pass through here.
  if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

void Exec(sqlite3* db, const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); }

TStatement Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  Check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db);
  return TStatement(statement);
}

TDb SqliteOpen(const std::string& path) {
  sqlite3* raw = nullptr;
  const int code = sqlite3_open(path.c_str(), &raw);
  // The handle is owned before Check, so it is closed even when the open fails; SQLite can hand
  // back a handle together with an error code.
  TDb db(raw);
  Check(code, db.get());
  Exec(db.get(), "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  return db;
}

TDb SqliteCreate(const std::string& path) {
  // The WAL and shared-memory companion files are removed as well, so no old log meets the new
  // file. Removing a file that is not there is not an error.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  TDb db = SqliteOpen(path);
  Exec(db.get(), "CREATE TABLE Customer (ID INTEGER PRIMARY KEY, Name VARCHAR(40), Amount FLOAT, Joined DATE)");
  Exec(db.get(), "CREATE INDEX ByName ON Customer (Name)");
  return db;
}

TStatement SqliteInsertStatement(sqlite3* db) {
  return Prepare(db, "INSERT INTO Customer (ID, Name, Amount, Joined) VALUES (?, ?, ?, ?)");
}

TStatement SqliteLookupStatement(sqlite3* db) {
  return Prepare(db, "SELECT ID, Name, Amount, Joined FROM Customer WHERE ID = ?");
}

void SqliteInsert(sqlite3* db, sqlite3_stmt* insert, std::int32_t i) {
  const TRow row = MakeRow(i);
  char date[16];
  // The date is 'YYYY-MM-DD', 10 characters, and SQLITE_TRANSIENT copies it. The name is bound
  // without its terminating NUL under SQLITE_STATIC, since `row` lives until the step below.
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", row.Year, row.Month, row.Day);
  sqlite3_bind_int(insert, 1, row.Id);
  sqlite3_bind_text(insert, 2, row.Name, kNameLength, SQLITE_STATIC);
  sqlite3_bind_double(insert, 3, row.Amount);
  sqlite3_bind_text(insert, 4, date, 10, SQLITE_TRANSIENT);
  Check(sqlite3_step(insert), db);
  // The reset lets the same prepared statement take the next row.
  sqlite3_reset(insert);
}

void SqliteBulkInsert(sqlite3* db, std::int32_t count) {
  TStatement insert = SqliteInsertStatement(db);
  Exec(db, "BEGIN");
  for (std::int32_t i = 1; i <= count; ++i) SqliteInsert(db, insert.get(), i);
  Exec(db, "COMMIT");
}

void SqliteRead(sqlite3_stmt* statement, TSink& sink) {
  // Column indexes follow the SELECT lists' order: ID, Name, Amount, Joined. For the date, the
  // character at index 9 of the 'YYYY-MM-DD' text is handed over.
  sink.Take(sqlite3_column_int(statement, 0), sqlite3_column_text(statement, 1), sqlite3_column_double(statement, 2),
            sqlite3_column_text(statement, 3)[9]);
}

void SqliteLookup(sqlite3* db, sqlite3_stmt* lookup, std::int32_t id, TSink& sink) {
  sqlite3_bind_int(lookup, 1, id);
  const int code = sqlite3_step(lookup);
  if (code != SQLITE_ROW) {
    // The reset comes before Check, so the statement can be reused even when Check throws. A DONE
    // code passes Check and is then reported as a missing key.
    sqlite3_reset(lookup);
    Check(code, db);
    throw std::runtime_error("a key was not found");
  }
  SqliteRead(lookup, sink);
  sqlite3_reset(lookup);
}

namespace {

std::int64_t ReadAll(sqlite3* db, sqlite3_stmt* statement, TSink& sink) {
  std::int64_t seen = 0;
  int code;
  // The loop runs while rows come. Its closing code is DONE on success, and any other code makes
  // Check throw.
  while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
    SqliteRead(statement, sink);
    ++seen;
  }
  Check(code, db);
  return seen;
}

}  // namespace

std::int64_t SqliteScan(sqlite3* db, bool by_name, TSink& sink) {
  // The statement is prepared on each call and finalized when `select` goes out of scope.
  TStatement select = Prepare(db, by_name ? "SELECT ID, Name, Amount, Joined FROM Customer ORDER BY Name"
                                          : "SELECT ID, Name, Amount, Joined FROM Customer ORDER BY ID");
  return ReadAll(db, select.get(), sink);
}

std::int64_t SqliteRangeScan(sqlite3* db, std::int32_t first, std::int32_t count, TSink& sink) {
  TStatement select =
      Prepare(db, "SELECT ID, Name, Amount, Joined FROM Customer WHERE Name BETWEEN ? AND ? ORDER BY Name");
  const TRow low = MakeRow(first);
  const TRow high = MakeRow(first + count - 1);
  // BETWEEN includes both bounds. low and high are bound with SQLITE_STATIC and stay alive until
  // ReadAll has stepped through every row.
  sqlite3_bind_text(select.get(), 1, low.Name, kNameLength, SQLITE_STATIC);
  sqlite3_bind_text(select.get(), 2, high.Name, kNameLength, SQLITE_STATIC);
  return ReadAll(db, select.get(), sink);
}

}  // namespace orn::engine::bench
