/*
 * Moves through one open table in natural slot order or along one index tree. It keeps a copy of
 * the current record (current_), the index entry it stands on (entry_), and two crack flags: both
 * set means no record, and one set means before the first or after the last. Public operations run
 * inside a TReadScope, which takes the read lock and resynchronizes when the table's change counts
 * have moved. They then position through ActiveSlotFrom, StandOn or the tree, and copy the record
 * out with Deliver. Open must come before nearly every call, and Close releases the BLOBs, the
 * edit lock and the table.
 */
#include "engine/cursor/cursor.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "engine/base/error_codes.h"
#include "engine/base/names.h"
#include "engine/base/packed_bytes.h"
#include "engine/cursor/table_creation.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "engine/database/data_table.h"
#include "engine/storage/record.h"
#include "engine/storage/record_fields.h"
#include "engine/storage/text_index_params.h"

namespace orn::engine {

namespace {

// SetTableName cuts names to this many characters after stripping the path and extension.
constexpr std::size_t kTableNameLength = 60;
// How often a slot read starts again when the table keeps changing under it.
constexpr int kReadAttempts = 8;

}  // namespace

// Brackets one cursor operation: takes the table's read lock when the
// session detects changes strictly (else the table takes it at the
// operation's first cache miss), and synchronizes the cursor when the table
// changed since it last looked. Exclusive cursors and read-only files skip
// all of it.
class TDataCursor::TReadScope {
 public:
  explicit TReadScope(TDataCursor& cursor) : cursor_(cursor) {
    // table_ stays null here, so End does nothing.
    if (cursor.Exclusive || cursor.read_only_files_) return;
    table_ = cursor.table_;
    table_->BeginOperation();
    bool changed = false;
    try {
      if (cursor.directory_.Session().StrictChangeDetection()) {
        changed = table_->ReadLock();
        cursor.read_locked_ = true;
      }
      if (changed || cursor.CountsMoved()) cursor.Synchronize();
    } catch (...) {
      End();
      throw;
    }
  }
  ~TReadScope() {
    try {
      End();
    } catch (...) {
      // A destructor cannot report a failed unlock; the lock goes with the
      // table's close.
    }
  }
  TReadScope(const TReadScope&) = delete;
  TReadScope& operator=(const TReadScope&) = delete;

 private:
  void End() {
    if (!table_) return;
    // Clearing table_ first makes End run only once; the destructor after the failure path finds
    // nothing to do.
    TDataTable* table = std::exchange(table_, nullptr);
    if (std::exchange(cursor_.read_locked_, false)) table->ReadUnlock();
    table->EndOperation();
  }

  TDataCursor& cursor_;
  TDataTable* table_ = nullptr;
};

TDataCursor::TDataCursor(TDataDirectory& directory) : directory_(directory) {}

TDataCursor::~TDataCursor() {
  try {
    Close(false);
  } catch (...) {
    // A destructor cannot report a failed close.
  }
}

// For "C:\data\Orders.dat" with extension ".dat", everything up to the last backslash, slash or
// colon goes, then the extension, leaving "Orders".
void TDataCursor::SetTableName(std::string_view name) {
  const std::size_t separator = name.find_last_of("\\/:");
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
  const std::string& extension = directory_.Engine().Settings().TableDataExtension;
  if (!extension.empty() && name.size() >= extension.size() &&
      SameText(name.substr(name.size() - extension.size()), extension)) {
    name.remove_suffix(extension.size());
  }
  table_name_ = std::string(name.substr(0, kTableNameLength));
}

void TDataCursor::Open() {
  // Opening an open cursor does nothing.
  if (table_) return;
  fields_.clear();
  table_ = &directory_.OpenTable(table_name_, {.Verify = !Maintenance, .Temporary = Temporary, .Exclusive = Exclusive});
  try {
    read_only_files_ = table_->ReadOnlyAttribute();
    // ReadOnly only ever becomes true here: a table or file attribute that is read-only makes the
    // cursor read-only too.
    ReadOnly = ReadOnly || table_->ReadOnly || read_only_files_;
    TDataFile& data = table_->DataFile();
    locale_id_ = data.LocaleID();
    fields_.assign(data.FieldDefs().begin(), data.FieldDefs().end());
    // The flags are recomputed from this table's definitions on every open.
    has_auto_inc_ = has_constraints_ = has_defaults_ = false;
    for (const TFieldDefinition& field : fields_) {
      has_auto_inc_ = has_auto_inc_ || field.IsAutoInc();
      has_constraints_ = has_constraints_ || field.Required || !field.MinValue.empty() || !field.MaxValue.empty();
      has_defaults_ = has_defaults_ || !field.DefaultValue.empty();
    }
    record_size_ = data.RecordSize();
    current_.assign(record_size_, 0);
    range_active_ = false;
    // The counts are remembered after any rebuild, so the cursor does not take the rebuild's own
    // changes for someone else's.
    if (table_->IndexRebuilt()) RebuildIndex();
    RememberCounts();
    SelectSlot(kPrimaryIndexSlot);
    ComputeRange();
    First();
  } catch (...) {
    // table_ is cleared before the table is closed, so the cursor stays closed whatever CloseTable
    // does.
    TDataTable* table = table_;
    table_ = nullptr;
    tree_.reset();
    directory_.CloseTable(*table);
    throw;
  }
}

void TDataCursor::Close(bool flush) {
  if (!table_) return;
  // BLOB buffers are freed and the edit lock released while the table is still held.
  blobs_.FreeAllBlobs(true);
  try {
    ReleaseEditLock();
  } catch (...) {
    // The table's close releases every lock of its own.
  }
  // Everything positional is reset, so a later Open starts from scratch.
  TDataTable* table = table_;
  table_ = nullptr;
  tree_.reset();
  slot_ = kNoIndexYet;
  entry_ = {};
  at_bof_ = at_eof_ = true;
  range_active_ = false;
  current_.clear();
  slot_run_.Clear();
  // Only an explicit Close(true) asks for a flush; the destructor passes false.
  directory_.CloseTable(*table, {.Flush = flush});
}

void TDataCursor::CreateTable(TTableCreateOptions& options, std::span<TFieldDefinition> fields,
                              std::span<TIndexDefinition, kIndexSlotCount> indexes, int secondary_index_count) {
  if (table_) throw std::logic_error("TDataCursor::CreateTable: the cursor is open");
  // Any transaction is committed before the checks, and the checks run in order: exclusive access,
  // writability, definitions, then whether the name is taken.
  directory_.CommitIfInTransaction();
  if (!Exclusive) Raise(KALDOR_NEEDEXCLACCESS);
  if (ReadOnly) Raise(KALDOR_OSEACCES);
  const TCreateFault fault =
      CheckTableDefinition(options, fields, indexes, secondary_index_count, directory_.Engine().Locales());
  if (fault.Code != 0) Raise(fault.Code, fault.Field, fault.Index);
  if (!options.ReplaceExisting && directory_.TableExists(table_name_)) Raise(KALDOR_TABLEEXISTS);
  // table_ is set so that Close can work on the new table; the cursor is closed again before
  // CreateTable returns, whether it succeeds or fails.
  table_ = &directory_.CreateTable(table_name_, Temporary,
                                   MakeTableDefinition(options, fields, indexes, secondary_index_count));
  // Stays registered with the database until closed, even when closing fails.
  TDataTable* created = table_;
  try {
    WriteTextIndexParams(
        table_->IndexFile(),
        MakeTextIndexParams(options.TextIndexStopWords, options.TextIndexSpaceChars, options.TextIndexIncludeChars));
    Close(true);
  } catch (...) {
    // A table that could not be completed is no table: nothing of it is
    // written back (the disk may still be failing), and its files go.
    try {
      // Buffers are dropped before Close(false), so nothing of the half-made table reaches the
      // disk.
      created->DiscardBuffers();
      Close(false);
    } catch (...) {
      // The first failure is the one to report.
    }
    try {
      directory_.DeleteTable(table_name_);
    } catch (...) {
      // As above.
    }
    throw;
  }
}

// The recreated index file holds no definitions: install the default primary
// index and an empty text index (secondary indexes are not restored), insert
// every active slot's key and recount the records, then write the headers,
// all under the table's write lock. Another cursor of the same open table
// may have rebuilt it already.
void TDataCursor::RebuildIndex() {
  // Unlike a record write (TWriteScope), the rebuild takes the write lock
  // in a transaction too and leaves the cursor as it is. Unlock raises when
  // letting go fails; when the rebuild fails, its own error is what the
  // caller hears about, so the lock goes quietly (a destructor must not
  // raise: that would end the process).
  class TRebuildLock {
   public:
    explicit TRebuildLock(TDataTable& table) : table_(table) { table_.WriteLock(); }
    ~TRebuildLock() {
      if (!locked_) return;
      try {
        table_.WriteUnlock();
      } catch (...) {
      }
    }
    TRebuildLock(const TRebuildLock&) = delete;
    TRebuildLock& operator=(const TRebuildLock&) = delete;
    void Unlock() {
      locked_ = false;
      table_.WriteUnlock();
    }

   private:
    TDataTable& table_;
    bool locked_ = true;
  } write_lock(*table_);
  TIndexFile& index = table_->IndexFile();
  // A nonzero primary key size means the definitions are already there. Unlock, unlike the
  // destructor, lets a failed unlock raise.
  if (index.IndexDef(kPrimaryIndexSlot).KeySize != 0) return write_lock.Unlock();
  TDataFile& data = table_->DataFile();
  index.SetPrimaryIndex(DefaultPrimaryIndex());
  index.SetIndexDef(kTextIndexSlot, TIndexDefinition{});
  TIndexTree tree(index, kPrimaryIndexSlot);
  std::vector<std::uint8_t> key(tree.Layout().KeySize());
  std::int32_t count = 0;
  // Slots run from 1 to the physical count, and inactive ones are skipped. For 5 slots with 2
  // deleted, 3 keys go in and the record count becomes 3.
  const std::int32_t slots = data.PhysicalRecordCount();
  for (std::int32_t record = 1; record <= slots; ++record) {
    if (!LoadSlot(record)) continue;
    tree.Layout().BuildKey(current_.data(), key.data());
    tree.InsertKey(key.data(), record);
    ++count;
  }
  data.SetRecordCount(count);
  index.WriteIndexDefs(true);
  // Headers are forced out before the lock goes, so other users read the new definitions.
  table_->FlushTable({.ForceHeaders = true, .ForceIndexHeader = true});
  write_lock.Unlock();
}

const TFieldDefinition& TDataCursor::FieldDef(std::int32_t position) const {
  // Positions are 1-based: position 1 is fields_[0]. Both 0 and FieldCount()+1 raise, with the
  // position as the field text.
  if (position < 1 || position > FieldCount()) Raise(KALDOR_OUTOFRANGE, std::to_string(position));
  return fields_[static_cast<std::size_t>(position - 1)];
}

const TFieldDefinition& TDataCursor::FieldDefByName(std::string_view name) const {
  // With names equal by SameText, the first definition wins.
  for (const TFieldDefinition& field : fields_) {
    if (SameText(field.FieldName, name)) return field;
  }
  Raise(KALDOR_OUTOFRANGE, name);
}

void TDataCursor::SetIndex(std::string_view index_name) {
  if (index_name.empty()) return SetIndexSlot(kPrimaryIndexSlot);
  const std::int32_t count = SecondaryIndexCount();
  // Only slots 1 through SecondaryIndexCount are searched by name.
  for (int slot = 1; slot <= count; ++slot) {
    if (SameText(IndexDef(slot).IndexName, index_name)) return SetIndexSlot(slot);
  }
  Raise(KALDOR_INVALIDINDEXNAME, {}, index_name);
}

void TDataCursor::SetIndexSlot(int slot) {
  RequireOpen();
  // The natural-order slot and 0 through SecondaryIndexCount are accepted.
  if (slot != kNaturalOrderSlot && (slot < 0 || slot > SecondaryIndexCount())) {
    Raise(KALDOR_INVALIDINDEXNAME, {}, std::to_string(slot));
  }
  // Choosing the current slot again keeps the range and the position.
  if (slot == slot_) return;
  TReadScope read(*this);
  SelectSlot(slot);
  range_active_ = false;
  ComputeRange();
  // The range is dropped, and the cursor moves to its record's place in the new order.
  Reposition();
}

void TDataCursor::SelectSlot(int slot) {
  tree_.reset();
  // Natural order has no tree, so tree_ stays null for it.
  if (slot != kNaturalOrderSlot) tree_ = std::make_unique<TIndexTree>(table_->IndexFile(), slot);
  slot_ = slot;
}

const TIndexDefinition& TDataCursor::IndexDef(int slot) const {
  RequireOpen();
  return table_->IndexFile().IndexDef(slot);
}

std::int32_t TDataCursor::SecondaryIndexCount() const {
  RequireOpen();
  return table_->IndexFile().SecondaryIndexCount();
}

// Positioning.

void TDataCursor::SetEmpty() {
  at_bof_ = at_eof_ = true;
  entry_ = {};
  std::fill(current_.begin(), current_.end(), std::uint8_t{0});
}

bool TDataCursor::ReadSlot(std::int32_t record, std::span<std::uint8_t> image) {
  TDataFile& data = table_->DataFile();
  // The count grows only while each read asks for the slot after the last one, for example 5, 6,
  // 7; reading 9 after 7 sets it back to 0.
  consecutive_reads_ = record == last_read_slot_ + 1 ? consecutive_reads_ + 1 : 0;
  last_read_slot_ = record;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    // Checked on every attempt, because the physical count may change between them.
    if (record < 1 || record > data.PhysicalRecordCount()) return false;
    const std::uint8_t* bytes = slot_run_.Find(data, record);
    // A walk slot after slot reads runs past the cache.
    if (!bytes && consecutive_reads_ >= kRunAfterReads) {
      // A negative result means the run was read while the table changed, so the attempt starts
      // again.
      if (slot_run_.Read(data, record) < 0) continue;  // the table changed
      bytes = slot_run_.Find(data, record);
    }
    TPinnedBuffer<TRecord> slot;
    if (!bytes) {
      slot = data.GetBuffer(0, record, {TReadMode::kForward, ReadAheadSlots(TReadMode::kForward)}).As<TRecord>();
      // An empty buffer also means another attempt. After kReadAttempts failures the slot counts
      // as not found, the same as an inactive one.
      if (!slot) continue;
      bytes = slot->Data();
    }
    const bool active = bytes[kRecordStatusAt] == kRecordActive;
    // An inactive slot leaves `image` as it was.
    if (active) TakeSlot(record, bytes, image);
    return active;
  }
  return false;
}

void TDataCursor::TakeSlot(std::int32_t record, const std::uint8_t* bytes, std::span<std::uint8_t> image) const {
  // A buffer always knows its physical record number, whatever the slot
  // link of an active record holds.
  std::memcpy(image.data(), bytes, record_size_);
  StoreLE(image.data() + kRecordSlotLinkAt, record);
}

bool TDataCursor::StandOn(const TIndexEntry& entry) {
  // Outside the range, or on a slot that is no longer active, the cursor's position is left
  // untouched.
  if (!InRange(entry.Ordinal) || !LoadSlot(entry.Record)) return false;
  entry_ = entry;
  at_bof_ = at_eof_ = false;
  return true;
}

std::int32_t TDataCursor::ActiveSlotFrom(std::int32_t record, int step) {
  // A walk forward through the run in hand reads its slots in place, as
  // ReadSlot would one after the other.
  if (step == 1 && record == last_read_slot_ + 1 && record >= 1) {
    const std::uint8_t* bytes = slot_run_.FindActive(table_->DataFile(), record);
    PassSlots(bytes ? record : record - 1);
    if (bytes) {
      TakeSlot(record, bytes, current_);
      return record;
    }
  }
  const std::int32_t slots = table_->DataFile().PhysicalRecordCount();
  // For example, step -1 from 10 tries 10, 9, … 1, and 0 means no active slot in that direction.
  for (; record >= 1 && record <= slots; record += step) {
    if (LoadSlot(record)) return record;
  }
  return 0;
}

void TDataCursor::GoFirst() { GoEnd(true); }

void TDataCursor::GoLast() { GoEnd(false); }

void TDataCursor::GoEnd(bool first) {
  if (Natural()) {
    const std::int32_t record =
        first ? ActiveSlotFrom(1, 1) : ActiveSlotFrom(table_->DataFile().PhysicalRecordCount(), -1);
    if (record == 0) return SetEmpty();
    entry_ = {.Record = record};
  } else {
    TIndexEntry entry;
    // An empty range (first above last) or a missing ordinal leaves the cursor on both cracks.
    if (range_first_ > range_last_ || !tree_->GotoOrdinal(first ? range_first_ : range_last_, entry)) {
      return SetEmpty();
    }
    entry_ = entry;
  }
  // The end record is loaded, but the cursor reports the crack before it (First) or after it
  // (Last), so the next Step from there delivers that end record.
  at_bof_ = first;
  at_eof_ = !first;
}

void TDataCursor::First() {
  RequireOpen();
  TReadScope read(*this);
  GoFirst();
}

void TDataCursor::Last() {
  RequireOpen();
  TReadScope read(*this);
  GoLast();
}

std::uint16_t TDataCursor::Next(std::span<std::uint8_t> buffer) { return Move(buffer, true); }

std::uint16_t TDataCursor::Prior(std::span<std::uint8_t> buffer) { return Move(buffer, false); }

std::uint16_t TDataCursor::Move(std::span<std::uint8_t> buffer, bool forward) {
  CheckBuffer(buffer);
  return Deliver(buffer, Step(forward));
}

bool TDataCursor::StepInRun() {
  // What TReadScope would do first: an operation that must lock, or a table
  // that changed since the cursor looked, goes the long way.
  if (!table_ || !Natural() || at_bof_ || at_eof_ || entry_.Record != last_read_slot_) return false;
  // Taking the long way here is the same test TReadScope makes before synchronizing.
  if (!Exclusive && !read_only_files_ && (directory_.Session().StrictChangeDetection() || CountsMoved())) return false;
  std::int32_t record = entry_.Record + 1;
  const std::uint8_t* bytes = slot_run_.FindActive(table_->DataFile(), record);
  if (!bytes) return false;
  PassSlots(record);
  TakeSlot(record, bytes, current_);
  // As `entry_ = {.Record = record}`, keeping the key's room.
  entry_.Page = entry_.Position = 0;
  entry_.Ordinal = 0;
  entry_.Record = record;
  entry_.Key.clear();
  return true;
}

std::uint16_t TDataCursor::Step(bool forward) {
  if (forward && StepInRun()) return 0;
  RequireOpen();
  TReadScope read(*this);
  // The crack moved towards (`ahead`) and the one moved away from.
  bool& ahead = forward ? at_eof_ : at_bof_;
  // Forward, for example, `ahead` is at_eof_ and `behind` is at_bof_; a step from the behind crack
  // starts at record 1 or at range_first_.
  bool& behind = forward ? at_bof_ : at_eof_;
  const std::uint16_t end_code = forward ? KALDOR_EOF : KALDOR_BOF;
  if (ahead) return end_code;
  bool moved = false;
  if (Natural()) {
    const int step = forward ? 1 : -1;
    const std::int32_t start = forward ? 1 : table_->DataFile().PhysicalRecordCount();
    const std::int32_t record = ActiveSlotFrom(behind ? start : entry_.Record + step, step);
    moved = record != 0;
    if (moved) entry_ = {.Record = record};
  } else {
    // move_entry_ is reused as scratch so its key storage is kept between calls, and working on a
    // copy leaves entry_ intact when the move fails.
    TIndexEntry& entry = move_entry_;
    entry = entry_;
    if (behind) {
      moved = tree_->GotoOrdinal(forward ? range_first_ : range_last_, entry);
    } else {
      moved = forward ? tree_->Next(entry) : tree_->Prior(entry);
    }
    moved = moved && StandOn(entry);
  }
  // Afterwards the cursor either stands on a record with both flags clear, or sits on the crack it
  // was moving towards.
  behind = false;
  ahead = !moved;
  return moved ? 0 : end_code;
}

std::uint16_t TDataCursor::ReadRecord(std::span<std::uint8_t> buffer, bool lock) {
  CheckBuffer(buffer);
  TReadScope read(*this);
  if (at_bof_ && at_eof_) return Deliver(buffer, KALDOR_NOCURRREC);
  if (at_bof_) return Deliver(buffer, KALDOR_BOF);
  if (at_eof_) return Deliver(buffer, KALDOR_EOF);
  if (lock) {
    // A new edit ends the one before it.
    if (edit_record_ != entry_.Record) ReleaseEditLock();
    if (!Exclusive && !read_only_files_ && !edit_locked_ &&
        directory_.Session().LockProtocol() == TLockProtocol::lpPessimistic) {
      table_->LockRecord(entry_.Record);
      edit_locked_ = true;
    }
    edit_record_ = entry_.Record;
    if (!Exclusive) {
      const std::span<const TFieldDefinition> fields(fields_);
      // The caller's buffer must still hash like the record read now. A record that was changed or
      // deleted since the caller got it returns KALDOR_KEYORRECDELETED without delivering
      // anything.
      const bool still = LoadSlot(entry_.Record) &&
                         ComputeRecordHash(buffer.first(record_size_), fields) == ComputeRecordHash(current_, fields);
      if (!still) {
        ReleaseEditLock();
        return KALDOR_KEYORRECDELETED;
      }
    }
    // Kept as the record the edit started from.
    edit_image_ = current_;
  }
  return Deliver(buffer, 0);
}

std::uint16_t TDataCursor::Deliver(std::span<std::uint8_t> buffer, std::uint16_t code) const {
  if (code != 0) {
    // On an error only the first record_size_ bytes are zeroed; the rest of a longer buffer is
    // left alone.
    std::fill(buffer.begin(), buffer.begin() + record_size_, std::uint8_t{0});
  } else {
    std::copy(current_.begin(), current_.end(), buffer.begin());
  }
  return code;
}

void TDataCursor::RequireOpen() const {
  if (!table_) throw std::logic_error("the cursor is not open");
}

void TDataCursor::CheckBuffer(std::span<const std::uint8_t> buffer) const {
  RequireOpen();
  if (buffer.size() < record_size_) throw std::out_of_range("record buffer shorter than the record");
}

void TDataCursor::RaiseIfError(std::uint16_t code) const {
  if (code != 0) Raise(code);
}

// Counts and positions.

std::int64_t TDataCursor::RecordCount() {
  RequireOpen();
  TReadScope read(*this);
  // With range ordinals 3 to 7 the count is 5. A range whose last is below its first counts 0, and
  // in natural order the range is the table's whole record count.
  return range_first_ > 0 && range_last_ >= range_first_ ? range_last_ - range_first_ + 1 : 0;
}

std::int32_t TDataCursor::TableRecordCount() const {
  RequireOpen();
  return table_->DataFile().RecordCount();
}

std::int64_t TDataCursor::RecNo() const {
  if (!HasCurrent() || Natural()) return 0;
  // The number is relative to the range: ordinal 12 with range_first_ 10 gives 3. In natural
  // order, or off a record, it is 0.
  return entry_.Ordinal - range_first_ + 1;
}

bool TDataCursor::SetRecNo(std::int64_t number) {
  if (!table_ || Natural() || number < 1) return false;
  TReadScope read(*this);
  TIndexEntry& entry = move_entry_;
  // This is the inverse of RecNo. The call is true only when the cursor ends on exactly that
  // number.
  const std::int64_t ordinal = range_first_ + number - 1;
  if (!InRange(ordinal) || !tree_->GotoOrdinal(ordinal, entry) || !StandOn(entry)) return false;
  return RecNo() == number;
}

void TDataCursor::ComputeRange() {
  if (Natural() || !range_active_) {
    range_first_ = 1;
    range_last_ = table_->DataFile().RecordCount();
    return;
  }
  // Both ends are found as ordinals from the stored prefixes, so a range key may be shorter than
  // the index key.
  range_first_ = tree_->FirstOrdinalNotBelow(range_start_.data(), range_start_.size());
  range_last_ = tree_->LastOrdinalNotAbove(range_end_.data(), range_end_.size());
}

void TDataCursor::SetRange(std::span<const std::uint8_t> start, std::size_t start_length,
                           std::span<const std::uint8_t> end, std::size_t end_length) {
  RequireOpen();
  if (Natural()) throw std::logic_error("a range needs an index");
  const std::size_t key_size = tree_->Layout().KeySize();
  if (start_length > std::min(start.size(), key_size) || end_length > std::min(end.size(), key_size)) {
    throw std::out_of_range("range key longer than the key");
  }
  TReadScope read(*this);
  // Only the first `start_length` and `end_length` bytes are kept.
  range_start_.assign(start.begin(), start.begin() + static_cast<std::ptrdiff_t>(start_length));
  range_end_.assign(end.begin(), end.begin() + static_cast<std::ptrdiff_t>(end_length));
  range_active_ = true;
  ComputeRange();
  // The cursor goes to the crack before the range's first record.
  GoFirst();
}

void TDataCursor::CancelRange() {
  if (!table_ || !range_active_) return;
  TReadScope read(*this);
  range_active_ = false;
  ComputeRange();
  GoFirst();
}

// Bookmarks and keys.

std::size_t TDataCursor::BookmarkSize() const {
  RequireOpen();
  // In natural order a bookmark is the 4-byte physical record number; otherwise it is the current
  // key.
  return Natural() ? 4 : tree_->Layout().KeySize();
}

void TDataCursor::GetBookmark(std::span<std::uint8_t> bookmark) const {
  const std::size_t size = BookmarkSize();
  if (bookmark.size() < size) throw std::out_of_range("bookmark buffer too short");
  std::fill(bookmark.begin(), bookmark.begin() + static_cast<std::ptrdiff_t>(size), std::uint8_t{0});
  // Without a current record the bookmark stays all zeros.
  if (!HasCurrent()) return;
  if (Natural()) {
    StoreLE(bookmark.data(), entry_.Record);
  } else {
    std::copy(entry_.Key.begin(), entry_.Key.begin() + static_cast<std::ptrdiff_t>(size), bookmark.begin());
  }
}

bool TDataCursor::GotoBookmark(std::span<const std::uint8_t> bookmark, bool nearest) {
  if (bookmark.size() < BookmarkSize()) throw std::out_of_range("bookmark too short");
  if (!Natural()) return GotoKey(bookmark, BookmarkSize(), nearest);
  const auto record = LoadLE<std::int32_t>(bookmark.data());
  TReadScope read(*this);
  // With `nearest`, the next active slot forward is taken; if none exists, the cursor goes to the
  // last record. The result is true only for the exact slot.
  const std::int32_t found = nearest ? ActiveSlotFrom(record, 1) : (LoadSlot(record) ? record : 0);
  if (found == 0) {
    if (nearest) GoLast();
    return false;
  }
  entry_ = {.Record = found};
  at_bof_ = at_eof_ = false;
  return found == record;
}

int TDataCursor::CompareBookmarks(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const {
  const std::size_t size = BookmarkSize();
  if (a.size() < size || b.size() < size) throw std::out_of_range("bookmark too short");
  if (!Natural()) return tree_->Layout().CompareKeys(a.data(), b.data());
  const auto left = LoadLE<std::int32_t>(a.data());
  const auto right = LoadLE<std::int32_t>(b.data());
  // Natural-order bookmarks order by physical record number.
  return left < right ? -1 : (left > right ? 1 : 0);
}

void TDataCursor::BuildKey(std::span<const std::uint8_t> record, std::span<std::uint8_t> key) const {
  RequireOpen();
  if (Natural()) throw std::logic_error("keys need an index");
  const TKeyLayout& layout = tree_->Layout();
  if (record.size() < layout.RecordExtent() || key.size() < layout.KeySize()) {
    throw std::out_of_range("record or key buffer too short");
  }
  layout.BuildKey(record.data(), key.data());
}

bool TDataCursor::GotoKey(std::span<const std::uint8_t> key, std::size_t length, bool nearest) {
  RequireOpen();
  if (Natural()) throw std::logic_error("keys need an index");
  const TKeyLayout& layout = tree_->Layout();
  // A length of 0 means the whole key.
  if (length == 0) length = layout.KeySize();
  if (length > layout.KeySize() || key.size() < length) throw std::out_of_range("key longer than the buffer");
  TReadScope read(*this);
  if (range_first_ > range_last_) {
    SetEmpty();
    return false;
  }
  TIndexEntry& entry = move_entry_;
  if (!tree_->FindNearest(key.data(), length, entry)) {
    if (nearest) GoLast();
    return false;
  }
  // Its record is read next, most often from the file.
  table_->DataFile().Prefetch(entry.Record);
  // Only the first `length` bytes take part, so a key prefix can match exactly.
  bool exact = layout.CompareKeys(entry.Key.data(), key.data(), length) == 0;
  if (!exact && !nearest) return false;
  if (entry.Ordinal < range_first_) {
    // Below the range: its first record, which cannot match.
    if (!nearest) return false;
    exact = false;
    // With `nearest`, an entry that falls below the range is replaced by the range's first record,
    // and the call reports false.
    tree_->GotoOrdinal(range_first_, entry);
  } else if (entry.Ordinal > range_last_) {
    GoLast();
    return false;
  }
  if (!StandOn(entry)) {
    if (nearest) GoLast();
    return false;
  }
  return exact;
}

// Change detection.

bool TDataCursor::CountsMoved() const {
  // Any one of the reload, data, index or BLOB counts differing from the remembered ones means the
  // table changed.
  return table_->Reloads() != table_reloads_ || table_->DataFile().ChangeCount() != data_changes_ ||
         table_->IndexFile().ChangeCount() != index_changes_ ||
         (table_->HasBlobs() && table_->BlobFile().ChangeCount() != blob_changes_);
}

void TDataCursor::RememberCounts() {
  data_changes_ = table_->DataFile().ChangeCount();
  index_changes_ = table_->IndexFile().ChangeCount();
  blob_changes_ = table_->HasBlobs() ? table_->BlobFile().ChangeCount() : 0;
  table_reloads_ = table_->Reloads();
}

void TDataCursor::Synchronize() {
  RememberCounts();
  ComputeRange();
  Reposition();
}

void TDataCursor::Reposition() {
  const bool on_record = HasCurrent();
  if (!on_record) {
    // A crack before or after a set that still has records stays where it
    // is: a step from a crack starts at the set's end, whatever entry_ holds
    // (an insert through a cursor that has not moved repositions for free).
    const bool empty = Natural() ? table_->DataFile().RecordCount() == 0 : range_first_ > range_last_;
    // A crack over a set that is now empty goes through GoFirst or GoLast.
    if (at_bof_ != at_eof_ && !empty) return;
    if (at_eof_ && !at_bof_) return GoLast();
    return GoFirst();
  }
  if (Natural()) {
    // In natural order the cursor stays on its record, or on the next active one after it, or goes
    // to the last record when none follows.
    const std::int32_t record = ActiveSlotFrom(entry_.Record, 1);
    if (record == 0) return GoLast();
    entry_ = {.Record = record};
    return;
  }
  std::vector<std::uint8_t> key(tree_->Layout().KeySize());
  // In index order the key is rebuilt from the held record image and looked up again, so an entry
  // that moved within the tree is found by its key.
  tree_->Layout().BuildKey(current_.data(), key.data());
  TIndexEntry entry;
  if (!tree_->FindNearest(key.data(), key.size(), entry)) return GoLast();
  if (entry.Ordinal < range_first_) {
    if (!tree_->GotoOrdinal(range_first_, entry)) return SetEmpty();
  }
  if (!StandOn(entry)) GoLast();
}

void TDataCursor::Raise(std::uint16_t code, std::string_view field, std::string_view index) const {
  const std::string database = directory_.GetDatabaseName();
  // The table is named by its display name while open, and by the stored name otherwise.
  const std::string table = table_ ? table_->DisplayName() : table_name_;
  directory_.Engine().RaiseError(
      code, {.DatabaseName = database, .TableName = table, .FieldName = field, .IndexName = index});
}

}  // namespace orn::engine
