// Reading: the cursors SQLite walks, over the plan xBestIndex chose.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/base/error_codes.h"
#include "engine/base/packed_bytes.h"
#include "engine/database/data_table.h"
#include "engine/sql/kaldor_vtab.h"
#include "engine/sql/sql_values.h"
#include "engine/storage/record.h"
#include "engine/storage/record_fields.h"
#include "platform/codepage.h"

namespace orn::engine::kaldor_vtab {

// Reuses a closed TKaldorCursor when one is spare, so its vectors keep their capacity between
// statements.
int Open(sqlite3_vtab* vtab, sqlite3_vtab_cursor** result) {
  TKaldorTable& table = TableOf(vtab);
  std::unique_ptr<TKaldorCursor> cursor;
  if (table.Spare.empty()) {
    cursor = std::make_unique<TKaldorCursor>();
  } else {
    cursor = std::move(table.Spare.back());
    table.Spare.pop_back();
  }
  // Only the sqlite3_vtab_cursor base is cleared; SQLite fills pVtab after Open returns.
  std::memset(static_cast<sqlite3_vtab_cursor*>(cursor.get()), 0, sizeof(sqlite3_vtab_cursor));
  try {
    cursor->Cursor = TakeCursor(table);
    // A table without BLOB fields is read in place: Image views the engine cursor's own record
    // instead of a copy in Record.
    cursor->InPlace = !table.HasBlobFields;
  } catch (...) {
    // On failure the unique_ptr frees the statement cursor.
    return Fail(vtab);
  }
  *result = cursor.release();
  return SQLITE_OK;
}

int Close(sqlite3_vtab_cursor* base) {
  // Takes ownership back. The engine cursor returns to Idle and the statement cursor to Spare
  // while each holds fewer than kKeptCursors; otherwise they are destroyed here.
  std::unique_ptr<TKaldorCursor> cursor(&CursorOf(base));
  TKaldorTable& table = TableOf(base->pVtab);
  if (cursor->Cursor != nullptr && table.Idle.size() < kKeptCursors) table.Idle.push_back(std::move(cursor->Cursor));
  cursor->Cursor.reset();
  if (table.Spare.size() < kKeptCursors) table.Spare.push_back(std::move(cursor));
  return SQLITE_OK;
}

// Moves to the next record of the walk.
void Step(TKaldorCursor& cursor) {
  // A lookup already stood on its one record, so the next step ends the walk.
  if (cursor.Single) {
    cursor.Eof = true;
    return;
  }
  TDataCursor& walker = *cursor.Cursor;
  std::uint16_t code = 0;
  if (cursor.InPlace) {
    code = walker.Step(!cursor.Backwards);
    cursor.Image = walker.CurrentRecord();
  } else {
    code = cursor.Backwards ? walker.Prior(cursor.Record) : walker.Next(cursor.Record);
    cursor.Image = cursor.Record;
  }
  // Hitting either end of the table ends the walk; any other non-zero code is raised as an engine
  // error.
  if (code == KALDOR_EOF || code == KALDOR_BOF) {
    cursor.Eof = true;
  } else {
    walker.RaiseIfError(code);
  }
}

bool Locate(TDataCursor& cursor, std::int64_t rowid, std::span<std::uint8_t> record, bool lock) {
  // Splits the rowid back: 12884901895 gives slot 3 and ID 7.
  const auto slot = static_cast<std::int32_t>(rowid >> 32);
  const auto id = static_cast<std::uint32_t>(rowid & 0xFFFFFFFF);
  // Rowids below 2^32, and negative ones, have no record.
  if (slot <= 0) return false;
  std::array<std::uint8_t, 4> bookmark{};
  StoreLE(bookmark.data(), slot);
  if (!cursor.GotoBookmark(bookmark, false)) return false;
  const std::uint16_t code = cursor.ReadRecord(record);
  if (code == KALDOR_BOF || code == KALDOR_EOF || code == KALDOR_NOCURRREC) return false;
  cursor.RaiseIfError(code);
  // A slot now holding a different record fails the ID check, so a stale rowid never reaches a
  // newer record.
  if (LoadLE<std::uint32_t>(record.data() + kRecordIDAt) != id) return false;
  // Editing locks the record and checks that it is still the one read.
  if (lock) cursor.RaiseIfError(cursor.ReadRecord(record, true));
  return true;
}

// How an index plan reaches its records.
enum class TReach { kNone, kRange, kOne };

// Builds the search keys of an index plan from its arguments and sets the
// cursor's range; kNone when no record can match. Equality on every field
// of a unique index instead stands on the one record of that key (kOne) or
// answers kNone.
TReach SetPlanRange(TDataCursor& cursor, int slot, int idx_num, sqlite3_value** argv, TSearchBuffers& buffers) {
  // Decodes idxNum: 2 | (1 << 8) | kHasLower means slot 2, one equality, then a lower bound.
  const int equal = (idx_num >> kEqualShift) & kEqualMask;
  const bool has_lower = (idx_num & kHasLower) != 0;
  const bool has_upper = (idx_num & kHasUpper) != 0;
  const TIndexDefinition& index = cursor.IndexDef(slot);
  IndexColumns(cursor, slot, buffers.Columns);
  const std::vector<std::int32_t>& columns = buffers.Columns;
  std::vector<std::uint8_t>& start = buffers.Start;
  std::vector<std::uint8_t>& end = buffers.End;
  // The probes write field values into a zeroed record, from which BuildKey makes the keys.
  start.assign(cursor.RecordSize(), 0);
  std::size_t start_length = 0;
  std::size_t end_length = 0;
  int argument = 0;
  bool complete = true;
  for (int e = 0; e < equal; ++e) {
    sqlite3_value* value = argv[argument++];
    const TProbe probe = ProbeField(cursor, columns[e], start, value);
    // The plan left no second check of such an equality to SQLite.
    if (probe == TProbe::kUnknown && EqualityIsExact(cursor.FieldDef(columns[e]))) return TReach::kNone;
    // An inexact probe on a field SQLite still checks ends the search prefix there; SQLite filters
    // the rest.
    if (probe == TProbe::kUnknown) {
      complete = false;
      break;
    }
    // Any other probe result means the value cannot occur in the field, so no record matches.
    if (probe != TProbe::kExact) return TReach::kNone;
    // Each equality field lengthens the key prefix by its key width plus one byte.
    start_length += 1u + KeyWidthOf(cursor.FieldDef(columns[e]));
    end_length = start_length;
  }
  std::vector<std::uint8_t>& key = buffers.StartKey;
  key.resize(index.KeySize);
  // Equality on every field of a unique index goes straight to the key; an active range is
  // cancelled first so it cannot hide the record.
  if (complete && index.Unique && equal == index.IndexFieldCount) {
    cursor.BuildKey(start, key);
    if (cursor.RangeActive()) cursor.CancelRange();
    return cursor.GotoKey(key, start_length, false) ? TReach::kOne : TReach::kNone;
  }
  // The equalities bound both ends alike.
  end = start;
  // Bounds apply only when every equality was probed; otherwise the walk covers the equality
  // prefix alone.
  if (complete && (has_lower || has_upper)) {
    const std::int32_t position = columns[equal];
    const std::size_t width = 1u + KeyWidthOf(cursor.FieldDef(position));
    const bool descending = index.FieldDescending[equal] != 0;
    // In a descending field the lower bound ends the range.
    auto bound = [&](sqlite3_value* value, bool lower) {
      // In a descending field the lower bound lands in the end key and the upper in the start key.
      std::vector<std::uint8_t>& record = lower != descending ? start : end;
      std::size_t& length = lower != descending ? start_length : end_length;
      const std::size_t prefix = length;
      const TProbe probe = ProbeField(cursor, position, record, value);
      if (probe == TProbe::kExact || probe == TProbe::kBetween) {
        length = prefix + width;
        return true;
      }
      // Beyond every value on the open side: no bound; on the other side:
      // nothing matches.
      return lower ? probe != TProbe::kAbove : probe != TProbe::kBelow;
    };
    if (has_lower && !bound(argv[argument++], true)) return TReach::kNone;
    if (has_upper && !bound(argv[argument++], false)) return TReach::kNone;
  }
  // With no prefix on either side the whole index is walked, without a range.
  if (start_length == 0 && end_length == 0) {
    if (cursor.RangeActive()) cursor.CancelRange();
    return TReach::kRange;
  }
  std::vector<std::uint8_t>& end_key = buffers.EndKey;
  end_key.resize(index.KeySize);
  cursor.BuildKey(start, key);
  cursor.BuildKey(end, end_key);
  cursor.SetRange(key, start_length, end_key, end_length);
  return TReach::kRange;
}

int Filter(sqlite3_vtab_cursor* base, int idx_num, const char*, int, sqlite3_value** argv) {
  TKaldorCursor& c = CursorOf(base);
  try {
    TDataCursor& cursor = *c.Cursor;
    // The record buffer is resized to this table's record size and zeroed on every filter.
    c.Record.assign(cursor.RecordSize(), 0);
    c.Image = c.Record;
    c.Eof = true;
    c.Single = false;
    c.Backwards = (idx_num & kBackwards) != 0;
    const int slot = idx_num & 0xFF;
    if (slot == kRowidPlan) {
      if (cursor.IndexSlot() != kNaturalOrderSlot) cursor.SetIndexSlot(kNaturalOrderSlot);
      // A rowid that is not an integer, such as 'abc' or 1.5, matches nothing; Eof stays true.
      if (sqlite3_value_numeric_type(argv[0]) != SQLITE_INTEGER) return SQLITE_OK;
      c.Single = true;
      c.Eof = !Locate(cursor, sqlite3_value_int64(argv[0]), c.Record, false);
      return SQLITE_OK;
    }
    // The slot is switched only when it differs from the current one.
    if (cursor.IndexSlot() != slot) cursor.SetIndexSlot(slot);
    if (slot != kNaturalOrderSlot) {
      const TReach reach = SetPlanRange(cursor, slot, idx_num, argv, c.Search);
      if (reach == TReach::kNone) return SQLITE_OK;
      if (reach == TReach::kOne) {
        c.Single = true;
        // The cursor stands on the record: read in place, as Step does.
        if (c.InPlace) {
          c.Image = cursor.CurrentRecord();
          c.Eof = false;
          return SQLITE_OK;
        }
        // The record is copied into Record because Image still points at Record, set above.
        const std::uint16_t code = cursor.ReadRecord(c.Record);
        if (code == KALDOR_BOF || code == KALDOR_EOF || code == KALDOR_NOCURRREC) return SQLITE_OK;
        cursor.RaiseIfError(code);
        c.Eof = false;
        return SQLITE_OK;
      }
    }
    // Step reads the first record of the walk after First or Last, backwards when the plan says
    // so.
    c.Eof = false;
    if (c.Backwards) {
      cursor.Last();
    } else {
      cursor.First();
    }
    Step(c);
  } catch (...) {
    // A failure ends the walk so SQLite reads no stale row.
    c.Eof = true;
    return Fail(base->pVtab);
  }
  return SQLITE_OK;
}

int Next(sqlite3_vtab_cursor* base) {
  try {
    Step(CursorOf(base));
  } catch (...) {
    return Fail(base->pVtab);
  }
  return SQLITE_OK;
}

int Eof(sqlite3_vtab_cursor* base) { return CursorOf(base).Eof ? 1 : 0; }

int Column(sqlite3_vtab_cursor* base, sqlite3_context* context, int column) {
  // An UPDATE leaves the columns it does not set alone.
  if (sqlite3_vtab_nochange(context)) return SQLITE_OK;
  TKaldorCursor& c = CursorOf(base);
  try {
    // SQLite columns count from 0 and field positions from 1.
    ResultField(context, *c.Cursor, column + 1, c.Image, c.Single ? TTextResult::kOwned : TTextResult::kRegister);
  } catch (...) {
    return Fail(base->pVtab);
  }
  return SQLITE_OK;
}

int Rowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid) {
  *rowid = RowidOf(CursorOf(base).Image);
  return SQLITE_OK;
}

}  // namespace orn::engine::kaldor_vtab
