// One page of the index file as its cache holds it: the 13-byte page header
// and the page's entries, expanded into a uniform array so that a page can be
// searched by binary search whatever the key compression of its index.
//
// On disk a page is IndexPageSize bytes: the header (type, entry count, left
// and right neighbour, compressed size), then the entries. An interior entry
// is a key, a child page number and the number of leaf entries below it (no
// count in the text index). A leaf entry is a key and a physical record
// number; in a compressed index the key is stored without the leading bytes it
// shares with the previous entry ("icDuplicateByte"), without its trailing
// zero bytes ("icTrailingByte") or both ("icFull"). Raw data pages (type 4)
// hold bytes of their own and no entries.
//
// A page is loaded as its bytes; it is expanded when it is configured for an
// index (Configure), and compressed again when it is saved or configured for
// another layout. A page whose entries are stored uncompressed is read in
// place: its entries stay in the data area, already of a uniform size, until
// the first change copies them out. Otherwise the buffer's data bytes
// (TBuffer::Data) are the page's data area only while it is not expanded.
// Positions of entries are 1-based.
//
// Threads: a page belongs to its index file's cache; one thread at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/files/buffer.h"
#include "engine/storage/index_key.h"

namespace orn::engine {

class TIndexFile;

// Page types.
inline constexpr std::uint8_t kRootInteriorPage = 0;
inline constexpr std::uint8_t kInteriorPage = 1;
inline constexpr std::uint8_t kLeafPage = 2;
inline constexpr std::uint8_t kRootLeafPage = 3;
inline constexpr std::uint8_t kRawDataPage = 4;

class TPage : public TBuffer {
 public:
  explicit TPage(TIndexFile& file);

  // Copies the header, the configuration, the entries (or the raw bytes),
  // dirty mark and the number of another page.
  void Assign(const TBuffer& other) override;

  // An empty page of type `kind` (no neighbours, no entries, zero bytes),
  // configured for no index; marks it clean.
  void Initialize(std::uint8_t kind) override;

  // Takes the page from its on-disk image, decrypting it for an encrypted
  // table; the entries are expanded by the next Configure.
  void LoadFrom(std::span<const std::uint8_t> source) override;

  // Writes the on-disk image, compressing the entries and encrypting the
  // whole page for an encrypted table. A page that does not fit (an
  // overfull page) raises the index-corrupt error. While the file holds
  // the image the last SaveTo wrote (OnDisk) and the table is not
  // encrypted, the entries unchanged since are copied from there rather
  // than encoded again.
  void SaveTo(std::span<std::uint8_t> target) override;

  // The header and, after an encoding that started from OnDisk, the bytes
  // from the first entry changed to the end of the longer of the two
  // images' entries; else the whole image.
  TMaybeChanged SavedChanges(std::size_t size) const override;

  // Configures the page for the index of `layout` (null: for no index, the
  // page's data area then being raw bytes) and expands its entries. False
  // when the page's bytes are no valid page of that index: an entry count
  // that does not fit the page, a compression count beyond the key, a
  // compressed size that differs from the entries', a negative key count,
  // entries on a raw or unknown page type. A page without entries is valid
  // for every index whatever its type (free pages keep their old type).
  // `layout` must stay alive while the page is configured for it.
  [[nodiscard]] bool Configure(const TKeyLayout* layout);

  // Makes the page an empty page of type `type` of its index, keeping its
  // number and configuration; marks it dirty.
  void Reset(std::uint8_t type);

  std::uint8_t PageType() const { return page_type_; }
  // Changing between leaf and interior types is for empty pages.
  void SetPageType(std::uint8_t type);
  bool IsLeaf() const { return page_type_ == kLeafPage || page_type_ == kRootLeafPage; }
  bool IsInterior() const { return page_type_ == kRootInteriorPage || page_type_ == kInteriorPage; }

  std::int32_t EntryCount() const { return entry_count_; }
  // Drops entries beyond `count`, or adds zero entries up to it.
  void SetEntryCount(std::int32_t count);

  std::int32_t PriorPage() const { return prior_page_; }
  void SetPriorPage(std::int32_t page);
  std::int32_t NextPage() const { return next_page_; }
  void SetNextPage(std::int32_t page);

  // Entry `i` (1..EntryCount): its key (KeySize bytes), its pointer (child
  // page or record number) and, in interior pages of ordinary indexes, the
  // number of leaf entries below it (1 for leaf entries and text-index
  // interior entries).
  const std::uint8_t* EntryKey(std::int32_t i) const { return Entry(i); }
  std::int32_t EntryPointer(std::int32_t i) const;
  void SetEntryPointer(std::int32_t i, std::int32_t value);
  std::int32_t EntryKeyCount(std::int32_t i) const;
  void SetEntryKeyCount(std::int32_t i, std::int32_t value);

  // Inserts an entry so that it becomes entry `position` (1..EntryCount +
  // 1); replaces the key of entry `i`; deletes entry `position`. Each keeps
  // the compression counts and CompressedSize up to date.
  void InsertEntry(std::int32_t position, const std::uint8_t* key, std::int32_t pointer, std::int32_t key_count);
  void ReplaceKey(std::int32_t i, const std::uint8_t* key);
  void DeleteEntry(std::int32_t position);

  // Moves entries `first`..EntryCount to the end of `target` (a page of
  // the same index and level).
  void MoveTailTo(TPage& target, std::int32_t first);
  // Moves entries 1..`count` to the end of `target`.
  void MoveHeadTo(TPage& target, std::int32_t count);

  // Leaf: EntryCount; interior: the sum of the key counts.
  std::int64_t TotalKeyCount() const;
  // The sum of the key counts of entries 1..i - 1.
  std::int64_t KeyCountBefore(std::int32_t i) const;

  // How many entries an interior or an uncompressed leaf page holds.
  std::int32_t Capacity() const;
  // More entries than the capacity, or a compressed leaf whose entries take
  // more than the data area.
  bool IsOverfull() const;
  // Bytes the entries of a compressed leaf take on disk; 0 otherwise.
  std::int32_t CompressedSize() const { return compressed_size_; }

  // The number of entries whose key is below `key`, and the number not
  // above it, comparing the first `length` key bytes (binary searches).
  std::int32_t CountBelow(const std::uint8_t* key, std::size_t length) const { return CountUpTo(key, length, false); }
  std::int32_t CountNotAbove(const std::uint8_t* key, std::size_t length) const { return CountUpTo(key, length, true); }

  // The data area of a page configured for no index.
  std::span<std::uint8_t> RawData();

  const TKeyLayout* Layout() const { return layout_; }

 private:
  // Offsets within an expanded entry behind its key.
  static constexpr std::int32_t kPointerAt = 0;
  static constexpr std::int32_t kCountAt = 4;
  static constexpr std::int32_t kPrefixAt = 8;
  static constexpr std::int32_t kTrailingAt = 9;
  static constexpr std::int32_t kEntryExtra = 10;

  // Entry `i` to change (copied out of the data area first when read in
  // place), and to read.
  std::uint8_t* Entry(std::int32_t i) {
    Materialize();
    return entries_.data() + static_cast<std::size_t>(i - 1) * stride_;
  }
  const std::uint8_t* Entry(std::int32_t i) const {
    if (in_place_) return Data() + static_cast<std::size_t>(i - 1) * place_stride_;
    return entries_.data() + static_cast<std::size_t>(i - 1) * stride_;
  }
  // Copies entries read in place into the entry array; nothing otherwise.
  void Materialize();
  std::int32_t CountUpTo(const std::uint8_t* key, std::size_t length, bool with_equal) const;
  // The leaf entries of this page are stored compressed.
  bool Compressed() const { return IsLeaf() && compression_ != TIndexCompression::icNone; }
  // Bytes of entry `i` on disk in a compressed leaf, with its own counts.
  std::int32_t StoredSize(std::int32_t i) const;
  // Recomputes the counts of entry `i` against its predecessor.
  void ComputeCounts(std::int32_t i);
  // Recomputes the counts of entries `from`..EntryCount, then
  // CompressedSize.
  void RecountFrom(std::int32_t from);
  // Recomputes the counts of entry `i` (when it exists) and adjusts
  // CompressedSize by the change of its size.
  void UpdateEntry(std::int32_t i);

  // Entries from `i` on changed since the last SaveTo.
  void Changed(std::int32_t i) { unchanged_ = std::min(unchanged_, i - 1); }
  // The bytes entries 1..`count` take on disk.
  std::int32_t StoredBytes(std::int32_t count) const;
  // Bytes of an entry on disk in an uncompressed page.
  std::int32_t UncompressedEntrySize() const { return key_size_ + (IsInterior() && !text_index_ ? 8 : 4); }

  bool Expand();
  // Writes entries `first`..EntryCount in their on-disk form to the data
  // area `area` from byte `at` on, where entries 1..first - 1 end, and zeroes
  // the rest of the area; answers where the entries end.
  std::int32_t Encode(std::uint8_t* area, std::int32_t first, std::int32_t at) const;
  // Writes the entries to the data area `area` of an image of `size` bytes
  // for SaveTo, starting from OnDisk when it may.
  void SaveEntries(std::uint8_t* area, std::size_t size);
  void Collapse();

  TIndexFile& file_;
  std::uint8_t page_type_ = 0;
  std::int32_t entry_count_ = 0;
  std::int32_t prior_page_ = 0;
  std::int32_t next_page_ = 0;
  std::int32_t compressed_size_ = 0;

  // Configuration; key_size_ 0 = no index.
  const TKeyLayout* layout_ = nullptr;
  std::int32_t key_size_ = 0;
  bool unique_ = true;
  bool text_index_ = false;
  TIndexCompression compression_ = TIndexCompression::icNone;
  std::int32_t stride_ = kEntryExtra;

  // While expanded, the entries are the page's content; otherwise the data
  // area (TBuffer::Data) is. Expanded in place, the entries are in the data
  // area, place_stride_ bytes each (a key, a pointer, and in counted
  // interior pages a key count: the layout of an expanded entry up to its
  // compression counts), and entries_ is empty.
  bool expanded_ = false;
  bool in_place_ = false;
  std::int32_t place_stride_ = 0;
  std::vector<std::uint8_t> entries_;

  // What the last SaveTo wrote, for the next one to start from while the
  // file still holds it (TBuffer::OnDisk): whether it encoded the entries
  // of this configuration, how many there were and the bytes they took,
  // and how many leading entries have stayed as they were since. Where
  // that image may differ from the one before it (SavedChanges): the
  // header and the data area from changed_from_ to changed_end_;
  // changed_from_ -1: anywhere.
  bool saved_entries_ = false;
  std::int32_t saved_count_ = 0;
  std::int32_t saved_bytes_ = 0;
  std::int32_t unchanged_ = 0;
  std::int32_t changed_from_ = -1;
  std::int32_t changed_end_ = 0;
};

}  // namespace orn::engine
