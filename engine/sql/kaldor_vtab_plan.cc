// Planning: xBestIndex chooses the index (or the natural order, or a rowid
// lookup) whose leading fields the constraints fix and whose order may give
// the ORDER BY.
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

namespace {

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

}  // namespace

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
    int argument = 0;
    // Equalities the search answers exactly need no second check, as long
    // as every equality before them is answered exactly too (a search
    // stops at the first it cannot make).
    bool exact = best.Slot != kRowidPlan;
    for (const int c : best.EqualConstraints) {
      info->aConstraintUsage[c].argvIndex = ++argument;
      exact = exact && EqualityIsExact(cursor->FieldDef(info->aConstraint[c].iColumn + 1));
      if (exact) info->aConstraintUsage[c].omit = 1;
    }
    table.Idle.push_back(std::move(cursor));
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

}  // namespace orn::engine::kaldor_vtab
