/*
 * Manages one table's data file. It keeps the file header as an in-memory image (header_), read
 * and written at fixed byte offsets, and keeps the field definitions as a vector (fields_). It
 * also serves the record slots to TBufferedFile as TRecord buffers. Open must run first: it reads
 * and checks the header, takes the password, loads the definitions and resets the buffers.
 * Counter, free-chain and definition changes only touch header_, fields_ and field_defs_modified_,
 * and reach the file through WriteHeader and WriteFieldDefs. Deleted slots form a chain:
 * FirstFreeRecord is the head, and each deleted slot's link names the next one.
 */
#include "engine/storage/data_file.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "engine/base/error_codes.h"
#include "engine/base/names.h"
#include "engine/base/packed_bytes.h"
#include "engine/files/engine_context.h"
#include "engine/files/file_locks.h"
#include "engine/storage/field_literal.h"
#include "engine/storage/record.h"
#include "platform/check.h"
#include "platform/clock.h"
#include "platform/codepage.h"

namespace orn::engine {
namespace {

// Header offsets.
constexpr std::size_t kTableVersionAt = 8;
// The signature digest takes 16 bytes (9..24), so the next field starts at 25.
constexpr std::size_t kSignatureDigestAt = 9;
// Each int32 counter takes 4 bytes (25, 29, 33, 37, 41), each uint16 takes 2 (45, 47, 49), and the
// double at 63 ends at 70.
constexpr std::size_t kFirstFreeRecordAt = 25;
constexpr std::size_t kNextRecordSlotAt = 29;
constexpr std::size_t kLastRecordIDAt = 33;
constexpr std::size_t kLastAutoIncValueAt = 37;
constexpr std::size_t kRecordCountAt = 41;
constexpr std::size_t kRecordSizeAt = 45;
constexpr std::size_t kFieldCountAt = 47;
constexpr std::size_t kBlobFieldCountAt = 49;
constexpr std::size_t kBlobBlockSizeAt = 51;
constexpr std::size_t kLastBlobRevisionAt = 55;
constexpr std::size_t kIndexPageSizeAt = 59;
constexpr std::size_t kLastUpdatedAt = 63;
// The description is one length byte plus 100 characters: 71 + 101 = 172, the Encrypted byte.
constexpr std::size_t kDescriptionAt = 71;
constexpr std::size_t kEncryptedAt = 172;
// The password digest takes 16 bytes: 173 + 16 = 189, the locale ID.
constexpr std::size_t kPasswordDigestAt = 173;
constexpr std::size_t kLocaleIDAt = 189;
constexpr std::size_t kUserMajorVersionAt = 193;
constexpr std::size_t kUserMinorVersionAt = 195;
constexpr std::size_t kHeaderModifiedAt = 197;

// 2^31 - 1 is followed by 1.
std::int32_t Advance(std::int32_t value) { return value == std::numeric_limits<std::int32_t>::max() ? 1 : value + 1; }

// Rounds a record layout up to a whole number of 8-byte units.
std::int64_t RoundToEight(std::int64_t size) { return (size + 7) / 8 * 8; }

// VerifyHeader uses this to reject a stored user field that carries the name of the RecordID or
// RecordHash system field.
bool IsReservedName(std::string_view name) {
  return SameText(name, RecordIDFieldDefinition().FieldName) || SameText(name, RecordHashFieldDefinition().FieldName);
}

}  // namespace

// header_ is given kHeaderModifiedAt, the offset of the HeaderModified byte.
TDataFile::TDataFile(TEngineContext& engine, TDataFileOwner& table)
    : TBufferedFile(engine, table), owner_(table), header_(kHeaderModifiedAt) {}

TDataFile::~TDataFile() = default;

// The names are fetched before raising. Raise is declared noreturn, so callers treat each call as
// the end of their checks.
void TDataFile::Raise(std::uint16_t code) const {
  const std::string table = GetTableName();
  const std::string database = GetDatabaseName();
  Engine().RaiseError(code, {.DatabaseName = database, .TableName = table});
}

// ---- Open, close, create ----

void TDataFile::Open() {
  // The base file is opened first so that ReadHeader has something to read. Clearing header_ and
  // fields_ keeps nothing from an earlier open if a check below raises.
  TBufferedFile::Open();
  header_.Clear();
  fields_.clear();
  ReadHeader();
  const std::uint8_t version = TableVersion();
  // Only version 6 is accepted: a lower version raises KALDOR_OLDVERSION, a higher one
  // KALDOR_BADSIGNATURE.
  if (version != kDataTableVersion) Raise(version < kDataTableVersion ? KALDOR_OLDVERSION : KALDOR_BADSIGNATURE);
  if (!Engine().AcceptsDigest(SignatureDigest())) Raise(KALDOR_BADSIGNATURE);
  // This bound is checked before ReadFieldDefs, which sizes its buffer as FieldCount times
  // kFieldDefinitionSize.
  if (FieldCount() > kMaxFieldCount) Raise(KALDOR_HEADERCORRUPT);
  // ReadFieldDefs decrypts through owner_, so the table's password must be taken before the
  // definitions are read.
  if (Encrypted()) owner_.CheckPassword(PasswordDigest());
  ReadFieldDefs();
  // ResetBuffers comes last, after the header has set RecordSize and FieldCount, which fix the
  // slot size and FirstRecordOffset.
  ResetBuffers();
}

void TDataFile::Close() {
  // Clearing field_defs_modified_ means a later WriteFieldDefs on this object writes nothing until
  // definitions are set again.
  fields_.clear();
  field_defs_modified_ = false;
  TBufferedFile::Close();
}

void TDataFile::Create() {
  TBufferedFile::Create();
  header_.Clear();
  fields_.clear();
  field_defs_modified_ = false;
  header_[kTableVersionAt] = kDataTableVersion;
  const TDigest& digest = Engine().SignatureDigest();
  std::copy(digest.begin(), digest.end(), header_.Data() + kSignatureDigestAt);
  // NextRecordSlot 1 means no slots yet, since PhysicalRecordCount is NextRecordSlot - 1.
  header_.SetValue<std::int32_t>(kNextRecordSlotAt, 1);
  header_.SetModified();
}

// ---- Buffered-file geometry ----

std::unique_ptr<TBuffer> TDataFile::CreateBuffer() { return std::make_unique<TRecord>(*this); }

void TDataFile::RaiseBuffersCorrupt() { Raise(KALDOR_FILECORRUPT); }

// Runs before a slot is added. The table is full when the slot count has reached MaxRecords, or
// when one more RecordSize would pass MaxFileSize.
void TDataFile::CheckFull() {
  const std::int64_t slots = PhysicalRecordCount();
  if (slots >= Engine().MaxRecords() || UsedSize() + RecordSize() > Engine().MaxFileSize()) {
    Raise(KALDOR_TABLEFULL);
  }
}

// Adds one slot at the end: NextRecordSlot 5 becomes 6, so PhysicalRecordCount goes from 4 to 5.
void TDataFile::AddBufferSlot() {
  header_.SetValue<std::int32_t>(kNextRecordSlotAt, NextRecordSlot() + 1);
  header_.SetModified();
}

std::int32_t TDataFile::MaxCachedBuffers() const {
  const TEngineSettings& settings = Engine().Settings();
  return CachedBufferLimit(settings.MaxTableDataBufferSize, settings.MaxTableDataBufferCount, RecordSize(),
                           sizeof(TRecord));
}

// Decryption must come first, because the status byte is inside the encrypted image. Only live
// slots get their own number as the link; a deleted slot keeps the free-chain link that FreeSlot
// stored there, and TakeFreeSlot reads it back.
void TDataFile::DecodeImage(std::int32_t number, std::span<std::uint8_t> data) {
  if (Encrypted()) Owner().DecryptBuffer(data.data(), data.size());
  if (data.size() > kRecordHashAt && data[kRecordStatusAt] != kRecordDeleted) {
    StoreLE(data.data() + kRecordSlotLinkAt, number);
  }
}

// Half the buffer capacity, but at least 1: capacity 10 gives 5, and capacities 1 and 0 give 1.
std::int32_t TDataFile::ReadAheadLimit() const { return std::max(1, BufferCapacity() / 2); }

std::int32_t TDataFile::ReadAheadCount(TReadAhead read_ahead) {
  // An exclusive table or one in a transaction may hold new slots that have
  // not reached the file yet: a read ahead of them would fall short.
  if (read_ahead.Wanted <= 0 || Exclusive || Table().InTransaction()) return 1;
  // The wanted count is held between 1 and the current limit, which is itself at least 1. Wanted
  // 20 with limit 5 gives 5; with limit 0 it gives 1.
  return std::clamp(read_ahead.Wanted, 1, std::max(1, CurrentReadAheadLimit()));
}

// ---- Header ----

void TDataFile::ReadHeader() { header_.Read(*this, owner_, false); }

bool TDataFile::WriteHeader(bool force) {
  if (!force && !HeaderModified()) return false;
  // Stamped only when the header goes out; the data header stays plain.
  header_.SetValue<double>(kLastUpdatedAt, platform::Now() - kLastUpdatedBias);
  // Force is passed because the force-or-modified test has already been made above.
  return header_.Write(*this, owner_, {.Force = true});
}

void TDataFile::MarkHeaderChanged() { header_.MarkChanged(owner_); }

bool TDataFile::HeaderChanged() {
  // Every writer counts a change in the header: an image that stands as the
  // file held it, while the file's count has not moved, is still the file's.
  if (header_.MatchesDisk() && TFileHeader<kDataHeaderSize>::StoredChangeCount(*this) == ChangeCount()) return false;
  // Otherwise the base file re-reads the header to decide.
  return TBufferedFile::HeaderChanged();
}

// The field count, record size, locale and other properties stay, so the definitions and
// FirstRecordOffset still match the truncated file.
void TDataFile::EmptyFile() {
  TBufferedFile::EmptyFile();
  owner_.MarkChanged();
  header_.SetValue<std::int32_t>(kChangeCountAt, 0);
  header_.SetValue<std::int32_t>(kFirstFreeRecordAt, 0);
  // NextRecordSlot 1 and a zero chain head match a file that now holds no slots.
  header_.SetValue<std::int32_t>(kNextRecordSlotAt, 1);
  header_.SetValue<std::int32_t>(kLastRecordIDAt, 0);
  header_.SetValue<std::int32_t>(kLastAutoIncValueAt, 0);
  header_.SetValue<std::int32_t>(kRecordCountAt, 0);
  header_.SetModified();
}

void TDataFile::VerifyHeader() {
  if (!Engine().Locales().IsValidLocaleId(LocaleID())) Raise(KALDOR_CANNOTLOADLDDRV);
  const std::int32_t count = FieldCount();
  // The header's count must equal the definitions actually loaded, and must be at least 1.
  if (count < 1 || static_cast<std::size_t>(count) != fields_.size()) Raise(KALDOR_HEADERCORRUPT);

  // Names trimmed and upper-cased, to find duplicates.
  std::unordered_map<std::string, std::int32_t> names;
  // Maps each name to its 1-based position. A name seen twice is set to 0, which matches no
  // position, so each field sharing it raises below.
  for (std::int32_t i = 1; i <= count; ++i) {
    const std::string key = platform::AnsiUpper(Trim(fields_[static_cast<std::size_t>(i - 1)].FieldName));
    const auto [it, inserted] = names.try_emplace(key, i);
    if (!inserted) it->second = 0;  // two fields share it
  }

  // Fields are laid out one after another after the record header. Each takes PhysicalSize plus
  // one byte, so fields of 4 and 10 bytes take 5 and 11.
  std::int64_t offset = kRecordHeaderSize;
  for (std::int32_t i = 1; i <= count; ++i) {
    TFieldDefinition& field = fields_[static_cast<std::size_t>(i - 1)];
    // A type, subtype and size combination that has no physical size is corrupt.
    const std::optional<std::uint16_t> physical = PhysicalSizeOf(field.DataType, field.SubType, field.Size);
    if (!physical) Raise(KALDOR_HEADERCORRUPT);
    field.PhysicalSize = *physical;
    field.PhysicalDecimals = field.Decimals;

    const std::string& name = field.FieldName;
    if (name.empty() || !IsFieldNameStart(name.front()) || IsReservedName(name)) Raise(KALDOR_HEADERCORRUPT);
    // The lookup upper-cases the name without trimming. A match whose position is not i, including
    // the 0 left for a duplicate, raises.
    const auto same = names.find(platform::AnsiUpper(name));
    if (same != names.end() && same->second != i) Raise(KALDOR_HEADERCORRUPT);

    const bool sized = HasDeclaredSize(field.DataType);
    // Types with a declared size need 1 up to their maximum; every other type must store size 0.
    if (sized ? field.Size < 1 || field.Size > MaxDeclaredSize(field.DataType, field.SubType) : field.Size != 0) {
      Raise(KALDOR_HEADERCORRUPT);
    }
    if (!IsValidFieldLiteral(field.DataType, field.DefaultValue) ||
        !IsValidFieldLiteral(field.DataType, field.MinValue) || !IsValidFieldLiteral(field.DataType, field.MaxValue)) {
      Raise(KALDOR_HEADERCORRUPT);
    }
    // Only decimal fields may have decimals.
    const std::uint8_t max_decimals = field.DataType == kFieldTypeDecimal ? kMaxDecimals : 0;
    if (field.Decimals > max_decimals || field.CharCase > kCharCaseUpper) Raise(KALDOR_HEADERCORRUPT);
    // Only BLOB fields may carry a compression level.
    if (field.Compression > (field.IsBlob() ? kMaxCompressionLevel : 0)) Raise(KALDOR_HEADERCORRUPT);
    // Each field must start exactly where the previous one ended and must be numbered by its
    // position.
    if (field.Offset != offset || field.FieldNumber != i) Raise(KALDOR_HEADERCORRUPT);
    offset += field.PhysicalSize + 1;
  }
  // The record size is the end of the last field rounded up to 8: an end at 21 gives 24.
  if (RoundToEight(offset) != RecordSize()) Raise(KALDOR_HEADERCORRUPT);

  const std::int64_t size = GetSize();
  const std::int64_t first = FirstRecordOffset();
  // The file must hold the header, the definitions and whole slots only. With RecordSize 24, 100
  // bytes after FirstRecordOffset leaves 4 over and raises.
  if (size < first || (size - first) % RecordSize() != 0) Raise(KALDOR_HEADERCORRUPT);
  const std::int64_t slots = (size - first) / RecordSize();
  if (slots != PhysicalRecordCount()) Raise(KALDOR_HEADERCORRUPT);
  // A chain head of 0 means no deleted slots; otherwise it must name an existing slot.
  if (FirstFreeRecord() < 0 || FirstFreeRecord() > slots) Raise(KALDOR_HEADERCORRUPT);
  if (RecordCount() < 0 || RecordCount() > slots) Raise(KALDOR_HEADERCORRUPT);
}

void TDataFile::RepairHeader(bool fix, const TRepairReport& report) {
  const std::int64_t excess = GetSize() - FirstRecordOffset();
  // A zero RecordSize would divide by zero below, and a file shorter than FirstRecordOffset has no
  // slots to count.
  if (RecordSize() == 0 || excess < 0) {
    report("The table's record layout does not match its file and cannot be repaired here");
    return;
  }
  const auto slots = static_cast<std::int32_t>(
      std::min<std::int64_t>(excess / RecordSize(), std::numeric_limits<std::int32_t>::max() - 1));
  if (excess % RecordSize() != 0) report("The data file ends inside a record slot");
  if (PhysicalRecordCount() != slots) {
    report("The number of record slots in the header does not match the file size");
    if (fix) header_.SetCounter(kNextRecordSlotAt, slots + 1);
  }
  if (FirstFreeRecord() < 0 || FirstFreeRecord() > slots) {
    report("The chain of deleted record slots starts outside the file");
    // Dropping the chain means its deleted slots are no longer offered for reuse.
    if (fix) SetFirstFreeRecord(0);
  }
  if (RecordCount() < 0 || RecordCount() > slots) {
    report("The record count in the header is outside the number of record slots");
    // Clamping pulls the count into range: -3 becomes 0, and 12 with 10 slots becomes 10.
    if (fix) SetRecordCount(std::clamp(RecordCount(), 0, slots));
  }
}

void TDataFile::SetTableProperties(const TDataTableProperties& properties) {
  header_.SetValue<std::uint32_t>(kLocaleIDAt, properties.LocaleID);
  header_.SetValue<std::uint16_t>(kUserMajorVersionAt, properties.UserMajorVersion);
  header_.SetValue<std::int32_t>(kLastAutoIncValueAt, properties.LastAutoIncValue);
  header_.SetValue<std::int32_t>(kBlobBlockSizeAt, properties.BlobBlockSize);
  header_.SetValue<std::int32_t>(kIndexPageSizeAt, properties.IndexPageSize);
  StoreShortString(header_.Data() + kDescriptionAt, kTableDescriptionLength, properties.Description);
  std::copy(properties.PasswordDigest.begin(), properties.PasswordDigest.end(), header_.Data() + kPasswordDigestAt);
  // With this flag set, the field definitions and the record slots go through the owner's cipher.
  header_[kEncryptedAt] = properties.Encrypted ? 1 : 0;
  header_.SetValue<std::uint16_t>(kUserMinorVersionAt, properties.UserMinorVersion);
  header_.SetModified();
}

// ---- Field definitions ----

void TDataFile::SetFieldDefs(std::span<const TFieldDefinition> definitions) {
  // KALDOR_FLDLIMIT is raised before anything changes, so a rejected call leaves fields_ as it
  // was.
  if (definitions.empty() || definitions.size() > kMaxFieldCount) Raise(KALDOR_FLDLIMIT);
  fields_.assign(definitions.begin(), definitions.end());
  SetPositions();
  // Changing FieldCount also moves FirstRecordOffset.
  header_.SetValue<std::uint16_t>(kFieldCountAt, static_cast<std::uint16_t>(fields_.size()));
  // The BLOB count is reset, then counted up field by field, raising once it would pass
  // kMaxBlobFieldCount.
  header_.SetValue<std::uint16_t>(kBlobFieldCountAt, 0);
  header_.SetModified();
  field_defs_modified_ = true;
  std::int64_t size = kRecordHeaderSize;
  std::uint16_t blobs = 0;
  for (const TFieldDefinition& field : fields_) {
    if (field.IsBlob()) {
      if (blobs == kMaxBlobFieldCount) Raise(KALDOR_BLOBLIMIT);
      header_.SetValue<std::uint16_t>(kBlobFieldCountAt, ++blobs);
    }
    // NotStored fields take no bytes in the record.
    if (!field.NotStored) size += field.PhysicalSize + 1;
  }
  size = RoundToEight(size);
  // The limit is tested after rounding, so the rounded size is what must fit.
  if (size > kMaxRecordSize) Raise(KALDOR_RECTOOBIG);
  header_.SetValue<std::uint16_t>(kRecordSizeAt, static_cast<std::uint16_t>(size));
}

void TDataFile::ReadFieldDefs() {
  // The count comes from the header, so ReadHeader must have run first.
  const std::size_t count = FieldCount();
  std::vector<std::uint8_t> bytes(count * kFieldDefinitionSize);
  if (!bytes.empty()) {
    // The base file lock is held across both the seek and the read. The definitions start right
    // after the 512-byte header.
    TFileLocks lock(BaseFile());
    Seek(0, kDataHeaderSize);
    Read(bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
  }
  // The definitions are decrypted as one block, matching how WriteFieldDefs encrypts them.
  if (Encrypted()) owner_.DecryptBuffer(bytes.data(), bytes.size());
  fields_.clear();
  fields_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    fields_.push_back(DecodeFieldDefinition(std::span<const std::uint8_t, kFieldDefinitionSize>(
        bytes.data() + i * kFieldDefinitionSize, kFieldDefinitionSize)));
  }
  SetPositions();
  field_defs_modified_ = false;
}

bool TDataFile::WriteFieldDefs() {
  if (!field_defs_modified_) return false;
  std::vector<std::uint8_t> bytes(fields_.size() * kFieldDefinitionSize);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    EncodeFieldDefinition(fields_[i], std::span<std::uint8_t, kFieldDefinitionSize>(
                                          bytes.data() + i * kFieldDefinitionSize, kFieldDefinitionSize));
  }
  if (Encrypted()) owner_.EncryptBuffer(bytes.data(), bytes.size());
  {
    TFileLocks lock(BaseFile());
    Seek(0, kDataHeaderSize);
    Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  }
  // Flushing happens only when the owner asks for forced buffer flushes.
  if (Owner().ForceBufferFlush()) FlushWritten();
  field_defs_modified_ = false;
  return true;
}

void TDataFile::SetPositions() {
  // Positions count from 1, matching FieldDef's index.
  for (std::size_t i = 0; i < fields_.size(); ++i) fields_[i].Position = static_cast<std::uint16_t>(i + 1);
}

// DataType, Size, Offset, Decimals and Compression are left alone, so the record layout and
// RecordSize stay valid.
void TDataFile::ModifyFieldDef(std::int32_t index, const TFieldDefinition& definition) {
  if (index < 1 || index > static_cast<std::int32_t>(fields_.size())) {
    const std::string table = GetTableName();
    const std::string database = GetDatabaseName();
    const std::string field = std::to_string(index);
    Engine().RaiseError(KALDOR_OUTOFRANGE, {.DatabaseName = database, .TableName = table, .FieldName = field});
  }
  TFieldDefinition& field = fields_[static_cast<std::size_t>(index - 1)];
  // Each text is cut to its capacity; shorter text is kept whole.
  auto cut = [](const std::string& text, std::size_t length) { return text.substr(0, length); };
  field.FieldNumber = definition.FieldNumber;
  field.FieldName = cut(definition.FieldName, kFieldNameLength);
  field.SubType = definition.SubType;
  field.Description = cut(definition.Description, kFieldTextLength);
  field.Required = definition.Required;
  field.MinValue = cut(definition.MinValue, kFieldTextLength);
  field.MaxValue = cut(definition.MaxValue, kFieldTextLength);
  field.DefaultValue = cut(definition.DefaultValue, kFieldTextLength);
  field_defs_modified_ = true;
}

const TFieldDefinition* TDataFile::FieldDef(std::int32_t index) const {
  // Negative numbers name the system fields, which are not in fields_.
  if (index == kRecordIDFieldNumber) return &RecordIDFieldDefinition();
  if (index == kRecordHashFieldNumber) return &RecordHashFieldDefinition();
  if (index < 1 || index > static_cast<std::int32_t>(fields_.size())) return nullptr;
  return &fields_[static_cast<std::size_t>(index - 1)];
}

const TFieldDefinition* TDataFile::FindFieldDef(std::int32_t number) const {
  // Positive numbers are searched by FieldNumber, which ModifyFieldDef can set apart from the
  // position.
  if (number < 0) return FieldDef(number);
  const auto it = std::ranges::find(fields_, number, &TFieldDefinition::FieldNumber);
  return it == fields_.end() ? nullptr : &*it;
}

const TFieldDefinition* TDataFile::FieldDefByName(std::string_view name) const {
  const std::int32_t index = FieldIndexByName(name);
  return index == 0 ? nullptr : FieldDef(index);
}

std::int32_t TDataFile::FieldIndexByName(std::string_view name) const {
  // System names are tested first, so a user field with such a name is never found by name.
  if (SameText(name, RecordIDFieldDefinition().FieldName)) return kRecordIDFieldNumber;
  if (SameText(name, RecordHashFieldDefinition().FieldName)) return kRecordHashFieldNumber;
  const auto it =
      std::ranges::find_if(fields_, [name](const TFieldDefinition& f) { return SameText(f.FieldName, name); });
  return it == fields_.end() ? 0 : static_cast<std::int32_t>(it - fields_.begin()) + 1;
}

// ---- Counters and the free chain ----

std::int32_t TDataFile::NextFreeSlot() const { return FirstFreeRecord() != 0 ? FirstFreeRecord() : NextRecordSlot(); }

void TDataFile::SetFirstFreeRecord(std::int32_t slot) { header_.SetCounter(kFirstFreeRecordAt, slot); }

std::int32_t TDataFile::NextRecordID() {
  // Advance wraps the counter: 2147483647 is followed by 1, and 5 by 6.
  header_.SetValue(kLastRecordIDAt, Advance(LastRecordID()));
  header_.SetModified();
  return LastRecordID();
}

std::int32_t TDataFile::NextBlobRevision() {
  header_.SetValue(kLastBlobRevisionAt, Advance(LastBlobRevision()));
  header_.SetModified();
  return LastBlobRevision();
}

void TDataFile::SetLastRecordID(std::int32_t id) { header_.SetCounter(kLastRecordIDAt, id); }

void TDataFile::SetLastAutoIncValue(std::int32_t value) { header_.SetCounter(kLastAutoIncValueAt, value); }

void TDataFile::SetRecordCount(std::int32_t count) { header_.SetCounter(kRecordCountAt, count); }

// Neither IncRecordCount nor DecRecordCount checks against the slot count or zero.
void TDataFile::IncRecordCount() {
  header_.SetValue(kRecordCountAt, RecordCount() + 1);
  header_.SetModified();
}

void TDataFile::DecRecordCount() {
  header_.SetValue(kRecordCountAt, RecordCount() - 1);
  header_.SetModified();
}

TPinnedBuffer<TRecord> TDataFile::TakeFreeSlot() {
  // The chain state is taken before GetBuffer, because it is needed to tell a chain slot from a
  // new end slot.
  const bool from_chain = FirstFreeRecord() != 0;
  TPinnedBuffer<TRecord> slot = GetBuffer(0, NextFreeSlot(), {}).As<TRecord>();
  // An empty pin is returned as it is; the header is not touched.
  if (!slot) return slot;
  if (slot->Status() == kRecordDeleted) {
    // Unlinks the head: the chain now starts at the slot this one pointed to.
    SetFirstFreeRecord(slot->NextFree());
  } else if (from_chain) {
    // The chain leads to a slot in use: taking it would overwrite a record.
    RaiseBuffersCorrupt();
  } else {
    // A new end slot was taken while the chain was empty; it stays empty.
    SetFirstFreeRecord(0);
  }
  return slot;
}

// Pushes the slot onto the chain. With chain 7 → 3 → 0, freeing 9 gives 9 → 7 → 3 → 0.
void TDataFile::FreeSlot(TRecord& record) {
  ORN_DCHECK(record.PinCount() > 0);
  record.SetStatus(kRecordDeleted);
  record.SetSlotLink(FirstFreeRecord(), true);
  SetFirstFreeRecord(record.Number());
}

void TDataFile::CheckUnchanged(const TRecord& slot, const TDigest& read_hash) const {
  ORN_DCHECK(slot.PinCount() > 0);
  // Either case means the caller's copy of the record is stale.
  if (slot.Status() == kRecordDeleted || slot.GetRecordHash() != read_hash) Raise(KALDOR_KEYORRECDELETED);
}

// ---- Header fields ----

std::uint8_t TDataFile::TableVersion() const { return header_[kTableVersionAt]; }

TDigest TDataFile::SignatureDigest() const { return LoadArray<16>(header_.Data() + kSignatureDigestAt); }

std::int32_t TDataFile::FirstFreeRecord() const { return header_.Value<std::int32_t>(kFirstFreeRecordAt); }
std::uint16_t TDataFile::BlobFieldCount() const { return header_.Value<std::uint16_t>(kBlobFieldCountAt); }

std::int32_t TDataFile::NextRecordSlot() const { return header_.Value<std::int32_t>(kNextRecordSlotAt); }
std::int32_t TDataFile::LastRecordID() const { return header_.Value<std::int32_t>(kLastRecordIDAt); }
std::int32_t TDataFile::LastAutoIncValue() const { return header_.Value<std::int32_t>(kLastAutoIncValueAt); }
std::int32_t TDataFile::RecordCount() const { return header_.Value<std::int32_t>(kRecordCountAt); }
std::uint16_t TDataFile::RecordSize() const { return header_.Value<std::uint16_t>(kRecordSizeAt); }
std::uint16_t TDataFile::FieldCount() const { return header_.Value<std::uint16_t>(kFieldCountAt); }
std::int32_t TDataFile::BlobBlockSize() const { return header_.Value<std::int32_t>(kBlobBlockSizeAt); }
std::int32_t TDataFile::LastBlobRevision() const { return header_.Value<std::int32_t>(kLastBlobRevisionAt); }
std::int32_t TDataFile::IndexPageSize() const { return header_.Value<std::int32_t>(kIndexPageSizeAt); }
// The bias subtracted when the value was stamped is added back.
double TDataFile::LastUpdated() const { return header_.Value<double>(kLastUpdatedAt) + kLastUpdatedBias; }

std::string TDataFile::Description() const {
  return LoadShortString(header_.Data() + kDescriptionAt, kTableDescriptionLength);
}

bool TDataFile::Encrypted() const { return header_[kEncryptedAt] != 0; }

TDigest TDataFile::PasswordDigest() const { return LoadArray<16>(header_.Data() + kPasswordDigestAt); }

std::uint32_t TDataFile::LocaleID() const { return header_.Value<std::uint32_t>(kLocaleIDAt); }
std::uint16_t TDataFile::UserMajorVersion() const { return header_.Value<std::uint16_t>(kUserMajorVersionAt); }
std::uint16_t TDataFile::UserMinorVersion() const { return header_.Value<std::uint16_t>(kUserMinorVersionAt); }
bool TDataFile::HeaderModified() const { return header_.Modified(); }

// ---- Locks ----

bool TDataFile::RecordByte(bool lock, std::int32_t record) {
  // Record numbers outside 1..MaxRecords give false without locking; a valid one locks the single
  // byte the engine's lock layout gives for it.
  if (record < 1 || record > Engine().MaxRecords()) return false;
  return LockBytes(lock, static_cast<std::int64_t>(Engine().LockLayout().RecordLock(record)), 1);
}

bool TDataFile::SemaphoreByte(bool lock, std::int32_t semaphore) {
  // Semaphore numbers outside 1..kMaxSemaphores give false without locking.
  if (semaphore < 1 || semaphore > TLockLayout::kMaxSemaphores) return false;
  return LockBytes(lock, static_cast<std::int64_t>(Engine().LockLayout().Semaphore(semaphore)), 1);
}

bool TDataFile::LockRecordByte(std::int32_t record) { return RecordByte(true, record); }
bool TDataFile::UnlockRecordByte(std::int32_t record) { return RecordByte(false, record); }
bool TDataFile::LockSemaphoreByte(std::int32_t semaphore) { return SemaphoreByte(true, semaphore); }
bool TDataFile::UnlockSemaphoreByte(std::int32_t semaphore) { return SemaphoreByte(false, semaphore); }

// One call covers the whole all-records range of the lock layout.
bool TDataFile::LockAllRecords() {
  const TLockLayout& layout = Engine().LockLayout();
  return LockBytes(true, static_cast<std::int64_t>(layout.AllRecords()),
                   static_cast<std::int64_t>(layout.AllRecordsLength()));
}

bool TDataFile::UnlockAllRecords() {
  const TLockLayout& layout = Engine().LockLayout();
  return LockBytes(false, static_cast<std::int64_t>(layout.AllRecords()),
                   static_cast<std::int64_t>(layout.AllRecordsLength()));
}

}  // namespace orn::engine
