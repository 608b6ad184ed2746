// Shared by the multi-process stress test and the crash test: the tables
// they write (the default primary index, a unique secondary index "ByKey"
// on Key VARCHAR(20), a secondary index "ByValue" on Value INTEGER, and in
// some tables a MEMO field Body whose text follows from the value, so that
// any reader can tell a torn or stray one), writing rows through a cursor,
// a writer process's frame, reading a table back in every index order,
// `kaldor verify` on a database, and the scale and first seed a run takes
// from the environment. Single-threaded use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"

namespace orn::engine::stress {

// How many times the short version's work a run does: the environment's
// ORN_STRESS_SCALE (a whole number from 1; 1 when unset or not one).
int Scale();

// The seed of a run's first case: ORN_STRESS_SEED (default 1). Each further
// case takes the next number, so a failing case runs first with its seed.
std::uint32_t FirstSeed();

// One record as the tests see it: its key and value (the body follows from
// the value).
struct TRow {
  std::string Key;
  std::int32_t Value = 0;
  bool operator==(const TRow&) const = default;
  auto operator<=>(const TRow&) const = default;
};

// Creates the table `name` in `directory` (small index pages and BLOB
// blocks, so that splits and chains come soon); with `with_body` it has
// the MEMO field.
void CreateStressTable(TDataDirectory& directory, const std::string& name, bool with_body);

// The body of a record with `value`: empty (a null field) for some values,
// else up to several thousand bytes over many BLOB blocks.
std::string BodyOf(std::int32_t value);

// Writing through `cursor` (open on a stress table); `record` is a buffer of
// the cursor's record size. Engine errors pass on.
void InsertRow(TDataCursor& cursor, std::vector<std::uint8_t>& record, const TRow& row);
// Stands on the record of `key` in "ByKey" and reads it into `record`;
// false when there is none.
bool FindRow(TDataCursor& cursor, std::vector<std::uint8_t>& record, const std::string& key);
// The row `record` holds.
TRow RowOf(const TDataCursor& cursor, std::span<const std::uint8_t> record);
// Replaces the record FindRow stood on by `row`.
void ChangeRow(TDataCursor& cursor, std::vector<std::uint8_t>& record, const TRow& row);
// Deletes the record FindRow stood on.
void DeleteRow(TDataCursor& cursor, std::vector<std::uint8_t>& record);

// A table read back: its rows sorted by key, and what was wrong on the way
// (orders that disagree, out of order or with other rows, a body that does
// not follow from its value, a record count that disagrees).
struct TTableRead {
  std::vector<TRow> Rows;
  std::vector<std::string> Problems;
};

// Reads every record in every index order: the primary index, "ByKey",
// "ByValue" and natural order.
TTableRead ReadEveryOrder(TDataCursor& cursor);

// Opens `table` of the database folder `folder` in `session`, reads it with
// ReadEveryOrder and closes it; a table that does not open or read gives
// the one problem "the table does not open: <error>".
TTableRead ReadTable(TDataSession& session, const std::string& folder, const std::string& table);

// A writer or reader process's engine (started), session, database on
// `folder` and cursor on `table` (open).
struct TTableProcess {
  TTableProcess(const std::string& folder, const std::string& table);
  ~TTableProcess();
  TTableProcess(const TTableProcess&) = delete;
  TTableProcess& operator=(const TTableProcess&) = delete;

  struct TStartedEngine : TDataEngine {
    TStartedEngine() { Start("kaldor.lck"); }
  } Engine;
  TDataSession Session{Engine};
  TDataDirectory* Directory = nullptr;
  std::unique_ptr<TDataCursor> Cursor;
};

// The body of a writer process: runs `body` and answers 0, or when it
// raises prints "error <message>" and answers 1.
int RunWriter(const std::function<void()>& body);

// Runs `kaldor verify` on the database `directory` (Windows form) and
// answers its output when it finds a problem, else an empty text.
std::string KaldorVerify(const std::string& directory);

}  // namespace orn::engine::stress
