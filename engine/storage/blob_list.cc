/*
 * Keeps one TBlobBuffer per open BLOB value and marks each open value in the caller's record by
 * writing a negative handle into the field's reference bytes. Opening a value loads its block
 * chain through the cursor's BLOB file under the read lock. Later calls find the value again by
 * reading that handle back from the record. The record-write steps swap handles back for chain
 * block numbers and revision stamps, and MarkForWrite and AbandonWrite bracket those steps so that
 * a failed write can put each value's state back.
 */
#include "engine/storage/blob_list.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "engine/base/error_codes.h"
#include "engine/base/packed_bytes.h"
#include "engine/files/engine_context.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/record.h"
#include "engine/storage/record_fields.h"

namespace orn::engine {
namespace {

// A BLOB field in a record: the flag byte at the field's Offset, then the
// reference (block number or handle) and the revision stamp.
constexpr std::size_t kReferenceAt = 1;
// Field bytes: flag at 0, reference at 1 to 4, revision at 5 to 8, so nine bytes in all.
constexpr std::size_t kRevisionAt = 5;
constexpr std::size_t kBlobFieldBytes = 9;

// Reads four unaligned little-endian bytes; callers check FitsRecord first, directly or through
// BlobField or CheckBlobField.
std::int32_t ReferenceOf(const TFieldDefinition& field, std::span<const std::uint8_t> record) {
  return LoadLE<std::int32_t>(record.data() + field.Offset + kReferenceAt);
}

std::int32_t RevisionOf(const TFieldDefinition& field, std::span<const std::uint8_t> record) {
  return LoadLE<std::int32_t>(record.data() + field.Offset + kRevisionAt);
}

void StoreRevision(const TFieldDefinition& field, std::span<std::uint8_t> record, std::int32_t revision) {
  StoreLE(record.data() + field.Offset + kRevisionAt, revision);
}

// Stores `reference` (a first block number or a handle) by the record's
// field rules; `is_null` matters for handles only.
void StoreReference(const TFieldDefinition& field, std::span<std::uint8_t> record, std::int32_t reference,
                    bool is_null) {
  // Goes through SetField rather than writing the bytes, so the flag byte follows the record's
  // field rules.
  std::array<std::uint8_t, 4> bytes;
  StoreLE(bytes.data(), reference);
  SetField(field, record, 0, bytes, is_null);
}

// Stores a chain's first block and revision; no chain makes the field null,
// all its value bytes zero.
void StoreChain(const TFieldDefinition& field, std::span<std::uint8_t> record, std::int32_t first_block,
                std::int32_t revision) {
  StoreRevision(field, record, first_block != 0 ? revision : 0);
  StoreReference(field, record, first_block, false);
}

bool FitsRecord(const TFieldDefinition& field, std::size_t record_size) {
  // Example: with a 100-byte record, an Offset of 91 fits (91 + 9 = 100), but an Offset of 92 does
  // not.
  return field.Offset >= kRecordHeaderSize && field.Offset + kBlobFieldBytes <= record_size;
}

// Holds the cursor's read lock for the life of the scope.
class TBlobReadScope {
 public:
  // EndBlobRead also runs when LoadBlob or a Raise inside the scope throws, so no error leaves the
  // read lock held.
  explicit TBlobReadScope(TBlobListOwner& cursor) : cursor_(cursor) { cursor_.BeginBlobRead(); }
  ~TBlobReadScope() { cursor_.EndBlobRead(); }
  TBlobReadScope(const TBlobReadScope&) = delete;
  TBlobReadScope& operator=(const TBlobReadScope&) = delete;

 private:
  TBlobListOwner& cursor_;
};

}  // namespace

TBlobList::TBlobList(TBlobListOwner& cursor) : cursor_(cursor) {}

TBlobList::~TBlobList() = default;

void TBlobList::Raise(std::uint16_t code) const { cursor_.BlobFile().RaiseError(code); }

const TFieldDefinition& TBlobList::BlobField(std::int32_t field_no, bool physical, std::size_t record_size) {
  return CheckBlobField(cursor_.FieldDefOf(field_no, physical), record_size);
}

const TFieldDefinition& TBlobList::CheckBlobField(const TFieldDefinition& field, std::size_t record_size) const {
  if (!field.IsBlob() || !FitsRecord(field, record_size)) {
    const TBlobFile& file = cursor_.BlobFile();
    const std::string table = file.GetTableName();
    const std::string database = file.GetDatabaseName();
    // Raised through the engine rather than Raise so that the error can also name the field.
    file.Engine().RaiseError(KALDOR_NOTABLOB,
                             {.DatabaseName = database, .TableName = table, .FieldName = field.FieldName});
  }
  return field;
}

// ---- Opening and finding ----

std::int64_t TBlobList::OpenBlob(std::int32_t field_no, std::span<std::uint8_t> record, bool physical,
                                 TBlobOpenMode mode, bool internal) {
  return OpenValue(BlobField(field_no, physical, record.size()), record, mode, internal);
}

std::int64_t TBlobList::OpenValue(const TFieldDefinition& field, std::span<std::uint8_t> record, TBlobOpenMode mode,
                                  bool internal) {
  const std::int32_t reference = ReferenceOf(field, record);
  // A negative reference is a handle; zero means no chain, and a positive number is a first block.
  if (reference < 0) {
    TBlobBuffer* open = Find(reference);
    if (!open) Raise(KALDOR_INVALIDBLOBOFFSET);
    // The application takes over the internal open rather than adding one, so OpenCount stays as
    // it was.
    if (mode == TBlobOpenMode::kReadWrite && open->Internal && !internal) {
      open->Internal = false;
    } else {
      // OpenCount is 16 bits wide, so opens stop at 65535.
      if (open->OpenCount == std::numeric_limits<std::uint16_t>::max()) Raise(KALDOR_OPENBLOBLIMIT);
      ++open->OpenCount;
    }
    return open->Size();
  }

  // Checked before anything is made, so a refused open leaves values_ as it was.
  if (values_.size() >= kMaxOpenBlobs) Raise(KALDOR_OPENBLOBLIMIT);
  auto value = std::make_unique<TBlobBuffer>(field, mode, internal);
  value->FirstBlock = reference;
  // The slot is remembered so that LoadValue can read the record again when the chain was
  // rewritten.
  value->RecordSlot = LoadLE<std::int32_t>(record.data() + kRecordSlotLinkAt);
  value->Revision = RevisionOf(field, record);
  // When LoadValue throws, the new value is still only a local unique_ptr and is destroyed;
  // nothing is added to values_ and the record is not touched.
  LoadValue(*value, record);
  value->OpenCount = 1;
  value->Handle = NewHandle();
  if (cursor_.InTextIndex(field)) value->KeepLoadedData();
  values_.push_back(std::move(value));
  const TBlobBuffer& opened = *values_.back();
  // An empty value makes the field null, so its flag stays clear.
  StoreReference(field, record, opened.Handle, opened.Size() == 0);
  return opened.Size();
}

void TBlobList::LoadValue(TBlobBuffer& value, std::span<std::uint8_t> record) {
  TBlobReadScope lock(cursor_);
  TBlobFile& file = cursor_.BlobFile();
  // A false answer means the record's chain no longer matches its revision.
  if (value.LoadBlob(file)) return;

  // The chain was rewritten since the record was read: take the reference
  // the record's slot holds now, when it still holds the same record.
  std::vector<std::uint8_t> stored(record.size());
  // Comparing RecordIDs catches a slot that was freed and then reused by another record.
  if (!cursor_.ReadStoredRecord(value.RecordSlot, stored) ||
      LoadLE<std::int32_t>(stored.data() + kRecordIDAt) != LoadLE<std::int32_t>(record.data() + kRecordIDAt)) {
    Raise(KALDOR_KEYORRECDELETED);
  }
  const TFieldDefinition& field = value.FieldDef();
  // All nine bytes, flag included, are copied, so the caller's record now names the current chain.
  std::copy_n(stored.begin() + field.Offset, kBlobFieldBytes, record.begin() + field.Offset);
  value.FirstBlock = ReferenceOf(field, record);
  value.Revision = RevisionOf(field, record);
  // A handle in the stored slot, or a second failed load, is taken as damage.
  if (value.FirstBlock < 0 || !value.LoadBlob(file)) Raise(KALDOR_MEMOCORRUPT);
}

TBlobBuffer& TBlobList::FindOpenBlob(std::int32_t field_no, std::span<const std::uint8_t> record, bool physical) {
  const std::int32_t reference = ReferenceOf(BlobField(field_no, physical, record.size()), record);
  // Only negative references can be handles, so block numbers are never looked up.
  TBlobBuffer* value = reference < 0 ? Find(reference) : nullptr;
  if (!value) Raise(KALDOR_INVALIDBLOBHANDLE);
  return *value;
}

TBlobBuffer* TBlobList::Find(std::int32_t handle) const {
  for (const auto& value : values_) {
    if (value->Handle == handle) return value.get();
  }
  return nullptr;
}

std::int32_t TBlobList::NewHandle() {
  do {
    // The counter wraps from 2^31 - 1 to 1, so handles run from -1 to -(2^31 - 1) and are never
    // zero. With at most 128 values open, the loop soon finds a free one. Example: last_handle_ 5
    // tries -6.
    last_handle_ = last_handle_ == std::numeric_limits<std::int32_t>::max() ? 1 : last_handle_ + 1;
  } while (Find(-last_handle_));
  return -last_handle_;
}

// ---- Reading and changing ----

std::int64_t TBlobList::GetBlob(std::int32_t field_no, std::span<const std::uint8_t> record, bool physical,
                                std::int64_t offset, std::span<std::uint8_t> buffer) {
  const TBlobBuffer& value = FindOpenBlob(field_no, record, physical);
  if (offset < 0) Raise(KALDOR_INVALIDBLOBLEN);
  return value.Read(offset, buffer);
}

void TBlobList::PutBlob(std::int32_t field_no, std::span<std::uint8_t> record, bool physical, std::int64_t offset,
                        std::span<const std::uint8_t> bytes) {
  TBlobBuffer& value = FindOpenBlob(field_no, record, physical);
  // A value opened for reading is left unchanged and raises no error.
  if (value.Mode != TBlobOpenMode::kReadWrite) return;
  // Written as a subtraction so that offset plus size cannot overflow.
  if (offset < 0 || offset > kMaxBlobSize - static_cast<std::int64_t>(bytes.size())) Raise(KALDOR_INVALIDBLOBLEN);
  value.Write(offset, bytes);
  // Stored again because the write may turn an empty value into a non-empty one, which changes the
  // flag.
  StoreReference(value.FieldDef(), record, value.Handle, value.Size() == 0);
}

void TBlobList::TruncateBlob(std::int32_t field_no, std::span<std::uint8_t> record, bool physical, std::int64_t size) {
  TBlobBuffer& value = FindOpenBlob(field_no, record, physical);
  if (value.Mode != TBlobOpenMode::kReadWrite) return;
  if (size < 0 || size > kMaxBlobSize) Raise(KALDOR_INVALIDBLOBLEN);
  value.Truncate(size);
  StoreReference(value.FieldDef(), record, value.Handle, value.Size() == 0);
}

std::int64_t TBlobList::GetBlobSize(std::int32_t field_no, std::span<const std::uint8_t> record, bool physical) {
  return FindOpenBlob(field_no, record, physical).Size();
}

// ---- Freeing ----

void TBlobList::FreeBlob(std::int32_t field_no, std::span<std::uint8_t> record, bool physical) {
  Release(FindOpenBlob(field_no, record, physical), record);
}

void TBlobList::Release(TBlobBuffer& value, std::span<std::uint8_t> record) {
  // The guard keeps a zero count from wrapping.
  if (value.OpenCount > 0) --value.OpenCount;
  if (value.OpenCount > 0) return;
  // Stored before the erase below destroys `value`.
  StoreChain(value.FieldDef(), record, value.FirstBlock, value.Revision);
  std::erase_if(values_, [&value](const auto& v) { return v.get() == &value; });
}

void TBlobList::FreeAllBlobs(bool all) {
  std::erase_if(values_, [all](const auto& v) { return all || v->Internal; });
}

void TBlobList::FreeUnmodifiedBlobs(std::span<std::uint8_t> record) {
  // Collected first because Release erases from values_, which would break this loop.
  std::vector<TBlobBuffer*> unchanged;
  for (const auto& value : values_) {
    const TFieldDefinition& field = value->FieldDef();
    // values_ may hold values of any field, so each field is checked against this record before
    // its reference is read.
    if (FitsRecord(field, record.size()) && ReferenceOf(field, record) == value->Handle &&
        (!value->Modified || value->Internal)) {
      unchanged.push_back(value.get());
    }
  }
  for (TBlobBuffer* value : unchanged) Release(*value, record);
}

// ---- Writing a record ----

void TBlobList::AssignBlobRevisions(std::span<std::uint8_t> record) {
  for (const auto& value : values_) {
    if (!value->Modified || value->Mode == TBlobOpenMode::kEvent) continue;
    CheckBlobField(value->FieldDef(), record.size());
    // Each changed value takes its own stamp from the data file's counter.
    value->Revision = cursor_.NextBlobRevision();
    StoreRevision(value->FieldDef(), record, value->Revision);
  }
}

bool TBlobList::SaveModifiedBlobs() {
  std::vector<TBlobBuffer*> changed;
  for (const auto& value : values_) {
    if (value->Modified && value->Mode != TBlobOpenMode::kEvent) changed.push_back(value.get());
  }
  if (changed.empty()) return false;
  for (const TBlobBuffer* value : changed) {
    // Checked in a separate pass so that a mismatch is raised before any chain is written.
    if (value->RecordSlot != changed.front()->RecordSlot) Raise(KALDOR_MEMOCORRUPT);
  }
  TBlobFile& file = cursor_.BlobFile();
  for (TBlobBuffer* value : changed) {
    // An emptied value frees its chain instead of saving zero bytes.
    if (value->Size() <= 0) {
      value->DeleteBlob(file);
    } else {
      value->SaveBlob(file);
    }
  }
  return true;
}

void TBlobList::StoreBlobReferences(std::span<std::uint8_t> record) {
  for (const auto& value : values_) {
    if (value->Mode == TBlobOpenMode::kEvent) continue;
    CheckBlobField(value->FieldDef(), record.size());
    // Replaces the handle in the record with the chain's first block and revision.
    StoreChain(value->FieldDef(), record, value->FirstBlock, value->Revision);
  }
}

void TBlobList::EmptyBlobs(std::span<std::uint8_t> record) {
  for (const TFieldDefinition& field : cursor_.TableFieldDefs()) {
    if (!field.IsBlob()) continue;
    // When the field already holds a handle, this opens it once more or takes over an internal
    // open.
    OpenValue(CheckBlobField(field, record.size()), record, TBlobOpenMode::kReadWrite, true);
    // OpenValue has just put the handle into the record, so Find cannot miss here.
    TBlobBuffer& value = *Find(ReferenceOf(field, record));
    value.Truncate(0);
    // Null because the value was just emptied.
    StoreReference(field, record, value.Handle, true);
  }
}

// ---- Guarding a record write ----

std::vector<TBlobList::TWriteMark> TBlobList::MarkForWrite() const {
  std::vector<TWriteMark> mark;
  for (const auto& value : values_)
    mark.push_back({value->Handle, value->Modified, value->Revision, value->FirstBlock});
  return mark;
}

void TBlobList::AbandonWrite(const std::vector<TWriteMark>& mark) {
  std::erase_if(values_, [&mark](const auto& value) {
    const auto it = std::ranges::find(mark, value->Handle, &TWriteMark::Handle);
    // Values opened after the mark are destroyed only when internal; values the application opened
    // stay.
    if (it == mark.end()) return value->Internal;
    value->Modified = it->Modified;
    value->Revision = it->Revision;
    value->FirstBlock = it->FirstBlock;
    return false;
  });
}

void TBlobList::DetachChains(std::span<std::uint8_t> record) {
  for (const TFieldDefinition& field : cursor_.TableFieldDefs()) {
    if (!field.IsBlob()) continue;
    CheckBlobField(field, record.size());
    const std::int32_t reference = ReferenceOf(field, record);
    // Block numbers are opened first so that Writable below finds them; a zero reference opens
    // nothing.
    if (reference > 0) OpenValue(field, record, TBlobOpenMode::kReadWrite, true);
    TBlobBuffer* value = Writable(field, record);
    if (!value) {
      // A field with no chain, a foreign handle or an event value's handle becomes a null field.
      StoreChain(field, record, 0, 0);
    } else if (value->FirstBlock != 0) {
      value->FirstBlock = 0;
      // Only a value with content is marked changed, so an empty one writes no new chain. Example:
      // with Size() 0 and Modified false, it stays unchanged.
      value->Modified = value->Modified || value->Size() > 0;
    }
  }
}

void TBlobList::TakeStoredChains(std::span<std::uint8_t> record, std::span<const std::uint8_t> stored) {
  for (const TFieldDefinition& field : cursor_.TableFieldDefs()) {
    if (!field.IsBlob()) continue;
    // Checked against the shorter record, because the field is read from `stored` and written into
    // `record`.
    CheckBlobField(field, std::min(record.size(), stored.size()));
    TBlobBuffer* value = Writable(field, record);
    const std::int32_t stored_reference = ReferenceOf(field, stored);
    if (!value) {
      // Copies the stored flag, reference and revision together.
      std::copy_n(stored.begin() + field.Offset, kBlobFieldBytes, record.begin() + field.Offset);
    } else if (stored_reference >= 0) {
      value->FirstBlock = stored_reference;
      value->Revision = RevisionOf(field, stored);
    }
  }
}

void TBlobList::KeepHandles(std::span<const std::uint8_t> from, std::span<std::uint8_t> to) const {
  for (const TFieldDefinition& field : cursor_.TableFieldDefs()) {
    // A field that does not fit is skipped rather than raised.
    if (!field.IsBlob() || !FitsRecord(field, std::min(from.size(), to.size()))) continue;
    const std::int32_t reference = ReferenceOf(field, from);
    // Only this list's handles are copied; any other negative reference is left behind.
    if (reference < 0 && Find(reference)) {
      std::copy_n(from.begin() + field.Offset, kBlobFieldBytes, to.begin() + field.Offset);
    }
  }
}

TBlobBuffer* TBlobList::Writable(const TFieldDefinition& field, std::span<const std::uint8_t> record) const {
  const std::int32_t reference = ReferenceOf(field, record);
  TBlobBuffer* value = reference < 0 ? Find(reference) : nullptr;
  // Event values are never written back.
  return value && value->Mode != TBlobOpenMode::kEvent ? value : nullptr;
}

void TBlobList::OpenBlobsForEvent(std::span<std::uint8_t> record) {
  for (const TFieldDefinition& field : cursor_.TableFieldDefs()) {
    // Opened as internal, so FreeAllBlobs(false) or AbandonWrite can destroy them.
    if (field.IsBlob()) OpenValue(CheckBlobField(field, record.size()), record, TBlobOpenMode::kEvent, true);
  }
}

}  // namespace orn::engine
