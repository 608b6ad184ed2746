// Writing: INSERT, UPDATE and DELETE through the table's writer inside the
// folder's engine transaction, tied to SQLite's transactions and
// savepoints, with the undo of a statement that fails part-way.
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

// Saves what undoing a change of the record `image` needs.
TUndo UndoOf(TDataCursor& writer, TUndo::TKind kind, std::span<const std::uint8_t> image) {
  // Only the rowid is kept for an insert, because undoing it deletes the record found by that
  // rowid; updates and deletes also keep the whole image and the BLOB values.
  TUndo undo{.Kind = kind, .Rowid = RowidOf(image)};
  if (kind == TUndo::TKind::kInserted) return undo;
  undo.Image.assign(image.begin(), image.end());
  // Fields are numbered from 1 to FieldCount inclusive, and only BLOB fields need more than the
  // copied image.
  for (std::int32_t i = 1; i <= writer.FieldCount(); ++i) {
    if (!writer.FieldDef(i).IsBlob()) continue;
    // Each BLOB is opened, read whole from offset 0 into a buffer of the size OpenBlob answers,
    // and freed, all through a copy, so undo.Image keeps the bytes as they were saved.
    std::vector<std::uint8_t> copy = undo.Image;
    const std::int64_t size = writer.OpenBlob(i, copy, TBlobOpenMode::kRead);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    writer.GetBlob(i, copy, 0, bytes);
    writer.FreeBlob(i, copy);
    std::array<std::uint8_t, 8> reference{};
    // A BLOB field for which GetField answers true goes to NullBlobs and is later restored empty;
    // any other gets its read bytes saved with its position.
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
  // Each saved BLOB is opened in `record`, cut to length 0 and written back from offset 0 unless
  // it is empty; a zero-length value is left cut.
  for (const auto& [position, bytes] : undo.Blobs) {
    writer.OpenBlob(position, record);
    writer.TruncateBlob(position, record, 0);
    if (!bytes.empty()) writer.PutBlob(position, record, 0, bytes);
  }
  // BLOBs listed as null are only cut to length 0.
  for (const std::int32_t position : undo.NullBlobs) {
    writer.OpenBlob(position, record);
    writer.TruncateBlob(position, record, 0);
  }
}

// Undoes one change; answers the rowid the record has afterwards.
std::int64_t Apply(TKaldorTable& table, const TUndo& undo) {
  TDataCursor& writer = Writer(table);
  std::vector<std::uint8_t> record(writer.RecordSize(), 0);
  // A deleted record cannot be found, so only inserts and updates look it up by rowid, and a
  // missing record raises KALDOR_KEYORRECDELETED.
  if (undo.Kind != TUndo::TKind::kDeleted && !Locate(writer, undo.Rowid, record, true)) {
    writer.RaiseIfError(KALDOR_KEYORRECDELETED);
  }
  switch (undo.Kind) {
    // The answer 0 carries no rowid; UndoTo reads the answer only for undone deletes.
    case TUndo::TKind::kInserted: writer.DeleteRecord(record, false); return 0;
    case TUndo::TKind::kUpdated: {
      std::vector<std::uint8_t> image = undo.Image;
      // The saved image takes the current record's header and, for each BLOB field, the 9 bytes at
      // its offset, so RestoreBlobs writes through the references the stored record holds now.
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
        // BLOB fields of the deleted image are set null before RestoreBlobs fills them, so none of
        // the old references goes back into the record.
        if (writer.FieldDef(i).IsBlob()) SetFieldNull(writer.FieldDef(i), image);
      }
      RestoreBlobs(writer, undo, image);
      // The flag is reset on both the throwing and the normal path, so later inserts by the same
      // writer do not keep identifiers.
      writer.KeepIdentifiers = true;
      try {
        writer.InsertRecord(image, {.Reposition = false, .KeepAutoIncValues = true});
      } catch (...) {
        writer.KeepIdentifiers = false;
        throw;
      }
      writer.KeepIdentifiers = false;
      writer.FreeAllBlobs(true);
      // The rowid is read from the image after the insert, because the record put back may have
      // another rowid than before.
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
      // Each entry is moved out and popped before it is applied, so an entry whose undo throws is
      // already off the log.
      const TUndo undo = std::move(table.Undo.back());
      table.Undo.pop_back();
      const std::int64_t rowid = Apply(table, undo);
      // A record put back may stand in another slot now.
      if (undo.Kind == TUndo::TKind::kDeleted && rowid != undo.Rowid) {
        // Earlier entries are pointed at the new rowid: if an update of rowid 7 was logged before
        // its delete and the record comes back as 12, that update is then undone on 12.
        for (TUndo& earlier : table.Undo) {
          if (earlier.Rowid == undo.Rowid) earlier.Rowid = rowid;
        }
      }
    }
  } catch (...) {
    // On any failure the whole log is dropped and the engine transaction is rolled back and
    // started again; failures of that step are swallowed, so the first failure is the one
    // rethrown.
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

// This is SQLite's xUpdate. A NULL argv[0] means INSERT; argc 1 means DELETE of rowid argv[0];
// otherwise it is an UPDATE of rowid argv[0], where argv[1] is the new rowid and argv[2] onward
// are the column values.
int Update(sqlite3_vtab* vtab, int argc, sqlite3_value** argv, sqlite3_int64* new_rowid) {
  TKaldorTable& table = TableOf(vtab);
  try {
    TDataCursor& writer = Writer(table);
    std::vector<std::uint8_t> record(writer.RecordSize(), 0);
    const bool insert = sqlite3_value_type(argv[0]) == SQLITE_NULL;
    if (!insert) {
      const std::int64_t rowid = sqlite3_value_int64(argv[0]);
      // A change of rowid is refused: an UPDATE of rowid 3 to rowid 5 answers SQLITE_CONSTRAINT.
      if (argc > 1 && sqlite3_value_int64(argv[1]) != rowid) {
        vtab->zErrMsg = sqlite3_mprintf("the rowid of a record cannot be changed");
        return SQLITE_CONSTRAINT;
      }
      if (!Locate(writer, rowid, record, true)) writer.RaiseIfError(KALDOR_KEYORRECDELETED);
      if (argc == 1) {
        // The undo entry is taken before the change, while `record` still holds the stored
        // contents.
        if (Logging(table)) table.Undo.push_back(UndoOf(writer, TUndo::TKind::kDeleted, record));
        writer.DeleteRecord(record, false);
        return SQLITE_OK;
      }
      if (Logging(table)) table.Undo.push_back(UndoOf(writer, TUndo::TKind::kUpdated, record));
    } else {
      // An INSERT that names a rowid is refused, because the writer assigns rowids.
      if (sqlite3_value_type(argv[1]) != SQLITE_NULL) {
        vtab->zErrMsg = sqlite3_mprintf("the rowid of a record is assigned by the table");
        return SQLITE_CONSTRAINT;
      }
      writer.InitRecord(record);
    }
    try {
      // Field i takes argv[i + 1], and the loop stops at whichever ends first, the table's fields
      // or argc; values SQLite marks unchanged keep the located record's contents.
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
        // An insert is logged only after it succeeds, because its undo needs nothing but the new
        // rowid.
        if (Logging(table)) table.Undo.push_back(TUndo{.Kind = TUndo::TKind::kInserted, .Rowid = *new_rowid});
      } else {
        writer.ModifyRecord(record, {.Reposition = false});
      }
    } catch (...) {
      // An update's undo entry was pushed before the change, so a failed modify takes it off
      // again; a failed insert logged nothing.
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
    // CallersTransaction is set when the folder's engine transaction is not this connection's own;
    // Rollback then has to undo the table's changes record by record.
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
  // The table leaves the transaction before the folder commits, so a failing commit does not leave
  // it marked as in one.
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
    // A record being built is cancelled. Logged changes are undone one by one only inside the
    // caller's transaction, since the folder rolls back an own transaction whole.
    if (table.Writer != nullptr) table.Writer->CancelRecord();
    if (table.CallersTransaction) UndoTo(table, 0);
  } catch (...) {
    code = Fail(vtab);
  }
  // EndTransaction runs even when undoing failed; that failure's code is answered unless the
  // folder's rollback fails as well.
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
  // Savepoints[n] holds the log length when savepoint n was set, and slots skipped over take the
  // current length: with 3 entries logged, Savepoint(2) on an empty list gives {3, 3, 3}.
  table.Savepoints.resize(static_cast<std::size_t>(savepoint) + 1, table.Undo.size());
  table.Savepoints[static_cast<std::size_t>(savepoint)] = table.Undo.size();
  return SQLITE_OK;
}

int Release(sqlite3_vtab* vtab, int savepoint) {
  TKaldorTable& table = TableOf(vtab);
  if (static_cast<std::size_t>(savepoint) < table.Savepoints.size()) {
    // Releasing n drops savepoint n and every one above it.
    table.Savepoints.resize(static_cast<std::size_t>(savepoint));
  }
  // Without a savepoint left nothing can be rolled back to, but the whole
  // of SQLite's transaction inside the caller's.
  if (table.Savepoints.empty() && !table.CallersTransaction) table.Undo.clear();
  return SQLITE_OK;
}

int RollbackTo(sqlite3_vtab* vtab, int savepoint) {
  TKaldorTable& table = TableOf(vtab);
  // An unknown savepoint has nothing logged after it, so nothing is undone.
  if (static_cast<std::size_t>(savepoint) >= table.Savepoints.size()) return SQLITE_OK;
  try {
    UndoTo(table, table.Savepoints[static_cast<std::size_t>(savepoint)]);
  } catch (...) {
    return Fail(vtab);
  }
  // Savepoint n stays, as SQLite keeps it after ROLLBACK TO; those above it go.
  table.Savepoints.resize(static_cast<std::size_t>(savepoint) + 1);
  return SQLITE_OK;
}

}  // namespace orn::engine::kaldor_vtab
