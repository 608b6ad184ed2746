// The index file of one open table: every index of the table, each a B+-tree
// of fixed-size pages cached as TPage buffers.
//
// Layout (integers little-endian):
//   0      header, 512 bytes
//   512    index definition slots 0..31, 768 bytes each (24576 bytes):
//          0 the primary index, 1..SecondaryIndexCount the secondary
//          indexes, 31 the text index
//   25088  pages 1, 2, 3 ..., IndexPageSize bytes each (the data file's
//          header gives the size)
// For an encrypted table the header, the definition block and each page are
// encrypted each as one buffer.
//
// Header:
//   0 int32 ChangeCount        4 reserved (4)         8 uint8 TableVersion (6)
//   9 SignatureDigest (16)    25 int32 FirstFreePage  29 int32 NextPageSlot
//  33 uint8 SecondaryIndexCount
//  34 int32 RootPage[32] (0: the index is empty)
// 162 int32 AuxPage[32] (slot 31: first page of the text-index parameters)
// 290 uint8 HeaderModified   291 reserved (221)
//
// Freed pages form a chain through their NextPage, headed by FirstFreePage;
// new pages come from that chain before the file grows.
//
// Threads: made and owned by its open table and used by one session's thread
// at a time; header and definition transfers hold the base file's file lock.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/base/md5.h"
#include "engine/files/buffered_file.h"
#include "engine/storage/file_header.h"
#include "engine/storage/index_definition.h"
#include "engine/storage/index_key.h"
#include "engine/storage/index_page.h"
#include "engine/storage/table_file_owner.h"

namespace orn::engine {

inline constexpr std::int64_t kIndexHeaderSize = 512;
inline constexpr std::int64_t kIndexDefinitionBlockSize = kIndexSlotCount * kIndexDefinitionSize;
inline constexpr std::int64_t kFirstIndexPageOffset = kIndexHeaderSize + kIndexDefinitionBlockSize;
inline constexpr std::uint8_t kIndexTableVersion = 6;
// The slot number of pages taken for no index (raw data pages, free pages).
inline constexpr int kNoIndexSlot = 255;

// What the index file needs from its open table beyond a table file's
// needs: the table's field definitions (FindFieldDef) and its data header's
// settings.
class TIndexFileOwner : public virtual TTableFileOwner, public TFieldLookup {
 public:
  // The page size and the locale the data file's header gives.
  virtual std::int32_t IndexPageSize() const = 0;
  virtual std::uint32_t LocaleID() const = 0;
};

class TIndexFile final : public TBufferedFile {
 public:
  // `table` owns the file and must outlive it.
  TIndexFile(TEngineContext& engine, TIndexFileOwner& table);
  ~TIndexFile() override;

  // Opens the file and loads its header and definitions: KALDOR_OLDVERSION for a version
  // below 6, KALDOR_BADSIGNATURE for a later version or a signature digest that is neither
  // the engine's nor the default one, KALDOR_HEADERCORRUPT for more than 30 secondary
  // indexes or a page size outside 1024..16384 or not a multiple of 8. A
  // file too short for its header or definitions raises KALDOR_READERR. On failure the
  // caller closes the file.
  void Open() override;

  // Clears the definitions, then closes the file.
  void Close() override;

  // Creates (or empties) the file with a new header: version 6, the
  // engine's signature digest, no pages, no definitions, modified.
  void Create() override;

  // Buffered-file geometry: one cached buffer per page.
  std::unique_ptr<TBuffer> CreateBuffer() override;
  [[noreturn]] void RaiseBuffersCorrupt() override;
  void CheckFull() override;
  void AddBufferSlot() override;
  std::int32_t MaxCachedBuffers() const override;
  // Half the cache at most, for a walk from leaf to leaf (leaves added in
  // key order lie mostly side by side).
  std::int32_t ReadAheadLimit() const override { return std::max(1, BufferCapacity() / 2); }
  std::int32_t ReadAheadCount(TReadAhead read_ahead) override;
  std::uint32_t BufferSize() const override { return static_cast<std::uint32_t>(page_size_); }
  std::uint32_t BufferDataSize() const override { return static_cast<std::uint32_t>(page_size_ - kPageHeaderSize); }
  std::int64_t FirstBufferOffset() const override { return kFirstIndexPageOffset; }
  std::int32_t BufferCount() const override { return NextPageSlot() - 1; }
  std::int32_t ChangeCount() const final { return header_.ChangeCount(); }
  std::int32_t RecentProbeDepth() const override { return 2; }
  std::int32_t BufferListGrowth() const override { return 4; }
  // A page also keeps its entries decoded, up to twice its data.
  std::int64_t CachedBufferBytes() const override;

  // Header transfers, as the data file's, with the header decrypted after
  // reading and encrypted (in a copy) before writing.
  void ReadHeader() override;
  bool WriteHeader(bool force) override;
  void MarkHeaderChanged() override;
  std::vector<std::uint8_t> SaveHeader() const override { return header_.Save(); }
  void RestoreHeader(std::span<const std::uint8_t> image) override { header_.Restore(image); }

  // Cuts the file after the definitions; resets ChangeCount, the free chain,
  // the page count and every RootPage and AuxPage. The definitions stay.
  void EmptyFile() override;

  // Checks the header and the definitions of the used slots against the
  // table's fields and the file's size; KALDOR_HEADERCORRUPT at the first failure.
  void VerifyHeader() override;

  // Reports what VerifyHeader finds. Nothing is mended here: a damaged
  // index file is rebuilt from the data file by the table's repair.
  void RepairHeader(bool fix, const TRepairReport& report) override;

  // Definition block transfers. WriteIndexDefs writes when `force` or when
  // the definitions changed, and answers whether it wrote.
  void ReadIndexDefs();
  bool WriteIndexDefs(bool force);

  // Installing definitions (table creation, restructuring). Each checks the
  // definition against the table's fields and completes it: the field count,
  // KeySize, and for the primary index an empty name and Unique; a primary
  // index without fields becomes the default primary index (RecordID).
  // Errors: KALDOR_PRIMARYKEYREDEFINE for a second primary index of its own, KALDOR_INDEXLIMIT for a 31st
  // secondary index, KALDOR_INDEXNAMEREQUIRED for a secondary index without a name, KALDOR_INVALIDINDEXNAME for a
  // name too long or with an invalid first character, KALDOR_INDEXEXISTS for a name
  // another secondary index bears, KALDOR_INVALIDIDXDESC for an unknown field or a gap in the
  // field list, KALDOR_SEARCHCOLREQD for a field that cannot be in the index, KALDOR_INVALIDKEY for a
  // key width sum outside 1..4106 or above a third of the page.
  void SetPrimaryIndex(const TIndexDefinition& definition);
  void AddSecondaryIndex(const TIndexDefinition& definition);
  // Installs `definition` in `slot`: the primary index (as SetPrimaryIndex
  // without the KALDOR_PRIMARYKEYREDEFINE check), an existing secondary index, or the text index
  // (31), which takes the name "Sys Text", KeySize 68, "icFull" and may list
  // only string and "MEMO" fields.
  void SetIndexDef(int slot, const TIndexDefinition& definition);
  // Replaces the name, the field list and the descending flags of a used
  // slot.
  void ModifyIndexDef(int slot, const TIndexDefinition& definition);
  // Frees every page of the index in `slot` (RootPage becomes 0); with
  // `remove` its definition goes too: a secondary index's later slots move
  // down one, the primary index becomes the default one, the text index
  // slot is cleared.
  void DeleteIndex(int slot, bool remove);

  // The definition of `slot` (0..31; KALDOR_INDEXLIMIT for any other number).
  const TIndexDefinition& IndexDef(int slot) const;
  std::int32_t SecondaryIndexCount() const;
  bool IsDefaultPrimaryIndex() const { return IsDefaultPrimary(definitions_[kPrimaryIndexSlot]); }
  // The compiled keys of `slot`; KALDOR_HEADERCORRUPT when its definition describes no valid
  // keys for the table.
  const TKeyLayout& KeyLayout(int slot) const;

  // Header counters. The setters mark the header modified when the value
  // changes.
  std::int32_t RootPage(int slot) const;
  void SetRootPage(int slot, std::int32_t page);
  std::int32_t AuxPage(int slot) const;
  void SetAuxPage(int slot, std::int32_t page);
  std::int32_t FirstFreePage() const;
  void SetFirstFreePage(std::int32_t page);
  std::int32_t NextPageSlot() const;
  // The page the next new page will be: the head of the free chain, or the
  // one after the last.
  std::int32_t NextFreePage() const;
  std::uint8_t TableVersion() const { return header_[8]; }
  TDigest SignatureDigest() const;
  bool HeaderModified() const;
  // 0, or a page of the file.
  bool IsValidPage(std::int32_t page) const;
  std::int32_t PageSize() const { return page_size_; }

  // Pins page `number` (1..NextPageSlot - 1) configured for the index of
  // `slot` (kNoIndexSlot: raw) and answers true; false, with no page, when
  // the table changed on disk (every cached page was dropped: the caller
  // starts again). A number outside the file's pages, or a page that is no
  // valid page of that index, raises KALDOR_INDEXCORRUPT. A miss reads the
  // pages `read_ahead` asks for with it.
  bool GetPage(int slot, std::int32_t number, TPinnedBuffer<TPage>& page, TReadAhead read_ahead = {});

  // A new empty page of `type` for `slot` (kNoIndexSlot: raw), pinned and
  // dirty: the head of the free chain, or a page added at the end of the
  // file (KALDOR_TABLEFULL when the file is full). A free chain that leads to a page
  // with entries, out of the file or to itself raises KALDOR_INDEXCORRUPT.
  TPinnedBuffer<TPage> NewPage(int slot, std::uint8_t type);

  // Puts `page` at the head of the free chain: EntryCount 0, NextPage the
  // old head. Its other bytes stay as they were.
  void FreePage(TPage& page);

  // For pages: the decrypted on-disk image (`image` itself when the table is
  // not encrypted), and `image` encrypted in place.
  const std::uint8_t* DecryptedImage(std::span<const std::uint8_t> image);
  void EncryptImage(std::span<std::uint8_t> image);

  TIndexFileOwner& Owner() const { return owner_; }

  // Raises `code` naming the table and its database (and `index`, `field`).
  [[noreturn]] void Raise(std::uint16_t code, std::string_view index = {}, std::string_view field = {}) const;

 private:
  // Takes the page size from the table; KALDOR_HEADERCORRUPT when it is none.
  void TakePageSize();
  // Compiles the key layout of `slot` (all slots when -1).
  void CompileLayouts(int slot = -1);
  // KALDOR_INDEXLIMIT unless `slot` holds an index: 0, 31 or a secondary one.
  void CheckUsedSlot(int slot) const;
  // Checks `definition` for `slot` and completes it (see SetPrimaryIndex);
  // `existing` is the secondary slot it replaces (0: none).
  TIndexDefinition Complete(int slot, const TIndexDefinition& definition, int existing) const;
  // The first verification failure as a message; empty when none.
  std::string FirstFault();
  void FreeTree(int slot);

  TIndexFileOwner& owner_;
  std::int32_t page_size_ = kMinIndexPageSize;
  TFileHeader<kIndexHeaderSize> header_;
  std::array<TIndexDefinition, kIndexSlotCount> definitions_{};
  std::array<TKeyLayout, kIndexSlotCount> layouts_{};
  bool definitions_modified_ = false;
  // Decrypted page images.
  std::vector<std::uint8_t> scratch_;
};

}  // namespace orn::engine
