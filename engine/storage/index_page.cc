/*
 * Keeps an index page in two forms and moves it between them: the data area as read from disk, and
 * a uniform array of expanded entries (key, then pointer, key count and two compression counts)
 * that binary search and edits work on. Configure calls Expand, which either reads uncompressed
 * entries where they lie or decodes compressed leaf entries one after another. Later edits keep
 * each entry's prefix and trailing counts and compressed_size_ up to date, and the Changed calls
 * record the first entry touched. SaveTo, or Collapse on reconfiguring, encodes the entries back;
 * SaveEntries reuses the unchanged leading bytes of the last image when it can, and SavedChanges
 * reports the byte range that may differ.
 */
#include "engine/storage/index_page.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "engine/base/packed_bytes.h"
#include "engine/storage/index_file.h"

namespace orn::engine {
namespace {

// Offsets within the page header.
constexpr std::size_t kTypeAt = 0;
// The fields follow one another: type 1 byte, count 2, prior 4, next 4, compressed size 2, so the
// header ends at byte 13.
constexpr std::size_t kEntryCountAt = 1;
constexpr std::size_t kPriorAt = 3;
constexpr std::size_t kNextAt = 7;
constexpr std::size_t kCompressedSizeAt = 11;

// Prefix and trailing counts are stored in one byte each.
constexpr std::int32_t kMaxCompressionCount = 254;
// The fewest bytes a compressed leaf entry takes: a count and a record number.
constexpr std::int32_t kMinStoredEntry = 5;

}  // namespace

TPage::TPage(TIndexFile& file) : TBuffer(file), file_(file) {}

void TPage::Assign(const TBuffer& other) {
  TBuffer::Assign(other);
  // A buffer that is not a page carries only what TBuffer::Assign copied; the page fields keep
  // their old values.
  const auto* page = dynamic_cast<const TPage*>(&other);
  if (page == nullptr) return;
  page_type_ = page->page_type_;
  entry_count_ = page->entry_count_;
  prior_page_ = page->prior_page_;
  next_page_ = page->next_page_;
  compressed_size_ = page->compressed_size_;
  layout_ = page->layout_;
  key_size_ = page->key_size_;
  unique_ = page->unique_;
  text_index_ = page->text_index_;
  compression_ = page->compression_;
  stride_ = page->stride_;
  expanded_ = page->expanded_;
  in_place_ = page->in_place_;
  place_stride_ = page->place_stride_;
  entries_ = page->entries_;
  // This page did not write the image the file holds, so its next SaveTo encodes all entries
  // rather than starting from OnDisk.
  saved_entries_ = false;
}

void TPage::Initialize(std::uint8_t kind) {
  TBuffer::Initialize(kind);
  page_type_ = kind;
  entry_count_ = prior_page_ = next_page_ = compressed_size_ = 0;
  layout_ = nullptr;
  key_size_ = 0;
  // With no layout the stride is only the 10 bytes of pointer, count and compression counts behind
  // an empty key.
  stride_ = kEntryExtra;
  expanded_ = false;
  in_place_ = false;
  entries_.clear();
  saved_entries_ = false;
}

void TPage::LoadFrom(std::span<const std::uint8_t> source) {
  const std::uint8_t* image = file_.DecryptedImage(source);
  page_type_ = image[kTypeAt];
  entry_count_ = LoadLE<std::uint16_t>(image + kEntryCountAt);
  prior_page_ = LoadLE<std::int32_t>(image + kPriorAt);
  next_page_ = LoadLE<std::int32_t>(image + kNextAt);
  compressed_size_ = LoadLE<std::uint16_t>(image + kCompressedSizeAt);
  // A short image fills only part of the data area; the rest is zeroed so no bytes of the previous
  // page remain.
  const std::size_t area = std::min<std::size_t>(DataSize(), source.size() - kPageHeaderSize);
  std::memcpy(Data(), image + kPageHeaderSize, area);
  std::memset(Data() + area, 0, DataSize() - area);
  // Entries expanded from the previous content would not match the new bytes.
  layout_ = nullptr;
  key_size_ = 0;
  stride_ = kEntryExtra;
  expanded_ = false;
  in_place_ = false;
  entries_.clear();
  saved_entries_ = false;
  MarkClean();
}

void TPage::SaveTo(std::span<std::uint8_t> target) {
  std::uint8_t* image = target.data();
  image[kTypeAt] = page_type_;
  StoreLE<std::uint16_t>(image + kEntryCountAt, static_cast<std::uint16_t>(entry_count_));
  StoreLE<std::int32_t>(image + kPriorAt, prior_page_);
  StoreLE<std::int32_t>(image + kNextAt, next_page_);
  StoreLE<std::uint16_t>(image + kCompressedSizeAt, static_cast<std::uint16_t>(compressed_size_));
  std::uint8_t* area = image + kPageHeaderSize;
  const std::size_t area_size = target.size() - kPageHeaderSize;
  // SavedChanges then reports the whole image, unless SaveEntries starts from OnDisk and sets a
  // narrower range.
  changed_from_ = -1;
  if (expanded_) {
    SaveEntries(area, target.size());
  } else {
    // Unexpanded pages, such as raw data pages and pages configured for no index, already hold
    // their on-disk form in the data area.
    std::memcpy(area, Data(), std::min<std::size_t>(DataSize(), area_size));
    // This image holds no encoded entries, so the next SaveEntries may not start from it.
    saved_entries_ = false;
  }
  if (area_size > DataSize()) std::memset(area + DataSize(), 0, area_size - DataSize());
  file_.EncryptImage(target);
  MarkClean();
}

TMaybeChanged TPage::SavedChanges(std::size_t size) const {
  if (changed_from_ < 0) return TBuffer::SavedChanges(size);
  // Part 0 is always the header; part 1 is added only for a non-empty range, e.g. changed_from_ 40
  // and changed_end_ 100 give kPageHeaderSize + 40 up to kPageHeaderSize + 100.
  TMaybeChanged maybe{.Parts = {{{0, kPageHeaderSize}}}, .Count = 1};
  if (changed_from_ < changed_end_) {
    maybe.Parts[1] = {kPageHeaderSize + static_cast<std::size_t>(changed_from_),
                      kPageHeaderSize + static_cast<std::size_t>(changed_end_)};
    maybe.Count = 2;
  }
  return maybe;
}

void TPage::SaveEntries(std::uint8_t* area, std::size_t size) {
  // An encrypted image has no bytes in common with the entries.
  const std::uint8_t* on_disk = OnDisk();
  // OnDisk is reused only when the last SaveTo encoded entries of this configuration, the file
  // still holds that image, the table is not encrypted and the target is exactly one page long.
  const bool over =
      saved_entries_ && on_disk != nullptr && !file_.Owner().IsEncrypted() && size == kPageHeaderSize + DataSize();
  std::int32_t from = 0;
  std::int32_t at = 0;
  if (over) {
    // The unchanged_ leading entries are copied as stored: with none changed since, `at` is the
    // saved byte count; otherwise, e.g. with unchanged_ 3 and 10 saved entries, `at` is
    // StoredBytes(3) and Encode starts at entry 4 at that byte.
    from = unchanged_;
    at = from == saved_count_ ? saved_bytes_ : StoredBytes(from);
    std::memcpy(area, on_disk + kPageHeaderSize, static_cast<std::size_t>(at));
  }
  const std::int32_t end = Encode(area, from + 1, at);
  if (over) {
    changed_from_ = at;
    // A page that shrank leaves old bytes that Encode has zeroed, so the range runs to the longer
    // of the new and the old entry bytes.
    changed_end_ = std::max(end, saved_bytes_);
  }
  saved_entries_ = true;
  saved_count_ = entry_count_;
  saved_bytes_ = end;
  // Every entry now matches the image, so later Changed calls can only lower unchanged_ from here.
  unchanged_ = entry_count_;
}

bool TPage::Configure(const TKeyLayout* layout) {
  const std::int32_t key_size = layout != nullptr ? layout->KeySize() : 0;
  // An expanded page already set up for this same layout keeps its entries, which may hold unsaved
  // edits.
  if (expanded_ && layout != nullptr && layout == layout_ && key_size == key_size_ && layout->Unique() == unique_ &&
      layout->TextIndex() == text_index_ && layout->Compression() == compression_) {
    return true;
  }
  // Entries of the old configuration go back into the data area before the new configuration reads
  // it.
  Collapse();
  saved_entries_ = false;
  layout_ = layout;
  key_size_ = key_size;
  stride_ = key_size + kEntryExtra;
  if (layout == nullptr) return true;
  unique_ = layout->Unique();
  text_index_ = layout->TextIndex();
  compression_ = layout->Compression();
  if (Expand()) return true;
  // A page that does not expand is left configured for no index, its bytes untouched, so no entry
  // is read through the wrong layout.
  layout_ = nullptr;
  key_size_ = 0;
  stride_ = kEntryExtra;
  return false;
}

void TPage::Reset(std::uint8_t type) {
  // Every entry counts as changed for the next SaveEntries.
  Changed(1);
  entries_.clear();
  in_place_ = false;
  std::memset(Data(), 0, DataSize());
  page_type_ = type;
  entry_count_ = prior_page_ = next_page_ = compressed_size_ = 0;
  // An empty page of a configured index is expanded, as Expand would make it; without a layout the
  // zeroed data area is the content.
  expanded_ = layout_ != nullptr;
  MarkDirty();
}

void TPage::SetPageType(std::uint8_t type) {
  // The stride of entries read in place depends on whether the page is a counted interior page, so
  // they are copied out before the type changes.
  Materialize();
  const bool was_leaf = IsLeaf();
  page_type_ = type;
  if (was_leaf != IsLeaf()) {
    // Compression and the entries' layout go with the level.
    saved_entries_ = false;
    // Compressed() holds only for leaves, so the counts and CompressedSize are recomputed for the
    // new level.
    if (expanded_) RecountFrom(1);
  }
  MarkDirty();
}

void TPage::SetEntryCount(std::int32_t count) {
  if (expanded_) {
    // Entries after the smaller of the two counts change: going from 5 to 3 entries marks entry 4
    // on.
    Changed(std::min(count, entry_count_) + 1);
    Materialize();
    // Entries added by resize are all zero bytes.
    entries_.resize(static_cast<std::size_t>(count) * stride_);
    entry_count_ = count;
    RecountFrom(1);
  } else {
    entry_count_ = count;
  }
  MarkDirty();
}

void TPage::SetPriorPage(std::int32_t page) {
  prior_page_ = page;
  MarkDirty();
}

void TPage::SetNextPage(std::int32_t page) {
  next_page_ = page;
  MarkDirty();
}

std::int32_t TPage::EntryPointer(std::int32_t i) const {
  return LoadLE<std::int32_t>(Entry(i) + key_size_ + kPointerAt);
}

void TPage::SetEntryPointer(std::int32_t i, std::int32_t value) {
  Changed(i);
  StoreLE<std::int32_t>(Entry(i) + key_size_ + kPointerAt, value);
  MarkDirty();
}

std::int32_t TPage::EntryKeyCount(std::int32_t i) const {
  // Leaf and text-index entries count 1 whatever their count field holds.
  if (!IsInterior() || text_index_) return 1;
  return LoadLE<std::int32_t>(Entry(i) + key_size_ + kCountAt);
}

void TPage::SetEntryKeyCount(std::int32_t i, std::int32_t value) {
  Changed(i);
  StoreLE<std::int32_t>(Entry(i) + key_size_ + kCountAt, value);
  MarkDirty();
}

void TPage::InsertEntry(std::int32_t position, const std::uint8_t* key, std::int32_t pointer, std::int32_t key_count) {
  Changed(position);
  // A key read in place stays where it is: only the data area holds it.
  Materialize();
  // A key taken from this page's own entries would move under the insertion.
  std::vector<std::uint8_t> own_key;
  // std::less gives a total order even for pointers into different arrays, which the plain <
  // operator does not promise.
  if (std::less_equal<>()(entries_.data(), key) && std::less<>()(key, entries_.data() + entries_.size())) {
    own_key.assign(key, key + key_size_);
    key = own_key.data();
  }
  // Positions are 1-based, so entry `position` starts at (position - 1) * stride_.
  const auto at = entries_.begin() + static_cast<std::ptrdiff_t>(position - 1) * stride_;
  std::uint8_t* entry = &*entries_.insert(at, static_cast<std::size_t>(stride_), std::uint8_t{0});
  std::memcpy(entry, key, key_size_);
  StoreLE<std::int32_t>(entry + key_size_ + kPointerAt, pointer);
  StoreLE<std::int32_t>(entry + key_size_ + kCountAt, key_count);
  ++entry_count_;
  if (Compressed()) {
    // Only the new entry and its successor get new counts: the successor's prefix is now taken
    // against the new key.
    ComputeCounts(position);
    compressed_size_ += StoredSize(position);
    UpdateEntry(position + 1);
  }
  MarkDirty();
}

void TPage::ReplaceKey(std::int32_t i, const std::uint8_t* key) {
  Changed(i);
  // memmove allows `key` to overlap the entry it replaces.
  std::memmove(Entry(i), key, key_size_);
  // The entry's own counts and its successor's prefix both depend on this key.
  UpdateEntry(i);
  UpdateEntry(i + 1);
  MarkDirty();
}

void TPage::DeleteEntry(std::int32_t position) {
  Changed(position);
  Materialize();
  // Its size is subtracted while its counts are still in the entry.
  if (Compressed()) compressed_size_ -= StoredSize(position);
  const auto at = entries_.begin() + static_cast<std::ptrdiff_t>(position - 1) * stride_;
  entries_.erase(at, at + stride_);
  --entry_count_;
  // The entry now at `position` follows a different predecessor, so its prefix is recomputed;
  // UpdateEntry ignores a position past the end.
  UpdateEntry(position);
  MarkDirty();
}

void TPage::MoveTailTo(TPage& target, std::int32_t first) {
  if (&target == this) file_.RaiseBuffersCorrupt();
  Materialize();
  for (std::int32_t i = first; i <= entry_count_; ++i) {
    // The stored count field is moved as it is, not EntryKeyCount, which answers 1 for leaves.
    target.InsertEntry(target.entry_count_ + 1, Entry(i), EntryPointer(i),
                       LoadLE<std::int32_t>(Entry(i) + key_size_ + kCountAt));
  }
  while (entry_count_ >= first) DeleteEntry(entry_count_);
}

void TPage::MoveHeadTo(TPage& target, std::int32_t count) {
  if (&target == this) file_.RaiseBuffersCorrupt();
  Materialize();
  for (std::int32_t i = 1; i <= count; ++i) {
    target.InsertEntry(target.entry_count_ + 1, Entry(i), EntryPointer(i),
                       LoadLE<std::int32_t>(Entry(i) + key_size_ + kCountAt));
  }
  Changed(1);
  entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(count) * stride_);
  entry_count_ -= count;
  // After the head is erased, the new first entry may still carry a prefix against a removed
  // entry, so every entry's counts are recomputed.
  RecountFrom(1);
  MarkDirty();
}

std::int64_t TPage::TotalKeyCount() const {
  if (!IsInterior() || text_index_) return entry_count_;
  return KeyCountBefore(entry_count_ + 1);
}

std::int64_t TPage::KeyCountBefore(std::int32_t i) const {
  // Without key counts each entry counts one, so the entries before i number i - 1.
  if (!IsInterior() || text_index_ || i <= 1) return i - 1;
  // The counts lie at one offset in entries of one size: a descent sums
  // them in every interior page it passes.
  const std::uint8_t* count = Entry(1) + key_size_ + kCountAt;
  // Entries read in place are place_stride_ apart in the data area; e.g. with counts 5 and 7,
  // KeyCountBefore(3) is 12.
  const auto stride = static_cast<std::size_t>(in_place_ ? place_stride_ : stride_);
  std::int64_t sum = 0;
  for (std::int32_t j = 1; j < i; ++j, count += stride) sum += LoadLE<std::int32_t>(count);
  return sum;
}

// An interior entry takes KeySize + 8 bytes and a leaf entry KeySize + 4; a 4000-byte area with
// 16-byte keys holds 4000 / 24 = 166 interior entries.
std::int32_t TPage::Capacity() const { return static_cast<std::int32_t>(DataSize()) / UncompressedEntrySize(); }

bool TPage::IsOverfull() const {
  if (Compressed()) return compressed_size_ > static_cast<std::int32_t>(DataSize());
  return entry_count_ > Capacity();
}

std::int32_t TPage::CountUpTo(const std::uint8_t* key, std::size_t length, bool with_equal) const {
  // Entries 1..low compare below `key` (or equal to it, `with_equal`).
  auto before = [&](std::int32_t number) {
    const int order = layout_->CompareKeys(Entry(number), key, length);
    return order < 0 || (with_equal && order == 0);
  };
  // Throughout, entries 1..low are before `key` and entries after high are not.
  std::int32_t low = 0;
  std::int32_t high = entry_count_;
  // Keys added in order (the usual case: counters, dates) go after the last
  // entry: one comparison then finds their place.
  if (high > 0) {
    if (before(high)) return high;
    // The last entry is not before `key`, so only entries 1..count - 1 remain to search.
    --high;
  }
  while (low < high) {
    const std::int32_t middle = (low + high) / 2;
    // middle is 0-based, so entry middle + 1 is tested; e.g. entries 10, 20, 30 and key 20 without
    // equal narrow to low 1.
    if (before(middle + 1)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

std::span<std::uint8_t> TPage::RawData() { return {Data(), DataSize()}; }

// Compression counts. With a prefix ("icDuplicateByte", "icFull") an entry
// leaves out the leading bytes it shares with its predecessor; with trailing
// counts ("icTrailingByte", "icFull") it leaves out the zero bytes that end
// its body. The body is the key after the prefix, less the appended RecordID
// of a non-unique index, which is always stored; except that with "icFull" a
// non-unique key with fewer than 5 bytes after its prefix stores them all.

namespace {

struct TEntryShape {
  std::int32_t Begin;    // first stored body byte
  std::int32_t BodyEnd;  // end of the body (the RecordID follows)
  bool KeepsTail;        // the last 4 key bytes are stored after the body
};

TEntryShape ShapeOf(TIndexCompression mode, bool unique, std::int32_t key_size, std::int32_t prefix) {
  // E.g. non-unique, icFull, key size 20, prefix 10: the 10 bytes left are at least 5, so the body
  // is bytes 10..16 and the RecordID follows; with prefix 17 the body runs to 20 with no tail.
  const bool keeps_tail = !unique && (mode == TIndexCompression::icTrailingByte ||
                                      (mode == TIndexCompression::icFull && key_size - prefix >= 5));
  // icTrailingByte stores no prefix count, so its body begins at byte 0.
  return {mode == TIndexCompression::icTrailingByte ? 0 : prefix, keeps_tail ? key_size - 4 : key_size, keeps_tail};
}

bool HasPrefix(TIndexCompression mode) {
  return mode == TIndexCompression::icDuplicateByte || mode == TIndexCompression::icFull;
}

bool HasTrailing(TIndexCompression mode) {
  return mode == TIndexCompression::icTrailingByte || mode == TIndexCompression::icFull;
}

}  // namespace

std::int32_t TPage::StoredSize(std::int32_t i) const {
  const std::uint8_t* entry = Entry(i);
  const std::int32_t prefix = entry[key_size_ + kPrefixAt];
  const std::int32_t trailing = entry[key_size_ + kTrailingAt];
  switch (compression_) {
    // The key bytes left plus the 4-byte pointer and one count byte per count: icDuplicateByte and
    // icTrailingByte have one, icFull has two.
    case TIndexCompression::icDuplicateByte: return key_size_ - prefix + 5;
    case TIndexCompression::icTrailingByte: return key_size_ - trailing + 5;
    case TIndexCompression::icFull: return key_size_ - prefix - trailing + 6;
    case TIndexCompression::icNone: break;
  }
  return key_size_ + 4;
}

void TPage::ComputeCounts(std::int32_t i) {
  std::uint8_t* entry = Entry(i);
  std::int32_t prefix = 0;
  std::int32_t trailing = 0;
  if (Compressed()) {
    if (HasPrefix(compression_) && i > 1) {
      const std::uint8_t* previous = Entry(i - 1);
      // A prefix count must fit its byte and cannot exceed the key.
      const std::int32_t limit = std::min(key_size_, kMaxCompressionCount);
      while (prefix < limit && previous[prefix] == entry[prefix]) ++prefix;
    }
    const bool short_rest = compression_ == TIndexCompression::icFull && !unique_ && key_size_ - prefix < 5;
    if (HasTrailing(compression_) && !short_rest) {
      const TEntryShape shape = ShapeOf(compression_, unique_, key_size_, prefix);
      // Zeros are counted back from the body's end, never into the prefix or the kept RecordID:
      // body bytes 41 00 00 give trailing 2.
      const std::int32_t limit = std::min(shape.BodyEnd - shape.Begin, kMaxCompressionCount);
      while (trailing < limit && entry[shape.BodyEnd - 1 - trailing] == 0) ++trailing;
    }
  }
  // Entries that are not compressed get zero counts.
  entry[key_size_ + kPrefixAt] = static_cast<std::uint8_t>(prefix);
  entry[key_size_ + kTrailingAt] = static_cast<std::uint8_t>(trailing);
}

void TPage::UpdateEntry(std::int32_t i) {
  // Out-of-range positions are ignored, so callers can pass the successor of the last entry.
  if (!Compressed() || i < 1 || i > entry_count_) return;
  compressed_size_ -= StoredSize(i);
  ComputeCounts(i);
  compressed_size_ += StoredSize(i);
}

std::int32_t TPage::StoredBytes(std::int32_t count) const {
  if (!Compressed()) return count * UncompressedEntrySize();
  std::int32_t bytes = 0;
  for (std::int32_t i = 1; i <= count; ++i) bytes += StoredSize(i);
  return bytes;
}

void TPage::RecountFrom(std::int32_t from) {
  for (std::int32_t i = from; i <= entry_count_; ++i) ComputeCounts(i);
  // The size is summed over all entries, not only from `from`.
  compressed_size_ = 0;
  if (!Compressed()) return;
  for (std::int32_t i = 1; i <= entry_count_; ++i) compressed_size_ += StoredSize(i);
}

bool TPage::Expand() {
  entries_.clear();
  expanded_ = false;
  in_place_ = false;
  // A page without entries expands whatever its type.
  if (entry_count_ == 0) {
    compressed_size_ = 0;
    expanded_ = true;
    return true;
  }
  if (!IsLeaf() && !IsInterior()) return false;
  const std::int32_t area_size = static_cast<std::int32_t>(DataSize());
  const std::uint8_t* area = Data();

  if (!Compressed()) {
    // Read in place: the stored entries already have a uniform size.
    if (entry_count_ > Capacity()) return false;
    const bool counted = IsInterior() && !text_index_;
    place_stride_ = key_size_ + (counted ? 8 : 4);
    if (counted) {
      for (std::int32_t i = 1; i <= entry_count_; ++i) {
        const std::uint8_t* stored = area + static_cast<std::size_t>(i - 1) * place_stride_;
        // A negative key count marks the bytes as no valid interior page.
        if (LoadLE<std::int32_t>(stored + key_size_ + kCountAt) < 0) return false;
      }
    }
    compressed_size_ = 0;
    in_place_ = true;
    expanded_ = true;
    return true;
  }

  // Every compressed entry takes at least 5 bytes, so the count is bounded before the entry array
  // is allocated.
  if (entry_count_ > area_size / kMinStoredEntry) return false;
  entries_.assign(static_cast<std::size_t>(entry_count_) * stride_, 0);
  std::int32_t at = 0;
  for (std::int32_t i = 1; i <= entry_count_; ++i) {
    std::uint8_t* entry = Entry(i);
    std::int32_t prefix = 0;
    std::int32_t trailing = 0;
    const std::int32_t counts = HasPrefix(compression_) + HasTrailing(compression_);
    // Each read is checked against the area before it is made, so a damaged page is rejected
    // without reading past it.
    if (at + counts > area_size) return false;
    if (HasPrefix(compression_)) prefix = area[at++];
    if (HasTrailing(compression_)) trailing = area[at++];
    // The first entry has no predecessor to share bytes with.
    if (prefix > std::min(key_size_, kMaxCompressionCount) || (i == 1 && prefix > 0)) return false;
    const TEntryShape shape = ShapeOf(compression_, unique_, key_size_, prefix);
    if (trailing > shape.BodyEnd - shape.Begin) return false;
    const std::int32_t body = shape.BodyEnd - trailing - shape.Begin;
    const std::int32_t stored = body + (shape.KeepsTail ? 4 : 0) + 4;
    if (at + stored > area_size) return false;
    // The predecessor is already expanded, so the shared prefix is copied from it.
    if (prefix > 0) std::memcpy(entry, Entry(i - 1), prefix);
    std::memcpy(entry + shape.Begin, area + at, body);
    at += body;
    if (shape.KeepsTail) {
      std::memcpy(entry + key_size_ - 4, area + at, 4);
      at += 4;
    }
    std::memcpy(entry + key_size_ + kPointerAt, area + at, 4);
    at += 4;
    entry[key_size_ + kPrefixAt] = static_cast<std::uint8_t>(prefix);
    entry[key_size_ + kTrailingAt] = static_cast<std::uint8_t>(trailing);
  }
  // The decoded entries must fill exactly the compressed size stored in the header.
  if (at != compressed_size_) return false;
  expanded_ = true;
  return true;
}

std::int32_t TPage::Encode(std::uint8_t* area, std::int32_t first, std::int32_t at) const {
  const std::int32_t area_size = static_cast<std::int32_t>(DataSize());
  if (!Compressed()) {
    const bool counted = IsInterior() && !text_index_;
    const std::int32_t per_entry = UncompressedEntrySize();
    // An uncompressed page that does not fit the data area is overfull and cannot be written.
    if (entry_count_ * per_entry > area_size) file_.RaiseBuffersCorrupt();
    for (std::int32_t i = first; i <= entry_count_; ++i, at += per_entry) {
      // Key and pointer are adjacent in both forms; on disk the count follows them, in the
      // expanded entry it sits at kCountAt.
      std::memcpy(area + at, Entry(i), key_size_ + 4);
      if (counted) std::memcpy(area + at + key_size_ + 4, Entry(i) + key_size_ + kCountAt, 4);
    }
    // The rest of the area is zero.
    std::memset(area + at, 0, area_size - at);
    return at;
  }
  if (compressed_size_ > area_size) file_.RaiseBuffersCorrupt();
  for (std::int32_t i = first; i <= entry_count_; ++i) {
    const std::uint8_t* entry = Entry(i);
    const std::int32_t prefix = entry[key_size_ + kPrefixAt];
    const std::int32_t trailing = entry[key_size_ + kTrailingAt];
    if (HasPrefix(compression_)) area[at++] = static_cast<std::uint8_t>(prefix);
    if (HasTrailing(compression_)) area[at++] = static_cast<std::uint8_t>(trailing);
    const TEntryShape shape = ShapeOf(compression_, unique_, key_size_, prefix);
    const std::int32_t body = shape.BodyEnd - trailing - shape.Begin;
    std::memcpy(area + at, entry + shape.Begin, body);
    at += body;
    if (shape.KeepsTail) {
      std::memcpy(area + at, entry + key_size_ - 4, 4);
      at += 4;
    }
    std::memcpy(area + at, entry + key_size_ + kPointerAt, 4);
    at += 4;
  }
  if (at > area_size) file_.RaiseBuffersCorrupt();
  std::memset(area + at, 0, area_size - at);
  return at;
}

void TPage::Materialize() {
  if (!in_place_) return;
  const bool counted = IsInterior() && !text_index_;
  entries_.assign(static_cast<std::size_t>(entry_count_) * stride_, 0);
  for (std::int32_t i = 1; i <= entry_count_; ++i) {
    const std::uint8_t* stored = Data() + static_cast<std::size_t>(i - 1) * place_stride_;
    std::uint8_t* entry = entries_.data() + static_cast<std::size_t>(i - 1) * stride_;
    std::memcpy(entry, stored, key_size_ + 4);
    if (counted) std::memcpy(entry + key_size_ + kCountAt, stored + key_size_ + 4, 4);
  }
  in_place_ = false;
}

void TPage::Collapse() {
  if (!expanded_) return;
  // Entries read in place are the data area already.
  if (key_size_ > 0 && !in_place_) Encode(Data(), 1, 0);
  expanded_ = false;
  in_place_ = false;
  entries_.clear();
}

}  // namespace orn::engine
