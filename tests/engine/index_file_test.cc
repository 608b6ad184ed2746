// The index file: header and definition block byte for byte, the checks new
// index definitions pass, and damaged or foreign files, which fail with the
// file's own errors and never crash, hang or allocate without bound.
#include "engine/storage/index_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/engine/index_test_support.h"

namespace orn::engine {
namespace {

using test::CodeOf;
using test_index::Definition;
using test_index::IndexFileTest;
using test_index::Int32Bytes;
using test_index::TTestRecord;
using Bytes = std::vector<std::uint8_t>;

// Bytes of `text` as a length-prefixed string in a field of 1 + `capacity`.
void PutShortString(Bytes& bytes, std::size_t at, const std::string& text) {
  // Sets the length byte at `at` and copies the characters right after it. The rest of the field
  // keeps the zeros already in `bytes`.
  bytes[at] = static_cast<std::uint8_t>(text.size());
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at) + 1);
}

// Defines a primary index, one secondary and the text index, then writes the header and
// definitions. Every byte up to kFirstIndexPageOffset is compared with an image built by hand, and
// the file is then read back.
TEST_F(IndexFileTest, HeaderAndDefinitionsAreWrittenByteForByte) {
  table_.AddField(kFieldTypeInteger);
  table_.AddField(kFieldTypeString, 0, 10);
  file_.Create();
  // The name given to the primary index is not stored: the slot at 512 gets no name bytes in the
  // image, and the error message further down calls it 'Primary'.
  file_.SetPrimaryIndex(Definition("ignored", {1}));
  TIndexDefinition by_name = Definition("ByName", {2}, false, TIndexCompression::icFull, {true});
  by_name.CaseInsensitive = true;
  file_.AddSecondaryIndex(by_name);
  // kTextIndexSlot is the slot at 512 + 31 * 768 in the image, and the empty name is stored there
  // as "Sys Text".
  file_.SetIndexDef(kTextIndexSlot, Definition("", {2}));
  file_.WriteHeader(true);
  file_.WriteIndexDefs(true);
  file_.Close();

  // Built by hand from the file layout.
  Bytes expected(kFirstIndexPageOffset, 0);
  expected[0] = 1;  // ChangeCount after one write
  expected[8] = 6;
  // The engine's signature digest starts at byte 9. Patching byte 12 in the damage cases makes the
  // file foreign, and byte 8 is the version those cases move to 5 or 7.
  const TDigest& digest = engine_.SignatureDigest();
  std::copy(digest.begin(), digest.end(), expected.begin() + 9);
  expected[29] = 1;   // NextPageSlot
  expected[33] = 1;   // SecondaryIndexCount
  expected[290] = 1;  // HeaderModified as it stood
  // Definition slots are 768 bytes each from offset 512: slot 0 holds the primary index, slot 1
  // the first secondary and slot 31 the text index.
  const std::size_t primary = 512;
  expected[primary + 61] = 5;   // KeySize
  expected[primary + 128] = 1;  // Unique
  expected[primary + 130] = 1;  // IndexFieldCount
  expected[primary + 259] = 1;  // field 1
  const std::size_t secondary = 512 + 768;
  PutShortString(expected, secondary, "ByName");
  expected[secondary + 61] = 16;  // 1 + 11 + 4 for the RecordID
  expected[secondary + 127] = 1;  // CaseInsensitive
  expected[secondary + 129] = 3;  // icFull
  expected[secondary + 130] = 1;
  expected[secondary + 131] = 1;  // field 1 descending
  expected[secondary + 259] = 2;
  const std::size_t text = 512 + 31 * 768;
  PutShortString(expected, text, "Sys Text");
  expected[text + 61] = 68;
  expected[text + 128] = 1;
  expected[text + 129] = 3;
  expected[text + 130] = 1;
  expected[text + 259] = 2;
  expected[text + 515] = 1;  // TextIndex

  const std::string written = test::ReadFile(Path());
  // The sizes are compared first so that indexing `written` in the loop stays in range. ASSERT
  // stops at the first wrong byte and names it.
  ASSERT_EQ(written.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(static_cast<std::uint8_t>(written[i]), expected[i]) << "byte " << i;
  }

  // The hand-built image must also pass Open and VerifyHeader. The change count reads back as 1
  // and the secondary's KeyLayout reports the 16-byte key.
  file_.Open();
  file_.VerifyHeader();
  EXPECT_EQ(file_.SecondaryIndexCount(), 1);
  EXPECT_EQ(file_.IndexDef(1).IndexName, "ByName");
  EXPECT_EQ(file_.KeyLayout(1).KeySize(), 16);
  EXPECT_FALSE(file_.IsDefaultPrimaryIndex());
  EXPECT_EQ(file_.ChangeCount(), 1);
}

// Each case runs on a newly created file, so nothing one case defines can make another fail. Cases
// expected to succeed expect the code 0 from CodeOf.
TEST_F(IndexFileTest, NewDefinitionsAreChecked) {
  table_.AddField(kFieldTypeInteger);             // 1
  table_.AddField(kFieldTypeBlob, kSubTypeMemo);  // 2
  table_.AddField(kFieldTypeBytes, 0, 336);       // 3: width 337, the most 1024-byte pages allow
  // Field 4 is one byte wider than field 3, the widest key allowed, so it is the narrowest field
  // refused as KALDOR_INVALIDKEY.
  table_.AddField(kFieldTypeBytes, 0, 337);       // 4
  struct {
    const char* what;
    std::function<void()> act;
    std::uint16_t code;
  } cases[] = {
      {"second primary index",
       [&] {
         file_.SetPrimaryIndex(Definition("", {1}));
         file_.SetPrimaryIndex(Definition("", {1}));
       },
       KALDOR_PRIMARYKEYREDEFINE},
      {"31 secondary indexes",
       [&] {
         // The thirty-first is the one refused. Secondaries take slots 1 to 30, between the
         // primary's slot 0 and the text index's slot 31.
         for (int i = 1; i <= 31; ++i) {
           std::string name = "I";
           name += std::to_string(i);
           file_.AddSecondaryIndex(Definition(name, {1}));
         }
       },
       KALDOR_INDEXLIMIT},
      {"no name", [&] { file_.AddSecondaryIndex(Definition("  ", {1})); }, KALDOR_INDEXNAMEREQUIRED},
      {"bad first character", [&] { file_.AddSecondaryIndex(Definition("1st", {1})); }, KALDOR_INVALIDINDEXNAME},
      {"name too long", [&] { file_.AddSecondaryIndex(Definition(std::string(61, 'x'), {1})); },
       KALDOR_INVALIDINDEXNAME},
      {"name taken",
       [&] {
         file_.AddSecondaryIndex(Definition("ByNumber", {1}));
         // Names are compared without regard to case or surrounding spaces, so " bynumber "
         // collides with "ByNumber".
         file_.AddSecondaryIndex(Definition(" bynumber ", {1}));
       },
       KALDOR_INDEXEXISTS},
      {"unknown field", [&] { file_.AddSecondaryIndex(Definition("Bad", {9})); }, KALDOR_INVALIDIDXDESC},
      {"gap",
       [&] {
         // A field number 0 in the middle of the list is a gap and is refused like an unknown
         // field, even though field 3 exists.
         file_.AddSecondaryIndex(Definition("Bad", {1, 0, 3}));
       },
       KALDOR_INVALIDIDXDESC},
      {"BLOB field", [&] { file_.AddSecondaryIndex(Definition("Bad", {2})); }, KALDOR_SEARCHCOLREQD},
      {"text index on a number", [&] { file_.SetIndexDef(kTextIndexSlot, Definition("", {1})); }, KALDOR_SEARCHCOLREQD},
      {"no fields", [&] { file_.AddSecondaryIndex(Definition("Bad", {})); }, KALDOR_INVALIDKEY},
      {"key too wide", [&] { file_.AddSecondaryIndex(Definition("Bad", {4})); }, KALDOR_INVALIDKEY},
      {"widest key", [&] { file_.AddSecondaryIndex(Definition("Wide", {3})); }, 0},
      {"text index on a memo", [&] { file_.SetIndexDef(kTextIndexSlot, Definition("", {2})); }, 0},
  };
  for (const auto& c : cases) {
    // Create before each act and Close after it, so every act starts from a file with no indexes
    // defined.
    file_.Create();
    EXPECT_EQ(CodeOf(c.act), c.code) << c.what;
    file_.Close();
  }

  // These checks read the message text. It names the field number, the index (the primary as
  // 'Primary') and the fixture's table name.
  file_.Create();
  try {
    file_.AddSecondaryIndex(Definition("ByName", {7}));
    FAIL();
  } catch (const EKALDOREngineError& e) {
    EXPECT_EQ(GetErrorMessage(e.Code(), e.Context()),
              "Invalid field number '7' specified in the index 'ByName' for the table 'Parts'");
  }
  try {
    // Field 4 is 337 wide, one past the widest key allowed, so the primary index fails on key size
    // with that message.
    file_.SetPrimaryIndex(Definition("", {4}));
    FAIL();
  } catch (const EKALDOREngineError& e) {
    EXPECT_EQ(GetErrorMessage(e.Code(), e.Context()),
              "Invalid key size specified in the index 'Primary' for the table 'Parts'");
  }
}

// One root leaf with the keys ("ab", RecordID 1), ("ab", 2), ("abc", 3) for
// records 11, 12, 13 (a unique index: "ab" and "abc" for 11 and 12), as each
// compression stores it.
TEST_F(IndexFileTest, CompressedLeavesAreStoredByteForByte) {
  table_.AddField(kFieldTypeString, 0, 5);
  struct {
    TIndexCompression compression;
    bool unique;
    Bytes page;  // header and entries
  } cases[] = {
      {TIndexCompression::icNone,
       false,
       {3,   3,   0, 0, 0, 0, 0,    0, 0, 0, 0,  0, 0, 1, 'a', 'b', 0,   0,   0, 0, 0x80, 0,    0, 1, 11, 0,  0, 0, 1,
        'a', 'b', 0, 0, 0, 0, 0x80, 0, 0, 2, 12, 0, 0, 0, 1,   'a', 'b', 'c', 0, 0, 0,    0x80, 0, 0, 3,  13, 0, 0, 0}},
      {TIndexCompression::icDuplicateByte, false, {3,   3, 0, 0, 0,   0,    0, 0, 0,    0,  0, 35, 0,  0,  1, 'a',
                                                   'b', 0, 0, 0, 0,   0x80, 0, 0, 1,    11, 0, 0,  0,  10, 2, 12,
                                                   0,   0, 0, 3, 'c', 0,    0, 0, 0x80, 0,  0, 3,  13, 0,  0, 0}},
      {TIndexCompression::icTrailingByte,
       false,
       {3, 3, 0,   0,   0,    0, 0, 0, 0,  0, 0, 37, 0, 4, 1,   'a', 'b', 0x80, 0, 0, 1, 11, 0, 0, 0,
        4, 1, 'a', 'b', 0x80, 0, 0, 2, 12, 0, 0, 0,  3, 1, 'a', 'b', 'c', 0x80, 0, 0, 3, 13, 0, 0, 0}},
      {TIndexCompression::icFull, false, {3, 3,   0,   0,    0, 0,   0,    0,  0, 0, 0,  31, 0, 0, 4,
                                          1, 'a', 'b', 0x80, 0, 0,   1,    11, 0, 0, 0,  10, 0, 2, 12,
                                          0, 0,   0,   3,    3, 'c', 0x80, 0,  0, 3, 13, 0,  0, 0}},
      {TIndexCompression::icFull, true, {3, 2,   0,   0,  0, 0, 0, 0, 0, 0,   0,  16, 0, 0, 4,
                                         1, 'a', 'b', 11, 0, 0, 0, 3, 3, 'c', 12, 0,  0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.compression));
    // Each compression gets a fresh file with one secondary index whose root leaf holds the rows
    // below.
    CreateFile();
    file_.AddSecondaryIndex(Definition("ByText", {1}, c.unique, c.compression));
    {
      TIndexTree tree(file_, 1);
      const std::pair<const char*, std::int32_t> rows[] = {{"ab", 1}, {"ab", 2}, {"abc", 3}};
      for (const auto& [text, id] : rows) {
        // For the unique index the duplicate "ab" is skipped and "abc" is given record 12, so the
        // leaf holds two entries, for records 11 and 12.
        if (c.unique && id == 2) continue;
        Bytes key(file_.KeyLayout(1).KeySize());
        file_.KeyLayout(1).BuildKey(TTestRecord(table_, id).SetText(1, text).data(), key.data());
        // The RecordID part of each key comes from the TTestRecord id 1, 2 or 3, and that keeps
        // the two "ab" keys distinct in the non-unique index. The record numbers stored are 11, 12
        // and 13.
        tree.InsertKey(key.data(), c.unique && id == 3 ? 12 : 10 + id);
      }
    }
    Flush();
    file_.Close();
    // Only page 1 is read. The case's bytes must open it, and the rest up to page_size must be
    // zero, so nothing lies beyond the last entry.
    const std::string page = test::ReadFile(Path()).substr(PageOffset(1), table_.page_size);
    EXPECT_EQ(Bytes(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(c.page.size())), c.page);
    EXPECT_EQ(page.find_first_not_of('\0', c.page.size()), std::string::npos);

    // After reopening, a First/Next walk must return the record numbers in key order, which shows
    // each layout reads back as written.
    file_.Open();
    TIndexTree tree(file_, 1);
    TIndexEntry entry;
    std::vector<std::int32_t> records;
    for (bool more = tree.First(entry); more; more = tree.Next(entry)) records.push_back(entry.Record);
    const std::vector<std::int32_t> expected =
        c.unique ? std::vector<std::int32_t>{11, 12} : std::vector<std::int32_t>{11, 12, 13};
    EXPECT_EQ(records, expected);
    file_.Close();
  }
}

// A table with one INTEGER field, the default primary index and a
// secondary index "ByNumber" holding 300 keys in several pages.
class DamagedIndexFileTest : public IndexFileTest {
 protected:
  void SetUp() override {
    IndexFileTest::SetUp();
    table_.AddField(kFieldTypeInteger);
  }

  // 300 keys force the root to be an interior page. The first and last leaves are taken from its
  // first and last entries for the cases that damage the leaf links. Both pins are released before
  // Flush and Close.
  void Build(TIndexCompression compression) {
    CreateFile();
    file_.AddSecondaryIndex(Definition("ByNumber", {1}, false, compression));
    TIndexTree tree(file_, 1);
    for (std::int32_t i = 1; i <= 300; ++i) tree.InsertKey(Key(i, i).data(), i);
    root_ = file_.RootPage(1);
    TPinnedBuffer<TPage> root;
    ASSERT_TRUE(file_.GetPage(1, root_, root));
    ASSERT_TRUE(root->IsInterior());
    first_leaf_ = root->EntryPointer(1);
    TPinnedBuffer<TPage> leaf;
    ASSERT_TRUE(file_.GetPage(1, root->EntryPointer(root->EntryCount()), leaf));
    last_leaf_ = leaf->Number();
    leaf.Release();
    root.Release();
    Flush();
    file_.Close();
  }

  Bytes Key(std::int32_t value, std::int32_t record_id) {
    Bytes key(9);
    file_.KeyLayout(1).BuildKey(TTestRecord(table_, record_id).SetValue(1, value).data(), key.data());
    return key;
  }

  // Root entries: key (9), child (4), count (4).
  std::int64_t RootEntry(std::int32_t i) const { return PageOffset(root_) + 13 + (i - 1) * 17; }

  // Set by Build and zero before it. The damage lambdas read these to find the root's entries and
  // the two end leaves.
  std::int32_t root_ = 0;
  std::int32_t first_leaf_ = 0;
  std::int32_t last_leaf_ = 0;
};

// Each case builds a fresh file with its compression, damages the closed file on disk and runs one
// act that must fail with the given code. Close afterwards lets the next Build start over.
TEST_F(DamagedIndexFileTest, DamageRaisesTheFilesErrors) {
  auto open = [&] { file_.Open(); };
  auto verify = [&] {
    file_.Open();
    file_.VerifyHeader();
  };
  auto find = [&] {
    file_.Open();
    TIndexTree tree(file_, 1);
    TIndexEntry entry;
    tree.Find(Key(150, 150).data(), 9, entry);
  };
  auto walk = [&] {
    file_.Open();
    TIndexTree tree(file_, 1);
    TIndexEntry entry;
    for (bool more = tree.First(entry); more; more = tree.Next(entry)) {
    }
  };
  auto goto_ordinal = [&] {
    file_.Open();
    TIndexEntry entry;
    TIndexTree(file_, 1).GotoOrdinal(100, entry);
  };
  auto new_page = [&] {
    file_.Open();
    file_.NewPage(1, kLeafPage);
  };
  // Keeps only the first `size` bytes. 100 cuts into the header, and 600 cuts into the definition
  // block, which begins at 512.
  auto truncate = [&](std::size_t size) { test::WriteFile(Path(), test::ReadFile(Path()).substr(0, size)); };
  // The "wrong key size" pair shows the key size is checked on a plain Find as well as in
  // VerifyHeader. "missing pages" and the free chain pointing outside the file are expected to
  // surface through VerifyHeader.
  struct {
    const char* what;
    TIndexCompression compression;
    std::function<void()> damage;
    std::function<void()> act;
    std::uint16_t code;
  } cases[] = {
      {"truncated header", TIndexCompression::icNone, [&] { truncate(100); }, open, KALDOR_READERR},
      {"truncated definitions", TIndexCompression::icNone, [&] { truncate(600); }, open, KALDOR_READERR},
      {"old version", TIndexCompression::icNone, [&] { Patch(8, {5}); }, open, KALDOR_OLDVERSION},
      {"newer version", TIndexCompression::icNone, [&] { Patch(8, {7}); }, open, KALDOR_BADSIGNATURE},
      {"foreign signature", TIndexCompression::icNone, [&] { Patch(12, {0x55}); }, open, KALDOR_BADSIGNATURE},
      {"31 secondary indexes", TIndexCompression::icNone, [&] { Patch(33, {31}); }, open, KALDOR_HEADERCORRUPT},
      {"missing pages", TIndexCompression::icNone, [&] { truncate(test::ReadFile(Path()).size() - 1024); }, verify,
       KALDOR_HEADERCORRUPT},
      {"free chain out of the file", TIndexCompression::icNone, [&] { Patch(25, Int32Bytes(500)); }, verify,
       KALDOR_HEADERCORRUPT},
      {"wrong key size", TIndexCompression::icNone, [&] { Patch(512 + 768 + 61, {10}); }, verify, KALDOR_HEADERCORRUPT},
      {"wrong key size, unverified", TIndexCompression::icNone, [&] { Patch(512 + 768 + 61, {10}); }, find,
       KALDOR_HEADERCORRUPT},
      {"root out of the file", TIndexCompression::icNone, [&] { Patch(34 + 4, Int32Bytes(77)); }, find,
       KALDOR_INDEXCORRUPT},
      {"entry count beyond the page", TIndexCompression::icNone,
       [&] {
         // An entry count of 0xFFFF cannot fit in one page. It must be caught as Find descends
         // from the root, before entries are read past the page.
         Patch(PageOffset(root_) + 1, {0xFF, 0xFF});
       },
       find, KALDOR_INDEXCORRUPT},
      {"empty interior page", TIndexCompression::icNone,
       [&] {
         // An interior page with no entries has no child to descend into, so Find must report it
         // rather than pick one.
         Patch(PageOffset(root_) + 1, {0, 0});
       },
       find, KALDOR_INDEXCORRUPT},
      {"child out of the file", TIndexCompression::icNone, [&] { Patch(RootEntry(1) + 9, Int32Bytes(9999)); }, walk,
       KALDOR_INDEXCORRUPT},
      {"child is the root", TIndexCompression::icNone, [&] { Patch(RootEntry(1) + 9, Int32Bytes(root_)); }, walk,
       KALDOR_INDEXCORRUPT},
      {"negative key count", TIndexCompression::icNone, [&] { Patch(RootEntry(1) + 13, Int32Bytes(-5)); }, find,
       KALDOR_INDEXCORRUPT},
      {"key count too high", TIndexCompression::icNone, [&] { Patch(RootEntry(1) + 13, Int32Bytes(1000)); },
       goto_ordinal, KALDOR_INDEXCORRUPT},
      {"leaves in a circle", TIndexCompression::icNone,
       [&] {
         // The last leaf's link at +7 is pointed at the first leaf, and the first leaf's link at
         // +3 at the last. Following the links never reaches an end, so the walk must notice the
         // circle instead of looping.
         Patch(PageOffset(last_leaf_) + 7, Int32Bytes(first_leaf_));
         Patch(PageOffset(first_leaf_) + 3, Int32Bytes(last_leaf_));
       },
       walk, KALDOR_INDEXCORRUPT},
      {"trailing count beyond the key", TIndexCompression::icFull, [&] { Patch(PageOffset(first_leaf_) + 14, {200}); },
       walk, KALDOR_INDEXCORRUPT},
      {"prefix on the first entry", TIndexCompression::icDuplicateByte,
       [&] { Patch(PageOffset(first_leaf_) + 13, {2}); }, walk, KALDOR_INDEXCORRUPT},
      {"compressed size disagrees", TIndexCompression::icTrailingByte,
       [&] {
         Patch(PageOffset(first_leaf_) + 11, {1, 0});
       },
       walk, KALDOR_INDEXCORRUPT},
      {"free chain into a used page", TIndexCompression::icNone, [&] { Patch(25, Int32Bytes(first_leaf_)); }, new_page,
       KALDOR_INDEXCORRUPT},
      {"raw page in a tree", TIndexCompression::icNone, [&] { Patch(PageOffset(first_leaf_), {kRawDataPage}); }, walk,
       KALDOR_INDEXCORRUPT},
  };
  // The damage runs after Build has closed the file, so the act's Open sees the patched bytes and
  // not cached pages.
  for (const auto& c : cases) {
    Build(c.compression);
    c.damage();
    EXPECT_EQ(CodeOf(c.act), c.code) << c.what;
    file_.Close();
  }
}

// Builds a chain of single-entry pages by hand. With the root at page 2 the descent crosses 63
// interior pages to the leaf and succeeds. With the root at page 1 it would cross 64 interior
// pages and must fail instead.
TEST_F(DamagedIndexFileTest, DescentStopsAtTheSixtyFifthLevel) {
  CreateFile();
  file_.AddSecondaryIndex(Definition("ByNumber", {1}));
  // Pages 1..64 interior, each with one entry for the next; page 65 a leaf.
  const Bytes key = [&] {
    Bytes k(5);
    file_.KeyLayout(1).BuildKey(TTestRecord(table_).SetValue(1, 1).data(), k.data());
    return k;
  }();
  // Each interior page's only entry points to page n + 1, and the leaf's entry points to record
  // 42. The ASSERT relies on a fresh file handing out pages 1, 2, ... in order.
  for (std::int32_t n = 1; n <= 65; ++n) {
    TPinnedBuffer<TPage> page = file_.NewPage(1, n == 65 ? kLeafPage : kInteriorPage);
    ASSERT_EQ(page->Number(), n);
    page->InsertEntry(1, key.data(), n == 65 ? 42 : n + 1, 1);
  }
  TIndexEntry entry;
  file_.SetRootPage(1, 2);  // 64 levels
  EXPECT_TRUE(TIndexTree(file_, 1).First(entry));
  EXPECT_EQ(entry.Record, 42);
  file_.SetRootPage(1, 1);  // 65 levels
  EXPECT_EQ(CodeOf([&] { TIndexTree(file_, 1).First(entry); }), KALDOR_INDEXCORRUPT);
}

TEST_F(IndexFileTest, EncryptedFilesKeepHeaderDefinitionsAndPagesSecret) {
  const std::uint8_t password[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // The cipher set on the table is used for the header, definitions and pages alike. Clearing it
  // at the end is what makes the last Open fail.
  table_.cipher = std::make_unique<TCipher>(engine_.CryptoHooks(), password, sizeof password);
  table_.AddField(kFieldTypeString, 0, 30);
  CreateFile();
  file_.AddSecondaryIndex(Definition("ByName", {1}, true, TIndexCompression::icFull));
  std::vector<Bytes> keys;
  auto insert = [&](int i) {
    keys.emplace_back(32);
    file_.KeyLayout(1).BuildKey(TTestRecord(table_).SetText(1, "Name number " + std::to_string(i)).data(),
                                keys.back().data());
    TIndexTree(file_, 1).InsertKey(keys.back().data(), i + 1);
  };
  for (int i = 0; i < 200; ++i) insert(i);
  Flush();
  // Pages written again a key at a time are encrypted whole each time.
  for (int i = 200; i < 210; ++i) {
    insert(i);
    Flush();
  }
  file_.Close();
  const std::string bytes = test::ReadFile(Path());
  // Neither the index name nor any key text may appear anywhere in the file's raw bytes.
  EXPECT_EQ(bytes.find("ByName"), std::string::npos);
  EXPECT_EQ(bytes.find("Name number"), std::string::npos);

  file_.Open();
  file_.VerifyHeader();
  EXPECT_EQ(file_.IndexDef(1).IndexName, "ByName");
  TIndexEntry entry;
  TIndexTree tree(file_, 1);
  // Keys from the bulk insert (123) and from the single-key flushes (205, 209) must all be found
  // again, each with record i + 1.
  for (const int i : {123, 205, 209}) {
    ASSERT_TRUE(tree.Find(keys[i].data(), 32, entry));
    EXPECT_EQ(entry.Record, i + 1);
  }
  file_.Close();

  table_.cipher.reset();
  // Without the cipher the same file must not open. Any nonzero code passes; no particular error
  // is required.
  EXPECT_NE(CodeOf([&] { file_.Open(); }), 0);
}

TEST_F(IndexFileTest, EmptyingKeepsTheDefinitionsAndRestartsTheCounters) {
  table_.AddField(kFieldTypeInteger);
  CreateFile();
  file_.AddSecondaryIndex(Definition("ByNumber", {1}));
  TIndexTree tree(file_, 1);
  for (std::int32_t i = 0; i < 200; ++i) {
    Bytes key(5);
    file_.KeyLayout(1).BuildKey(TTestRecord(table_).SetValue(1, i).data(), key.data());
    tree.InsertKey(key.data(), i);
  }
  Flush();
  EXPECT_GT(file_.NextPageSlot(), 2);
  EXPECT_EQ(file_.ChangeCount(), 2);

  // EmptyFile cuts the file back to the definition block, clears the roots, change count and next
  // page slot, and only marks the header as modified. WriteHeader then stores it.
  file_.EmptyFile();
  EXPECT_EQ(file_.GetSize(), kFirstIndexPageOffset);
  EXPECT_EQ(file_.ChangeCount(), 0);
  EXPECT_EQ(file_.RootPage(1), 0);
  EXPECT_EQ(file_.NextPageSlot(), 1);
  EXPECT_TRUE(file_.HeaderModified());
  EXPECT_TRUE(file_.WriteHeader(false));
  file_.Close();
  // The stored count is 1 because a header write counts one change from the reset 0, as in the
  // first test.
  EXPECT_EQ(test::ReadFile(Path())[0], 1) << "the next write stores 1";
  file_.Open();
  file_.VerifyHeader();
  EXPECT_EQ(file_.IndexDef(1).IndexName, "ByNumber");
  // The definitions survive emptying, but the secondary index now holds no keys.
  EXPECT_EQ(TIndexTree(file_, 1).KeyCount(), 0);
}

}  // namespace
}  // namespace orn::engine
