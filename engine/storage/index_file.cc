/*
 * Manages a table's index file: a header image, then a block of 32 index definition slots, then
 * fixed-size pages. Open reads and checks the header, takes the page size from the owner, decodes
 * the definitions and compiles one key layout per slot. Definition edits go through Complete,
 * which checks them and derives the field count and key size. They stay in memory until
 * WriteIndexDefs, and header counter changes stay there until WriteHeader. Freed pages form a
 * chain linked through NextPage with its head in the header, and NewPage reuses that chain before
 * growing the file.
 */
#include "engine/storage/index_file.h"

#include <algorithm>
#include <limits>
#include <string>

#include "engine/base/error_codes.h"
#include "engine/base/names.h"
#include "engine/base/packed_bytes.h"
#include "engine/files/engine_context.h"
#include "engine/files/file_locks.h"
#include "platform/check.h"

namespace orn::engine {
namespace {

// Header offsets.
constexpr std::size_t kTableVersionAt = 8;
constexpr std::size_t kSignatureDigestAt = 9;
constexpr std::size_t kFirstFreePageAt = 25;
constexpr std::size_t kNextPageSlotAt = 29;
constexpr std::size_t kSecondaryIndexCountAt = 33;
// 32 slots of 4 bytes each, bytes 34 to 161.
constexpr std::size_t kRootPageAt = 34;
// 32 slots of 4 bytes each, bytes 162 to 289, directly before the modified mark.
constexpr std::size_t kAuxPageAt = 162;
constexpr std::size_t kHeaderModifiedAt = 290;

std::size_t RootPageAt(int slot) { return kRootPageAt + 4 * static_cast<std::size_t>(slot); }
std::size_t AuxPageAt(int slot) { return kAuxPageAt + 4 * static_cast<std::size_t>(slot); }

bool IsSlot(int slot) { return slot >= 0 && slot < kIndexSlotCount; }

bool ValidIndexName(std::string_view name) {
  // Callers trim the name first; length and first character are the only checks.
  return !name.empty() && name.size() <= kIndexNameLength && IsFieldNameStart(name.front());
}

}  // namespace

TIndexFile::TIndexFile(TEngineContext& engine, TIndexFileOwner& table)
    : TBufferedFile(engine, table), owner_(table), header_(kHeaderModifiedAt) {}

TIndexFile::~TIndexFile() = default;

void TIndexFile::Raise(std::uint16_t code, std::string_view index, std::string_view field) const {
  const std::string table = GetTableName();
  const std::string database = GetDatabaseName();
  Engine().RaiseError(code, {.DatabaseName = database, .TableName = table, .FieldName = field, .IndexName = index});
}

// ---- Open, close, create ----

void TIndexFile::Open() {
  TBufferedFile::Open();
  // Clears all state left by an earlier open before any of the checks below can raise.
  header_.Clear();
  definitions_.fill({});
  layouts_.fill({});
  ReadHeader();
  const std::uint8_t version = TableVersion();
  // An older version raises KALDOR_OLDVERSION; a newer one is treated as a bad signature.
  if (version != kIndexTableVersion) Raise(version < kIndexTableVersion ? KALDOR_OLDVERSION : KALDOR_BADSIGNATURE);
  if (!Engine().AcceptsDigest(SignatureDigest())) Raise(KALDOR_BADSIGNATURE);
  if (SecondaryIndexCount() > kMaxSecondaryIndexes) Raise(KALDOR_HEADERCORRUPT);
  // The page size must be known before the definitions are read, because compiling layouts uses
  // MaxKeyWidthFor(page_size_).
  TakePageSize();
  ReadIndexDefs();
  ResetBuffers();
}

void TIndexFile::Close() {
  definitions_.fill({});
  layouts_.fill({});
  definitions_modified_ = false;
  TBufferedFile::Close();
}

void TIndexFile::Create() {
  TBufferedFile::Create();
  header_.Clear();
  definitions_.fill({});
  layouts_.fill({});
  header_[kTableVersionAt] = kIndexTableVersion;
  const TDigest& digest = Engine().SignatureDigest();
  std::copy(digest.begin(), digest.end(), header_.Data() + kSignatureDigestAt);
  // Next page slot 1 means the file has no pages yet; IsValidPage then accepts only 0.
  header_.SetValue<std::int32_t>(kNextPageSlotAt, 1);
  header_.SetModified();
  // Marking both the header and the definitions changed makes the next writes store them even when
  // not forced.
  definitions_modified_ = true;
  TakePageSize();
  ResetBuffers();
}

void TIndexFile::TakePageSize() {
  const std::int32_t size = owner_.IndexPageSize();
  // The page size must be a multiple of 8 between 1024 and 16384 bytes.
  if (size < kMinIndexPageSize || size > kMaxIndexPageSize || size % 8 != 0) Raise(KALDOR_HEADERCORRUPT);
  page_size_ = size;
}

// ---- Buffered-file geometry ----

std::unique_ptr<TBuffer> TIndexFile::CreateBuffer() { return std::make_unique<TPage>(*this); }

void TIndexFile::RaiseBuffersCorrupt() { Raise(KALDOR_INDEXCORRUPT); }

void TIndexFile::CheckFull() {
  // The file is full once the slot counter reaches the int32 maximum or one more page would pass
  // the engine's file size limit.
  if (NextPageSlot() == std::numeric_limits<std::int32_t>::max() || UsedSize() + page_size_ > Engine().MaxFileSize()) {
    Raise(KALDOR_TABLEFULL);
  }
}

void TIndexFile::AddBufferSlot() {
  header_.SetValue<std::int32_t>(kNextPageSlotAt, NextPageSlot() + 1);
  header_.SetModified();
}

std::int32_t TIndexFile::ReadAheadCount(TReadAhead read_ahead) {
  // The wanted count is kept between 1 and the current limit, with the limit itself at least 1:
  // wanted 8 with limit 0 gives 1.
  return std::clamp(read_ahead.Wanted, 1, std::max(1, CurrentReadAheadLimit()));
}

std::int32_t TIndexFile::MaxCachedBuffers() const {
  const TEngineSettings& settings = Engine().Settings();
  return CachedBufferLimit(settings.MaxTableIndexBufferSize, settings.MaxTableIndexBufferCount, BufferDataSize(),
                           sizeof(TPage));
}

std::int64_t TIndexFile::CachedBufferBytes() const {
  return static_cast<std::int64_t>(sizeof(TPage)) + 3 * std::int64_t{BufferDataSize()};
}

// ---- Header ----

void TIndexFile::ReadHeader() { header_.Read(*this, owner_, owner_.IsEncrypted()); }

bool TIndexFile::WriteHeader(bool force) {
  return header_.Write(*this, owner_, {.Force = force, .Encrypted = owner_.IsEncrypted()});
}

void TIndexFile::MarkHeaderChanged() { header_.MarkChanged(owner_); }

// Drops all pages and resets the counters, but the definitions and the secondary index count are
// kept.
void TIndexFile::EmptyFile() {
  TBufferedFile::EmptyFile();
  owner_.MarkChanged();
  header_[kTableVersionAt] = kIndexTableVersion;
  header_.SetValue<std::int32_t>(kChangeCountAt, 0);
  header_.SetValue<std::int32_t>(kNextPageSlotAt, 1);
  header_.SetValue<std::int32_t>(kFirstFreePageAt, 0);
  for (int slot = 0; slot < kIndexSlotCount; ++slot) {
    header_.SetValue<std::int32_t>(RootPageAt(slot), 0);
    header_.SetValue<std::int32_t>(AuxPageAt(slot), 0);
  }
  header_.SetModified();
}

std::string TIndexFile::FirstFault() {
  if (NextPageSlot() < 1) return "The page count in the header is negative";
  // The size must match the page count exactly: NextPageSlot 1 means the file ends at
  // kFirstIndexPageOffset.
  if (GetSize() != kFirstIndexPageOffset + std::int64_t{NextPageSlot() - 1} * page_size_) {
    return "The number of pages in the header does not match the size of the index file";
  }
  if (!IsValidPage(FirstFreePage())) return "The chain of free pages starts outside the index file";
  const std::int32_t count = SecondaryIndexCount();
  if (count > kMaxSecondaryIndexes) return "The header counts more secondary indexes than a table can have";
  // Checks the primary slot 0 and then every used secondary slot, returning the text of the first
  // fault found.
  for (int slot = 0; slot <= count; ++slot) {
    const TIndexDefinition& definition = definitions_[static_cast<std::size_t>(slot)];
    const std::string name = "The definition of the index '" +
                             (slot == kPrimaryIndexSlot ? std::string(kPrimaryIndexErrorName) : definition.IndexName);
    if (slot == kPrimaryIndexSlot) {
      // A primary index has no name, is unique and lists at least one field.
      if (!definition.IndexName.empty() || !definition.Unique || definition.IndexFields[0] == 0) {
        return name + "' is not that of a primary index";
      }
    } else {
      if (!ValidIndexName(definition.IndexName)) return name + "' has an invalid name";
      // The name may not match the trimmed name of any other used secondary slot.
      for (int other = 1; other <= count; ++other) {
        if (other != slot && SameText(definition.IndexName, Trim(definitions_[other].IndexName))) {
          return name + "' has the name of another index";
        }
      }
    }
    const TIndexFieldWalk walk = WalkIndexFields(definition, owner_, false);
    if (definition.IndexFieldCount < 1 || definition.IndexFieldCount > kMaxIndexFields || walk.Error != 0 ||
        walk.FieldCount != definition.IndexFieldCount) {
      return name + "' lists fields the table does not have or cannot index";
    }
    if (walk.Width < 1 || walk.Width > MaxKeyWidthFor(page_size_) ||
        definition.KeySize != walk.Width + (definition.Unique ? 0 : 4)) {
      return name + "' has an invalid key size";
    }
    if (definition.Compression > static_cast<std::uint8_t>(TIndexCompression::icFull) || definition.TextIndex) {
      return name + "' has an invalid compression or kind";
    }
    if (!IsValidPage(RootPage(slot)) || !IsValidPage(AuxPage(slot))) {
      return name + "' starts outside the index file";
    }
  }
  const TIndexDefinition& text = definitions_[kTextIndexSlot];
  const TIndexFieldWalk walk = WalkIndexFields(text, owner_, true);
  // The text slot must carry the fixed name, key size and full compression that Complete gives it,
  // and its field list must walk without error.
  if (text.IndexFieldCount > kMaxIndexFields || text.IndexName != kTextIndexName || text.KeySize != kTextIndexKeySize ||
      text.Compression != static_cast<std::uint8_t>(TIndexCompression::icFull) || !text.TextIndex || walk.Error != 0 ||
      walk.FieldCount != text.IndexFieldCount) {
    return "The definition of the text index is damaged";
  }
  if (!IsValidPage(RootPage(kTextIndexSlot)) || !IsValidPage(AuxPage(kTextIndexSlot))) {
    return "The text index starts outside the index file";
  }
  return {};
}

void TIndexFile::VerifyHeader() {
  if (!FirstFault().empty()) Raise(KALDOR_HEADERCORRUPT);
}

void TIndexFile::RepairHeader(bool /*fix*/, const TRepairReport& report) {
  const std::string fault = FirstFault();
  // Reports the first fault through report; the header itself is not changed here.
  if (!fault.empty()) report(fault);
}

// ---- Definitions ----

void TIndexFile::ReadIndexDefs() {
  std::vector<std::uint8_t> bytes(kIndexDefinitionBlockSize);
  {
    TFileLocks lock(BaseFile());
    // The definition block starts right after the header and is read, and decrypted, as one
    // buffer.
    Seek(0, kIndexHeaderSize);
    Read(bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
  }
  if (owner_.IsEncrypted()) owner_.DecryptBuffer(bytes.data(), bytes.size());
  for (std::size_t i = 0; i < definitions_.size(); ++i) {
    definitions_[i] = DecodeIndexDefinition(std::span<const std::uint8_t, kIndexDefinitionSize>(
        bytes.data() + i * kIndexDefinitionSize, kIndexDefinitionSize));
  }
  definitions_modified_ = false;
  // Layouts depend on the definitions just read, so all of them are recompiled.
  CompileLayouts();
}

bool TIndexFile::WriteIndexDefs(bool force) {
  if (!force && !definitions_modified_) return false;
  std::vector<std::uint8_t> bytes(kIndexDefinitionBlockSize);
  for (std::size_t i = 0; i < definitions_.size(); ++i) {
    EncodeIndexDefinition(definitions_[i], std::span<std::uint8_t, kIndexDefinitionSize>(
                                               bytes.data() + i * kIndexDefinitionSize, kIndexDefinitionSize));
  }
  // The block is encrypted as a whole, matching how ReadIndexDefs decrypts it.
  if (owner_.IsEncrypted()) owner_.EncryptBuffer(bytes.data(), bytes.size());
  {
    TFileLocks lock(BaseFile());
    Seek(0, kIndexHeaderSize);
    Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  }
  // An owner that asks for forced flushing gets the written bytes flushed at once.
  if (owner_.ForceBufferFlush()) FlushWritten();
  definitions_modified_ = false;
  return true;
}

void TIndexFile::CompileLayouts(int slot) {
  for (int s = 0; s < kIndexSlotCount; ++s) {
    // A negative slot recompiles every slot; any other value recompiles only that slot.
    if (slot >= 0 && s != slot) continue;
    layouts_[static_cast<std::size_t>(s)] = TKeyLayout::Compile(definitions_[static_cast<std::size_t>(s)], owner_,
                                                                owner_.LocaleID(), MaxKeyWidthFor(page_size_));
  }
}

TIndexDefinition TIndexFile::Complete(int slot, const TIndexDefinition& given, int existing) const {
  TIndexDefinition definition = given;
  // The text index gets fixed values in place of its given name, key size, compression and flag;
  // only its field list comes from the caller.
  if (slot == kTextIndexSlot) {
    definition.IndexName = kTextIndexName;
    definition.KeySize = kTextIndexKeySize;
    definition.Compression = static_cast<std::uint8_t>(TIndexCompression::icFull);
    definition.TextIndex = true;
    const TIndexFieldWalk walk = WalkIndexFields(definition, owner_, true);
    if (walk.Error != 0) {
      const TFieldDefinition* field = owner_.FindFieldDef(walk.BadField);
      // An unsuitable but known field is named in the error; an unknown one is given by its
      // number.
      Raise(walk.Error, kTextIndexName,
            walk.Error == KALDOR_SEARCHCOLREQD && field ? field->FieldName : std::to_string(walk.BadField));
    }
    definition.IndexFieldCount = static_cast<std::uint8_t>(walk.FieldCount);
    return definition;
  }

  std::string error_name;
  if (slot == kPrimaryIndexSlot) {
    // An empty field list on the primary slot becomes the default RecordID index.
    if (definition.IndexFields[0] == 0) definition = DefaultPrimaryIndex();
    definition.IndexName.clear();
    definition.Unique = true;
    error_name = kPrimaryIndexErrorName;
  } else {
    const std::string_view name = Trim(given.IndexName);
    if (name.empty()) Raise(KALDOR_INDEXNAMEREQUIRED);
    if (!ValidIndexName(name)) Raise(KALDOR_INVALIDINDEXNAME, given.IndexName);
    for (int other = 1; other <= SecondaryIndexCount(); ++other) {
      // existing excludes the slot being redefined, so an index may keep its own name;
      // AddSecondaryIndex passes 0 to compare against all of them.
      if (other != existing && CompareNames(name, definitions_[static_cast<std::size_t>(other)].IndexName) == 0) {
        Raise(KALDOR_INDEXEXISTS, name);
      }
    }
    definition.IndexName = std::string(name);
    error_name = definition.IndexName;
  }
  definition.TextIndex = false;
  // A compression mode the engine does not have is a limit the index passes.
  if (definition.Compression > static_cast<std::uint8_t>(TIndexCompression::icFull)) Raise(KALDOR_INDEXLIMIT);

  const TIndexFieldWalk walk = WalkIndexFields(definition, owner_, false);
  if (walk.Error == KALDOR_SEARCHCOLREQD) {
    // Negative numbers are system fields, which FindFieldDef is not asked for, so they are
    // reported by number.
    const TFieldDefinition* field = walk.BadField < 0 ? nullptr : owner_.FindFieldDef(walk.BadField);
    Raise(walk.Error, error_name, field ? field->FieldName : std::to_string(walk.BadField));
  }
  if (walk.Error != 0) Raise(walk.Error, error_name, std::to_string(walk.BadField));
  if (walk.Width < 1 || walk.Width > MaxKeyWidthFor(page_size_)) Raise(KALDOR_INVALIDKEY, error_name);
  definition.IndexFieldCount = static_cast<std::uint8_t>(walk.FieldCount);
  // For example, two 4-byte fields give a width of (4 + 1) x 2 = 10, so KeySize 10 when unique and
  // 14 otherwise.
  definition.KeySize = static_cast<std::uint16_t>(walk.Width + (definition.Unique ? 0 : 4));
  // Descending flags past the listed fields are cleared, so stored slots keep zeros there.
  std::fill(definition.FieldDescending.begin() + walk.FieldCount, definition.FieldDescending.end(), 0);
  return definition;
}

void TIndexFile::CheckUsedSlot(int slot) const {
  const bool used = slot == kPrimaryIndexSlot || slot == kTextIndexSlot || (slot >= 1 && slot <= SecondaryIndexCount());
  if (!used) Raise(KALDOR_INDEXLIMIT);
}

void TIndexFile::SetPrimaryIndex(const TIndexDefinition& definition) {
  const TIndexDefinition& current = definitions_[kPrimaryIndexSlot];
  // Only an empty or default primary index may be replaced.
  if (current.IndexFields[0] != 0 && !IsDefaultPrimary(current)) Raise(KALDOR_PRIMARYKEYREDEFINE);
  SetIndexDef(kPrimaryIndexSlot, definition);
}

void TIndexFile::AddSecondaryIndex(const TIndexDefinition& definition) {
  const std::int32_t count = SecondaryIndexCount();
  if (count >= kMaxSecondaryIndexes) Raise(KALDOR_INDEXLIMIT);
  const int slot = count + 1;
  definitions_[static_cast<std::size_t>(slot)] = Complete(slot, definition, 0);
  // The count rises only after Complete has returned, so a refused definition leaves the count and
  // slots unchanged.
  header_[kSecondaryIndexCountAt] = static_cast<std::uint8_t>(slot);
  SetRootPage(slot, 0);
  SetAuxPage(slot, 0);
  header_.SetModified();
  definitions_modified_ = true;
  CompileLayouts(slot);
}

void TIndexFile::SetIndexDef(int slot, const TIndexDefinition& definition) {
  CheckUsedSlot(slot);
  // Completing first means an invalid definition raises before the existing tree is freed.
  const TIndexDefinition completed = Complete(slot, definition, slot);
  // A new index starts empty.
  if (RootPage(slot) != 0) FreeTree(slot);
  definitions_[static_cast<std::size_t>(slot)] = completed;
  definitions_modified_ = true;
  CompileLayouts(slot);
}

void TIndexFile::ModifyIndexDef(int slot, const TIndexDefinition& definition) {
  CheckUsedSlot(slot);
  TIndexDefinition& target = definitions_[static_cast<std::size_t>(slot)];
  // Only the name and field lists are copied, without Complete's checks; key size, flags and
  // compression stay as they were.
  target.IndexName = definition.IndexName.substr(0, kIndexNameLength);
  target.IndexFieldCount = definition.IndexFieldCount;
  target.IndexFields = definition.IndexFields;
  target.FieldDescending = definition.FieldDescending;
  definitions_modified_ = true;
  CompileLayouts(slot);
}

void TIndexFile::DeleteIndex(int slot, bool remove) {
  CheckUsedSlot(slot);
  const std::int32_t count = SecondaryIndexCount();
  // The tree is freed in every case; with remove false the definition stays and the index is
  // simply emptied.
  if (RootPage(slot) != 0) FreeTree(slot);
  if (!remove) return;
  if (slot == kPrimaryIndexSlot) {
    definitions_[kPrimaryIndexSlot] = DefaultPrimaryIndex();
  } else if (slot == kTextIndexSlot) {
    definitions_[kTextIndexSlot] = {};
  } else {
    // Later slots move down one place together with their root and aux pages: with count 3,
    // deleting slot 1 moves 2 to 1 and 3 to 2 and clears 3.
    for (int s = slot; s < count; ++s) {
      definitions_[static_cast<std::size_t>(s)] = definitions_[static_cast<std::size_t>(s + 1)];
      SetRootPage(s, RootPage(s + 1));
      SetAuxPage(s, AuxPage(s + 1));
    }
    definitions_[static_cast<std::size_t>(count)] = {};
    SetRootPage(count, 0);
    SetAuxPage(count, 0);
    header_[kSecondaryIndexCountAt] = static_cast<std::uint8_t>(count - 1);
    header_.SetModified();
  }
  definitions_modified_ = true;
  // Slot numbers may have shifted, so every layout is recompiled.
  CompileLayouts();
}

void TIndexFile::FreeTree(int slot) {
  // Level by level from the root, each level along its NextPage links. Tree
  // pages are never empty, so an empty page here is damage (a free page or
  // a loop), as is walking more pages than the file has.
  std::int32_t level = RootPage(slot);
  std::int32_t walked = 0;
  while (level != 0) {
    std::int32_t below = 0;
    for (std::int32_t number = level; number != 0;) {
      // Visiting more pages than the file holds can only happen through a loop.
      if (++walked > BufferCount()) RaiseBuffersCorrupt();
      TPinnedBuffer<TPage> page;
      if (!GetPage(slot, number, page)) RaiseBuffersCorrupt();
      if (page->EntryCount() == 0) RaiseBuffersCorrupt();
      // The first page of each level gives the way down: its first entry's pointer leads to the
      // next level's first page.
      if (number == level && page->IsInterior()) below = page->EntryPointer(1);
      // The next link is read before FreePage overwrites it with the free chain head.
      number = page->NextPage();
      FreePage(*page);
    }
    level = below;
  }
  SetRootPage(slot, 0);
}

const TIndexDefinition& TIndexFile::IndexDef(int slot) const {
  if (!IsSlot(slot)) Raise(KALDOR_INDEXLIMIT);
  return definitions_[static_cast<std::size_t>(slot)];
}

std::int32_t TIndexFile::SecondaryIndexCount() const { return header_[kSecondaryIndexCountAt]; }

const TKeyLayout& TIndexFile::KeyLayout(int slot) const {
  if (!IsSlot(slot)) Raise(KALDOR_INDEXLIMIT);
  const TKeyLayout& layout = layouts_[static_cast<std::size_t>(slot)];
  // A slot whose layout did not compile counts as a damaged header.
  if (!layout.Valid()) Raise(KALDOR_HEADERCORRUPT);
  return layout;
}

// ---- Header counters ----

std::int32_t TIndexFile::RootPage(int slot) const {
  // Slots out of range read as 0, and the setters below ignore them.
  return IsSlot(slot) ? header_.Value<std::int32_t>(RootPageAt(slot)) : 0;
}

void TIndexFile::SetRootPage(int slot, std::int32_t page) {
  // SetCounter marks the header modified only when the stored value actually changes.
  if (IsSlot(slot)) header_.SetCounter(RootPageAt(slot), page);
}

std::int32_t TIndexFile::AuxPage(int slot) const {
  return IsSlot(slot) ? header_.Value<std::int32_t>(AuxPageAt(slot)) : 0;
}

void TIndexFile::SetAuxPage(int slot, std::int32_t page) {
  if (IsSlot(slot)) header_.SetCounter(AuxPageAt(slot), page);
}

std::int32_t TIndexFile::FirstFreePage() const { return header_.Value<std::int32_t>(kFirstFreePageAt); }

void TIndexFile::SetFirstFreePage(std::int32_t page) { header_.SetCounter(kFirstFreePageAt, page); }

std::int32_t TIndexFile::NextPageSlot() const { return header_.Value<std::int32_t>(kNextPageSlotAt); }

// The page NewPage would hand out next: the free chain head, or else the next slot at the end of
// the file.
std::int32_t TIndexFile::NextFreePage() const { return FirstFreePage() != 0 ? FirstFreePage() : NextPageSlot(); }

TDigest TIndexFile::SignatureDigest() const {
  TDigest digest;
  std::copy_n(header_.Data() + kSignatureDigestAt, digest.size(), digest.begin());
  return digest;
}

bool TIndexFile::HeaderModified() const { return header_.Modified(); }

bool TIndexFile::IsValidPage(std::int32_t page) const {
  // 0 means no page; otherwise pages 1 to NextPageSlot - 1 exist, so NextPageSlot 5 allows pages 1
  // to 4.
  return page == 0 || (NextPageSlot() > 1 && page >= 1 && page <= NextPageSlot() - 1);
}

// ---- Pages ----

bool TIndexFile::GetPage(int slot, std::int32_t number, TPinnedBuffer<TPage>& page, TReadAhead read_ahead) {
  // The caller's previous pin is dropped first, even when the lookup then fails.
  page.Release();
  // kNoIndexSlot configures the page without a layout, as done for free pages.
  const TKeyLayout* layout = slot == kNoIndexSlot ? nullptr : &KeyLayout(slot);
  if (number < 1 || number > BufferCount()) RaiseBuffersCorrupt();
  TPinnedBuffer<TPage> held = GetBuffer(0, number, read_ahead).As<TPage>();
  if (!held) return false;
  if (!held->Configure(layout)) RaiseBuffersCorrupt();
  page = std::move(held);
  return true;
}

TPinnedBuffer<TPage> TIndexFile::NewPage(int slot, std::uint8_t type) {
  const TKeyLayout* layout = slot == kNoIndexSlot ? nullptr : &KeyLayout(slot);
  TPinnedBuffer<TPage> page;
  const std::int32_t head = FirstFreePage();
  if (head != 0) {
    // Page changes happen under the write lock: a change by another user
    // cannot be followed here.
    if (!GetPage(kNoIndexSlot, head, page)) RaiseBuffersCorrupt();
    const std::int32_t next = page->NextPage();
    // A free page must be empty and must link to a valid page other than itself, or the chain is
    // damaged.
    if (page->EntryCount() != 0 || next == head || !IsValidPage(next)) RaiseBuffersCorrupt();
    SetFirstFreePage(next);
  } else {
    // A new page at the end is never read: it cannot be refused.
    page = GetBuffer(type, NextPageSlot(), {}).As<TPage>();
  }
  // Reset gives the page its type before it is configured with the slot's layout.
  page->Reset(type);
  if (!page->Configure(layout)) RaiseBuffersCorrupt();
  return page;
}

void TIndexFile::FreePage(TPage& page) {
  // The page must be pinned by the caller while it is put on the chain.
  ORN_DCHECK(page.PinCount() > 0);
  if (!page.Configure(nullptr)) RaiseBuffersCorrupt();
  // Zero entries is what NewPage and FreeTree expect of a free page; the page becomes the new
  // chain head, pointing to the old one.
  page.SetEntryCount(0);
  page.SetNextPage(FirstFreePage());
  SetFirstFreePage(page.Number());
}

const std::uint8_t* TIndexFile::DecryptedImage(std::span<const std::uint8_t> image) {
  if (!owner_.IsEncrypted()) return image.data();
  // Encrypted images are decrypted into scratch_, so the returned pointer holds only until the
  // next call; unencrypted images are returned as they are.
  scratch_.assign(image.begin(), image.end());
  owner_.DecryptBuffer(scratch_.data(), scratch_.size());
  return scratch_.data();
}

void TIndexFile::EncryptImage(std::span<std::uint8_t> image) {
  if (owner_.IsEncrypted()) owner_.EncryptBuffer(image.data(), image.size());
}

}  // namespace orn::engine
