/*
 * Searches and changes the B+-tree of one index slot, working on pages from the index file's
 * cache. Every read runs inside Read, which reruns its lambda from the root when Page throws
 * TTableChanged; every change runs inside Change, where that exception becomes Corrupt. Reads call
 * Descend to reach a leaf position, and Settle turns that position into a TIndexEntry, stepping
 * one leaf sideways when the position falls off either end. Changes descend without summing
 * ordinals and adjust the key counts along the path with CountKeys. They then fix first keys
 * upward, split full pages upward, free emptied pages, merge or rebalance thin interior pages, and
 * collapse a one-child root.
 */
#include "engine/storage/index_tree.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/base/error_codes.h"
#include "platform/check.h"

namespace orn::engine {
namespace {

// How often a read starts again because the table changed under it before
// the change counts as damage.
constexpr int kMaxRestarts = 8;

// The leaves a walk from leaf to leaf asks to read at once when it misses
// (the file reads at most half its cache).
constexpr std::int32_t kLeafWalkPages = 8;

// A page's key count as an interior entry stores it.
std::int32_t Total(const TPage& page) {
  // Clamps a 64-bit total to the 32 bits an interior entry holds; for example, 3,000,000,000 keys
  // are stored as 2,147,483,647.
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(page.TotalKeyCount(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// layout_ binds to the object KeyLayout returns, and StillThere compares a page's Layout() against
// its address, so the tree relies on that object's identity and lifetime.
TIndexTree::TIndexTree(TIndexFile& file, int slot) : file_(file), slot_(slot), layout_(file.KeyLayout(slot)) {}

template <typename Body>
auto TIndexTree::Read(Body body) {
  // attempt starts at 1, so the kMaxRestarts-th TTableChanged raises Corrupt. Earlier ones rerun
  // body from scratch, which is why each lambda declares its own TDescent inside.
  for (int attempt = 1;; ++attempt) {
    try {
      return body();
    } catch (const TTableChanged&) {
      if (attempt >= kMaxRestarts) Corrupt();
    }
  }
}

template <typename Body>
void TIndexTree::Change(Body body) {
  // A change is never rerun: a TTableChanged thrown by any Page call inside body is reported as
  // damage.
  try {
    body();
  } catch (const TTableChanged&) {
    Corrupt();
  }
}

TPinnedBuffer<TPage> TIndexTree::Page(std::int32_t number, TReadMode walk) {
  TPinnedBuffer<TPage> page;
  // Only a leaf walk asks the file for kLeafWalkPages pages at once, while a plain lookup asks for
  // 0. A false return means the table changed, and the throw hands that to the enclosing Read or
  // Change.
  if (!file_.GetPage(slot_, number, page, {walk, walk == TReadMode::kNone ? 0 : kLeafWalkPages})) {
    throw TTableChanged{};
  }
  return page;
}

void TIndexTree::Corrupt() const { file_.Raise(KALDOR_INDEXCORRUPT); }

// ---- Descent ----

bool TIndexTree::Descend(TSeek seek, const std::uint8_t* key, std::size_t length, std::int64_t ordinal,
                         TDescent& descent, bool count_before) {
  // Drops pins left by an earlier use of the same descent; only levels below kPinnedLevels were
  // ever pinned, hence the min.
  for (int level = 0; level < std::min(descent.Depth, kPinnedLevels); ++level) descent.Pages[level].Release();
  descent.Depth = 0;
  descent.Before = 0;
  descent.Leaf.Release();
  std::int32_t number = file_.RootPage(slot_);
  // Root number 0 marks an empty index.
  if (number == 0) return false;
  // The text index keeps no key counts, so Before stays 0 there.
  const bool counted = count_before && !layout_.TextIndex();
  std::int64_t remaining = ordinal;
  for (int level = 0;; ++level) {
    // The depth cap and the check against page numbers already on the path keep a cyclic or
    // bottomless file from being walked for ever.
    if (level == kMaxDepth) Corrupt();
    for (int above = 0; above < level; ++above) {
      if (descent.Path[above].Page == number) Corrupt();
    }
    TPinnedBuffer<TPage> page = Page(number);
    const std::int32_t count = page->EntryCount();
    if (count == 0) Corrupt();
    if (page->IsLeaf()) {
      std::int32_t reached = 0;
      switch (seek) {
        case TSeek::kBelow: reached = page->CountBelow(key, length); break;
        case TSeek::kNotAbove: reached = page->CountNotAbove(key, length); break;
        case TSeek::kFirst: reached = 1; break;
        case TSeek::kLast: reached = count; break;
        // For example, remaining 5 in a leaf of 3 entries lies past its end. At the root leaf this
        // means the ordinal exceeds the keys (false); deeper, it means the interior counts
        // disagree with the leaf.
        case TSeek::kOrdinal:
          if (remaining > count) {
            if (level == 0) return false;
            Corrupt();
          }
          reached = static_cast<std::int32_t>(remaining);
          break;
      }
      descent.Leaf = std::move(page);
      descent.LeafNumber = number;
      descent.Count = reached;
      return true;
    }
    if (!page->IsInterior()) Corrupt();
    std::int32_t follow = 1;
    switch (seek) {
      // For interior keys [10, 20, 30] and key 20, kBelow follows entry 1, because equal keys may
      // end child 1, while kNotAbove follows entry 2. When every key is above, CountBelow gives 0
      // and max sends the walk to entry 1.
      case TSeek::kBelow: follow = std::max(1, page->CountBelow(key, length)); break;
      case TSeek::kNotAbove: follow = std::max(1, page->CountNotAbove(key, length)); break;
      case TSeek::kFirst: follow = 1; break;
      case TSeek::kLast: follow = count; break;
      case TSeek::kOrdinal:
        follow = 0;
        // Subtracts each child's key count until remaining fits. For counts [4, 6, 5] and ordinal
        // 9, it subtracts 4 and follows entry 2 with remaining 5.
        for (std::int32_t i = 1; i <= count && follow == 0; ++i) {
          const std::int32_t keys = page->EntryKeyCount(i);
          if (remaining <= keys) {
            follow = i;
          } else {
            remaining -= keys;
          }
        }
        if (follow == 0) {
          if (level == 0) return false;
          Corrupt();
        }
        break;
    }
    if (counted) descent.Before += page->KeyCountBefore(follow);
    descent.Path[level] = {number, follow};
    descent.Depth = level + 1;
    number = page->EntryPointer(follow);
    // Pages at or beyond kPinnedLevels are unpinned when page leaves scope, so CountKeys pins them
    // again.
    if (level < kPinnedLevels) descent.Pages[level] = std::move(page);
  }
}

void TIndexTree::Fill(const TPage& leaf, std::int32_t number, std::int32_t position, std::int64_t ordinal,
                      TIndexEntry& entry) const {
  entry.Page = number;
  entry.Position = position;
  entry.Ordinal = layout_.TextIndex() ? 0 : ordinal;
  entry.Record = leaf.EntryPointer(position);
  // Copies exactly KeySize bytes, whatever length the search used.
  entry.Key.assign(leaf.EntryKey(position), leaf.EntryKey(position) + layout_.KeySize());
}

bool TIndexTree::Settle(TPinnedBuffer<TPage> leaf, std::int32_t number, std::int32_t position, std::int64_t ordinal,
                        TIndexEntry& entry, bool walking) {
  // Neighbours must point back and continue the order: anything else is a
  // damaged level, which must not be walked in circles.
  if (position > leaf->EntryCount()) {
    const std::int32_t next = leaf->NextPage();
    if (next == 0) return false;
    TPinnedBuffer<TPage> right = Page(next, walking ? TReadMode::kForward : TReadMode::kNone);
    // The right neighbour must link back to this leaf, be a nonempty leaf, and start with a key
    // not below this leaf's last key.
    if (right->PriorPage() != number || !right->IsLeaf() || right->EntryCount() == 0 ||
        layout_.CompareKeys(right->EntryKey(1), leaf->EntryKey(leaf->EntryCount())) < 0) {
      Corrupt();
    }
    // The ordinal is kept as passed, since the caller already counted the step across.
    position = 1;
    leaf = std::move(right);
    number = next;
  } else if (position < 1) {
    const std::int32_t prior = leaf->PriorPage();
    if (prior == 0) return false;
    TPinnedBuffer<TPage> left = Page(prior, walking ? TReadMode::kBackward : TReadMode::kNone);
    if (left->NextPage() != number || !left->IsLeaf() || left->EntryCount() == 0 ||
        layout_.CompareKeys(left->EntryKey(left->EntryCount()), leaf->EntryKey(1)) > 0) {
      Corrupt();
    }
    // Moving left lands on the neighbour's last entry.
    position = left->EntryCount();
    leaf = std::move(left);
    number = prior;
  }
  Fill(*leaf, number, position, ordinal, entry);
  return true;
}

bool TIndexTree::StillThere(const TIndexEntry& entry) {
  // Only a page cached for this index is looked at: a page that was freed or
  // now serves another index must not be read as one of this index.
  if (entry.Page < 1 || entry.Page > file_.BufferCount() || entry.Key.size() != layout_.KeySize()) return false;
  // Only the cache is consulted; an uncached page makes Next or Prior fall back to a fresh
  // descent.
  const auto* page = static_cast<const TPage*>(file_.FindCachedBuffer(entry.Page));
  // Demands the same record and key at the same position, so an insert that shifted entries sends
  // the cursor through a descent.
  return page != nullptr && page->Layout() == &layout_ && page->IsLeaf() && entry.Position >= 1 &&
         entry.Position <= page->EntryCount() && page->EntryPointer(entry.Position) == entry.Record &&
         std::memcmp(page->EntryKey(entry.Position), entry.Key.data(), entry.Key.size()) == 0;
}

// ---- Reads ----

std::int64_t TIndexTree::KeyCount() {
  return Read([&]() -> std::int64_t {
    const std::int32_t root = file_.RootPage(slot_);
    // The root's total covers the whole index.
    return root == 0 ? 0 : Page(root)->TotalKeyCount();
  });
}

bool TIndexTree::Find(const std::uint8_t* key, std::size_t length, TIndexEntry& entry) {
  TIndexEntry found;
  // FindNearest gives the first key not below; comparing only `length` bytes then tests for
  // equality.
  if (!FindNearest(key, length, found) || layout_.CompareKeys(found.Key.data(), key, length) != 0) return false;
  entry = std::move(found);
  return true;
}

bool TIndexTree::FindNearest(const std::uint8_t* key, std::size_t length, TIndexEntry& entry) {
  return Read([&] {
    TDescent descent;
    if (!Descend(TSeek::kBelow, key, length, 0, descent)) return false;
    // Count entries lie below the key, so the next position is the first not below. When Count
    // equals the leaf's entry count, Settle steps into the next leaf.
    const std::int32_t position = descent.Count + 1;
    return Settle(std::move(descent.Leaf), descent.LeafNumber, position, descent.Before + position, entry);
  });
}

bool TIndexTree::Contains(const std::uint8_t* key, std::size_t length) {
  return Read([&] {
    TDescent descent;
    // No ordinal is needed, so Before is not summed and 0 is passed as the ordinal.
    if (!Descend(TSeek::kBelow, key, length, 0, descent, false)) return false;
    TIndexEntry found;
    return Settle(std::move(descent.Leaf), descent.LeafNumber, descent.Count + 1, 0, found) &&
           layout_.CompareKeys(found.Key.data(), key, length) == 0;
  });
}

std::int64_t TIndexTree::FirstOrdinalNotBelow(const std::uint8_t* key, std::size_t length) {
  return Read([&]() -> std::int64_t {
    TDescent descent;
    // Uses no Settle, so a position past the leaf's end still yields the right ordinal. An empty
    // index yields 1, which is KeyCount + 1.
    return Descend(TSeek::kBelow, key, length, 0, descent) ? descent.Before + descent.Count + 1 : 1;
  });
}

std::int64_t TIndexTree::LastOrdinalNotAbove(const std::uint8_t* key, std::size_t length) {
  return Read([&]() -> std::int64_t {
    TDescent descent;
    // When every key is above the search key, the walk reaches the first leaf with Count 0 and
    // Before 0, giving 0.
    return Descend(TSeek::kNotAbove, key, length, 0, descent) ? descent.Before + descent.Count : 0;
  });
}

bool TIndexTree::GotoOrdinal(std::int64_t ordinal, TIndexEntry& entry) {
  if (ordinal < 1) return false;
  return Read([&] {
    TDescent descent;
    if (!Descend(TSeek::kOrdinal, nullptr, 0, ordinal, descent)) return false;
    // Count is the position reached in the leaf, so Before + Count equals the requested ordinal.
    return Settle(std::move(descent.Leaf), descent.LeafNumber, descent.Count, descent.Before + descent.Count, entry);
  });
}

bool TIndexTree::First(TIndexEntry& entry) {
  return Read([&] {
    TDescent descent;
    if (!Descend(TSeek::kFirst, nullptr, 0, 0, descent)) return false;
    return Settle(std::move(descent.Leaf), descent.LeafNumber, 1, descent.Before + 1, entry);
  });
}

bool TIndexTree::Last(TIndexEntry& entry) {
  return Read([&] {
    TDescent descent;
    if (!Descend(TSeek::kLast, nullptr, 0, 0, descent)) return false;
    return Settle(std::move(descent.Leaf), descent.LeafNumber, descent.Count, descent.Before + descent.Count, entry);
  });
}

bool TIndexTree::Next(TIndexEntry& entry) {
  return Read([&] {
    if (StillThere(entry)) {
      // The fast path steps one position from the cached leaf, crossing into a neighbour with
      // read-ahead.
      return Settle(Page(entry.Page), entry.Page, entry.Position + 1, entry.Ordinal + 1, entry, true);
    }
    TDescent descent;
    // Otherwise it re-descends past the last key not above entry's key, skipping any duplicates of
    // it.
    if (entry.Key.size() != layout_.KeySize() ||
        !Descend(TSeek::kNotAbove, entry.Key.data(), entry.Key.size(), 0, descent)) {
      return false;
    }
    const std::int32_t position = descent.Count + 1;
    return Settle(std::move(descent.Leaf), descent.LeafNumber, position, descent.Before + position, entry);
  });
}

bool TIndexTree::Prior(TIndexEntry& entry) {
  return Read([&] {
    if (StillThere(entry)) {
      return Settle(Page(entry.Page), entry.Page, entry.Position - 1, entry.Ordinal - 1, entry, true);
    }
    TDescent descent;
    if (entry.Key.size() != layout_.KeySize() ||
        !Descend(TSeek::kBelow, entry.Key.data(), entry.Key.size(), 0, descent)) {
      return false;
    }
    // Count is the number of entries below the key, so position Count is the last of them; Count 0
    // makes Settle step into the left leaf.
    const std::int32_t position = descent.Count;
    return Settle(std::move(descent.Leaf), descent.LeafNumber, position, descent.Before + position, entry);
  });
}

// ---- Changes ----

void TIndexTree::InsertKey(const std::uint8_t* key, std::int32_t record) {
  Change([&] {
    if (file_.RootPage(slot_) == 0) {
      TPinnedBuffer<TPage> root = file_.NewPage(slot_, kRootLeafPage);
      // An empty tree gets a root leaf holding the single key, whose count field is 0.
      root->InsertEntry(1, key, record, 0);
      file_.SetRootPage(slot_, root->Number());
      return;
    }
    TDescent descent;
    // kNotAbove places the new key after any equal keys; the root is nonzero here, so the descent
    // succeeds.
    Descend(TSeek::kNotAbove, key, layout_.KeySize(), 0, descent, false);
    // Counts along the path are raised before inserting; Split later rewrites the counts of the
    // entries it touches with Total.
    CountKeys(descent, 1);
    const std::int32_t position = descent.Count + 1;
    descent.Leaf->InsertEntry(position, key, record, 0);
    // A new first key of the leaf is copied into the ancestors.
    if (position == 1) SetFirstKey(descent, descent.Depth, key);
    if (descent.Leaf->IsOverfull()) Split(descent, descent.Depth, std::move(descent.Leaf));
  });
}

void TIndexTree::DeleteKey(const std::uint8_t* key) {
  Change([&] {
    TDescent descent;
    // Lands on the last entry equal to `key`; the record number plays no part in which entry goes.
    if (!Descend(TSeek::kNotAbove, key, layout_.KeySize(), 0, descent, false)) Corrupt();
    const std::int32_t position = descent.Count;
    if (position < 1 || layout_.CompareKeys(descent.Leaf->EntryKey(position), key) != 0) Corrupt();
    CountKeys(descent, -1);
    TPage& leaf = *descent.Leaf;
    leaf.DeleteEntry(position);
    if (leaf.EntryCount() > 0) {
      if (position == 1) SetFirstKey(descent, descent.Depth, leaf.EntryKey(1));
      return;
    }
    // Depth 0 means the leaf was the root, so the index becomes empty.
    if (descent.Depth == 0) {
      file_.FreePage(leaf);
      file_.SetRootPage(slot_, 0);
      return;
    }
    // The leaf is unlinked from its neighbours before it is freed, then its entry leaves the
    // parent.
    Unlink(leaf);
    file_.FreePage(leaf);
    descent.Leaf.Release();
    RemoveEntry(descent, descent.Depth - 1, descent.Path[descent.Depth - 1].Position);
  });
}

void TIndexTree::CountKeys(TDescent& descent, int delta) {
  if (layout_.TextIndex()) return;
  for (int level = 0; level < descent.Depth; ++level) {
    const TLevel& up = descent.Path[level];
    TPinnedBuffer<TPage> deep;
    // Uses the pinned page where one exists; otherwise deep holds a fresh pin for this iteration.
    TPage* page = level < kPinnedLevels ? descent.Pages[level].get() : (deep = Page(up.Page)).get();
    page->SetEntryKeyCount(up.Position, page->EntryKeyCount(up.Position) + delta);
  }
}

void TIndexTree::SetFirstKey(const TDescent& descent, int depth, const std::uint8_t* key) {
  // Climbs only while the followed entry was first in its page. For example, with path positions 3
  // then 1 above the leaf, it replaces both keys and stops at the page where it followed entry 3.
  for (int level = depth - 1; level >= 0; --level) {
    const TLevel& up = descent.Path[level];
    Page(up.Page)->ReplaceKey(up.Position, key);
    if (up.Position != 1) break;
  }
}

void TIndexTree::Split(const TDescent& descent, int depth, TPinnedBuffer<TPage> page) {
  const bool top = depth == 0;
  const std::uint8_t type = page->PageType();
  if (!top && (type == kRootInteriorPage || type == kRootLeafPage)) file_.Raise(KALDOR_TABLEFULL);
  const bool leaf = page->IsLeaf();
  const std::int32_t count = page->EntryCount();
  TPinnedBuffer<TPage> right = file_.NewPage(slot_, leaf ? kLeafPage : kInteriorPage);
  // The split page loses any root type; a new root of root type is made below when it was the top.
  page->SetPageType(leaf ? kLeafPage : kInteriorPage);
  // For count 9, the entries from position 6 on move to the right page.
  page->MoveTailTo(*right, (count + 1) / 2 + 1);
  // Compressed leaves hold entries of different sizes: move single entries
  // across until both halves fit.
  for (std::int32_t moves = 0; page->IsOverfull() || right->IsOverfull(); ++moves) {
    // More moves than entries, or both halves overfull, cannot settle, so the loop ends in
    // Corrupt.
    if (moves > count || (page->IsOverfull() && right->IsOverfull())) Corrupt();
    if (page->IsOverfull()) {
      const std::int32_t last = page->EntryCount();
      right->InsertEntry(1, page->EntryKey(last), page->EntryPointer(last), page->EntryKeyCount(last));
      page->DeleteEntry(last);
    } else {
      right->MoveHeadTo(*page, 1);
    }
    if (page->EntryCount() == 0 || right->EntryCount() == 0) Corrupt();
  }

  // Links the new page between the split page and its old right neighbour.
  const std::int32_t after = page->NextPage();
  right->SetPriorPage(page->Number());
  right->SetNextPage(after);
  if (after != 0) Page(after)->SetPriorPage(right->Number());
  page->SetNextPage(right->Number());

  if (top) {
    TPinnedBuffer<TPage> root = file_.NewPage(slot_, kRootInteriorPage);
    root->InsertEntry(1, page->EntryKey(1), page->Number(), Total(*page));
    root->InsertEntry(2, right->EntryKey(1), right->Number(), Total(*right));
    file_.SetRootPage(slot_, root->Number());
    return;
  }
  const TLevel& up = descent.Path[depth - 1];
  TPinnedBuffer<TPage> parent = Page(up.Page);
  if (up.Position < 1 || up.Position > parent->EntryCount()) Corrupt();
  // The split page's entry gets its reduced total, and the right page's entry is added just after
  // it.
  parent->SetEntryKeyCount(up.Position, Total(*page));
  parent->InsertEntry(up.Position + 1, right->EntryKey(1), right->Number(), Total(*right));
  // Child pins are dropped before a parent split recurses.
  page.Release();
  right.Release();
  if (parent->IsOverfull()) Split(descent, depth - 1, std::move(parent));
}

void TIndexTree::RemoveEntry(const TDescent& descent, int depth, std::int32_t position) {
  TPinnedBuffer<TPage> page = Page(descent.Path[depth].Page);
  if (position < 1 || position > page->EntryCount()) Corrupt();
  page->DeleteEntry(position);
  // An emptied page is unlinked, freed and removed from its parent in turn, which may cascade up
  // to the root.
  if (page->EntryCount() == 0) {
    if (depth == 0) {
      file_.FreePage(*page);
      file_.SetRootPage(slot_, 0);
      return;
    }
    Unlink(*page);
    file_.FreePage(*page);
    page.Release();
    RemoveEntry(descent, depth - 1, descent.Path[depth - 1].Position);
    return;
  }
  if (position == 1) SetFirstKey(descent, depth, page->EntryKey(1));
  // The root is never rebalanced, only collapsed when it is left with one child.
  if (depth == 0) {
    CollapseRoot(std::move(page));
  } else if (2 * page->EntryCount() < page->Capacity()) {
    page.Release();
    Rebalance(descent, depth);
  }
}

void TIndexTree::Rebalance(const TDescent& descent, int depth) {
  // The thin page is combined with its left sibling, or with its right one
  // when it is the first child; both hang below the same parent.
  TPinnedBuffer<TPage> parent = Page(descent.Path[depth - 1].Page);
  const std::int32_t position = descent.Path[depth - 1].Position;
  const std::int32_t children = parent->EntryCount();
  if (position < 1 || position > children) Corrupt();
  // A lone child has no sibling to merge with.
  if (children < 2) return;
  // Position 1 pairs children 1 and 2, and position 3 pairs children 2 and 3.
  const std::int32_t first = position > 1 ? position - 1 : position;
  const std::int32_t left_number = parent->EntryPointer(first);
  const std::int32_t right_number = parent->EntryPointer(first + 1);
  if (left_number == right_number) Corrupt();
  TPinnedBuffer<TPage> left = Page(left_number);
  TPinnedBuffer<TPage> right = Page(right_number);
  if (!left->IsInterior() || !right->IsInterior() || left->NextPage() != right_number ||
      right->PriorPage() != left_number) {
    Corrupt();
  }

  // When the two pages fit in one below capacity, all of the right page's entries move left and
  // the right page is freed.
  if (left->EntryCount() + right->EntryCount() < left->Capacity()) {
    right->MoveHeadTo(*left, right->EntryCount());
    const std::int32_t after = right->NextPage();
    left->SetNextPage(after);
    if (after != 0) Page(after)->SetPriorPage(left_number);
    parent->SetEntryKeyCount(first, Total(*left));
    file_.FreePage(*right);
    left.Release();
    right.Release();
    parent.Release();
    // Removing the freed page's parent entry may thin or empty the parent in turn.
    RemoveEntry(descent, depth - 1, first + 1);
    return;
  }

  // For 3 + 8 entries, half is 6: the left page gets 6 entries and the right page 5.
  const std::int32_t half = (left->EntryCount() + right->EntryCount() + 1) / 2;
  while (left->EntryCount() > half) {
    const std::int32_t last = left->EntryCount();
    right->InsertEntry(1, left->EntryKey(last), left->EntryPointer(last), left->EntryKeyCount(last));
    left->DeleteEntry(last);
  }
  if (left->EntryCount() < half) right->MoveHeadTo(*left, half - left->EntryCount());
  // Only the right page's first key changes, so only its parent key is replaced.
  parent->ReplaceKey(first + 1, right->EntryKey(1));
  parent->SetEntryKeyCount(first, Total(*left));
  parent->SetEntryKeyCount(first + 1, Total(*right));
}

void TIndexTree::CollapseRoot(TPinnedBuffer<TPage> root) {
  // Repeats while the root is interior with one child: the child becomes the root with cleared
  // neighbour links, and the old root is freed.
  for (int level = 0; root->IsInterior() && root->EntryCount() == 1; ++level) {
    const std::int32_t child_number = root->EntryPointer(1);
    if (level == kMaxDepth || child_number == root->Number()) Corrupt();
    TPinnedBuffer<TPage> child = Page(child_number);
    child->SetPageType(child->IsInterior() ? kRootInteriorPage : kRootLeafPage);
    child->SetPriorPage(0);
    child->SetNextPage(0);
    file_.SetRootPage(slot_, child_number);
    file_.FreePage(*root);
    root = std::move(child);
  }
}

void TIndexTree::Unlink(TPage& page) {
  // The caller must hold a pin on `page`.
  ORN_DCHECK(page.PinCount() > 0);
  const std::int32_t prior = page.PriorPage();
  const std::int32_t next = page.NextPage();
  // Each neighbour is relinked to the other, skipping `page`.
  if (prior != 0) Page(prior)->SetNextPage(next);
  if (next != 0) Page(next)->SetPriorPage(prior);
}

}  // namespace orn::engine
