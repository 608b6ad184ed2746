#include "engine/sql/kaldor_module.h"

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
#include "engine/sql/sql_values.h"
#include "engine/storage/record.h"
#include "engine/storage/record_fields.h"
#include "platform/codepage.h"

namespace orn::engine {
namespace {

constexpr char kModuleName[] = "kaldor";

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

std::int64_t RowidOf(std::span<const std::uint8_t> record) {
  const auto slot = LoadLE<std::int32_t>(record.data() + kRecordSlotLinkAt);
  const auto id = LoadLE<std::uint32_t>(record.data() + kRecordIDAt);
  return (static_cast<std::int64_t>(slot) << 32) | id;
}

// The text of a module argument: quotes removed.
std::string Dequoted(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.size() < 2) return std::string(text);
  const char quote = text.front();
  if ((quote != '\'' && quote != '"') || text.back() != quote) return std::string(text);
  std::string plain;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    plain += text[i];
    if (text[i] == quote && text[i + 1] == quote) ++i;
  }
  return plain;
}

std::string Quoted(std::string_view text, char quote) {
  std::string quoted(1, quote);
  for (const char c : text) {
    quoted += c;
    if (c == quote) quoted += c;
  }
  quoted += quote;
  return quoted;
}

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

struct TKaldorTable;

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
  std::unique_ptr<TDataCursor> Writer;
  // The field layout, copied from the first cursor.
  std::int32_t FieldCount = 0;
  std::uint16_t RecordSize = 0;
  // Undo of the changes since each open savepoint.
  std::vector<TUndo> Undo;
  std::vector<std::size_t> Savepoints;
  bool InTransaction = false;
  // The folder's transaction is the caller's (begun before SQLite wrote):
  // a rollback of SQLite's transaction undoes the table's changes record by
  // record instead of rolling it back.
  bool CallersTransaction = false;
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
  TSearchBuffers Search;
  bool Eof = true;
  bool Backwards = false;
  // A rowid lookup yields one record at most.
  bool Single = false;
};

TKaldorTable& TableOf(sqlite3_vtab* vtab) { return *static_cast<TKaldorTable*>(vtab); }
TKaldorCursor& CursorOf(sqlite3_vtab_cursor* cursor) { return *static_cast<TKaldorCursor*>(cursor); }

// Sets the error message of `vtab` and answers the SQLite code of the
// exception being handled.
int Fail(sqlite3_vtab* vtab) {
  std::string message;
  int code = SQLITE_ERROR;
  try {
    throw;
  } catch (const EKALDOREngineError& e) {
    message = platform::AnsiToUtf8(e.what());
    TableOf(vtab).Folders->KeepError(std::current_exception(), message);
    switch (e.Code()) {
      case KALDOR_KEYVIOL:
      case KALDOR_MINVALERR:
      case KALDOR_MAXVALERR:
      case KALDOR_REQDERR: code = SQLITE_CONSTRAINT; break;
      default: break;
    }
  } catch (const ESqlValueError& e) {
    message = e.what();
    code = SQLITE_MISMATCH;
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (const std::exception& e) {
    message = platform::AnsiToUtf8(e.what());
  }
  sqlite3_free(vtab->zErrMsg);
  vtab->zErrMsg = sqlite3_mprintf("%s", message.c_str());
  return code;
}

std::unique_ptr<TDataCursor> OpenCursor(TKaldorTable& table, bool read_only) {
  auto cursor = std::make_unique<TDataCursor>(*table.Folder->Directory);
  cursor->SetTableName(table.TableName);
  cursor->ReadOnly = read_only;
  cursor->Open();
  return cursor;
}

std::unique_ptr<TDataCursor> TakeCursor(TKaldorTable& table) {
  if (table.Idle.empty()) return OpenCursor(table, true);
  std::unique_ptr<TDataCursor> cursor = std::move(table.Idle.back());
  table.Idle.pop_back();
  return cursor;
}

TDataCursor& Writer(TKaldorTable& table) {
  if (table.Writer == nullptr) {
    table.Writer = OpenCursor(table, false);
    table.Writer->SetIndexSlot(kNaturalOrderSlot);
  }
  return *table.Writer;
}

// The CREATE TABLE statement that declares the columns of `cursor`'s table.
std::string Declaration(TDataCursor& cursor) {
  std::string sql = "CREATE TABLE x(";
  for (std::int32_t i = 1; i <= cursor.FieldCount(); ++i) {
    const TFieldDefinition& field = cursor.FieldDef(i);
    if (i > 1) sql += ", ";
    sql += Quoted(platform::AnsiToUtf8(field.FieldName), '"');
    sql += ' ';
    sql += SqlTypeOf(field);
  }
  sql += ")";
  return sql;
}

int Connect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** result, char** error) {
  auto& state = *static_cast<TModuleState*>(aux);
  if (argc < 4) {
    *error = sqlite3_mprintf("kaldor: the folder is missing (USING kaldor('folder', 'table'))");
    return SQLITE_ERROR;
  }
  auto table = std::make_unique<TKaldorTable>();
  std::memset(static_cast<sqlite3_vtab*>(table.get()), 0, sizeof(sqlite3_vtab));
  table->Db = db;
  table->Folders = state.Folders;
  const std::string path = Dequoted(argv[3]);
  const std::string name = argc > 4 ? Dequoted(argv[4]) : Dequoted(argv[2]);
  try {
    table->Folder = &state.Folders->Folder(path);
    table->TableName = platform::Utf8ToAnsi(name);
    std::unique_ptr<TDataCursor> cursor = OpenCursor(*table, true);
    table->FieldCount = cursor->FieldCount();
    table->RecordSize = cursor->RecordSize();
    const std::string declaration = Declaration(*cursor);
    table->Idle.push_back(std::move(cursor));
    const int code = sqlite3_declare_vtab(db, declaration.c_str());
    if (code != SQLITE_OK) {
      *error = sqlite3_mprintf("%s", sqlite3_errmsg(db));
      return code;
    }
  } catch (const std::exception& e) {
    *error = sqlite3_mprintf("%s", platform::AnsiToUtf8(e.what()).c_str());
    return SQLITE_ERROR;
  }
  sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
  *result = table.release();
  return SQLITE_OK;
}

int Disconnect(sqlite3_vtab* vtab) {
  delete &TableOf(vtab);
  return SQLITE_OK;
}

// The field position (1-based) of each field of index `slot` into
// `positions`, 0 where the index holds a field that is not a column
// (RecordID).
void IndexColumns(TDataCursor& cursor, int slot, std::vector<std::int32_t>& positions) {
  const TIndexDefinition& index = cursor.IndexDef(slot);
  positions.clear();
  for (int i = 0; i < index.IndexFieldCount; ++i) {
    std::int32_t position = 0;
    for (std::int32_t p = 1; p <= cursor.FieldCount() && position == 0; ++p) {
      if (cursor.FieldDef(p).FieldNumber == index.IndexFields[i]) position = p;
    }
    positions.push_back(position);
  }
}

std::vector<std::int32_t> IndexColumns(TDataCursor& cursor, int slot) {
  std::vector<std::int32_t> positions;
  IndexColumns(cursor, slot, positions);
  return positions;
}

bool IsRange(unsigned char op) {
  return op == SQLITE_INDEX_CONSTRAINT_GT || op == SQLITE_INDEX_CONSTRAINT_GE || op == SQLITE_INDEX_CONSTRAINT_LT ||
         op == SQLITE_INDEX_CONSTRAINT_LE;
}
bool IsLower(unsigned char op) { return op == SQLITE_INDEX_CONSTRAINT_GT || op == SQLITE_INDEX_CONSTRAINT_GE; }

// Whether constraint `c` on a string field may use an index with or
// without case.
bool CollationFits(sqlite3_index_info* info, int c, const TFieldDefinition& field, bool case_insensitive) {
  if (!field.IsString()) return true;
  const char* collation = sqlite3_vtab_collation(info, c);
  if (collation == nullptr || sqlite3_stricmp(collation, "BINARY") == 0) return true;
  return case_insensitive && sqlite3_stricmp(collation, "NOCASE") == 0;
}

// A plan over one index.
struct TPlan {
  int Slot = kNaturalOrderSlot;
  int Equal = 0;
  int Lower = -1;  // constraint numbers
  int Upper = -1;
  std::vector<int> EqualConstraints;
  bool Ordered = false;
  bool Backwards = false;
  bool Unique = false;
  double Cost = 0;
  double Rows = 0;
};

// Whether walking `slot` (forwards or backwards) gives the ORDER BY of
// `info`, given the fields fixed by equality.
bool GivesOrder(TDataCursor& cursor, int slot, const std::vector<std::int32_t>& columns, int equal,
                sqlite3_index_info* info, bool* backwards) {
  if (info->nOrderBy == 0) return false;
  const TIndexDefinition& index = cursor.IndexDef(slot);
  std::size_t j = 0;
  int direction = 0;  // 1 forwards, -1 backwards
  for (int o = 0; o < info->nOrderBy; ++o) {
    const int column = info->aOrderBy[o].iColumn;
    while (j < columns.size() && static_cast<int>(j) < equal && columns[j] != column + 1) ++j;
    if (j >= columns.size() || columns[j] != column + 1 || column < 0) return false;
    const TFieldDefinition& field = cursor.FieldDef(columns[j]);
    if (KeyUseOf(field) != TKeyUse::kOrdered) return false;
    const bool field_descending = index.FieldDescending[j] != 0;
    const int wanted = (info->aOrderBy[o].desc != 0) != field_descending ? -1 : 1;
    if (direction != 0 && wanted != direction) return false;
    direction = wanted;
    ++j;
  }
  *backwards = direction < 0;
  return true;
}

TPlan PlanFor(TDataCursor& cursor, int slot, sqlite3_index_info* info, double rows) {
  TPlan plan;
  plan.Slot = slot;
  const TIndexDefinition& index = cursor.IndexDef(slot);
  const std::vector<std::int32_t> columns = IndexColumns(cursor, slot);
  std::size_t j = 0;
  for (; j < columns.size(); ++j) {
    if (columns[j] == 0) break;
    const TFieldDefinition& field = cursor.FieldDef(columns[j]);
    const TKeyUse use = KeyUseOf(field);
    if (use == TKeyUse::kNone) break;
    int found = -1;
    for (int c = 0; c < info->nConstraint; ++c) {
      const auto& constraint = info->aConstraint[c];
      if (constraint.usable && constraint.iColumn == columns[j] - 1 && constraint.op == SQLITE_INDEX_CONSTRAINT_EQ &&
          CollationFits(info, c, field, index.CaseInsensitive)) {
        found = c;
        break;
      }
    }
    if (found < 0) {
      if (use == TKeyUse::kOrdered) {
        for (int c = 0; c < info->nConstraint; ++c) {
          const auto& constraint = info->aConstraint[c];
          if (!constraint.usable || constraint.iColumn != columns[j] - 1 || !IsRange(constraint.op)) continue;
          int& bound = IsLower(constraint.op) ? plan.Lower : plan.Upper;
          if (bound < 0) bound = c;
        }
      }
      break;
    }
    plan.EqualConstraints.push_back(found);
  }
  plan.Equal = static_cast<int>(plan.EqualConstraints.size());
  const bool whole_key = plan.Equal == static_cast<int>(columns.size()) && plan.Equal > 0;
  plan.Unique = whole_key && index.Unique;
  double found_rows = rows;
  for (int e = 0; e < plan.Equal; ++e) found_rows /= 10;
  if (plan.Lower >= 0) found_rows /= 4;
  if (plan.Upper >= 0) found_rows /= 4;
  if (plan.Unique) found_rows = 1;
  found_rows = std::max(found_rows, 1.0);
  const bool keyed = plan.Equal > 0 || plan.Lower >= 0 || plan.Upper >= 0;
  // An index walk reads pages and jumps between slots: dearer by the row
  // than a scan in natural order, and a search costs its depth.
  plan.Rows = keyed ? found_rows : rows;
  plan.Cost = (keyed ? std::log2(rows + 2) : 2) + plan.Rows * 1.5;
  plan.Ordered = GivesOrder(cursor, slot, columns, plan.Equal, info, &plan.Backwards);
  return plan;
}

int BestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info) {
  TKaldorTable& table = TableOf(vtab);
  try {
    std::unique_ptr<TDataCursor> cursor = TakeCursor(table);
    const double rows = std::max<double>(cursor->TableRecordCount(), 1);
    // A scan in natural order reads the slots one after another.
    TPlan best;
    best.Rows = rows;
    best.Cost = rows + 2;
    // A rowid lookup.
    for (int c = 0; c < info->nConstraint; ++c) {
      const auto& constraint = info->aConstraint[c];
      if (constraint.usable && constraint.iColumn == -1 && constraint.op == SQLITE_INDEX_CONSTRAINT_EQ) {
        best = TPlan{.Slot = kRowidPlan, .EqualConstraints = {c}, .Unique = true, .Cost = 1, .Rows = 1};
        best.Equal = 1;
        break;
      }
    }
    if (best.Slot != kRowidPlan) {
      const int secondary = cursor->SecondaryIndexCount();
      for (int slot = 0; slot <= secondary; ++slot) {
        if (slot == 0 && IsDefaultPrimary(cursor->IndexDef(0))) continue;
        const TPlan plan = PlanFor(*cursor, slot, info, rows);
        // A sort of what the plan finds costs about n log n more.
        const double sort = info->nOrderBy > 0 ? plan.Rows * std::log2(plan.Rows + 2) : 0;
        const double best_sort = info->nOrderBy > 0 && !best.Ordered ? best.Rows * std::log2(best.Rows + 2) : 0;
        if (plan.Cost + (plan.Ordered ? 0 : sort) < best.Cost + best_sort) best = plan;
      }
    }
    std::string index_name;
    if (best.Slot != kNaturalOrderSlot && best.Slot != kRowidPlan) {
      index_name = best.Slot == 0 ? "primary index" : platform::AnsiToUtf8(cursor->IndexDef(best.Slot).IndexName);
    }
    table.Idle.push_back(std::move(cursor));
    int argument = 0;
    for (const int c : best.EqualConstraints) info->aConstraintUsage[c].argvIndex = ++argument;
    if (best.Lower >= 0) info->aConstraintUsage[best.Lower].argvIndex = ++argument;
    if (best.Upper >= 0) info->aConstraintUsage[best.Upper].argvIndex = ++argument;
    info->idxNum = best.Slot | (best.Equal << kEqualShift) | (best.Lower >= 0 ? kHasLower : 0) |
                   (best.Upper >= 0 ? kHasUpper : 0) | (best.Backwards ? kBackwards : 0);
    info->orderByConsumed = best.Ordered ? 1 : 0;
    info->estimatedCost = best.Cost;
    info->estimatedRows = static_cast<sqlite3_int64>(best.Rows);
    if (best.Unique) info->idxFlags |= SQLITE_INDEX_SCAN_UNIQUE;
    if (!index_name.empty()) {
      info->idxStr = sqlite3_mprintf("%s", index_name.c_str());
      info->needToFreeIdxStr = 1;
    }
  } catch (...) {
    return Fail(vtab);
  }
  return SQLITE_OK;
}

int Open(sqlite3_vtab* vtab, sqlite3_vtab_cursor** result) {
  auto cursor = std::make_unique<TKaldorCursor>();
  std::memset(static_cast<sqlite3_vtab_cursor*>(cursor.get()), 0, sizeof(sqlite3_vtab_cursor));
  try {
    cursor->Cursor = TakeCursor(TableOf(vtab));
  } catch (...) {
    return Fail(vtab);
  }
  *result = cursor.release();
  return SQLITE_OK;
}

int Close(sqlite3_vtab_cursor* base) {
  std::unique_ptr<TKaldorCursor> cursor(&CursorOf(base));
  TKaldorTable& table = TableOf(base->pVtab);
  if (cursor->Cursor != nullptr && table.Idle.size() < 4) table.Idle.push_back(std::move(cursor->Cursor));
  return SQLITE_OK;
}

// Moves to the next record of the walk.
void Step(TKaldorCursor& cursor) {
  if (cursor.Single) {
    cursor.Eof = true;
    return;
  }
  const std::uint16_t code =
      cursor.Backwards ? cursor.Cursor->Prior(cursor.Record) : cursor.Cursor->Next(cursor.Record);
  if (code == KALDOR_EOF || code == KALDOR_BOF) {
    cursor.Eof = true;
  } else {
    cursor.Cursor->RaiseIfError(code);
  }
}

// Stands on the record of `rowid`; false when there is none.
bool Locate(TDataCursor& cursor, std::int64_t rowid, std::span<std::uint8_t> record, bool lock) {
  const auto slot = static_cast<std::int32_t>(rowid >> 32);
  const auto id = static_cast<std::uint32_t>(rowid & 0xFFFFFFFF);
  if (slot <= 0) return false;
  std::array<std::uint8_t, 4> bookmark{};
  StoreLE(bookmark.data(), slot);
  if (!cursor.GotoBookmark(bookmark, false)) return false;
  const std::uint16_t code = cursor.ReadRecord(record);
  if (code == KALDOR_BOF || code == KALDOR_EOF || code == KALDOR_NOCURRREC) return false;
  cursor.RaiseIfError(code);
  if (LoadLE<std::uint32_t>(record.data() + kRecordIDAt) != id) return false;
  // Editing locks the record and checks that it is still the one read.
  if (lock) cursor.RaiseIfError(cursor.ReadRecord(record, true));
  return true;
}

// How an index plan reaches its records.
enum class TReach { kNone, kRange, kOne };

// Builds the search keys of an index plan from its arguments and sets the
// cursor's range; kNone when no record can match. Equality on every field
// of a unique index instead stands on the one record of that key (kOne,
// `record` holding it) or answers kNone.
TReach SetPlanRange(TDataCursor& cursor, int slot, int idx_num, sqlite3_value** argv, std::span<std::uint8_t> record,
                    TSearchBuffers& buffers) {
  const int equal = (idx_num >> kEqualShift) & kEqualMask;
  const bool has_lower = (idx_num & kHasLower) != 0;
  const bool has_upper = (idx_num & kHasUpper) != 0;
  const TIndexDefinition& index = cursor.IndexDef(slot);
  IndexColumns(cursor, slot, buffers.Columns);
  const std::vector<std::int32_t>& columns = buffers.Columns;
  std::vector<std::uint8_t>& start = buffers.Start;
  std::vector<std::uint8_t>& end = buffers.End;
  start.assign(cursor.RecordSize(), 0);
  end.assign(cursor.RecordSize(), 0);
  std::size_t start_length = 0;
  std::size_t end_length = 0;
  int argument = 0;
  bool complete = true;
  for (int e = 0; e < equal; ++e) {
    sqlite3_value* value = argv[argument++];
    const TProbe probe = ProbeField(cursor, columns[e], start, value);
    if (probe == TProbe::kUnknown) {
      complete = false;
      break;
    }
    if (probe != TProbe::kExact) return TReach::kNone;
    ProbeField(cursor, columns[e], end, value);
    start_length += 1u + KeyWidthOf(cursor.FieldDef(columns[e]));
    end_length = start_length;
  }
  std::vector<std::uint8_t>& key = buffers.StartKey;
  key.resize(index.KeySize);
  if (complete && index.Unique && equal == index.IndexFieldCount) {
    cursor.BuildKey(start, key);
    if (cursor.RangeActive()) cursor.CancelRange();
    if (!cursor.GotoKey(key, start_length, false)) return TReach::kNone;
    const std::uint16_t code = cursor.ReadRecord(record);
    if (code == KALDOR_BOF || code == KALDOR_EOF || code == KALDOR_NOCURRREC) return TReach::kNone;
    cursor.RaiseIfError(code);
    return TReach::kOne;
  }
  if (complete && (has_lower || has_upper)) {
    const std::int32_t position = columns[equal];
    const std::size_t width = 1u + KeyWidthOf(cursor.FieldDef(position));
    const bool descending = index.FieldDescending[equal] != 0;
    // In a descending field the lower bound ends the range.
    auto bound = [&](sqlite3_value* value, bool lower) {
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
    c.Record.assign(cursor.RecordSize(), 0);
    c.Eof = true;
    c.Single = false;
    c.Backwards = (idx_num & kBackwards) != 0;
    const int slot = idx_num & 0xFF;
    if (slot == kRowidPlan) {
      if (cursor.IndexSlot() != kNaturalOrderSlot) cursor.SetIndexSlot(kNaturalOrderSlot);
      if (sqlite3_value_numeric_type(argv[0]) != SQLITE_INTEGER) return SQLITE_OK;
      c.Single = true;
      c.Eof = !Locate(cursor, sqlite3_value_int64(argv[0]), c.Record, false);
      return SQLITE_OK;
    }
    if (cursor.IndexSlot() != slot) cursor.SetIndexSlot(slot);
    if (slot != kNaturalOrderSlot) {
      const TReach reach = SetPlanRange(cursor, slot, idx_num, argv, c.Record, c.Search);
      if (reach == TReach::kNone) return SQLITE_OK;
      if (reach == TReach::kOne) {
        c.Single = true;
        c.Eof = false;
        return SQLITE_OK;
      }
    }
    c.Eof = false;
    if (c.Backwards) {
      cursor.Last();
    } else {
      cursor.First();
    }
    Step(c);
  } catch (...) {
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
    ResultField(context, *c.Cursor, column + 1, c.Record);
  } catch (...) {
    return Fail(base->pVtab);
  }
  return SQLITE_OK;
}

int Rowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid) {
  *rowid = RowidOf(CursorOf(base).Record);
  return SQLITE_OK;
}

// Saves what undoing a change of the record `image` needs.
TUndo UndoOf(TDataCursor& writer, TUndo::TKind kind, std::span<const std::uint8_t> image) {
  TUndo undo{.Kind = kind, .Rowid = RowidOf(image)};
  if (kind == TUndo::TKind::kInserted) return undo;
  undo.Image.assign(image.begin(), image.end());
  for (std::int32_t i = 1; i <= writer.FieldCount(); ++i) {
    if (!writer.FieldDef(i).IsBlob()) continue;
    std::vector<std::uint8_t> copy = undo.Image;
    const std::int64_t size = writer.OpenBlob(i, copy, TBlobOpenMode::kRead);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    writer.GetBlob(i, copy, 0, bytes);
    writer.FreeBlob(i, copy);
    std::array<std::uint8_t, 8> reference{};
    if (GetField(writer.FieldDef(i), image, reference)) {
      undo.NullBlobs.push_back(i);
    } else {
      undo.Blobs.emplace_back(i, std::move(bytes));
    }
  }
  return undo;
}

// Puts the saved BLOB values of `undo` into `record`, whose BLOB fields
// hold the references to replace.
void RestoreBlobs(TDataCursor& writer, const TUndo& undo, std::span<std::uint8_t> record) {
  for (const auto& [position, bytes] : undo.Blobs) {
    writer.OpenBlob(position, record);
    writer.TruncateBlob(position, record, 0);
    if (!bytes.empty()) writer.PutBlob(position, record, 0, bytes);
  }
  for (const std::int32_t position : undo.NullBlobs) {
    writer.OpenBlob(position, record);
    writer.TruncateBlob(position, record, 0);
  }
}

// Undoes one change; answers the rowid the record has afterwards.
std::int64_t Apply(TKaldorTable& table, const TUndo& undo) {
  TDataCursor& writer = Writer(table);
  std::vector<std::uint8_t> record(writer.RecordSize(), 0);
  if (undo.Kind != TUndo::TKind::kDeleted && !Locate(writer, undo.Rowid, record, true)) {
    writer.RaiseIfError(KALDOR_KEYORRECDELETED);
  }
  switch (undo.Kind) {
    case TUndo::TKind::kInserted: writer.DeleteRecord(record, false); return 0;
    case TUndo::TKind::kUpdated: {
      std::vector<std::uint8_t> image = undo.Image;
      std::copy_n(record.begin(), kRecordHeaderSize, image.begin());
      for (std::int32_t i = 1; i <= writer.FieldCount(); ++i) {
        const TFieldDefinition& field = writer.FieldDef(i);
        if (field.IsBlob()) std::copy_n(record.begin() + field.Offset, 9, image.begin() + field.Offset);
      }
      RestoreBlobs(writer, undo, image);
      writer.ModifyRecord(image, {.Reposition = false});
      writer.FreeAllBlobs(true);
      return undo.Rowid;
    }
    case TUndo::TKind::kDeleted: {
      std::vector<std::uint8_t> image = undo.Image;
      for (std::int32_t i = 1; i <= writer.FieldCount(); ++i) {
        if (writer.FieldDef(i).IsBlob()) SetFieldNull(writer.FieldDef(i), image);
      }
      RestoreBlobs(writer, undo, image);
      writer.KeepIdentifiers = true;
      try {
        writer.InsertRecord(image, {.Reposition = false, .KeepAutoIncValues = true});
      } catch (...) {
        writer.KeepIdentifiers = false;
        throw;
      }
      writer.KeepIdentifiers = false;
      writer.FreeAllBlobs(true);
      return RowidOf(image);
    }
  }
  return 0;
}

// Whether changes must be logged for a rollback to a savepoint.
bool Logging(const TKaldorTable& table) { return table.CallersTransaction || !table.Savepoints.empty(); }

// Undoes the changes logged after `mark`, newest first. What cannot be
// undone record by record goes with the whole engine transaction, which
// then starts again; the failure passes on.
void UndoTo(TKaldorTable& table, std::size_t mark) {
  try {
    while (table.Undo.size() > mark) {
      const TUndo undo = std::move(table.Undo.back());
      table.Undo.pop_back();
      const std::int64_t rowid = Apply(table, undo);
      // A record put back may stand in another slot now.
      if (undo.Kind == TUndo::TKind::kDeleted && rowid != undo.Rowid) {
        for (TUndo& earlier : table.Undo) {
          if (earlier.Rowid == undo.Rowid) earlier.Rowid = rowid;
        }
      }
    }
  } catch (...) {
    table.Undo.clear();
    TDataDirectory& directory = *table.Folder->Directory;
    try {
      if (directory.InTransaction()) directory.Rollback();
      directory.StartTransaction();
    } catch (...) {
    }
    throw;
  }
}

int Update(sqlite3_vtab* vtab, int argc, sqlite3_value** argv, sqlite3_int64* new_rowid) {
  TKaldorTable& table = TableOf(vtab);
  try {
    TDataCursor& writer = Writer(table);
    std::vector<std::uint8_t> record(writer.RecordSize(), 0);
    const bool insert = sqlite3_value_type(argv[0]) == SQLITE_NULL;
    if (!insert) {
      const std::int64_t rowid = sqlite3_value_int64(argv[0]);
      if (argc > 1 && sqlite3_value_int64(argv[1]) != rowid) {
        vtab->zErrMsg = sqlite3_mprintf("the rowid of a record cannot be changed");
        return SQLITE_CONSTRAINT;
      }
      if (!Locate(writer, rowid, record, true)) writer.RaiseIfError(KALDOR_KEYORRECDELETED);
      if (argc == 1) {
        if (Logging(table)) table.Undo.push_back(UndoOf(writer, TUndo::TKind::kDeleted, record));
        writer.DeleteRecord(record, false);
        return SQLITE_OK;
      }
      if (Logging(table)) table.Undo.push_back(UndoOf(writer, TUndo::TKind::kUpdated, record));
    } else {
      if (sqlite3_value_type(argv[1]) != SQLITE_NULL) {
        vtab->zErrMsg = sqlite3_mprintf("the rowid of a record is assigned by the table");
        return SQLITE_CONSTRAINT;
      }
      writer.InitRecord(record);
    }
    try {
      for (std::int32_t i = 1; i <= table.FieldCount && i + 1 < argc; ++i) {
        sqlite3_value* value = argv[i + 1];
        if (sqlite3_value_nochange(value)) continue;
        const TFieldDefinition& field = writer.FieldDef(i);
        // An INSERT cannot tell a NULL given from a column left out: a
        // field with a default keeps it.
        if (insert && sqlite3_value_type(value) == SQLITE_NULL && !field.DefaultValue.empty()) continue;
        StoreField(writer, i, record, value);
      }
      if (insert) {
        writer.InsertRecord(record, {.Reposition = false});
        *new_rowid = RowidOf(record);
        if (Logging(table)) table.Undo.push_back(TUndo{.Kind = TUndo::TKind::kInserted, .Rowid = *new_rowid});
      } else {
        writer.ModifyRecord(record, {.Reposition = false});
      }
    } catch (...) {
      if (!insert && Logging(table)) table.Undo.pop_back();
      writer.FreeAllBlobs(true);
      writer.CancelRecord();
      throw;
    }
    writer.FreeAllBlobs(true);
  } catch (...) {
    return Fail(vtab);
  }
  return SQLITE_OK;
}

int Begin(sqlite3_vtab* vtab) {
  TKaldorTable& table = TableOf(vtab);
  try {
    table.Folders->Begin(*table.Folder);
    table.InTransaction = true;
    table.CallersTransaction = !table.Folder->OwnTransaction;
    table.Undo.clear();
    table.Savepoints.clear();
  } catch (...) {
    return Fail(vtab);
  }
  return SQLITE_OK;
}

int Sync(sqlite3_vtab* vtab) {
  TKaldorTable& table = TableOf(vtab);
  try {
    table.Folders->Sync(*table.Folder);
  } catch (...) {
    return Fail(vtab);
  }
  return SQLITE_OK;
}

// Ends the table's part in the transaction.
void EndTransaction(TKaldorTable& table) {
  table.InTransaction = false;
  table.CallersTransaction = false;
  table.Undo.clear();
  table.Savepoints.clear();
}

int Commit(sqlite3_vtab* vtab) {
  TKaldorTable& table = TableOf(vtab);
  if (!table.InTransaction) return SQLITE_OK;
  EndTransaction(table);
  try {
    table.Folders->Commit(*table.Folder);
  } catch (...) {
    return Fail(vtab);
  }
  return SQLITE_OK;
}

int Rollback(sqlite3_vtab* vtab) {
  TKaldorTable& table = TableOf(vtab);
  if (!table.InTransaction) return SQLITE_OK;
  int code = SQLITE_OK;
  try {
    if (table.Writer != nullptr) table.Writer->CancelRecord();
    if (table.CallersTransaction) UndoTo(table, 0);
  } catch (...) {
    code = Fail(vtab);
  }
  EndTransaction(table);
  try {
    table.Folders->Rollback(*table.Folder);
  } catch (...) {
    return Fail(vtab);
  }
  return code;
}

int Savepoint(sqlite3_vtab* vtab, int savepoint) {
  TKaldorTable& table = TableOf(vtab);
  table.Savepoints.resize(static_cast<std::size_t>(savepoint) + 1, table.Undo.size());
  table.Savepoints[static_cast<std::size_t>(savepoint)] = table.Undo.size();
  return SQLITE_OK;
}

int Release(sqlite3_vtab* vtab, int savepoint) {
  TKaldorTable& table = TableOf(vtab);
  if (static_cast<std::size_t>(savepoint) < table.Savepoints.size()) {
    table.Savepoints.resize(static_cast<std::size_t>(savepoint));
  }
  // Without a savepoint left nothing can be rolled back to, but the whole
  // of SQLite's transaction inside the caller's.
  if (table.Savepoints.empty() && !table.CallersTransaction) table.Undo.clear();
  return SQLITE_OK;
}

int RollbackTo(sqlite3_vtab* vtab, int savepoint) {
  TKaldorTable& table = TableOf(vtab);
  if (static_cast<std::size_t>(savepoint) >= table.Savepoints.size()) return SQLITE_OK;
  try {
    UndoTo(table, table.Savepoints[static_cast<std::size_t>(savepoint)]);
  } catch (...) {
    return Fail(vtab);
  }
  table.Savepoints.resize(static_cast<std::size_t>(savepoint) + 1);
  return SQLITE_OK;
}

int Rename(sqlite3_vtab*, const char*) { return SQLITE_OK; }

sqlite3_module MakeModule() {
  sqlite3_module module{};
  module.iVersion = 3;
  module.xCreate = Connect;
  module.xConnect = Connect;
  module.xBestIndex = BestIndex;
  module.xDisconnect = Disconnect;
  module.xDestroy = Disconnect;
  module.xOpen = Open;
  module.xClose = Close;
  module.xFilter = Filter;
  module.xNext = Next;
  module.xEof = Eof;
  module.xColumn = Column;
  module.xRowid = Rowid;
  module.xUpdate = Update;
  module.xBegin = Begin;
  module.xSync = Sync;
  module.xCommit = Commit;
  module.xRollback = Rollback;
  module.xRename = Rename;
  module.xSavepoint = Savepoint;
  module.xRelease = Release;
  module.xRollbackTo = RollbackTo;
  return module;
}

const sqlite3_module kModule = MakeModule();

void DestroyState(void* state) {
  auto* module_state = static_cast<TModuleState*>(state);
  if (module_state->Owned) delete module_state->Folders;
  delete module_state;
}

// kaldor_attach(folder [, schema])
void AttachFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
  const auto* path = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const auto* schema = argc > 1 ? reinterpret_cast<const char*>(sqlite3_value_text(argv[1])) : "temp";
  if (path == nullptr || schema == nullptr) {
    sqlite3_result_error(context, "kaldor_attach: the folder and the schema must be texts", -1);
    return;
  }
  int created = 0;
  std::string error;
  auto& state = *static_cast<TModuleState*>(sqlite3_user_data(context));
  const int code = AttachFolder(sqlite3_context_db_handle(context), *state.Folders, path, schema, &created, &error);
  if (code != SQLITE_OK) {
    sqlite3_result_error(context, error.c_str(), -1);
    return;
  }
  sqlite3_result_int(context, created);
}

// kaldor_password(password)
void PasswordFunction(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* password = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (password == nullptr) {
    sqlite3_result_error(context, "kaldor_password: the password must be a text", -1);
    return;
  }
  auto& state = *static_cast<TModuleState*>(sqlite3_user_data(context));
  try {
    state.Folders->Session().AddPassword(platform::Utf8ToAnsi(password));
  } catch (const std::exception& e) {
    sqlite3_result_error(context, platform::AnsiToUtf8(e.what()).c_str(), -1);
    return;
  }
  sqlite3_result_null(context);
}

}  // namespace

int RegisterKaldorModule(sqlite3* db, TSqlFolders* folders, bool owned) {
  auto* state = new TModuleState{folders, owned};
  int code = sqlite3_create_module_v2(db, kModuleName, &kModule, state, DestroyState);
  if (code != SQLITE_OK) return code;
  code = sqlite3_create_function_v2(db, "kaldor_attach", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, state, AttachFunction,
                                    nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return code;
  code = sqlite3_create_function_v2(db, "kaldor_attach", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, state, AttachFunction,
                                    nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return code;
  return sqlite3_create_function_v2(db, "kaldor_password", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, state, PasswordFunction,
                                    nullptr, nullptr, nullptr);
}

int AttachFolder(sqlite3* db, TSqlFolders& folders, std::string_view path, std::string_view schema, int* created,
                 std::string* error) {
  *created = 0;
  const std::string schema_name(schema);
  auto run = [&](const std::string& sql) {
    char* message = nullptr;
    const int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    if (code != SQLITE_OK) {
      *error = message != nullptr ? message : sqlite3_errstr(code);
      sqlite3_free(message);
    }
    return code;
  };
  // Whether a query of one text parameter has a row.
  auto exists = [&](const std::string& sql, std::string_view parameter) {
    sqlite3_stmt* statement = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(statement, 1, parameter.data(), static_cast<int>(parameter.size()), SQLITE_TRANSIENT);
      found = sqlite3_step(statement) == SQLITE_ROW;
    }
    sqlite3_finalize(statement);
    return found;
  };
  std::vector<std::string> names;
  try {
    names = folders.Folder(path).Directory->GetTableNames();
  } catch (const std::exception& e) {
    *error = platform::AnsiToUtf8(e.what());
    return SQLITE_ERROR;
  }
  const bool built_in =
      sqlite3_stricmp(schema_name.c_str(), "temp") == 0 || sqlite3_stricmp(schema_name.c_str(), "main") == 0;
  if (!built_in && !exists("SELECT 1 FROM pragma_database_list WHERE name = ?1 COLLATE NOCASE", schema_name)) {
    const int code = run("ATTACH ':memory:' AS " + Quoted(schema, '"'));
    if (code != SQLITE_OK) return code;
  }
  const std::string master = Quoted(schema, '"') + ".sqlite_master";
  for (const std::string& name : names) {
    const std::string utf8 = platform::AnsiToUtf8(name);
    if (exists("SELECT 1 FROM " + master + " WHERE name = ?1 COLLATE NOCASE", utf8)) continue;
    const int code = run("CREATE VIRTUAL TABLE " + Quoted(schema, '"') + "." + Quoted(utf8, '"') + " USING kaldor(" +
                         Quoted(path, '\'') + ", " + Quoted(utf8, '\'') + ")");
    if (code != SQLITE_OK) return code;
    ++*created;
  }
  return SQLITE_OK;
}

}  // namespace orn::engine
