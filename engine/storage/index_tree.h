// Searching and changing the B+-tree of one index of an index file.
//
// Every level of a tree is a doubly linked list of pages; the key of an
// interior entry is the first key of its child page, and its count is the
// number of leaf entries below it, so that the ordinal of a key (its 1-based
// position in the index) and the entry at an ordinal are found in one
// descent. The root is the only page of type 0 (interior) or 3 (leaf); a tree
// is at most 64 levels deep.
//
// Damage met on the way (an empty page, a page of another kind, a child out
// of the file, more than 64 levels, neighbour links that disagree or lead
// backwards, a key that must exist but does not, counts that do not add up)
// raises KALDOR_INDEXCORRUPT; no walk follows a damaged file for ever. Reads start again from
// the root when the table changed on disk while they read (a few times at
// most); changes run under the table's write lock, where such a change is
// damage too.
//
// Threads: a tree works on its file's cache: one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/storage/index_file.h"

namespace orn::engine {

// One leaf entry and where it stands.
struct TIndexEntry {
  std::int32_t Page = 0;      // the leaf page
  std::int32_t Position = 0;  // 1-based in the leaf
  std::int64_t Ordinal = 0;   // 1-based in the index; 0 in the text index
  std::int32_t Record = 0;    // physical record number
  std::vector<std::uint8_t> Key;
};

class TIndexTree {
 public:
  // The tree of `slot`; KALDOR_HEADERCORRUPT when the slot holds no valid definition.
  TIndexTree(TIndexFile& file, int slot);

  const TKeyLayout& Layout() const { return layout_; }
  int Slot() const { return slot_; }

  // Searches compare the first `length` bytes of `key` (at most KeySize),
  // so that a leading part of a key finds the range of keys it starts.

  // The number of keys in the index (not for the text index).
  std::int64_t KeyCount();

  // The first entry equal to `key`; false when there is none.
  bool Find(const std::uint8_t* key, std::size_t length, TIndexEntry& entry);
  // The first entry not below `key`; false when every key is below it.
  bool FindNearest(const std::uint8_t* key, std::size_t length, TIndexEntry& entry);
  // Whether some entry's key equals `key` in its first `length` bytes; sums
  // no key counts on the way down (a unique check needs no ordinal).
  bool Contains(const std::uint8_t* key, std::size_t length);
  // The ordinal of the first key not below `key` (KeyCount + 1 when none),
  // and of the last key not above it (0 when none). No leaf is walked.
  std::int64_t FirstOrdinalNotBelow(const std::uint8_t* key, std::size_t length);
  std::int64_t LastOrdinalNotAbove(const std::uint8_t* key, std::size_t length);
  // The entry at `ordinal` (1..KeyCount); false outside.
  bool GotoOrdinal(std::int64_t ordinal, TIndexEntry& entry);
  // The first and the last entry; false when the index is empty.
  bool First(TIndexEntry& entry);
  bool Last(TIndexEntry& entry);
  // The entry after (before) `entry`; false at the end (start), leaving
  // `entry` as it is. When the tree changed since `entry` was read, the move
  // goes to the next greater (smaller) key than entry's.
  bool Next(TIndexEntry& entry);
  bool Prior(TIndexEntry& entry);

  // Adds `key` (KeySize bytes) for `record`, after any equal keys, splitting
  // pages as they fill (KALDOR_TABLEFULL when the file is full).
  void InsertKey(const std::uint8_t* key, std::int32_t record);
  // Removes the entry of `key`; KALDOR_INDEXCORRUPT when the index has none. Emptied pages
  // are freed and thin interior pages merged with a neighbour.
  void DeleteKey(const std::uint8_t* key);

 private:
  static constexpr int kMaxDepth = 64;

  // How a descent picks the entry to follow.
  enum class TSeek : std::uint8_t {
    kBelow,     // the last entry below the key (the first entry when none)
    kNotAbove,  // the last entry not above the key (the first when none)
    kFirst,
    kLast,
    kOrdinal,
  };

  struct TLevel {
    std::int32_t Page;
    std::int32_t Position;  // the entry followed
  };

  // A descent's result. Interior levels 0..Depth - 1 of the path; Count is
  // the leaf's count of entries below (kBelow) or not above (kNotAbove) the
  // key, or the position reached (kFirst, kLast, kOrdinal); Before is the
  // number of keys left of the leaf. The interior pages of the first
  // kPinnedLevels levels stay pinned in Pages while the descent lives, for a
  // change to count its key in them without looking them up again.
  static constexpr int kPinnedLevels = 8;
  struct TDescent {
    std::array<TLevel, kMaxDepth> Path;
    std::array<TPinnedBuffer<TPage>, kPinnedLevels> Pages;
    int Depth = 0;
    TPinnedBuffer<TPage> Leaf;
    std::int32_t LeafNumber = 0;
    std::int32_t Count = 0;
    std::int64_t Before = 0;
  };

  // Thrown inside when the table changed on disk; reads start again.
  struct TTableChanged {};

  // Runs `body` again from the root while the table changes under it.
  template <typename Body>
  auto Read(Body body);
  // Runs a change of the tree.
  template <typename Body>
  void Change(Body body);

  // Pins page `number` of this index; TTableChanged when the table changed.
  // A walk from leaf to leaf in `walk` direction reads the leaves after
  // (before) page `number` with it when it misses.
  TPinnedBuffer<TPage> Page(std::int32_t number, TReadMode walk = TReadMode::kNone);
  [[noreturn]] void Corrupt() const;

  // Descends from the root; false when the index is empty, or (kOrdinal)
  // when `ordinal` lies beyond its keys. Sets descent.Before (the keys
  // left of the path) unless `count_before` is false, as for changes,
  // which need only the path.
  bool Descend(TSeek seek, const std::uint8_t* key, std::size_t length, std::int64_t ordinal, TDescent& descent,
               bool count_before = true);

  // Makes `entry` the entry at `position` of the descent's leaf, stepping to
  // the next (previous) leaf when the position lies past its end (before its
  // start); false when there is no such leaf. `ordinal` is the entry's. A
  // cursor `walking` from entry to entry reads the leaves ahead with the
  // next one.
  bool Settle(TPinnedBuffer<TPage> leaf, std::int32_t number, std::int32_t position, std::int64_t ordinal,
              TIndexEntry& entry, bool walking = false);
  // Fills `entry` from entry `position` of `leaf`.
  void Fill(const TPage& leaf, std::int32_t number, std::int32_t position, std::int64_t ordinal,
            TIndexEntry& entry) const;
  // Whether `entry` still stands where it says.
  bool StillThere(const TIndexEntry& entry);

  // Tree changes.
  // Adds `delta` to the key counts of the entries the descent followed.
  void CountKeys(TDescent& descent, int delta);
  void SetFirstKey(const TDescent& descent, int depth, const std::uint8_t* key);
  void Split(const TDescent& descent, int depth, TPinnedBuffer<TPage> page);
  void RemoveEntry(const TDescent& descent, int depth, std::int32_t position);
  void Rebalance(const TDescent& descent, int depth);
  void CollapseRoot(TPinnedBuffer<TPage> root);
  void Unlink(TPage& page);

  TIndexFile& file_;
  const int slot_;
  const TKeyLayout& layout_;
};

}  // namespace orn::engine
