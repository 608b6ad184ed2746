// TDataCursor: inserting, changing and deleting records.
#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/base/packed_bytes.h"
#include "engine/cursor/cursor.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "engine/database/data_table.h"
#include "engine/storage/record.h"
#include "engine/storage/record_fields.h"
#include "engine/storage/record_writer.h"
#include "framework/exception.h"
#include "platform/check.h"

namespace orn::engine {

namespace {

// The counter value after `value`: 2^31 - 1 is followed by 1.
std::int32_t Following(std::int32_t value) { return value == std::numeric_limits<std::int32_t>::max() ? 1 : value + 1; }

TDigest StoredHash(std::span<const std::uint8_t> record) {
  TDigest hash{};
  std::copy_n(record.begin() + kRecordHashAt, hash.size(), hash.begin());
  return hash;
}

// Pins record slot `record` of `file` for a write. Under the write lock the
// table cannot change: a refused read is damage.
TPinnedBuffer<TRecord> PinSlotForWrite(TDataFile& file, std::int32_t record) {
  TPinnedBuffer<TRecord> slot = file.GetBuffer(0, record, {}).As<TRecord>();
  if (!slot) file.RaiseBuffersCorrupt();
  return slot;
}

// Marks `session` as running a hook for the life of the scope.
class THookMark {
 public:
  explicit THookMark(TDataSession& session) : session_(session), was_running_(session.RunningHook()) {
    session_.SetRunningHook(true);
  }
  ~THookMark() { session_.SetRunningHook(was_running_); }
  THookMark(const THookMark&) = delete;
  THookMark& operator=(const THookMark&) = delete;

 private:
  TDataSession& session_;
  bool was_running_;
};

}  // namespace

// Takes the table's write lock for one write (not inside a transaction,
// whose lock protects the table, nor for exclusive cursors and read-only
// files) and synchronizes the cursor when the table changed since it last
// looked.
class TDataCursor::TWriteScope {
 public:
  explicit TWriteScope(TDataCursor& cursor) : cursor_(cursor) {
    bool changed = false;
    if (!cursor.table_->InTransaction() && !cursor.Exclusive && !cursor.read_only_files_) {
      changed = cursor.table_->WriteLock();
      locked_ = true;
    }
    ORN_DCHECK(cursor.Exclusive || cursor.read_only_files_ || cursor.table_->MayChange());
    if (changed || cursor.CountsMoved()) cursor.Synchronize();
  }
  ~TWriteScope() {
    if (!locked_) return;
    try {
      cursor_.table_->WriteUnlock();
    } catch (...) {
      // The operation's own outcome is what the caller hears about.
    }
  }
  TWriteScope(const TWriteScope&) = delete;
  TWriteScope& operator=(const TWriteScope&) = delete;

 private:
  TDataCursor& cursor_;
  bool locked_ = false;
};

// The record lock of one write, released when the write ends. Exclusive
// cursors and read-only files take none, and a lock the session holds
// already (taken when editing began) is left to its owner. Under the write
// lock the table cannot change, so the lock's change report needs no answer.
class TDataCursor::TRecordLock {
 public:
  TRecordLock(TDataCursor& cursor, std::int32_t record) {
    TDataTable& table = *cursor.table_;
    if (cursor.Exclusive || cursor.read_only_files_ || table.IsRecordLocked(record)) return;
    table.LockRecord(record);
    if (table.IsRecordLocked(record)) {
      table_ = &table;
      record_ = record;
    }
  }
  ~TRecordLock() {
    if (!table_) return;
    try {
      table_->UnlockRecord(record_);
    } catch (...) {
      // As for the write lock.
    }
  }
  TRecordLock(const TRecordLock&) = delete;
  TRecordLock& operator=(const TRecordLock&) = delete;

 private:
  TDataTable* table_ = nullptr;
  std::int32_t record_ = 0;
};

template <class Change>
void TDataCursor::Guarded(Change change) {
  // A transaction's changes stay in the cache until commit; its rollback
  // drops them.
  if (table_->InTransaction()) {
    change();
    return;
  }
  table_->BeginWrite();
  try {
    change();
    table_->EndWrite();
  } catch (...) {
    try {
      table_->UndoWrite();
      Synchronize();
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
}

template <class Change>
void TDataCursor::GuardedWithBlobs(Change change) {
  const auto mark = blobs_.MarkForWrite();
  try {
    Guarded(change);
  } catch (...) {
    blobs_.AbandonWrite(mark);
    throw;
  }
  blobs_.FreeAllBlobs(false);
}

bool TDataCursor::WriteBlobs(std::span<std::uint8_t> image) {
  blobs_.AssignBlobRevisions(image);
  const bool written = blobs_.SaveModifiedBlobs();
  blobs_.StoreBlobReferences(image);
  return written;
}

void TDataCursor::HandBack(std::span<std::uint8_t> buffer, std::vector<std::uint8_t>& image, std::int32_t number) {
  StoreLE(image.data() + kRecordSlotLinkAt, number);
  if (!table_->HasBlobs()) {
    std::copy(image.begin(), image.end(), buffer.begin());
    return;
  }
  std::vector<std::uint8_t> stored = image;
  blobs_.KeepHandles(buffer, stored);
  std::copy(stored.begin(), stored.end(), buffer.begin());
}

void TDataCursor::FinishWrite(std::int32_t stand_on, const std::vector<std::uint8_t>& image) {
  RememberCounts();
  if (stand_on != 0) {
    current_ = image;
    entry_ = {.Record = stand_on};
    at_bof_ = at_eof_ = false;
  }
  ComputeRange();
  Reposition();
}

std::int32_t TDataCursor::CurrentForWrite(std::span<std::uint8_t> buffer) const {
  if (HasCurrent()) return entry_.Record;
  std::fill(buffer.begin(), buffer.begin() + record_size_, std::uint8_t{0});
  Raise(KALDOR_NOCURRREC);
}

void TDataCursor::Complete(std::vector<std::uint8_t>& image, bool compute_hash) const {
  if (has_constraints_) {
    CheckConstraints(directory_.Engine(), image, fields_, locale_id_, table_->DisplayName(),
                     directory_.GetDatabaseName());
  }
  if (!compute_hash) return;
  const TDigest hash = ComputeRecordHash(image, fields_);
  std::copy(hash.begin(), hash.end(), image.begin() + kRecordHashAt);
}

void TDataCursor::FlushWrite(bool index_changed, bool blobs_written) {
  if (Exclusive) {
    table_->MarkHeadersChanged(true, index_changed, blobs_written);
  } else {
    table_->FlushTable({.ForceHeaders = true, .ForceBlobHeader = blobs_written, .ForceIndexHeader = index_changed});
  }
}

void TDataCursor::ReleaseEditLock() {
  const std::int32_t record = std::exchange(edit_record_, 0);
  const bool locked = std::exchange(edit_locked_, false);
  edit_image_.clear();
  // The end of a transaction releases the table's record locks itself.
  if (locked && table_ && !table_->TableLocked() && table_->IsRecordLocked(record)) table_->UnlockRecord(record);
}

void TDataCursor::CancelRecord() {
  RequireOpen();
  ReleaseEditLock();
}

void TDataCursor::Trigger(TTriggerKind kind, std::span<const std::uint8_t> before, std::span<std::uint8_t> record,
                          std::int32_t record_number) {
  const auto& hook = directory_.Engine().WriteHooks().Trigger;
  if (NoTriggers || !hook) return;
  // An insert's record was empty before.
  const std::vector<std::uint8_t> empty(before.empty() ? record_size_ : 0, 0);
  if (before.empty()) before = empty;
  THookMark running(directory_.Session());
  hook(kind, directory_.Session(), before, record, record_number, *this, directory_);
}

void TDataCursor::RunWrite(TWriteKind kind, std::span<std::uint8_t> buffer, std::int32_t record_number,
                           const std::function<void()>& attempt) {
  for (;;) {
    try {
      attempt();
      return;
    } catch (const framework::EAbort&) {
      throw;
    } catch (const std::exception& error) {
      const auto& hook = directory_.Engine().WriteHooks().WriteError;
      if (NoTriggers || !hook) throw;
      TDataAction action = TDataAction::daFail;
      {
        THookMark running(directory_.Session());
        hook(kind, directory_.Session(), action, error, buffer.first(record_size_), record_number, *this, directory_);
      }
      if (action == TDataAction::daAbort) throw framework::EAbort();
      if (action != TDataAction::daRetry) throw;
    }
  }
}

void TDataCursor::InitRecord(std::span<std::uint8_t> buffer) const {
  CheckBuffer(buffer);
  engine::InitRecord(directory_.Engine(), buffer.first(record_size_), fields_, locale_id_);
}

void TDataCursor::InsertRecord(std::span<std::uint8_t> buffer, const TInsertOptions& options) {
  CheckBuffer(buffer);
  if (ReadOnly) Raise(KALDOR_OSEACCES);
  RunWrite(TWriteKind::kInsert, buffer, -1, [&] { InsertOnce(buffer, options); });
}

void TDataCursor::InsertOnce(std::span<std::uint8_t> buffer, const TInsertOptions& options) {
  Trigger(TTriggerKind::kBeforeInsert, {}, buffer.first(record_size_), -1);
  std::int32_t number = 0;
  {
    TWriteScope write(*this);
    TDataFile& data = table_->DataFile();
    number = data.NextFreeSlot();
    // Inside a transaction no other user sees the new slot before commit and
    // the transaction lock keeps other writers out, so the slot needs no
    // lock of its own (sparing a lock and a deferred unlock per record).
    std::optional<TRecordLock> lock;
    if (!table_->InTransaction()) lock.emplace(*this, number);

    std::vector<std::uint8_t> image(buffer.begin(), buffer.begin() + record_size_);
    image[kRecordStatusAt] = kRecordActive;
    if (!options.KeepSlotLink) StoreLE(image.data() + kRecordSlotLinkAt, std::int32_t{0});
    // Null AUTOINC fields take the next counter value; the counter follows
    // the highest value stored.
    std::int32_t last_auto_inc = data.LastAutoIncValue();
    if (has_auto_inc_) {
      const std::int32_t next = Following(last_auto_inc);
      bool assigned = false;
      for (const TFieldDefinition& field : fields_) {
        if (!field.IsAutoInc()) continue;
        std::uint8_t value[4];
        if (GetField(field, image, value)) {
          if (options.KeepAutoIncValues) continue;
          StoreLE(value, next);
          SetField(field, image, locale_id_, value);
          assigned = true;
        }
        last_auto_inc = std::max(last_auto_inc, LoadLE<std::int32_t>(value));
      }
      if (assigned) last_auto_inc = std::max(last_auto_inc, next);
    }
    const std::int32_t last_id = data.LastRecordID();
    if (!KeepIdentifiers) StoreLE(image.data() + kRecordIDAt, Following(last_id));
    const auto record_id = LoadLE<std::int32_t>(image.data() + kRecordIDAt);
    Complete(image, options.ComputeHash);
    TRecordWriter keys(table_->IndexFile());
    if (!options.SkipUniqueChecks) keys.CheckUniqueKeys(image.data());

    GuardedWithBlobs([&] {
      bool blobs_written = false;
      if (table_->HasBlobs()) {
        blobs_.DetachChains(image);
        blobs_written = WriteBlobs(image);
      }
      TPinnedBuffer<TRecord> taken = data.TakeFreeSlot();
      if (!taken || taken->Number() != number) data.RaiseBuffersCorrupt();
      taken->SetData(image.data());
      taken->SetStatus(kRecordActive);
      taken.Release();
      data.IncRecordCount();
      if (!KeepIdentifiers) {
        data.NextRecordID();
      } else if (record_id > last_id) {
        data.SetLastRecordID(record_id);
      }
      data.SetLastAutoIncValue(last_auto_inc);
      keys.AddKeys(image.data(), number);
      FlushWrite(true, blobs_written);
    });
    HandBack(buffer, image, number);
    FinishWrite(options.Reposition ? number : 0, image);
  }
  Trigger(TTriggerKind::kAfterInsert, {}, buffer.first(record_size_), number);
}

void TDataCursor::ModifyRecord(std::span<std::uint8_t> buffer, const TModifyOptions& options) {
  CheckBuffer(buffer);
  if (ReadOnly) Raise(KALDOR_OSEACCES);
  RunWrite(TWriteKind::kUpdate, buffer, HasCurrent() ? entry_.Record : -1, [&] { ModifyOnce(buffer, options); });
}

void TDataCursor::ModifyOnce(std::span<std::uint8_t> buffer, const TModifyOptions& options) {
  // The record as it was when editing began, or as the cursor holds it.
  const bool editing = HasCurrent() && edit_record_ == entry_.Record && !edit_image_.empty();
  const std::vector<std::uint8_t> before_image = editing ? edit_image_ : current_;
  Trigger(TTriggerKind::kBeforeUpdate, before_image, buffer.first(record_size_), HasCurrent() ? entry_.Record : -1);
  std::int32_t number = 0;
  {
    TWriteScope write(*this);
    number = CurrentForWrite(buffer);
    TRecordLock lock(*this, number);
    TDataFile& data = table_->DataFile();
    TPinnedBuffer<TRecord> slot = PinSlotForWrite(data, number);
    if (!Exclusive) data.CheckUnchanged(*slot, StoredHash(buffer));

    const std::vector<std::uint8_t> before(slot->Data(), slot->Data() + record_size_);
    std::vector<std::uint8_t> image(buffer.begin(), buffer.begin() + record_size_);
    std::copy_n(before.begin(), kRecordIDAt, image.begin());  // status, slot link
    if (!KeepIdentifiers) std::copy_n(before.begin() + kRecordIDAt, 4, image.begin() + kRecordIDAt);
    const auto record_id = LoadLE<std::int32_t>(image.data() + kRecordIDAt);
    Complete(image);
    TRecordWriter keys(table_->IndexFile());
    if (!options.SkipUniqueChecks) keys.CheckUniqueKeys(image.data(), before.data());

    GuardedWithBlobs([&] {
      bool blobs_written = false;
      if (table_->HasBlobs()) {
        blobs_.TakeStoredChains(image, before);
        blobs_written = WriteBlobs(image);
      }
      slot->SetData(image.data());
      slot.Release();
      if (record_id > data.LastRecordID()) data.SetLastRecordID(record_id);
      const bool moved = keys.MoveKeys(before.data(), image.data(), number);
      FlushWrite(moved, blobs_written);
    });
    HandBack(buffer, image, number);
    FinishWrite(options.Reposition ? number : 0, image);
    if (options.Unlock && edit_record_ == number) ReleaseEditLock();
  }
  Trigger(TTriggerKind::kAfterUpdate, before_image, buffer.first(record_size_), number);
}

void TDataCursor::DeleteRecord(std::span<std::uint8_t> buffer, bool reposition) {
  CheckBuffer(buffer);
  if (ReadOnly) Raise(KALDOR_OSEACCES);
  RunWrite(TWriteKind::kDelete, buffer, HasCurrent() ? entry_.Record : -1, [&] { DeleteOnce(buffer, reposition); });
}

void TDataCursor::DeleteOnce(std::span<std::uint8_t> buffer, bool reposition) {
  const std::vector<std::uint8_t> before_image = current_;
  Trigger(TTriggerKind::kBeforeDelete, before_image, buffer.first(record_size_), HasCurrent() ? entry_.Record : -1);
  std::int32_t number = 0;
  {
    TWriteScope write(*this);
    number = CurrentForWrite(buffer);
    TRecordLock lock(*this, number);
    TDataFile& data = table_->DataFile();
    TPinnedBuffer<TRecord> slot = PinSlotForWrite(data, number);
    if (!Exclusive) data.CheckUnchanged(*slot, StoredHash(buffer));
    std::vector<std::uint8_t> image(slot->Data(), slot->Data() + record_size_);

    GuardedWithBlobs([&] {
      TRecordWriter(table_->IndexFile()).RemoveKeys(image.data());
      data.DecRecordCount();
      bool blobs_written = false;
      if (table_->HasBlobs()) {
        // Every chain of the record goes back to the free list and the
        // slot's references become 0.
        blobs_.EmptyBlobs(image);
        blobs_written = WriteBlobs(image);
        slot->SetData(image.data());
      }
      data.FreeSlot(*slot);
      slot.Release();
      FlushWrite(true, blobs_written);
    });
    if (edit_record_ == number) ReleaseEditLock();
    // The cursor moves on from the deleted record's place.
    FinishWrite(reposition ? number : 0, image);
  }
  Trigger(TTriggerKind::kAfterDelete, before_image, buffer.first(record_size_), number);
}

}  // namespace orn::engine
