// TDataCursor: inserting, changing and deleting records.
#include <algorithm>
#include <limits>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/error_codes.h"
#include "engine/storage/cursor.h"
#include "engine/storage/packed_bytes.h"
#include "engine/storage/record.h"
#include "engine/storage/record_fields.h"
#include "engine/storage/record_writer.h"

namespace orn::engine {

namespace {

// The counter value after `value`: 2^31 - 1 is followed by 1.
std::int32_t Following(std::int32_t value) {
  return value == std::numeric_limits<std::int32_t>::max() ? 1 : value + 1;
}

TDigest StoredHash(std::span<const std::uint8_t> record) {
  TDigest hash{};
  std::copy_n(record.begin() + kRecordHashAt, hash.size(), hash.begin());
  return hash;
}

// One pinned record slot of the data file, unpinned when the holder goes.
class TPinnedSlot {
 public:
  TPinnedSlot(TDataFile& file, TDataCursor* cursor, std::int32_t record) : file_(file) {
    TBuffer* buffer = nullptr;
    // Under the write lock the table cannot change: a refused read is damage.
    if (!file.GetBuffer(cursor, 0, record, false, TReadMode::kNone, buffer)) file.RaiseBuffersCorrupt();
    slot_ = static_cast<TRecord*>(buffer);
  }
  ~TPinnedSlot() { Release(); }
  TPinnedSlot(const TPinnedSlot&) = delete;
  TPinnedSlot& operator=(const TPinnedSlot&) = delete;

  TRecord& operator*() const { return *slot_; }
  TRecord* operator->() const { return slot_; }
  void Release() {
    file_.ReleaseBuffer(slot_);
    slot_ = nullptr;
  }

 private:
  TDataFile& file_;
  TRecord* slot_ = nullptr;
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
  try {
    change();
  } catch (...) {
    if (!table_->InTransaction()) {
      try {
        table_->DiscardBuffers(false, true);
        Synchronize();
      } catch (...) {
        // The first failure is the one to report.
      }
    }
    throw;
  }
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

void TDataCursor::Complete(std::vector<std::uint8_t>& image) const {
  if (has_constraints_) {
    CheckConstraints(directory_.Engine(), image, fields_, locale_id_, table_->DisplayName(),
                     directory_.GetDatabaseName());
  }
  const TDigest hash = ComputeRecordHash(image, fields_);
  std::copy(hash.begin(), hash.end(), image.begin() + kRecordHashAt);
}

void TDataCursor::InitRecord(std::span<std::uint8_t> buffer) const {
  CheckBuffer(buffer);
  engine::InitRecord(directory_.Engine(), buffer.first(record_size_), fields_, locale_id_);
}

void TDataCursor::InsertRecord(std::span<std::uint8_t> buffer, bool reposition) {
  CheckBuffer(buffer);
  if (ReadOnly) Raise(KALDOR_OSEACCES);
  TWriteScope write(*this);
  TDataFile& data = table_->DataFile();
  const std::int32_t number = data.NextFreeSlot();
  TRecordLock lock(*this, number);

  std::vector<std::uint8_t> image(buffer.begin(), buffer.begin() + record_size_);
  image[kRecordStatusAt] = kRecordActive;
  StoreLE(image.data() + kRecordSlotLinkAt, number);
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
        StoreLE(value, next);
        SetField(field, image, locale_id_, value);
        assigned = true;
      }
      last_auto_inc = std::max(last_auto_inc, LoadLE<std::int32_t>(value));
    }
    if (assigned) last_auto_inc = std::max(last_auto_inc, next);
  }
  StoreLE(image.data() + kRecordIDAt, Following(data.LastRecordID()));
  Complete(image);
  TRecordWriter keys(table_->IndexFile());
  keys.CheckUniqueKeys(image.data());

  Guarded([&] {
    TRecord* taken = nullptr;
    if (!data.TakeFreeSlot(this, taken) || taken->Number() != number) {
      data.ReleaseBuffer(taken);
      data.RaiseBuffersCorrupt();
    }
    taken->SetData(image.data());
    taken->SetStatus(kRecordActive);
    data.ReleaseBuffer(taken);
    data.IncRecordCount();
    data.NextRecordID();
    data.SetLastAutoIncValue(last_auto_inc);
    keys.AddKeys(image.data(), number);
    table_->FlushTable(false, true, false, false, true);
  });
  std::copy(image.begin(), image.end(), buffer.begin());
  FinishWrite(reposition ? number : 0, image);
}

void TDataCursor::ModifyRecord(std::span<std::uint8_t> buffer, bool unlock, bool reposition) {
  CheckBuffer(buffer);
  if (ReadOnly) Raise(KALDOR_OSEACCES);
  TWriteScope write(*this);
  const std::int32_t number = CurrentForWrite(buffer);
  const bool edit_lock = table_->IsRecordLocked(number);
  TRecordLock lock(*this, number);
  TDataFile& data = table_->DataFile();
  TPinnedSlot slot(data, this, number);
  if (!Exclusive) data.CheckUnchanged(*slot, StoredHash(buffer));

  const std::vector<std::uint8_t> before(slot->Data(), slot->Data() + record_size_);
  std::vector<std::uint8_t> image(buffer.begin(), buffer.begin() + record_size_);
  std::copy_n(before.begin(), kRecordIDAt + 4, image.begin());  // status, slot link, RecordID
  Complete(image);
  TRecordWriter keys(table_->IndexFile());
  keys.CheckUniqueKeys(image.data(), before.data());

  Guarded([&] {
    slot->SetData(image.data());
    slot.Release();
    const bool moved = keys.MoveKeys(before.data(), image.data(), number);
    table_->FlushTable(false, true, false, false, moved);
  });
  std::copy(image.begin(), image.end(), buffer.begin());
  FinishWrite(reposition ? number : 0, image);
  if (unlock && edit_lock && directory_.Session().LockProtocol() == TLockProtocol::lpPessimistic) {
    table_->UnlockRecord(number);
  }
}

void TDataCursor::DeleteRecord(std::span<std::uint8_t> buffer, bool reposition) {
  CheckBuffer(buffer);
  if (ReadOnly) Raise(KALDOR_OSEACCES);
  TWriteScope write(*this);
  const std::int32_t number = CurrentForWrite(buffer);
  TRecordLock lock(*this, number);
  TDataFile& data = table_->DataFile();
  TPinnedSlot slot(data, this, number);
  if (!Exclusive) data.CheckUnchanged(*slot, StoredHash(buffer));
  const std::vector<std::uint8_t> image(slot->Data(), slot->Data() + record_size_);

  Guarded([&] {
    TRecordWriter(table_->IndexFile()).RemoveKeys(image.data());
    data.DecRecordCount();
    data.FreeSlot(*slot);
    slot.Release();
    table_->FlushTable(false, true, false, false, true);
  });
  // The cursor moves on from the deleted record's place.
  FinishWrite(reposition ? number : 0, image);
}

}  // namespace orn::engine
