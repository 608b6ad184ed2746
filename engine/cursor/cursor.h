// A table cursor: the object through which the component layer and the SQL
// engine use one table of a database. It opens the table through the
// database's registry of open tables (sharing the open table and its caches
// with the other cursors of the database), selects an index, moves through
// the records in the index's order (or in natural order, by physical record
// number), reads the current record into the caller's buffer, reports record
// counts and positions, saves and restores positions as bookmarks and
// searches keys. Every read runs between BeginRead and EndRead, which take the
// table's read lock (strict change detection) and re-position the cursor on
// its current record when another user changed the table.
//
// Inserts, changes and deletes (InsertRecord, ModifyRecord, DeleteRecord)
// run under the table's write lock (or inside the database's transaction)
// and a record lock, test every rejection before the first slot, page or
// counter changes, and write the table back before the lock goes. Outside a
// transaction a write is all or nothing: a failure after that point (a full
// disk, an I/O error, a damaged index) puts back every byte of the table's
// files the write had already replaced, restores the headers and drops the
// cached buffers, so that neither the files nor the cache keep half of it.
//
// Each write runs the engine's trigger hook before and after it and asks
// the write-error hook what to do when it fails (fail, abort silently with
// framework::EAbort, or start again), unless the cursor runs no triggers.
// Under the pessimistic lock protocol a record read for editing
// (ReadRecord with lock) stays locked until ModifyRecord with unlock,
// CancelRecord, DeleteRecord, Close or the end of the transaction; under
// the optimistic one it is locked only while the change is written.
// Exclusive cursors take no locks and skip the hash tests; their writes
// only mark the headers changed, which reach the files when the table
// closes.
//
// BLOB values are opened into memory through the cursor (OpenBlob and the
// operations after it) and written with the record that holds their
// handles.
//
// Navigation and reads answer an engine result code (0, KALDOR_BOF,
// KALDOR_EOF, KALDOR_NOCURRREC) instead of raising; RaiseIfError turns one
// into an engine error.
//
// Threads: a cursor is used by one thread at a time, its session's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/safe_object.h"
#include "engine/base/write_hooks.h"
#include "engine/cursor/slot_run.h"
#include "engine/files/buffered_file.h"
#include "engine/storage/blob_list.h"
#include "engine/storage/field_definition.h"
#include "engine/storage/index_definition.h"
#include "engine/storage/index_tree.h"
#include "platform/check.h"

namespace orn::engine {

class TDataDirectory;
class TDataTable;
struct TTableCreateOptions;

// The index slot that stands for natural order (by physical record number).
inline constexpr int kNaturalOrderSlot = 255;
// The index slot of a cursor that has selected none yet.
inline constexpr int kNoIndexYet = 128;

// How InsertRecord stores a record (see there).
struct TInsertOptions {
  bool Reposition = true;
  bool KeepSlotLink = false;
  bool KeepAutoIncValues = false;
  bool SkipUniqueChecks = false;
  bool ComputeHash = true;
};

// How ModifyRecord stores a record (see there).
struct TModifyOptions {
  bool Unlock = true;
  bool SkipUniqueChecks = false;
  bool Reposition = true;
};

class TDataCursor : public TSafeObject, private TBlobListOwner {
 public:
  // A closed cursor of `directory`, which must outlive it.
  explicit TDataCursor(TDataDirectory& directory);
  // Closes the cursor when it is open.
  ~TDataCursor() override;

  TDataCursor(const TDataCursor&) = delete;
  TDataCursor& operator=(const TDataCursor&) = delete;

  // Lifecycle.

  // Takes the table name: any directory part and a trailing data extension
  // (compared without regard to case) are stripped, the rest is cut to 60
  // characters.
  void SetTableName(std::string_view name);
  const std::string& TableName() const { return table_name_; }

  // Requested before Open; ReadOnly is forced on for a read-only table.
  bool Exclusive = false;
  bool ReadOnly = false;
  bool Temporary = false;
  // Inserts keep the caller's RecordID instead of assigning one (copy and
  // restore work).
  bool KeepIdentifiers = false;
  // The cursor runs neither the trigger nor the write-error hook (table
  // maintenance).
  bool NoTriggers = false;
  // Opens without verifying the headers (table maintenance, which checks
  // and mends them itself).
  bool Maintenance = false;

  // Opens the table (verifying its headers unless Maintenance), copies its field definitions,
  // rebuilds a recreated index file (the default primary index, every active
  // record's key, the record count recounted), selects the primary index and
  // stands before the first record. A failure leaves the cursor closed and
  // re-raises. Opening an open cursor does nothing.
  void Open();

  // Hands the table back to the database (with `flush`, writing it). Does
  // nothing for a closed cursor.
  void Close(bool flush = false);

  // Creates the table named by SetTableName (with the temporary extensions
  // when Temporary) and leaves the cursor closed. The cursor must be closed
  // (std::logic_error otherwise), Exclusive (KALDOR_NEEDEXCLACCESS) and not ReadOnly
  // (KALDOR_OSEACCES). A transaction open on the database is committed first. The
  // table arguments, `fields` (in field order) and `indexes` (slot 0 the
  // primary index, all zero for the default one; slots
  // 1..`secondary_index_count` the secondary indexes; slot 31 the text
  // index) are checked and completed in place (see table_creation.h) before
  // any file is touched; an existing table is KALDOR_TABLEEXISTS unless
  // options.ReplaceExisting. An encrypted table's password is registered
  // with the session.
  void CreateTable(TTableCreateOptions& options, std::span<TFieldDefinition> fields,
                   std::span<TIndexDefinition, kIndexSlotCount> indexes, int secondary_index_count);

  bool Active() const { return table_ != nullptr; }
  TDataDirectory& Directory() const { return directory_; }
  // The open table; the cursor must be open.
  TDataTable& Table() const {
    ORN_DCHECK(table_ != nullptr);
    return *table_;
  }
  // The table's files carry the read-only attribute (no locking at all).
  bool ReadOnlyFiles() const { return read_only_files_; }

  // Fields (copies taken at Open).

  std::int32_t FieldCount() const { return static_cast<std::int32_t>(fields_.size()); }
  std::span<const TFieldDefinition> Fields() const { return fields_; }
  // The field at `position` (1..FieldCount); KALDOR_OUTOFRANGE otherwise.
  const TFieldDefinition& FieldDef(std::int32_t position) const;
  // The field named `name` without regard to case; KALDOR_OUTOFRANGE when there is none.
  const TFieldDefinition& FieldDefByName(std::string_view name) const;
  std::uint16_t RecordSize() const { return record_size_; }
  std::uint32_t LocaleID() const { return locale_id_; }
  bool HasAutoInc() const { return has_auto_inc_; }
  bool HasConstraints() const { return has_constraints_; }
  bool HasDefaults() const { return has_defaults_; }

  // Index selection. Selecting another index keeps the current record
  // current and re-positions on it in the new order.

  // The primary index for an empty name, else the secondary index of that
  // name without regard to case; KALDOR_INVALIDINDEXNAME for an unknown name.
  void SetIndex(std::string_view index_name);
  // The index of `slot` (0 the primary, 1..SecondaryIndexCount a secondary
  // one, kNaturalOrderSlot natural order); KALDOR_INVALIDINDEXNAME for any other slot.
  void SetIndexSlot(int slot);
  int IndexSlot() const { return slot_; }
  // The definition of `slot` (0..31; KALDOR_INDEXLIMIT otherwise).
  const TIndexDefinition& IndexDef(int slot) const;
  std::int32_t SecondaryIndexCount() const;

  // Navigation and reading. Buffers hold RecordSize bytes at least
  // (std::out_of_range otherwise).

  // Operations on a closed cursor throw std::logic_error.

  // Stand on the crack before the first (after the last) record of the range.
  void First();
  void Last();
  // Moves one record and copies it into `buffer`: 0, or KALDOR_EOF
  // (KALDOR_BOF) when running off the end, the buffer then zero-filled.
  std::uint16_t Next(std::span<std::uint8_t> buffer);
  std::uint16_t Prior(std::span<std::uint8_t> buffer);
  // Next (Prior when not `forward`) without the copy: after 0 the record
  // stands in CurrentRecord until the cursor's next operation.
  std::uint16_t Step(bool forward);
  std::span<const std::uint8_t> CurrentRecord() const { return current_; }
  // Copies the current record into `buffer`: 0; KALDOR_BOF or KALDOR_EOF on a
  // crack and KALDOR_NOCURRREC when there is no record at all (zero-filled
  // buffer). With `lock` (the caller is about to edit): the record becomes
  // the one being edited; a pessimistic session locks it (not for exclusive
  // cursors or read-only files; KALDOR_RECLOCKFAILED when another session holds it), and
  // unless the cursor is exclusive KALDOR_KEYORRECDELETED answers a record
  // that no longer has the hash of `buffer` (another user changed or
  // deleted it), the lock then released.
  std::uint16_t ReadRecord(std::span<std::uint8_t> buffer, bool lock = false);
  // Raises a non-zero `code` as an engine error naming the table.
  void RaiseIfError(std::uint16_t code) const;
  bool AtBOF() const { return at_bof_; }
  bool AtEOF() const { return at_eof_; }

  // How many record slots are worth reading at once when a slot misses the
  // cache, for reads walking in `mode`: kWalkReadAhead while the cursor's
  // last reads went through consecutive slots (a scan of a table stored in
  // the walked order), else 1 (lookups).
  static constexpr std::int32_t kWalkReadAhead = 64;
  std::int32_t ReadAheadSlots(TReadMode mode) const {
    return mode == TReadMode::kForward && consecutive_reads_ >= 2 ? kWalkReadAhead : 1;
  }

  // Writing records. Each raises an engine error: KALDOR_OSEACCES for a read-only
  // cursor, KALDOR_REQDERR, KALDOR_MINVALERR and KALDOR_MAXVALERR for a field that breaks its Required,
  // MinValue or MaxValue, KALDOR_KEYVIOL for a key a unique index holds already,
  // KALDOR_RECLOCKFAILED when the record lock is not obtained, KALDOR_TABLEFULL when a file is full.
  // Buffers hold RecordSize bytes at least (std::out_of_range otherwise).
  // Open BLOB values whose handles the buffer holds are written with the
  // record and stay open; the internal ones the write opened are freed. A
  // write that fails leaves the open values as they were before it.

  // Zero-fills `buffer` and stores every field's default.
  void InitRecord(std::span<std::uint8_t> buffer) const;

  // Stores `buffer` as a new record: null "AUTOINC" fields take the next
  // counter value, the record a new RecordID and its RecordHash, a deleted
  // slot is reused before the file grows, and its key goes into every
  // index. `buffer` receives the record as stored (with its slot number as
  // slot link, and the handles of the values still open). With
  // `reposition` the cursor then stands on it. The slot keeps the caller's
  // slot link with `keep_slot_link` (else 0); `keep_auto_inc_values`
  // leaves null "AUTOINC" fields null; `skip_unique_checks` does not look
  // for duplicate keys; without `compute_hash` the caller's RecordHash
  // stays. A new record's BLOB fields always get chains of their own.
  void InsertRecord(std::span<std::uint8_t> buffer, const TInsertOptions& options = {});

  // Replaces the current record by `buffer`, which still carries the
  // RecordHash it was read with: KALDOR_NOCURRREC without a current record, KALDOR_KEYORRECDELETED when
  // the stored record no longer has that hash (another user changed or
  // deleted it; not tested for exclusive cursors). The RecordID stays
  // (unless KeepIdentifiers), the hash is recomputed and keys that changed
  // move in every index; SkipUniqueChecks does not look for duplicate
  // keys. BLOB fields that hold no open value keep the stored reference.
  // With Unlock a pessimistic record lock taken when editing began
  // (ReadRecord with lock) is released. `buffer` receives the record as
  // stored; with Reposition the cursor stands on it in the current order.
  void ModifyRecord(std::span<std::uint8_t> buffer, const TModifyOptions& options = {});

  // Deletes the current record, `buffer` holding it as the caller read it:
  // KALDOR_NOCURRREC (zero-filled buffer) without a current record, KALDOR_KEYORRECDELETED as for
  // ModifyRecord. Its keys leave every index and its slot joins the free
  // chain, its BLOB chains join the BLOB file's free list, and the edit
  // lock on it (if any) is released. With `reposition` the cursor stands on
  // the record that followed it in the current order (or after the last
  // record).
  void DeleteRecord(std::span<std::uint8_t> buffer, bool reposition = true);

  // Ends an edit that is not posted: releases the record lock taken when
  // editing began. Nothing when there is none.
  void CancelRecord();

  // BLOB values. `field_no` names a BLOB field of the cursor's field list
  // (with `physical`, of the table's own definitions); KALDOR_OUTOFRANGE when there is
  // none and KALDOR_NOTABLOB when it is not a BLOB field. `record` is a record buffer
  // of the table whose field holds a first block number or the handle of
  // a value this cursor has open (KALDOR_INVALIDBLOBHANDLE where an open value is needed and
  // there is none).

  // Opens the field's value (loading it from the BLOB file when it is not
  // open yet: KALDOR_OPENBLOBLIMIT past 128 open values, KALDOR_KEYORRECDELETED when the record was deleted
  // or replaced meanwhile), puts its handle into `record` and answers its
  // size. Opening a field that holds a handle again counts one more open.
  std::int64_t OpenBlob(std::int32_t field_no, std::span<std::uint8_t> record,
                        TBlobOpenMode mode = TBlobOpenMode::kReadWrite, bool internal = false, bool physical = false);
  // Copies the value's bytes from `offset` into `buffer` and answers how
  // many it copied (none at or past the end).
  std::int64_t GetBlob(std::int32_t field_no, std::span<const std::uint8_t> record, std::int64_t offset,
                       std::span<std::uint8_t> buffer, bool physical = false);
  // Writes `bytes` at `offset`, growing the value; nothing for a value not
  // opened for writing. Nothing reaches the BLOB file before the record is
  // written.
  void PutBlob(std::int32_t field_no, std::span<std::uint8_t> record, std::int64_t offset,
               std::span<const std::uint8_t> bytes, bool physical = false);
  // Makes the value `size` bytes long (new bytes zero); nothing for a value
  // not opened for writing.
  void TruncateBlob(std::int32_t field_no, std::span<std::uint8_t> record, std::int64_t size, bool physical = false);
  std::int64_t GetBlobSize(std::int32_t field_no, std::span<const std::uint8_t> record, bool physical = false);
  // Undoes one open; the last one destroys the value (losing changes not
  // written with a record) and puts its first block number back into
  // `record`.
  void FreeBlob(std::int32_t field_no, std::span<std::uint8_t> record, bool physical = false);
  // Destroys every open value (`all`) or the internal ones.
  void FreeAllBlobs(bool all);
  // Undoes one open of every value `record` holds that is unchanged or
  // internal.
  void FreeUnmodifiedBlobs(std::span<std::uint8_t> record);
  // Opens every BLOB field of `record` as an internal empty value, so that
  // writing the record frees the old chains.
  void EmptyBlobs(std::span<std::uint8_t> record);
  // Opens every BLOB field of `record` for the record event handlers.
  void OpenBlobsForEvent(std::span<std::uint8_t> record);
  // How many values the cursor has open.
  std::size_t OpenBlobCount() const { return blobs_.Count(); }

  // Counts and positions.

  // Records in the current range: from the data header without a range,
  // from the index's subtree counts with one.
  std::int64_t RecordCount();
  // The data header's record count.
  std::int32_t TableRecordCount() const;
  // The current record's position within the range (1-based; 0 when there
  // is no current record). Index order only: natural order answers 0.
  std::int64_t RecNo() const;
  // Stands on the `number`th record of the range and answers whether it got
  // there (false, position unchanged, outside 1..RecordCount and in natural
  // order).
  bool SetRecNo(std::int64_t number);

  // Ranges (index order): keys from the first not below the first
  // `start_length` bytes of `start` to the last not above the first
  // `end_length` bytes of `end`. The cursor then stands before the range's
  // first record. A start above the end gives an empty range.
  void SetRange(std::span<const std::uint8_t> start, std::size_t start_length, std::span<const std::uint8_t> end,
                std::size_t end_length);
  void CancelRange();
  bool RangeActive() const { return range_active_; }

  // Whether the records come from a filter's result set, RecordCount then
  // counting that set. Filters are not part of this build: only natural
  // order, whose count is the table's, sets it.
  bool Filtered() const { return Natural(); }

  // Bookmarks: the 4-byte physical record number in natural order, the
  // current key (KeySize bytes, zeros when there is no current record) in
  // index order.
  std::size_t BookmarkSize() const;
  // Writes BookmarkSize bytes into `bookmark`.
  void GetBookmark(std::span<std::uint8_t> bookmark) const;
  // Stands on the bookmarked record (with `nearest` on the next one when it
  // is gone) and answers whether it stands on the bookmarked record.
  bool GotoBookmark(std::span<const std::uint8_t> bookmark, bool nearest);
  // -1, 0 or 1: two bookmarks compared as record numbers or as keys.
  int CompareBookmarks(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const;

  // Keys (index order).

  // Writes the current index's KeySize bytes key of `record` into `key`.
  void BuildKey(std::span<const std::uint8_t> record, std::span<std::uint8_t> key) const;
  // Searches the first `length` bytes of `key` (0: KeySize): on an exact
  // match stands on its first record and answers true; otherwise, with
  // `nearest`, stands on the next greater key (or after the last record)
  // and answers false; without `nearest` answers false and stays put.
  bool GotoKey(std::span<const std::uint8_t> key, std::size_t length, bool nearest);

 private:
  class TReadScope;
  class TWriteScope;
  class TRecordLock;

  // The common end of a write, after the table was written back: remembers
  // the new change counts and, with `stand_on` (a physical record number),
  // makes `image` the current record before re-positioning.
  void FinishWrite(std::int32_t stand_on, const std::vector<std::uint8_t>& image);
  // Runs the changing part of a write; outside a transaction it is all or
  // nothing: a failure puts the table's files and headers back as they were
  // and drops the cached buffers before it passes on.
  template <class Change>
  void Guarded(Change change);
  // Guarded, keeping the open BLOB values as they were when the write
  // fails; when it succeeds the internal values it opened are freed.
  template <class Change>
  void GuardedWithBlobs(Change change);
  // The BLOB steps of a record write on `image`, the record to be stored:
  // new revisions, the changed values saved, their references stored.
  // Answers whether a value was written.
  bool WriteBlobs(std::span<std::uint8_t> image);
  // Gives the caller the record as stored: `image` takes `number` as its
  // slot link and `buffer` receives it, keeping the handles of values the
  // caller still has open.
  void HandBack(std::span<std::uint8_t> buffer, std::vector<std::uint8_t>& image, std::int32_t number);
  // The physical record number of the current record; KALDOR_NOCURRREC without one.
  std::int32_t CurrentForWrite(std::span<std::uint8_t> buffer) const;
  // Checks the field constraints of `image` (when the table has any) and,
  // with `compute_hash`, stores its RecordHash.
  void Complete(std::vector<std::uint8_t>& image, bool compute_hash = true) const;

  // The write frame: runs `attempt` (one whole write, its triggers
  // included) and, when it fails and the cursor runs triggers, asks the
  // write-error hook about the error: fail passes it on, abort raises
  // framework::EAbort, retry runs `attempt` again. A silent abort raised
  // inside passes on without asking.
  void RunWrite(TWriteKind kind, std::span<std::uint8_t> buffer, std::int32_t record_number,
                const std::function<void()>& attempt);
  // Calls the trigger hook, when one is installed and the cursor runs
  // triggers, with the session marked as running a hook. An empty `before`
  // (an insert) reaches the hook as a zero-filled record.
  void Trigger(TTriggerKind kind, std::span<const std::uint8_t> before, std::span<std::uint8_t> record,
               std::int32_t record_number);
  // One attempt of each write, before trigger to after trigger.
  void InsertOnce(std::span<std::uint8_t> buffer, const TInsertOptions& options);
  void ModifyOnce(std::span<std::uint8_t> buffer, const TModifyOptions& options);
  void DeleteOnce(std::span<std::uint8_t> buffer, bool reposition);
  // Writes the table back after a write (forcing the index header when an
  // index changed and the BLOB header when values were written); an
  // exclusive cursor only marks the headers changed.
  void FlushWrite(bool index_changed, bool blobs_written);
  // Releases the record lock taken when editing began, when there is one.
  void ReleaseEditLock();

  // What the open BLOB values need from the cursor.
  TBlobFile& BlobFile() override;
  const TFieldDefinition& FieldDefOf(std::int32_t field_no, bool physical) override;
  std::span<const TFieldDefinition> TableFieldDefs() override;
  std::int32_t NextBlobRevision() override;
  bool InTextIndex(const TFieldDefinition& field) override;
  bool ReadStoredRecord(std::int32_t slot, std::span<std::uint8_t> record) override;
  void BeginBlobRead() override;
  void EndBlobRead() override;

  // Positioning helpers; each runs inside a read scope.
  void SetEmpty();
  void GoFirst();
  void GoLast();
  // Stands on the first (last) record of the range, then on the crack
  // before (after) it; an empty range leaves the cursor empty.
  void GoEnd(bool first);
  // Makes `entry` the current entry when it lies in the range and its record
  // loads; false otherwise (nothing changed).
  bool StandOn(const TIndexEntry& entry);
  // Copies active slot `record` into the current record; false for a slot
  // that is not active or beyond the file.
  bool LoadSlot(std::int32_t record) { return ReadSlot(record, current_); }
  // Copies active slot `record` into `image` (RecordSize bytes); false, with
  // `image` unchanged, for a slot that is not active or beyond the file.
  bool ReadSlot(std::int32_t record, std::span<std::uint8_t> image);
  // Copies `bytes`, the bytes of active slot `record`, into `image`.
  void TakeSlot(std::int32_t record, const std::uint8_t* bytes, std::span<std::uint8_t> image) const;
  // Step forward in natural order when the next active slot lies in the
  // run in hand and nothing asks for TReadScope's work: true when it moved.
  bool StepInRun();
  // Counts the slots up to `last` as read one after the other.
  void PassSlots(std::int32_t last) {
    consecutive_reads_ += last - last_read_slot_;
    last_read_slot_ = last;
  }
  bool InRange(std::int64_t ordinal) const { return ordinal >= range_first_ && ordinal <= range_last_; }
  // Natural order: the first active slot at or after (before) `record`; 0
  // when there is none.
  std::int32_t ActiveSlotFrom(std::int32_t record, int step);
  // Re-reads the range limits.
  void ComputeRange();
  // Re-positions on the current record (or the one after it when it is
  // gone) after a change of the table or of the index.
  void Reposition();
  // Whether the table's change counts or reloads differ from the remembered
  // ones, and remembering them.
  bool CountsMoved() const;
  void RememberCounts();
  // Synchronizes with another user's changes.
  void Synchronize();
  // Next (`forward`) or Prior.
  std::uint16_t Move(std::span<std::uint8_t> buffer, bool forward);
  // Copies the current record (or zeros and `code`) into `buffer`.
  std::uint16_t Deliver(std::span<std::uint8_t> buffer, std::uint16_t code) const;
  // std::logic_error for a closed cursor; CheckBuffer also std::out_of_range
  // for a buffer shorter than RecordSize.
  void RequireOpen() const;
  void CheckBuffer(std::span<const std::uint8_t> buffer) const;
  void RebuildIndex();
  void SelectSlot(int slot);
  bool HasCurrent() const { return !at_bof_ && !at_eof_; }
  bool Natural() const { return slot_ == kNaturalOrderSlot; }
  [[noreturn]] void Raise(std::uint16_t code, std::string_view field = {}, std::string_view index = {}) const;

  TDataDirectory& directory_;
  std::string table_name_;
  TDataTable* table_ = nullptr;
  bool read_only_files_ = false;

  std::vector<TFieldDefinition> fields_;
  std::uint16_t record_size_ = 0;
  std::uint32_t locale_id_ = 0;
  bool has_auto_inc_ = false;
  bool has_constraints_ = false;
  bool has_defaults_ = false;

  // The current index and its tree (none in natural order).
  int slot_ = kNoIndexYet;
  std::unique_ptr<TIndexTree> tree_;

  // Position: the leaf entry (index order) or the physical record number
  // (natural order, entry_.Record), and the record it holds.
  TIndexEntry entry_;
  // Where a move goes before the cursor stands there; kept so that its key
  // keeps its memory from one move to the next.
  TIndexEntry move_entry_;
  bool at_bof_ = true;
  bool at_eof_ = true;
  std::vector<std::uint8_t> current_;
  // The slot ReadSlot read last, and how many reads in a row before it
  // each read the slot after the one before.
  std::int32_t last_read_slot_ = 0;
  std::int32_t consecutive_reads_ = 0;
  // The slots a walk reads past the cache, once it read this many slots in
  // a row.
  static constexpr std::int32_t kRunAfterReads = 8;
  TSlotRun slot_run_;

  // The range: ordinals of its first and last record.
  bool range_active_ = false;
  std::vector<std::uint8_t> range_start_;
  std::vector<std::uint8_t> range_end_;
  std::int64_t range_first_ = 1;
  std::int64_t range_last_ = 0;

  // The files' change counts and the table's reloads when the cursor last
  // synchronized.
  std::int32_t data_changes_ = 0;
  std::int32_t index_changes_ = 0;
  std::int32_t blob_changes_ = 0;
  std::uint64_t table_reloads_ = 0;
  bool read_locked_ = false;
  bool blob_read_locked_ = false;

  // The open BLOB values.
  TBlobList blobs_{*this};
  // The record read for editing (ReadRecord with lock) and whether this
  // cursor locked it then; 0 when no edit is under way.
  std::int32_t edit_record_ = 0;
  bool edit_locked_ = false;
  std::vector<std::uint8_t> edit_image_;
};

}  // namespace orn::engine
