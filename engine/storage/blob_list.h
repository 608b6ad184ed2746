// The open BLOB values of one table cursor: the cursor's BLOB operations
// (open, read, write, truncate, free) and the steps of a record write that
// store the changed values and their references.
//
// While a value is open, the BLOB field of the caller's record buffer holds
// the value's handle in its reference bytes (value bytes 1 to 4): a negative
// number that names the value within this list and is never reused while the
// list lives (until the counter wraps), so it is never taken for a block
// number. Freeing the last open puts the block number back. A field holding
// a block number has flag 1 for a positive number and 0 for none; a field
// holding a handle has flag 1 when the open value is not empty.
//
// Threads: owned by its cursor and used by the thread that uses the cursor;
// no lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/storage/blob_buffer.h"
#include "engine/storage/field_definition.h"

namespace orn::engine {

class TBlobFile;

// The most values one cursor may hold open.
inline constexpr std::size_t kMaxOpenBlobs = 128;

// What the list needs from its cursor.
class TBlobListOwner {
 public:
  virtual ~TBlobListOwner() = default;

  // The open table's BLOB file.
  virtual TBlobFile& BlobFile() = 0;

  // Field `field_no` of the table's own definitions when `physical`, else of
  // the cursor's field list; raises KALDOR_OUTOFRANGE when there is none.
  virtual const TFieldDefinition& FieldDefOf(std::int32_t field_no, bool physical) = 0;

  // The table's own field definitions, in position order.
  virtual std::span<const TFieldDefinition> TableFieldDefs() = 0;

  // Advances the data file's LastBlobRevision counter and returns it.
  virtual std::int32_t NextBlobRevision() = 0;

  // Whether `field` belongs to the table's full-text index.
  virtual bool InTextIndex(const TFieldDefinition& field) = 0;

  // Copies slot `slot` as the data file now holds it into `record` (the
  // record size); false when the slot is deleted or does not exist.
  virtual bool ReadStoredRecord(std::int32_t slot, std::span<std::uint8_t> record) = 0;

  // Takes the table's read lock, refreshing the table's caches when another
  // session changed it; EndBlobRead releases it. Nothing for a cursor that
  // needs no locks.
  virtual void BeginBlobRead() = 0;
  virtual void EndBlobRead() = 0;
};

class TBlobList {
 public:
  // `cursor` must outlive the list.
  explicit TBlobList(TBlobListOwner& cursor);
  ~TBlobList();

  TBlobList(const TBlobList&) = delete;
  TBlobList& operator=(const TBlobList&) = delete;

  // Every operation names its field by `field_no` and `physical` (see
  // TBlobListOwner::FieldDefOf) and raises KALDOR_NOTABLOB when that is not a BLOB
  // field or `record` is too short for it.

  // Opens the value of the field in `record` and answers its size. A field
  // already holding one of this list's handles opens that value once more
  // (an internal value opened for writing by the application becomes the
  // application's instead); a foreign handle raises KALDOR_INVALIDBLOBOFFSET. Otherwise, under
  // the table's read lock, the value is loaded from its chain into a new
  // open value (KALDOR_OPENBLOBLIMIT when 128 are open): when it was rewritten since the
  // record was read, the record's slot is read again and, when it still
  // holds the same record, its reference taken and the chain loaded again
  // (KALDOR_MEMOCORRUPT when that fails too); a deleted or replaced record raises KALDOR_KEYORRECDELETED.
  // The handle then goes into `record`. A failed open leaves nothing open.
  std::int64_t OpenBlob(std::int32_t field_no, std::span<std::uint8_t> record, bool physical, TBlobOpenMode mode,
                        bool internal);

  // The open value whose handle the field holds; raises KALDOR_INVALIDBLOBHANDLE when it
  // holds none of this list's.
  TBlobBuffer& FindOpenBlob(std::int32_t field_no, std::span<const std::uint8_t> record, bool physical);

  // Copies the value's bytes from `offset` into `buffer` (none past the
  // end) and answers how many it copied; KALDOR_INVALIDBLOBLEN for a negative offset.
  std::int64_t GetBlob(std::int32_t field_no, std::span<const std::uint8_t> record, bool physical, std::int64_t offset,
                       std::span<std::uint8_t> buffer);

  // Writes `bytes` at `offset`, growing the value when needed, and puts the
  // handle into `record` again. Nothing for a value not opened for writing.
  // KALDOR_INVALIDBLOBLEN when the range starts below 0 or ends past the largest value.
  void PutBlob(std::int32_t field_no, std::span<std::uint8_t> record, bool physical, std::int64_t offset,
               std::span<const std::uint8_t> bytes);

  // Sets the value's size (new bytes zero) and puts the handle into
  // `record` again. Nothing for a value not opened for writing. KALDOR_INVALIDBLOBLEN for a
  // size below 0 or past the largest value.
  void TruncateBlob(std::int32_t field_no, std::span<std::uint8_t> record, bool physical, std::int64_t size);

  std::int64_t GetBlobSize(std::int32_t field_no, std::span<const std::uint8_t> record, bool physical);

  // Undoes one open. The last one destroys the value, losing unsaved
  // changes, and puts its reference back into `record`.
  void FreeBlob(std::int32_t field_no, std::span<std::uint8_t> record, bool physical);

  // Destroys every open value (`all`) or the internal ones, however often
  // they were opened.
  void FreeAllBlobs(bool all);

  // Steps of writing the record `record` (the slot to be written). Each
  // changed value (not opened for event handlers) gets a new revision stamp,
  // also stored into the record.
  void AssignBlobRevisions(std::span<std::uint8_t> record);

  // Writes each changed value (not opened for event handlers) in list
  // order: an empty one frees its chain, any other is saved. All must
  // belong to the same record slot (else KALDOR_MEMOCORRUPT, before anything is written).
  // Answers whether any value was written.
  bool SaveModifiedBlobs();

  // Stores each value's reference (not for event handlers) into the
  // record: its first block and revision, or a null field when it has no
  // chain.
  void StoreBlobReferences(std::span<std::uint8_t> record);

  // For each value whose handle a field of `record` holds and which is
  // unchanged or internal: undoes one open (as FreeBlob).
  void FreeUnmodifiedBlobs(std::span<std::uint8_t> record);

  // Opens every BLOB field of `record` for writing as internal and empties
  // it, so that the next write of the record frees the old chains.
  void EmptyBlobs(std::span<std::uint8_t> record);

  // Opens every BLOB field of `record` as internal for the record event
  // handlers.
  void OpenBlobsForEvent(std::span<std::uint8_t> record);

  // Guards for a record write. MarkForWrite remembers every open value's
  // state before the write's BLOB steps; AbandonWrite, after the write
  // failed, puts that state back (a value saved into blocks the failed write
  // never kept is changed again and keeps its old chain) and destroys the
  // internal values the write opened.
  struct TWriteMark {
    std::int32_t Handle;
    bool Modified;
    std::int32_t Revision;
    std::int32_t FirstBlock;
  };
  std::vector<TWriteMark> MarkForWrite() const;
  void AbandonWrite(const std::vector<TWriteMark>& mark);

  // Prepares `record`, a new record about to be inserted, so that it gets
  // chains of its own: an open value whose handle a field holds forgets its
  // chain (a non-empty one is saved as a new chain), a field holding a
  // block number is opened as an internal value to be saved as a copy, and
  // a field holding any other handle (a foreign one, or a value opened for
  // event handlers) becomes null.
  void DetachChains(std::span<std::uint8_t> record);

  // Prepares `record`, the new image of a changed record, against `stored`,
  // the record's slot as it stands: an open value whose handle a field
  // holds takes the chain `stored` names (so that it is rewritten, however
  // another user changed it since it was opened), and every other field
  // takes its bytes from `stored` (the caller's copy may be stale).
  void TakeStoredChains(std::span<std::uint8_t> record, std::span<const std::uint8_t> stored);

  // Copies into `to` every BLOB field of `from` that holds the handle of an
  // open value, so that a record written back to the caller still names
  // the values the caller has open.
  void KeepHandles(std::span<const std::uint8_t> from, std::span<std::uint8_t> to) const;

  // How many values are open.
  std::size_t Count() const { return values_.size(); }

 private:
  // The definition of the field, checked to be a BLOB field that fits in a
  // record of `record_size` bytes (else KALDOR_NOTABLOB).
  const TFieldDefinition& BlobField(std::int32_t field_no, bool physical, std::size_t record_size);
  const TFieldDefinition& CheckBlobField(const TFieldDefinition& field, std::size_t record_size) const;

  // Opens the value of `field` in `record` (see OpenBlob).
  std::int64_t OpenValue(const TFieldDefinition& field, std::span<std::uint8_t> record, TBlobOpenMode mode,
                         bool internal);

  // Loads `value` for OpenValue, reading the record's slot again once when
  // the chain was rewritten since `record` was read.
  void LoadValue(TBlobBuffer& value, std::span<std::uint8_t> record);

  // The value with `handle`, or null.
  TBlobBuffer* Find(std::int32_t handle) const;

  // The open value, not opened for event handlers, whose handle the field
  // holds; null when it holds none.
  TBlobBuffer* Writable(const TFieldDefinition& field, std::span<const std::uint8_t> record) const;

  // A negative number no open value uses.
  std::int32_t NewHandle();

  // Undoes one open of `value`; the last one destroys it and puts its
  // reference back into `record`.
  void Release(TBlobBuffer& value, std::span<std::uint8_t> record);

  [[noreturn]] void Raise(std::uint16_t code) const;

  TBlobListOwner& cursor_;
  std::vector<std::unique_ptr<TBlobBuffer>> values_;
  std::int32_t last_handle_ = 0;
};

}  // namespace orn::engine
