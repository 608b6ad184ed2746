// The pieces of the "kaldor" virtual-table module (kaldor_module.h) that its
// files share: the table and cursor objects SQLite holds, the plans
// xBestIndex chooses, and the module's operations, by file: planning
// (kaldor_vtab_plan.cc), reading (kaldor_vtab_read.cc), writing and
// transactions (kaldor_vtab_write.cc). Only engine/sql uses this header.
//
// Threads: as the SQLite connection (one thread at a time).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/sql/sql_folders.h"

namespace orn::engine::kaldor_vtab {

// The plans xBestIndex chooses, in idxNum: the index slot in the low byte
// (kNaturalOrderSlot a scan in natural order, kRowidPlan a rowid lookup),
// the count of leading fields given by equality, whether a lower and an
// upper bound of the next field follow, and whether the walk goes backwards.
constexpr int kRowidPlan = 254;
constexpr int kEqualShift = 8;
constexpr int kEqualMask = 0xFF;
constexpr int kHasLower = 1 << 16;
constexpr int kHasUpper = 1 << 17;
constexpr int kBackwards = 1 << 18;

// Idle cursors (and spare statement cursors) a table keeps at most.
constexpr std::size_t kKeptCursors = 4;

// The rowid of a record buffer: its physical record number x 2^32 plus its
// RecordID.
std::int64_t RowidOf(std::span<const std::uint8_t> record);

// One change a statement made, as it is undone.
struct TUndo {
  enum class TKind : std::uint8_t { kInserted, kUpdated, kDeleted } Kind;
  std::int64_t Rowid = 0;
  // The record as it was (updated and deleted records), with the bytes of
  // its BLOB values by field position (empty for a null value).
  std::vector<std::uint8_t> Image;
  std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>> Blobs;
  std::vector<std::int32_t> NullBlobs;
};

// Buffers a search reuses from one call to the next.
struct TSearchBuffers {
  std::vector<std::int32_t> Columns;
  std::vector<std::uint8_t> Start;
  std::vector<std::uint8_t> End;
  std::vector<std::uint8_t> StartKey;
  std::vector<std::uint8_t> EndKey;
};

struct TKaldorCursor : sqlite3_vtab_cursor {
  std::unique_ptr<TDataCursor> Cursor;
  std::vector<std::uint8_t> Record;
  // The record the cursor stands on: Record, or, for a table without BLOB
  // fields (whose reading goes through the cursor), the cursor's own.
  std::span<const std::uint8_t> Image;
  bool InPlace = false;
  TSearchBuffers Search;
  bool Eof = true;
  bool Backwards = false;
  // A rowid lookup yields one record at most.
  bool Single = false;
};

// The state the connection keeps for the module.
struct TModuleState {
  TSqlFolders* Folders;
  bool Owned;
};

struct TKaldorTable : sqlite3_vtab {
  sqlite3* Db = nullptr;
  TSqlFolders* Folders = nullptr;
  TSqlFolder* Folder = nullptr;
  std::string TableName;  // engine form
  // Open read cursors not in use, and the cursor writes go through.
  std::vector<std::unique_ptr<TDataCursor>> Idle;
  // Closed statement cursors kept with their buffers for the next, so that
  // a statement run again and again (a lookup) allocates nothing.
  std::vector<std::unique_ptr<TKaldorCursor>> Spare;
  std::unique_ptr<TDataCursor> Writer;
  // The field layout, copied from the first cursor.
  std::int32_t FieldCount = 0;
  std::uint16_t RecordSize = 0;
  bool HasBlobFields = false;
  // Undo of the changes since each open savepoint.
  std::vector<TUndo> Undo;
  std::vector<std::size_t> Savepoints;
  bool InTransaction = false;
  // The folder's transaction is the caller's (begun before SQLite wrote):
  // a rollback of SQLite's transaction undoes the table's changes record by
  // record instead of rolling it back.
  bool CallersTransaction = false;
};

inline TKaldorTable& TableOf(sqlite3_vtab* vtab) { return *static_cast<TKaldorTable*>(vtab); }
inline TKaldorCursor& CursorOf(sqlite3_vtab_cursor* cursor) { return *static_cast<TKaldorCursor*>(cursor); }

// Sets the error message of `vtab` and answers the SQLite code of the
// exception being handled.
int Fail(sqlite3_vtab* vtab);

// A cursor open on the table (read-only when `read_only`); an idle read
// cursor of the table or a new one; the cursor writes go through.
std::unique_ptr<TDataCursor> OpenCursor(TKaldorTable& table, bool read_only);
std::unique_ptr<TDataCursor> TakeCursor(TKaldorTable& table);
TDataCursor& Writer(TKaldorTable& table);

// The field position (1-based) of each field of index `slot` into
// `positions`, 0 where the index holds a field that is not a column
// (RecordID).
void IndexColumns(TDataCursor& cursor, int slot, std::vector<std::int32_t>& positions);
std::vector<std::int32_t> IndexColumns(TDataCursor& cursor, int slot);

// Stands on the record of `rowid`; false when there is none.
bool Locate(TDataCursor& cursor, std::int64_t rowid, std::span<std::uint8_t> record, bool lock);

// The module's operations (see sqlite3_module).
int BestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info);
int Open(sqlite3_vtab* vtab, sqlite3_vtab_cursor** result);
int Close(sqlite3_vtab_cursor* base);
int Filter(sqlite3_vtab_cursor* base, int idx_num, const char* idx_str, int argc, sqlite3_value** argv);
int Next(sqlite3_vtab_cursor* base);
int Eof(sqlite3_vtab_cursor* base);
int Column(sqlite3_vtab_cursor* base, sqlite3_context* context, int column);
int Rowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid);
int Update(sqlite3_vtab* vtab, int argc, sqlite3_value** argv, sqlite3_int64* new_rowid);
int Begin(sqlite3_vtab* vtab);
int Sync(sqlite3_vtab* vtab);
int Commit(sqlite3_vtab* vtab);
int Rollback(sqlite3_vtab* vtab);
int Savepoint(sqlite3_vtab* vtab, int savepoint);
int Release(sqlite3_vtab* vtab, int savepoint);
int RollbackTo(sqlite3_vtab* vtab, int savepoint);

}  // namespace orn::engine::kaldor_vtab
