// B+-trees of the index file under random inserts and deletes, for every
// key compression and the smallest and largest page size: after each phase
// the tree is checked whole (order, first keys, subtree counts, level links,
// page types, every key found once, ordinals both ways, no page lost), also
// after the file was written and read back.
#include "engine/storage/index_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/engine/index_test_support.h"

namespace orn::engine {
namespace {

using test_index::Definition;
using test_index::IndexFileTest;
using test_index::TTestRecord;

using TKey = std::vector<std::uint8_t>;

// Orders the reference map by CompareKeys, so it iterates in index order, descending fields
// included; keys that are equal under the layout share one map entry.
struct TKeyLess {
  const TKeyLayout* layout;
  bool operator()(const TKey& a, const TKey& b) const { return layout->CompareKeys(a.data(), b.data()) < 0; }
};
using TReference = std::map<TKey, std::int32_t, TKeyLess>;

// Checks the whole tree of `slot` against `reference` (key to record).
class TTreeChecker {
 public:
  // layout_ refers to the file's layout for slot and is taken once, at construction.
  TTreeChecker(TIndexFile& file, int slot) : file_(file), slot_(slot), layout_(file.KeyLayout(slot)) {}

  // Clears the state left by any earlier call. It then walks the tree from the root, checks that
  // each level's pages are linked in walk order, and checks that the leaves hold exactly the
  // reference entries in order. Finally it checks that the tree and the free chain together use
  // each page number from 1 to NextPageSlot() - 1 once.
  void Check(const TReference& reference) {
    levels_.clear();
    leaves_.clear();
    leaf_depth_ = -1;
    const std::int32_t root = file_.RootPage(slot_);
    std::set<std::int32_t> pages;
    // A root of 0 means an empty index, which only an empty reference may match.
    if (root == 0) {
      EXPECT_TRUE(reference.empty());
    } else {
      EXPECT_EQ(Walk(root, 0, nullptr), static_cast<std::int64_t>(reference.size()));
      for (const auto& level : levels_) {
        for (std::size_t i = 0; i < level.size(); ++i) {
          TPinnedBuffer<TPage> page = Get(kNoIndexSlot, level[i]);
          // The first page of a level has no prior page and the last has no next page; every other
          // page links to its neighbours in the order the walk met them.
          EXPECT_EQ(page->PriorPage(), i == 0 ? 0 : level[i - 1]);
          EXPECT_EQ(page->NextPage(), i + 1 == level.size() ? 0 : level[i + 1]);
          EXPECT_TRUE(pages.insert(level[i]).second) << "page " << level[i] << " used twice";
        }
      }
    }
    ASSERT_EQ(leaves_.size(), reference.size());
    std::size_t i = 0;
    // Leaves were collected left to right, so they must equal the reference entry by entry: keys
    // byte for byte, and record numbers too.
    for (const auto& [key, record] : reference) {
      ASSERT_EQ(leaves_[i].first, key) << "entry " << i;
      ASSERT_EQ(leaves_[i].second, record);
      ++i;
    }
    // Every page is in the tree or in the free chain.
    std::int32_t free_pages = 0;
    // The free chain runs through NextPage and ends at 0. A page met twice fails the ASSERT, so a
    // cycle cannot loop forever.
    for (std::int32_t number = file_.FirstFreePage(); number != 0; ++free_pages) {
      ASSERT_TRUE(pages.insert(number).second) << "free page " << number << " also used";
      number = Get(kNoIndexSlot, number)->NextPage();
    }
    // For example, NextPageSlot() 11 means pages 1 to 10 exist, and all ten must be either in the
    // tree or free.
    EXPECT_EQ(static_cast<std::int32_t>(pages.size()), file_.NextPageSlot() - 1) << free_pages << " free";
  }

 private:
  // A failed GetPage is reported, but the pin is still returned.
  TPinnedBuffer<TPage> Get(int slot, std::int32_t number) {
    TPinnedBuffer<TPage> page;
    EXPECT_TRUE(file_.GetPage(slot, number, page));
    return page;
  }

  // The keys below `number`; `first_key` is what its parent entry says.
  std::int64_t Walk(std::int32_t number, std::size_t depth, const std::uint8_t* first_key) {
    // Pages are appended per depth in left-to-right order, which the link check in Check relies
    // on.
    if (levels_.size() <= depth) levels_.resize(depth + 1);
    levels_[depth].push_back(number);
    TPinnedBuffer<TPage> page = Get(slot_, number);
    const std::int32_t count = page->EntryCount();
    // No page in the tree may be empty or overfull.
    EXPECT_GT(count, 0);
    EXPECT_FALSE(page->IsOverfull());
    const bool root = depth == 0;
    // Only the page at depth 0 may carry a root page type.
    const std::uint8_t expected_type =
        page->IsLeaf() ? (root ? kRootLeafPage : kLeafPage) : (root ? kRootInteriorPage : kInteriorPage);
    EXPECT_EQ(page->PageType(), expected_type) << "page " << number;
    if (first_key != nullptr) {
      // Byte-exact: the parent's entry holds the first key of this child.
      EXPECT_EQ(std::memcmp(page->EntryKey(1), first_key, layout_.KeySize()), 0) << "first key of page " << number;
    }
    for (std::int32_t i = 2; i <= count; ++i) {
      // Keys must strictly increase, so even equal neighbouring keys within a page fail.
      EXPECT_LT(layout_.CompareKeys(page->EntryKey(i - 1), page->EntryKey(i)), 0) << "order in page " << number;
    }
    if (page->IsLeaf()) {
      // The first leaf reached fixes the depth that every other leaf must have.
      if (leaf_depth_ < 0) leaf_depth_ = static_cast<int>(depth);
      EXPECT_EQ(leaf_depth_, static_cast<int>(depth)) << "leaves at different depths";
      for (std::int32_t i = 1; i <= count; ++i) {
        leaves_.emplace_back(TKey(page->EntryKey(i), page->EntryKey(i) + layout_.KeySize()), page->EntryPointer(i));
      }
      return count;
    }
    std::int64_t total = 0;
    for (std::int32_t i = 1; i <= count; ++i) {
      // The key is copied because EntryKey points into the page, whose pin is dropped before the
      // descent and taken again after it.
      const TKey key(page->EntryKey(i), page->EntryKey(i) + layout_.KeySize());
      const std::int32_t child = page->EntryPointer(i);
      const std::int32_t stated = page->EntryKeyCount(i);
      page.Release();
      const std::int64_t below = Walk(child, depth + 1, key.data());
      // Text-index trees carry no key counts, so the stated count is checked only for the other
      // trees.
      if (!layout_.TextIndex()) {
        EXPECT_EQ(below, stated) << "count of entry " << i << " of page " << number;
      }
      total += below;
      page = Get(slot_, number);
    }
    return total;
  }

  TIndexFile& file_;
  int slot_;
  const TKeyLayout& layout_;
  // Page numbers per depth, each level in left-to-right order.
  std::vector<std::vector<std::int32_t>> levels_;
  // Key and record pointer of each leaf entry, in walk order.
  std::vector<std::pair<TKey, std::int32_t>> leaves_;
  // Depth of the first leaf found, or -1 before any leaf.
  int leaf_depth_ = -1;
};

// Compression, page size, unique.
using TTreeParam = std::tuple<TIndexCompression, std::int32_t, bool>;

class IndexTreeTest : public IndexFileTest, public testing::WithParamInterface<TTreeParam> {
 protected:
  void SetUp() override {
    IndexFileTest::SetUp();
    const auto [compression, page_size, unique] = GetParam();
    unique_ = unique;
    // The page size is set before CreateFile, which creates the file with the table's page size.
    table_.page_size = page_size;
    table_.AddField(kFieldTypeInteger);
    table_.AddField(kFieldTypeString, 0, 20);
    CreateFile();
    // Non-unique: the text sorts descending, the RecordID is appended.
    file_.AddSecondaryIndex(Definition("ByNumber", {1, 2}, unique, compression, {false, !unique}));
    // layout_ belongs to slot 1, the secondary index just added, and KeyOf builds keys with it.
    layout_ = &file_.KeyLayout(1);
  }

  // A record with `id`: unique numbers when the index is unique, else few
  // distinct ones; texts sharing prefixes, most ending early (zero bytes).
  TKey KeyOf(std::int32_t id) { return KeyOf(id, unique_ ? id * 7919 % 1'000'003 : id % 13); }
  // With a unique index, id 200 gets number 1'583'800 % 1'000'003 = 583'797; otherwise it gets 200
  // % 13 = 5. The text prefix is picked by (id / 3) % 5: id 12 picks "Z" and, being a multiple of
  // 4, becomes "Z12", while id 7 is "Smithers". The record carries id as its record ID, which
  // non-unique keys append.
  TKey KeyOf(std::int32_t id, std::int32_t number) {
    static const char* const kPrefixes[] = {"", "Smith", "Smithers", "Smithson-Johnson", "Z"};
    std::string text = kPrefixes[(id / 3) % 5];
    if (id % 4 == 0) text += std::to_string(id);
    TTestRecord record(table_, id);
    record.SetValue(1, number);
    // An empty prefix with no suffix leaves the text null.
    if (!text.empty()) record.SetText(2, text);
    TKey key(layout_->KeySize());
    layout_->BuildKey(record.data(), key.data());
    return key;
  }

  // Record pointers are 1000 + id, so any pointer found maps back to its id.
  void Insert(TIndexTree& tree, TReference& reference, std::int32_t id) { Insert(tree, reference, id, KeyOf(id)); }
  void Insert(TIndexTree& tree, TReference& reference, std::int32_t id, const TKey& key) {
    tree.InsertKey(key.data(), 1000 + id);
    // emplace leaves an existing key unchanged, so callers insert only keys that are absent.
    reference.emplace(key, 1000 + id);
  }

  // Checks that every cached page is in the file as encoding it whole
  // gives, and its kept bytes on disk too; answers how many of them were
  // last encoded from the bytes the file held.
  std::int32_t CheckWrittenPages() {
    const auto size = static_cast<std::size_t>(table_.page_size);
    std::vector<std::uint8_t> in_file(size);
    std::vector<std::uint8_t> whole(size);
    std::int32_t incremental = 0;
    // Only pages still in the cache are compared; the rest are skipped.
    for (std::int32_t number = 1; number < file_.NextPageSlot(); ++number) {
      auto* page = static_cast<TPage*>(file_.FindCachedBuffer(number));
      if (page == nullptr) continue;
      // After FlushBuffers, no cached page may remain dirty.
      EXPECT_FALSE(page->IsDirty());
      file_.Seek(0, PageOffset(number));
      file_.Read(in_file.data(), static_cast<std::int32_t>(size), false);
      TPage copy(file_);
      // Encoding a fresh copy whole with SaveTo gives the expected bytes, independent of how the
      // real page was written.
      copy.Assign(*page);
      copy.SaveTo(whole);
      EXPECT_EQ(in_file, whole) << "page " << number;
      // A page without kept on-disk bytes cannot have been encoded from them, so it is not
      // counted.
      if (page->OnDisk() == nullptr) continue;
      EXPECT_TRUE(std::equal(in_file.begin(), in_file.end(), page->OnDisk())) << "kept bytes of page " << number;
      // A page counts as incremental when the first part of its saved changes ends at the page
      // header size.
      if (page->SavedChanges(size).Parts[0].End == kPageHeaderSize) ++incremental;
    }
    return incremental;
  }

  // Ordinals, searches and walks agree with `reference`.
  void CheckSearches(TIndexTree& tree, const TReference& reference) {
    ASSERT_EQ(tree.KeyCount(), static_cast<std::int64_t>(reference.size()));
    std::int64_t ordinal = 0;
    for (const auto& [key, record] : reference) {
      ++ordinal;
      // Samples ordinals 1, 18, 35 and so on, plus the last one, which keeps the cost down for
      // thousands of keys.
      if (ordinal % 17 != 1 && ordinal != static_cast<std::int64_t>(reference.size())) continue;
      TIndexEntry entry;
      ASSERT_TRUE(tree.GotoOrdinal(ordinal, entry));
      EXPECT_EQ(entry.Key, key);
      EXPECT_EQ(entry.Record, record);
      // Reference keys are distinct, so the first key not below the key and the last key not above
      // it are both the key itself.
      EXPECT_EQ(tree.FirstOrdinalNotBelow(key.data(), key.size()), ordinal);
      EXPECT_EQ(tree.LastOrdinalNotAbove(key.data(), key.size()), ordinal);
      ASSERT_TRUE(tree.Find(key.data(), key.size(), entry));
      EXPECT_EQ(entry.Ordinal, ordinal);
      EXPECT_EQ(entry.Record, record);
      // A neighbouring key is there exactly when the reference has it.
      TKey probe = key;
      // Bumping the last byte (0xFF wraps to 0) gives a nearby key that may or may not be in the
      // index.
      ++probe.back();
      EXPECT_TRUE(tree.Contains(key.data(), key.size()));
      EXPECT_EQ(tree.Contains(probe.data(), probe.size()), reference.find(probe) != reference.end());
    }
    TIndexEntry entry;
    // After the loop, ordinal equals the key count, so asking for one past it must fail.
    EXPECT_FALSE(tree.GotoOrdinal(ordinal + 1, entry));
    // The whole index forwards and backwards.
    std::vector<std::int32_t> forward;
    // Ordinals on a forward walk run 1, 2, 3 and so on, in step with the records.
    for (bool more = tree.First(entry); more; more = tree.Next(entry)) {
      forward.push_back(entry.Record);
      EXPECT_EQ(entry.Ordinal, static_cast<std::int64_t>(forward.size()));
    }
    std::vector<std::int32_t> backward;
    for (bool more = tree.Last(entry); more; more = tree.Prior(entry)) backward.push_back(entry.Record);
    // The backward walk is reversed so that both lists compare against the reference order.
    std::reverse(backward.begin(), backward.end());
    std::vector<std::int32_t> expected;
    for (const auto& [key, record] : reference) expected.push_back(record);
    EXPECT_EQ(forward, expected);
    EXPECT_EQ(backward, expected);
  }

  void CheckAll(const TReference& reference) {
    // The structure is checked first, then searches run on a fresh tree.
    TTreeChecker(file_, 1).Check(reference);
    TIndexTree tree(file_, 1);
    CheckSearches(tree, reference);
  }

  bool unique_ = false;
  const TKeyLayout* layout_ = nullptr;
};

TEST_P(IndexTreeTest, RandomInsertsAndDeletesKeepTheTreeWhole) {
  const std::int32_t count = table_.page_size == 1024 ? 3000 : 4000;
  std::mt19937 random(42);
  std::vector<std::int32_t> ids(count);
  for (std::int32_t i = 0; i < count; ++i) ids[i] = i + 1;
  // The ids are shuffled so that insertion order is not key order.
  std::shuffle(ids.begin(), ids.end(), random);

  TReference reference(TKeyLess{layout_});
  {
    // The tree lives in its own scope and is gone before the checks read the file.
    TIndexTree tree(file_, 1);
    for (std::int32_t id : ids) Insert(tree, reference, id);
  }
  CheckAll(reference);

  // Delete runs of neighbouring keys, which empties whole leaves and thins
  // interior pages, then more at random; then add some back.
  auto erase = [&](const TKey& key) {
    TIndexTree tree(file_, 1);
    tree.DeleteKey(key.data());
    reference.erase(key);
  };
  std::vector<TKey> sorted;
  for (const auto& [key, record] : reference) sorted.push_back(key);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    // Deletes 70 of every 100 consecutive keys (2100 of 3000, for example), leaving runs of 30.
    if (i % 100 < 70) erase(sorted[i]);
  }
  CheckAll(reference);
  std::shuffle(ids.begin(), ids.end(), random);
  for (std::int32_t i = 0; i < count / 2; ++i) {
    // Only ids still present are deleted, since DeleteKey on an absent key fails with
    // KALDOR_INDEXCORRUPT, as the edge test shows.
    if (reference.contains(KeyOf(ids[i]))) erase(KeyOf(ids[i]));
  }
  CheckAll(reference);
  {
    TIndexTree tree(file_, 1);
    // The first third of ids lies within the half just deleted, so each of these keys is absent
    // and no duplicate is inserted.
    for (std::int32_t i = 0; i < count / 3; ++i) Insert(tree, reference, ids[i]);
  }
  Reopen();
  // After Reopen, layout_ is taken from the reopened file for KeyOf and the checks.
  layout_ = &file_.KeyLayout(1);
  CheckAll(reference);

  // Emptying the index returns every page to the free chain.
  sorted.clear();
  for (const auto& [key, record] : reference) sorted.push_back(key);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    erase(sorted[i]);
    // A check halfway through catches a tree broken by merges before the tree is gone.
    if (i == sorted.size() / 2) TTreeChecker(file_, 1).Check(reference);
  }
  // With no keys left the index has no root, and the Check that follows needs every page to be in
  // the free chain.
  EXPECT_EQ(file_.RootPage(1), 0);
  TTreeChecker(file_, 1).Check(reference);
}

// Pages written again and again a few changes at a time are encoded from
// the bytes the file holds where their leading entries stayed as they
// were: after each flush of a random mix of inserts (many after the last
// key, as counters add them) and deletes, which split, merge, free and
// reuse pages, every page is in the file as encoding it whole gives.
TEST_P(IndexTreeTest, PagesRewrittenAFewChangesAtATimeMatchAWholeEncoding) {
  // 4 << 20 is 4'194'304 bytes of index buffer; CheckWrittenPages looks only at cached pages.
  engine_.Settings().MaxTableIndexBufferSize = 4 << 20;
  file_.ResetBuffers();
  std::mt19937 random(11);
  // below(n) draws from 0 to n - 1.
  auto below = [&](std::uint32_t bound) { return static_cast<std::int32_t>(random() % bound); };
  TReference reference(TKeyLess{layout_});
  std::int32_t incremental = 0;
  const std::int32_t steps = table_.page_size == 1024 ? 3000 : 6000;
  for (std::int32_t step = 1; step <= steps; ++step) {
    TIndexTree tree(file_, 1);
    // Choices 0-3 append after the last key, 4-6 insert a random id, 7 deletes the last key and
    // 8-9 delete a random one. With fewer than 20 keys, every choice that does not append inserts,
    // so a delete never meets an empty index.
    const std::int32_t choice = below(10);
    if (choice < 4) {
      // Ascending: after the last key.
      Insert(tree, reference, 10'000 + step, KeyOf(10'000 + step, 2'000'000 + step));
    } else if (choice < 7 || reference.size() < 20) {
      // Ids 1 to 5000 never collide with the appended ids, which start at 10'001. The appended
      // numbers, 2'000'000 + step, exceed any number KeyOf(id) gives, so appended keys land after
      // all others.
      const std::int32_t id = 1 + below(5000);
      if (!reference.contains(KeyOf(id))) Insert(tree, reference, id);
    } else {
      // The last key, or any.
      auto victim = choice == 7 ? std::prev(reference.end()) : std::next(reference.begin(), below(reference.size()));
      const TKey key = victim->first;
      tree.DeleteKey(key.data());
      reference.erase(key);
    }
    // About one step in three flushes the buffers and checks the written pages.
    if (below(3) == 0) {
      file_.FlushBuffers(false);
      incremental += CheckWrittenPages();
    }
  }
  // With 1024-byte pages, for example, more than 300 incremental encodings must be counted over
  // all checks.
  EXPECT_GT(incremental, steps / 10);
  CheckAll(reference);
  Reopen();
  layout_ = &file_.KeyLayout(1);
  CheckAll(reference);
}

// Every kind of change to a page, written on its own after the page was
// written before, leaves the page in the file as encoding it whole gives.
TEST_P(IndexTreeTest, EachChangeToAWrittenPageMatchesAWholeEncoding) {
  engine_.Settings().MaxTableIndexBufferSize = 4 << 20;
  file_.ResetBuffers();
  std::int32_t next_id = 1;
  // Appends count entries with fresh keys, pointer 500 + i and key count i. The keys are not kept
  // sorted, since only the encoding is under test.
  auto fill = [&](TPage& page, std::int32_t count) {
    for (std::int32_t i = 1; i <= count; ++i) {
      page.InsertEntry(page.EntryCount() + 1, KeyOf(next_id++).data(), 500 + i, i);
    }
  };
  // The three pages are made directly rather than through a tree, so each change below touches
  // only what it names.
  const std::int32_t leaf = file_.NewPage(1, kLeafPage)->Number();
  const std::int32_t other = file_.NewPage(1, kLeafPage)->Number();
  const std::int32_t interior = file_.NewPage(1, kInteriorPage)->Number();
  // The changes run in order, and each builds on the state the earlier ones left; "delete last",
  // for example, removes the entry "replace last" just changed.
  const std::pair<const char*, std::function<void(TPage & leaf, TPage & other, TPage & interior)>> changes[] = {
      {"fill",
       [&](TPage& a, TPage& b, TPage& c) {
         fill(a, 20);
         fill(b, 6);
         fill(c, 12);
       }},
      {"nothing", [](TPage&, TPage&, TPage&) {}},
      {"append", [&](TPage& a, TPage&, TPage&) { fill(a, 1); }},
      {"insert", [&](TPage& a, TPage&, TPage&) { a.InsertEntry(5, KeyOf(next_id++).data(), 7, 1); }},
      {"replace", [&](TPage& a, TPage&, TPage&) { a.ReplaceKey(8, KeyOf(next_id++).data()); }},
      {"replace last", [&](TPage& a, TPage&, TPage&) { a.ReplaceKey(a.EntryCount(), KeyOf(next_id++).data()); }},
      {"delete last", [](TPage& a, TPage&, TPage&) { a.DeleteEntry(a.EntryCount()); }},
      {"delete", [](TPage& a, TPage&, TPage&) { a.DeleteEntry(3); }},
      {"pointer", [](TPage& a, TPage&, TPage&) { a.SetEntryPointer(10, 77); }},
      {"tail", [](TPage& a, TPage& b, TPage&) { a.MoveTailTo(b, a.EntryCount() - 3); }},
      {"head", [](TPage& a, TPage& b, TPage&) { b.MoveHeadTo(a, 2); }},
      {"fewer", [](TPage& a, TPage&, TPage&) { a.SetEntryCount(a.EntryCount() - 2); }},
      {"neighbours",
       [](TPage& a, TPage& b, TPage&) {
         a.SetNextPage(b.Number());
         b.SetPriorPage(a.Number());
       }},
      {"key count", [](TPage&, TPage&, TPage& c) { c.SetEntryKeyCount(4, 99); }},
      {"interior key", [&](TPage&, TPage&, TPage& c) { c.ReplaceKey(6, KeyOf(next_id++).data()); }},
      {"child", [](TPage&, TPage&, TPage& c) { c.SetEntryPointer(2, 5); }},
      {"root", [](TPage& a, TPage&, TPage&) { a.SetPageType(kRootLeafPage); }},
      {"reset", [](TPage& a, TPage&, TPage&) { a.Reset(kLeafPage); }},
      {"refill", [&](TPage& a, TPage&, TPage&) { fill(a, 3); }},
  };
  std::int32_t incremental = 0;
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    {
      TPinnedBuffer<TPage> a;
      TPinnedBuffer<TPage> b;
      TPinnedBuffer<TPage> c;
      ASSERT_TRUE(file_.GetPage(1, leaf, a) && file_.GetPage(1, other, b) && file_.GetPage(1, interior, c));
      // The pins are released at the end of this scope, before FlushBuffers writes the pages.
      change(*a, *b, *c);
    }
    file_.FlushBuffers(false);
    incremental += CheckWrittenPages();
  }
  // 19 changes over three pages; more than 20 of the page checks must count as incremental.
  EXPECT_GT(incremental, 20);
}

std::string TreeParamName(const testing::TestParamInfo<TTreeParam>& info) {
  // kNames is indexed by the enum value, so icFull with 16384 and false gives
  // "Full_16384_NonUnique".
  static const char* const kNames[] = {"None", "DuplicateByte", "TrailingByte", "Full"};
  const auto [compression, page_size, unique] = info.param;
  return std::string(kNames[static_cast<int>(compression)]) + "_" + std::to_string(page_size) +
         (unique ? "_Unique" : "_NonUnique");
}

// 4 compressions × 2 page sizes × unique or not gives 16 runs of each parameterized test.
INSTANTIATE_TEST_SUITE_P(EveryCompression, IndexTreeTest,
                         testing::Combine(testing::Values(TIndexCompression::icNone, TIndexCompression::icDuplicateByte,
                                                          TIndexCompression::icTrailingByte, TIndexCompression::icFull),
                                          testing::Values(1024, 16384), testing::Bool()),
                         TreeParamName);

class IndexTreeEdgeTest : public IndexFileTest {
 protected:
  void SetUp() override {
    IndexFileTest::SetUp();
    table_.AddField(kFieldTypeInteger);
    CreateFile();
  }
  // Five bytes is the width of one integer key. KeyLayout(1) exists only after the test has called
  // AddSecondaryIndex.
  TKey Key(std::int32_t value) {
    TKey key(5);
    file_.KeyLayout(1).BuildKey(TTestRecord(table_).SetValue(1, value).data(), key.data());
    return key;
  }
};

TEST_F(IndexTreeEdgeTest, DeletingTheOnlyKeyFreesTheRootAndTheNextInsertReusesIt) {
  file_.AddSecondaryIndex(Definition("ByNumber", {1}));
  TIndexTree tree(file_, 1);
  tree.InsertKey(Key(5).data(), 1);
  const std::int32_t root = file_.RootPage(1);
  ASSERT_NE(root, 0);
  // With its only key gone, the root leaf is freed and heads the free chain.
  tree.DeleteKey(Key(5).data());
  EXPECT_EQ(file_.RootPage(1), 0);
  EXPECT_EQ(file_.FirstFreePage(), root);
  EXPECT_EQ(tree.KeyCount(), 0);
  TIndexEntry entry;
  EXPECT_FALSE(tree.First(entry));

  // The next insert takes the freed page back instead of growing the file; NextPageSlot() at root
  // + 1 shows that no page follows it.
  tree.InsertKey(Key(6).data(), 2);
  EXPECT_EQ(file_.RootPage(1), root);
  EXPECT_EQ(file_.FirstFreePage(), 0);
  EXPECT_EQ(file_.NextPageSlot(), root + 1) << "no page added";
  TPinnedBuffer<TPage> page;
  ASSERT_TRUE(file_.GetPage(1, root, page));
  EXPECT_EQ(page->PageType(), kRootLeafPage);

  // CodeOf captures the engine error that DeleteKey raises for an absent key.
  EXPECT_EQ(test::CodeOf([&] { tree.DeleteKey(Key(5).data()); }), KALDOR_INDEXCORRUPT) << "a key that is not there";
}

TEST_F(IndexTreeEdgeTest, EqualKeysWithDuplicateBytesStoreNoKeyBytes) {
  file_.AddSecondaryIndex(Definition("ByNumber", {1}, true, TIndexCompression::icDuplicateByte));
  {
    TIndexTree tree(file_, 1);
    tree.InsertKey(Key(9).data(), 1);
    // Two keys with equal bytes, carrying records 1 and 2.
    tree.InsertKey(Key(9).data(), 2);
  }
  const std::int32_t root = file_.RootPage(1);
  Flush();
  file_.Close();
  // The raw bytes of the root page, read from the closed file.
  const std::string bytes = test::ReadFile(Path()).substr(PageOffset(root), table_.page_size);
  // Header: type 3, two entries, no neighbours, 10 + 5 bytes of entries.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 13),
            (std::vector<std::uint8_t>{3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 15, 0}));
  // The first entry holds 0, the full key 1, 0x80, 0, 0, 9 and record 1 little-endian, 10 bytes in
  // all. The second holds 5, since all five key bytes repeat, and then only record 2, 5 bytes.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 13, bytes.begin() + 28),
            (std::vector<std::uint8_t>{0, 1, 0x80, 0, 0, 9, 1, 0, 0, 0, 5, 2, 0, 0, 0}));
}

TEST_F(IndexTreeEdgeTest, NextAndPriorFollowChangesToTheTree) {
  file_.AddSecondaryIndex(Definition("ByNumber", {1}));
  TIndexTree tree(file_, 1);
  // Keys 10 to 2000 in steps of 10, so the key v * 10 has ordinal v.
  for (std::int32_t value = 1; value <= 200; ++value) tree.InsertKey(Key(value * 10).data(), value);
  TIndexEntry entry;
  ASSERT_TRUE(tree.Find(Key(500).data(), 5, entry));
  EXPECT_EQ(entry.Ordinal, 50);
  tree.DeleteKey(Key(500).data());
  tree.InsertKey(Key(495).data(), 999);
  // before keeps the position of key 500 for Prior, while Next moves entry.
  TIndexEntry before = entry;
  // Key 500 is gone and 495 has taken ordinal 50, so Next from the old position lands on 510 at
  // ordinal 51.
  ASSERT_TRUE(tree.Next(entry));
  EXPECT_EQ(entry.Key, Key(510));
  EXPECT_EQ(entry.Ordinal, 51);
  ASSERT_TRUE(tree.Prior(before));
  EXPECT_EQ(before.Key, Key(495));
  EXPECT_EQ(before.Ordinal, 50);
  // 2001 lies above the largest key, 2000, so FirstOrdinalNotBelow gives count + 1 = 201.
  // LastOrdinalNotAbove(5) gives 0, since 10 is the smallest key.
  EXPECT_FALSE(tree.FindNearest(Key(2001).data(), 5, entry));
  EXPECT_EQ(tree.FirstOrdinalNotBelow(Key(2001).data(), 5), 201);
  EXPECT_EQ(tree.LastOrdinalNotAbove(Key(5).data(), 5), 0);
}

// Text-index pages: interior entries without key counts, compressed leaves.
TEST_F(IndexTreeEdgeTest, TextIndexTreesCarryNoKeyCounts) {
  const TKeyLayout& layout = file_.KeyLayout(kTextIndexSlot);
  TReference reference(TKeyLess{&layout});
  {
    TIndexTree tree(file_, kTextIndexSlot);
    for (std::int32_t i = 0; i < 400; ++i) {
      // A zero-filled key with the word at byte 3 and i stored little-endian at byte 64.
      TKey key(kTextIndexKeySize, 0);
      // 37 and 400 share no factor, so i * 37 % 400 is distinct for i from 0 to 399 and each word
      // appears once.
      const std::string word = "word" + std::to_string(i * 37 % 400);
      std::copy(word.begin(), word.end(), key.begin() + 3);
      StoreLE<std::int32_t>(key.data() + 64, i);
      tree.InsertKey(key.data(), i + 1);
      reference.emplace(key, i + 1);
    }
  }
  TTreeChecker(file_, kTextIndexSlot).Check(reference);
  const std::int32_t root = file_.RootPage(kTextIndexSlot);
  Flush();
  file_.Close();
  const std::string page = test::ReadFile(Path()).substr(PageOffset(root), table_.page_size);
  // Byte 0 of a page is its type and byte 1 its entry count; 400 such keys make the root an
  // interior page.
  ASSERT_EQ(page[0], static_cast<char>(kRootInteriorPage));
  const auto entries = static_cast<std::uint8_t>(page[1]);
  ASSERT_GE(entries, 2);
  // Entries of 68 + 4 bytes: the second child follows the second key.
  const auto second_child = LoadLE<std::int32_t>(reinterpret_cast<const std::uint8_t*>(page.data()) + 13 + 72 + 68);
  EXPECT_GT(second_child, 0);
  // The child found must be a page number that exists in the file.
  EXPECT_LT(second_child, file_.NextPageSlot());

  file_.Open();
  TIndexTree tree(file_, kTextIndexSlot);
  TIndexEntry entry;
  std::vector<std::int32_t> records;
  for (bool more = tree.First(entry); more; more = tree.Next(entry)) {
    records.push_back(entry.Record);
    // Text-index walks report ordinal 0, since these trees keep no counts.
    EXPECT_EQ(entry.Ordinal, 0);
  }
  std::vector<std::int32_t> expected;
  for (const auto& [key, record] : reference) expected.push_back(record);
  EXPECT_EQ(records, expected);
  // Deleting every key empties the index, leaving no root page.
  for (const auto& [key, record] : reference) tree.DeleteKey(key.data());
  EXPECT_EQ(file_.RootPage(kTextIndexSlot), 0);
}

}  // namespace
}  // namespace orn::engine
