/*
 * Builds rowids from record bytes, turns the exception being handled into an SQLite code and
 * message, and hands out engine cursors. Read cursors are pooled in the table's Idle list:
 * TakeCursor pops one or opens a fresh read-only one. The one write cursor is opened on first use
 * and kept in Writer. IndexColumns maps an index's field numbers to field positions, which are
 * column number plus one.
 */
#include "engine/sql/kaldor_vtab.h"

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

namespace orn::engine::kaldor_vtab {

std::int64_t RowidOf(std::span<const std::uint8_t> record) {
  const auto slot = LoadLE<std::int32_t>(record.data() + kRecordSlotLinkAt);
  const auto id = LoadLE<std::uint32_t>(record.data() + kRecordIDAt);
  // The slot goes in the high 32 bits and the ID, read unsigned so it never sign-extends, in the
  // low: slot 3, ID 7 gives 3 x 2^32 + 7 = 12884901895.
  return (static_cast<std::int64_t>(slot) << 32) | id;
}

int Fail(sqlite3_vtab* vtab) {
  std::string message;
  int code = SQLITE_ERROR;
  try {
    // Rethrows the exception in flight to sort it by type, so Fail may only be called from inside
    // a catch block.
    throw;
  } catch (const EKALDOREngineError& e) {
    message = platform::AnsiToUtf8(e.what());
    TableOf(vtab).Folders->KeepError(std::current_exception(), message);
    switch (e.Code()) {
      case KALDOR_KEYVIOL:
      case KALDOR_MINVALERR:
      case KALDOR_MAXVALERR:
      // Key, range and required-field violations answer SQLITE_CONSTRAINT so SQLite's conflict
      // handling applies; other engine codes stay SQLITE_ERROR.
      case KALDOR_REQDERR: code = SQLITE_CONSTRAINT; break;
      default: break;
    }
  } catch (const ESqlValueError& e) {
    message = e.what();
    code = SQLITE_MISMATCH;
  } catch (const std::bad_alloc&) {
    // Out of memory answers without a message, since formatting one would allocate.
    return SQLITE_NOMEM;
  } catch (const std::exception& e) {
    message = platform::AnsiToUtf8(e.what());
  }
  // Replaces any earlier message; SQLite frees zErrMsg once it has read it.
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
  // With no idle cursor left, a new read-only one is opened.
  if (table.Idle.empty()) return OpenCursor(table, true);
  std::unique_ptr<TDataCursor> cursor = std::move(table.Idle.back());
  table.Idle.pop_back();
  return cursor;
}

TDataCursor& Writer(TKaldorTable& table) {
  if (table.Writer == nullptr) {
    table.Writer = OpenCursor(table, false);
    // The writer walks in natural order, so its position does not depend on any index.
    table.Writer->SetIndexSlot(kNaturalOrderSlot);
  }
  return *table.Writer;
}

void IndexColumns(TDataCursor& cursor, int slot, std::vector<std::int32_t>& positions) {
  const TIndexDefinition& index = cursor.IndexDef(slot);
  positions.clear();
  for (int i = 0; i < index.IndexFieldCount; ++i) {
    std::int32_t position = 0;
    // Linear search; `position` stays 0 when no field has the index field's number.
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

}  // namespace orn::engine::kaldor_vtab
