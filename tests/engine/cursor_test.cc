// Table cursors: opening, navigation in index and natural order with the
// end-of-data codes, record counts and numbers, ranges, bookmarks, key
// searches, another session's changes and the rebuilt index file.
#include "engine/cursor/cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "engine/database/data_table.h"
#include "engine/storage/record.h"
#include "engine/storage/record_fields.h"
#include "tests/engine/customer_fields.h"
#include "tests/engine/table_test_base.h"
#include "tests/support/engine_error_code.h"
#include "tests/support/test_env.h"

namespace orn::engine {
namespace {

using test::CodeOf;

TTableDefinition CustomerTable() { return test_table::CustomerTable(/*unique_name=*/false); }

// Inserts a record through `cursor` (it takes the next RecordID).
void InsertRecord(TDataCursor& cursor, const std::string& name, std::int32_t amount) {
  std::vector<std::uint8_t> image(cursor.RecordSize(), 0);
  const auto* text = reinterpret_cast<const std::uint8_t*>(name.c_str());
  SetField(cursor.FieldDef(1), image, cursor.LocaleID(), {text, name.size() + 1});
  SetField(cursor.FieldDef(2), image, cursor.LocaleID(), {reinterpret_cast<const std::uint8_t*>(&amount), 4});
  cursor.InsertRecord(image, {.Reposition = false});
}

// Deletes the record in physical slot `number` through `cursor`.
void DeleteRecord(TDataCursor& cursor, std::int32_t number) {
  const int slot = cursor.IndexSlot();
  cursor.SetIndexSlot(kNaturalOrderSlot);
  std::uint8_t bookmark[4];
  std::memcpy(bookmark, &number, 4);
  ASSERT_TRUE(cursor.GotoBookmark(bookmark, false));
  std::vector<std::uint8_t> record(cursor.RecordSize());
  ASSERT_EQ(cursor.ReadRecord(record), 0);
  cursor.DeleteRecord(record);
  cursor.SetIndexSlot(slot);
}

std::string NameOf(const TDataCursor& cursor, const std::vector<std::uint8_t>& record) {
  const TFieldDefinition& field = cursor.FieldDef(1);
  std::vector<std::uint8_t> value(field.PhysicalSize);
  if (GetField(field, record, value)) return "<null>";
  return reinterpret_cast<const char*>(value.data());
}

std::int32_t IdOf(const std::vector<std::uint8_t>& record) {
  std::int32_t id = 0;
  std::memcpy(&id, record.data() + kRecordIDAt, 4);
  return id;
}

class CursorTest : public test_table::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    TDataTable& created = directory_->CreateTable("Customer", false, CustomerTable());
    directory_->CloseTable(created);
  }

  // Opens the cursor and inserts the records named `names` (RecordIDs 1, 2 ...).
  TDataCursor& OpenWith(const std::vector<std::string>& names) {
    cursor_ = std::make_unique<TDataCursor>(*directory_);
    cursor_->SetTableName("Customer");
    cursor_->Open();
    std::int32_t amount = 0;
    for (const std::string& name : names) InsertRecord(*cursor_, name, amount += 10);
    cursor_->First();
    record_.assign(cursor_->RecordSize(), 0xEE);
    return *cursor_;
  }

  // The names "N10000", "N10001" ... of `count` records, in order.
  static std::vector<std::string> Numbered(std::int32_t count) {
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < count; ++i) {
      std::string name = "N";
      name += std::to_string(10000 + i);
      names.push_back(name);
    }
    return names;
  }

  // OpenWith, inserting in one transaction.
  TDataCursor& OpenWithInOneTransaction(const std::vector<std::string>& names) {
    directory_->StartTransaction();
    TDataCursor& cursor = OpenWith(names);
    directory_->Commit();
    return cursor;
  }

  // The names in cursor order, walking forward (or backward) to the end.
  std::vector<std::string> Walk(bool forward) {
    std::vector<std::string> names;
    forward ? cursor_->First() : cursor_->Last();
    while ((forward ? cursor_->Next(record_) : cursor_->Prior(record_)) == 0)
      names.push_back(NameOf(*cursor_, record_));
    return names;
  }

  bool ZeroFilled() const {
    return std::all_of(record_.begin(), record_.end(), [](std::uint8_t b) { return b == 0; });
  }

  std::vector<std::uint8_t> record_;
};

// A cursor on "Customer" of another session of the process.
struct OtherSessionCursor {
  explicit OtherSessionCursor(TDataEngine& engine) : session(engine) {
    cursor.SetTableName("Customer");
    cursor.Open();
  }
  ~OtherSessionCursor() {
    cursor.Close();
    session.CloseDirectory(&directory);
  }
  TDataSession session;
  TDataDirectory& directory = session.OpenDirectory("DB", "C:\\Tables", false);
  TDataCursor cursor{directory};
};

TEST_F(CursorTest, OpeningCopiesTheTableAndClosingHandsItBack) {
  TDataCursor& cursor = OpenWith({});
  EXPECT_EQ(cursor.FieldCount(), 2);
  EXPECT_EQ(cursor.FieldDefByName("amount").FieldNumber, 2);
  EXPECT_EQ(CodeOf([&] { cursor.FieldDef(3); }), KALDOR_OUTOFRANGE);
  EXPECT_EQ(CodeOf([&] { cursor.FieldDefByName("Nope"); }), KALDOR_OUTOFRANGE);
  EXPECT_EQ(cursor.IndexSlot(), kPrimaryIndexSlot);
  EXPECT_EQ(cursor.SecondaryIndexCount(), 1);
  EXPECT_EQ(directory_->Tables().size(), 1u);
  std::vector<std::uint8_t> short_buffer(cursor.RecordSize() - 1);
  EXPECT_THROW(cursor.Next(short_buffer), std::out_of_range);
  cursor.Close();
  EXPECT_FALSE(cursor.Active());
  EXPECT_TRUE(directory_->Tables().empty());
  EXPECT_THROW(cursor.First(), std::logic_error);
  EXPECT_THROW(cursor.SetIndex("ByName"), std::logic_error);
  EXPECT_THROW(cursor.Next(record_), std::logic_error);
  EXPECT_EQ(cursor.RecNo(), 0);
  // A name with a directory and the data extension opens the same table.
  cursor.SetTableName("C:\\Elsewhere\\Customer.DAT");
  EXPECT_EQ(cursor.TableName(), "Customer");
  cursor.Open();
  EXPECT_TRUE(cursor.Active());
  cursor.SetTableName("Missing");
  cursor.Close();
  EXPECT_NE(CodeOf([&] { cursor.Open(); }), 0);
  EXPECT_FALSE(cursor.Active());
  EXPECT_TRUE(directory_->Tables().empty());
}

TEST_F(CursorTest, AnEmptyTableHasNoCurrentRecord) {
  TDataCursor& cursor = OpenWith({});
  EXPECT_TRUE(cursor.AtBOF());
  EXPECT_TRUE(cursor.AtEOF());
  EXPECT_EQ(cursor.ReadRecord(record_), KALDOR_NOCURRREC);
  EXPECT_EQ(cursor.Next(record_), KALDOR_EOF);
  EXPECT_TRUE(ZeroFilled());
  EXPECT_EQ(cursor.Prior(record_), KALDOR_BOF);
  EXPECT_EQ(cursor.RecordCount(), 0);
  EXPECT_EQ(cursor.RecNo(), 0);
  EXPECT_FALSE(cursor.SetRecNo(1));
  EXPECT_EQ(CodeOf([&] { cursor.RaiseIfError(KALDOR_EOF); }), KALDOR_EOF);
}

TEST_F(CursorTest, OneRecordBetweenTheCracks) {
  TDataCursor& cursor = OpenWith({"Solo"});
  EXPECT_EQ(cursor.ReadRecord(record_), KALDOR_BOF);
  ASSERT_EQ(cursor.Next(record_), 0);
  EXPECT_EQ(NameOf(cursor, record_), "Solo");
  EXPECT_EQ(cursor.Next(record_), KALDOR_EOF);
  EXPECT_TRUE(ZeroFilled());
  EXPECT_EQ(cursor.ReadRecord(record_), KALDOR_EOF);
  ASSERT_EQ(cursor.Prior(record_), 0);  // after EOF, Prior gives the last record
  EXPECT_EQ(NameOf(cursor, record_), "Solo");
  EXPECT_EQ(cursor.Prior(record_), KALDOR_BOF);
  EXPECT_EQ(cursor.Next(record_), 0);
}

// An insert that leaves the cursor where it was keeps it on its crack, and
// the step off the crack finds the new record where the order puts it.
TEST_F(CursorTest, AnInsertThroughACursorOnACrackKeepsTheCrack) {
  TDataCursor& cursor = OpenWith({"Bob", "Carol"});
  cursor.SetIndex("ByName");
  cursor.First();
  InsertRecord(cursor, "Alice", 1);  // sorts before every record
  EXPECT_EQ(cursor.ReadRecord(record_), KALDOR_BOF);
  ASSERT_EQ(cursor.Next(record_), 0);
  EXPECT_EQ(NameOf(cursor, record_), "Alice");

  cursor.Last();
  InsertRecord(cursor, "Dave", 2);  // sorts after every record
  EXPECT_EQ(cursor.ReadRecord(record_), KALDOR_EOF);
  ASSERT_EQ(cursor.Prior(record_), 0);
  EXPECT_EQ(NameOf(cursor, record_), "Dave");

  cursor.SetIndexSlot(kNaturalOrderSlot);
  cursor.Last();
  InsertRecord(cursor, "Eve", 3);
  ASSERT_EQ(cursor.Prior(record_), 0);
  EXPECT_EQ(NameOf(cursor, record_), "Eve");
  EXPECT_EQ(cursor.RecordCount(), 5);
}

TEST_F(CursorTest, IndexAndNaturalOrder) {
  // Enough records for several leaf pages of 1024 bytes.
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    std::string name = "N";
    name += std::to_string((i * 37) % 300 + 1000);
    names.push_back(name);
  }
  TDataCursor& cursor = OpenWith(names);
  EXPECT_EQ(Walk(true), names);  // primary index: RecordID order
  std::vector<std::string> reversed(names.rbegin(), names.rend());
  EXPECT_EQ(Walk(false), reversed);

  cursor.SetIndex("BYNAME");
  EXPECT_EQ(cursor.IndexSlot(), 1);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(Walk(true), sorted);
  std::vector<std::string> sorted_back(sorted.rbegin(), sorted.rend());
  EXPECT_EQ(Walk(false), sorted_back);

  cursor.SetIndexSlot(kNaturalOrderSlot);
  EXPECT_EQ(Walk(true), names);
  EXPECT_EQ(cursor.RecordCount(), 300);

  EXPECT_EQ(CodeOf([&] { cursor.SetIndex("Missing"); }), KALDOR_INVALIDINDEXNAME);
  EXPECT_EQ(CodeOf([&] { cursor.SetIndexSlot(2); }), KALDOR_INVALIDINDEXNAME);
}

TEST_F(CursorTest, SelectingAnIndexKeepsTheCurrentRecord) {
  TDataCursor& cursor = OpenWith({"Carol", "Alice", "Bob"});
  ASSERT_EQ(cursor.Next(record_), 0);  // Carol, RecordID 1
  cursor.SetIndex("ByName");
  ASSERT_EQ(cursor.ReadRecord(record_), 0);
  EXPECT_EQ(NameOf(cursor, record_), "Carol");
  EXPECT_EQ(cursor.RecNo(), 3);
  EXPECT_EQ(cursor.Prior(record_), 0);
  EXPECT_EQ(NameOf(cursor, record_), "Bob");
  cursor.SetIndex("");
  EXPECT_EQ(cursor.RecNo(), 3);  // Bob is RecordID 3
}

TEST_F(CursorTest, RecordCountsNumbersAndRanges) {
  TDataCursor& cursor = OpenWith({"Dan", "Amy", "Eve", "Bea", "Cid"});
  cursor.SetIndex("ByName");
  EXPECT_EQ(cursor.RecordCount(), 5);
  EXPECT_EQ(cursor.TableRecordCount(), 5);
  for (std::int64_t n : {1, 3, 5}) {
    ASSERT_TRUE(cursor.SetRecNo(n));
    EXPECT_EQ(cursor.RecNo(), n);
  }
  ASSERT_TRUE(cursor.SetRecNo(2));
  EXPECT_FALSE(cursor.SetRecNo(6));
  EXPECT_FALSE(cursor.SetRecNo(0));
  ASSERT_EQ(cursor.ReadRecord(record_), 0);
  EXPECT_EQ(NameOf(cursor, record_), "Bea");  // a failed SetRecNo stays put

  // Names from "B" to "D": the key's flag byte, then the leading characters.
  const std::vector<std::uint8_t> from = {1, 'B'};
  const std::vector<std::uint8_t> to = {1, 'D'};
  cursor.SetRange(from, from.size(), to, to.size());
  EXPECT_EQ(cursor.RecordCount(), 3);
  EXPECT_EQ(Walk(true), (std::vector<std::string>{"Bea", "Cid", "Dan"}));
  EXPECT_EQ(Walk(false), (std::vector<std::string>{"Dan", "Cid", "Bea"}));
  ASSERT_TRUE(cursor.SetRecNo(1));
  EXPECT_EQ(NameOf(cursor, (cursor.ReadRecord(record_), record_)), "Bea");
  EXPECT_FALSE(cursor.SetRecNo(4));
  cursor.SetRange({}, 0, to, to.size());  // open at the start
  EXPECT_EQ(Walk(true), (std::vector<std::string>{"Amy", "Bea", "Cid", "Dan"}));
  cursor.SetRange(from, from.size(), {}, 0);  // open at the end: no key is above an empty one
  EXPECT_EQ(cursor.RecordCount(), 4);
  cursor.SetRange(to, to.size(), from, from.size());
  EXPECT_EQ(cursor.RecordCount(), 0);
  EXPECT_EQ(cursor.Next(record_), KALDOR_EOF);
  cursor.CancelRange();
  EXPECT_EQ(cursor.RecordCount(), 5);
}

TEST_F(CursorTest, BookmarksAndKeys) {
  TDataCursor& cursor = OpenWith({"Dan", "Amy", "Eve", "Bea"});
  cursor.SetIndex("ByName");
  ASSERT_EQ(cursor.BookmarkSize(), cursor.IndexDef(1).KeySize);
  ASSERT_TRUE(cursor.SetRecNo(2));  // Bea
  std::vector<std::uint8_t> bea(cursor.BookmarkSize());
  cursor.GetBookmark(bea);
  ASSERT_TRUE(cursor.SetRecNo(4));  // Eve
  std::vector<std::uint8_t> eve(cursor.BookmarkSize());
  cursor.GetBookmark(eve);
  EXPECT_EQ(cursor.CompareBookmarks(bea, eve), -1);
  EXPECT_EQ(cursor.CompareBookmarks(eve, eve), 0);
  ASSERT_TRUE(cursor.GotoBookmark(bea, false));
  ASSERT_EQ(cursor.ReadRecord(record_), 0);
  EXPECT_EQ(NameOf(cursor, record_), "Bea");

  // Exact and nearest searches on the leading part of the key.
  const std::vector<std::uint8_t> dan = {1, 'D', 'a', 'n'};
  EXPECT_TRUE(cursor.GotoKey(dan, dan.size(), false));
  EXPECT_EQ(cursor.RecNo(), 3);
  const std::vector<std::uint8_t> c = {1, 'C'};
  EXPECT_FALSE(cursor.GotoKey(c, c.size(), false));
  EXPECT_EQ(cursor.RecNo(), 3);  // stays put
  EXPECT_FALSE(cursor.GotoKey(c, c.size(), true));
  ASSERT_EQ(cursor.ReadRecord(record_), 0);
  EXPECT_EQ(NameOf(cursor, record_), "Dan");
  const std::vector<std::uint8_t> z = {1, 'Z'};
  EXPECT_FALSE(cursor.GotoKey(z, z.size(), true));
  EXPECT_EQ(cursor.ReadRecord(record_), KALDOR_EOF);

  // Natural order: the physical record number.
  cursor.SetIndexSlot(kNaturalOrderSlot);
  ASSERT_EQ(cursor.BookmarkSize(), 4u);
  ASSERT_EQ(cursor.Next(record_), KALDOR_EOF);
  ASSERT_EQ(cursor.Prior(record_), 0);
  std::vector<std::uint8_t> last(4);
  cursor.GetBookmark(last);
  cursor.First();
  EXPECT_TRUE(cursor.GotoBookmark(last, false));
  ASSERT_EQ(cursor.ReadRecord(record_), 0);
  EXPECT_EQ(IdOf(record_), 4);
}

TEST_F(CursorTest, AnotherSessionsInsertIsNoticed) {
  session_.SetStrictChangeDetection(true);
  TDataCursor& cursor = OpenWith({"Amy", "Cid"});
  cursor.SetIndex("ByName");
  ASSERT_EQ(cursor.Next(record_), 0);  // Amy
  EXPECT_EQ(cursor.RecordCount(), 2);

  OtherSessionCursor other(engine_);
  TDataCursor& writer = other.cursor;
  InsertRecord(writer, "Bea", 30);

  EXPECT_EQ(cursor.RecordCount(), 3);
  ASSERT_EQ(cursor.Next(record_), 0);
  EXPECT_EQ(NameOf(cursor, record_), "Bea");
  EXPECT_EQ(cursor.RecNo(), 2);
  // The current record goes: the cursor moves on to the following key.
  DeleteRecord(writer, 3);
  ASSERT_EQ(cursor.ReadRecord(record_), 0);
  EXPECT_EQ(NameOf(cursor, record_), "Cid");
  EXPECT_EQ(cursor.RecNo(), 2);
  EXPECT_EQ(cursor.RecordCount(), 2);
}

// The rolled-back delete and the other session's insert each count one
// change of each file: the counters come back to what the cursor last saw,
// for other contents, and inside the next transaction no lock refreshes.
TEST_F(CursorTest, AnotherSessionsWriteAfterARolledBackTransactionIsNoticed) {
  session_.SetStrictChangeDetection(true);
  TDataCursor& cursor = OpenWith({"Amy", "Cid"});
  cursor.SetIndex("ByName");
  directory_->StartTransaction({"Customer"});
  DeleteRecord(cursor, 2);
  EXPECT_EQ(cursor.RecordCount(), 1);
  directory_->Rollback();
  {
    OtherSessionCursor other(engine_);
    InsertRecord(other.cursor, "Bea", 30);
  }

  directory_->StartTransaction({"Customer"});
  EXPECT_EQ(cursor.RecordCount(), 3);
  EXPECT_EQ(NameOf(cursor, FindByName(cursor, "Cid")), "Cid");
  directory_->Rollback();
}

// A transaction far larger than its cache: 60,000 inserts whose data slots
// pass the few MiB a transaction keeps in memory go to a nameless spill file
// in the session's private directory. The table files do not change until
// the commit, another session sees none of it before, the transaction reads
// its own rows back in name order, a rollback drops them and a commit
// brings them all.
TEST_F(CursorTest, ALongTransactionsChangesReachTheFilesOnlyAtItsCommit) {
  constexpr std::int32_t kRows = 60000;
  const std::filesystem::path private_dir = native_ / "Private";
  std::filesystem::create_directories(private_dir);
  session_.SetPrivateDir("C:\\Tables\\Private");
  TDataCursor& cursor = OpenWith({});
  cursor.SetIndex("ByName");
  const std::filesystem::path data_file = native_ / "Customer.dat";
  const auto size_before = std::filesystem::file_size(data_file);
  auto name = [](std::int32_t i) {
    std::string text = "N";
    text += std::to_string(1000000 + (i * 7919) % kRows).substr(1);
    return text;
  };
  OtherSessionCursor other(engine_);
  other.session.SetStrictChangeDetection(true);

  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    directory_->StartTransaction({"Customer"});
    for (std::int32_t i = 0; i < kRows; ++i) InsertRecord(cursor, name(i), i);
    EXPECT_TRUE(cursor.Table().DataFile().Spilled());
    EXPECT_EQ(std::filesystem::file_size(data_file), size_before);
    EXPECT_TRUE(std::filesystem::is_empty(private_dir));
    EXPECT_EQ(other.cursor.RecordCount(), 0);
    cursor.First();
    std::int32_t count = 0;
    std::string last;
    while (cursor.Next(record_) == 0) {
      const std::string current = NameOf(cursor, record_);
      if (!(last < current)) ADD_FAILURE() << last << " before " << current;
      last = current;
      ++count;
    }
    EXPECT_EQ(count, kRows);
    if (commit) {
      directory_->Commit();
    } else {
      directory_->Rollback();
    }
    EXPECT_EQ(other.cursor.RecordCount(), commit ? kRows : 0);
    EXPECT_TRUE(std::filesystem::is_empty(private_dir));
  }
  other.cursor.SetIndex("ByName");
  EXPECT_EQ(NameOf(other.cursor, FindByName(other.cursor, name(kRows - 1))), name(kRows - 1));
}

TEST_F(CursorTest, AMissingIndexFileIsRebuiltFromTheRecords) {
  OpenWith({"Amy", "Bea", "Cid"});
  cursor_->Close();
  std::filesystem::remove(native_ / "Customer.idx");
  TDataCursor& cursor = *cursor_;
  cursor.Open();
  EXPECT_TRUE(cursor.Table().IndexRebuilt());
  EXPECT_EQ(cursor.SecondaryIndexCount(), 0);
  EXPECT_TRUE(IsDefaultPrimary(cursor.IndexDef(kPrimaryIndexSlot)));
  EXPECT_EQ(cursor.RecordCount(), 3);
  EXPECT_EQ(Walk(true), (std::vector<std::string>{"Amy", "Bea", "Cid"}));
  // A second cursor of the same open table does not insert the keys again.
  TDataCursor second(*directory_);
  second.SetTableName("Customer");
  second.Open();
  EXPECT_EQ(Walk(true).size(), 3u);
  second.Close();
  cursor.Close();
  cursor.Open();
  EXPECT_FALSE(cursor.Table().IndexRebuilt());
  EXPECT_EQ(Walk(false), (std::vector<std::string>{"Cid", "Bea", "Amy"}));
}

// A walk through more records than the data cache holds reads many slots
// per read once it runs through consecutive slots, and several leaves of
// its index a read; reads in no order (the bookmarks of every seventh slot)
// read one slot each.
TEST_F(CursorTest, WalksReadSlotsAheadJumpsReadOneSlot) {
  constexpr std::int32_t kRecords = 1000;
  const std::vector<std::string> names = Numbered(kRecords);
  TDataCursor& cursor = OpenWithInOneTransaction(names);
  TDataFile& data = cursor.Table().DataFile();
  TIndexFile& index = cursor.Table().IndexFile();
  auto fresh_cache = [&] {
    data.FreeAllBuffers();
    data.ResetBuffers();
    index.FreeAllBuffers();
    index.ResetBuffers();
  };

  fresh_cache();
  ASSERT_LT(data.BufferCapacity(), kRecords);
  EXPECT_EQ(Walk(true), names);
  EXPECT_LT(data.Statistics().ReadOperations, kRecords / 10);
  // The walk visits the primary index's leaves, about a fifth of the
  // index file's pages (the name index's lie among them): one read each
  // without reading ahead.
  const std::int32_t pages = index.BufferCount();
  ASSERT_GT(pages, 40);
  EXPECT_LT(index.Statistics().ReadOperations, pages / 6) << pages << " pages";

  cursor.SetIndexSlot(kNaturalOrderSlot);
  fresh_cache();
  std::int32_t jumps = 0;
  for (std::int32_t number = 1; number <= kRecords; number += 7, ++jumps) {
    ASSERT_TRUE(cursor.GotoBookmark({reinterpret_cast<const std::uint8_t*>(&number), 4}, false));
    ASSERT_EQ(cursor.ReadRecord(record_), 0);
    EXPECT_EQ(NameOf(cursor, record_), names[number - 1]);
  }
  EXPECT_EQ(data.Statistics().ReadOperations, jumps);
  EXPECT_EQ(data.Statistics().BytesRead, static_cast<std::int64_t>(jumps) * cursor.RecordSize());
}

// A walk through consecutive slots reads them a run at a time past the
// cache; a record changed meanwhile through another cursor of the session
// (written at once, or kept in a transaction and then rolled back) is read
// as it stands when the walk gets there, in natural and in index order.
TEST_F(CursorTest, AWalkReadsRecordsAsTheyStandWhenItGetsThere) {
  constexpr std::int32_t kRecords = 600;
  const std::vector<std::string> names = Numbered(kRecords);
  TDataCursor& walker = OpenWithInOneTransaction(names);
  TDataCursor writer(*directory_);
  writer.SetTableName("Customer");
  writer.Open();
  writer.SetIndexSlot(kNaturalOrderSlot);
  std::vector<std::uint8_t> image(writer.RecordSize());
  // Renames the record in slot `number` through the writer.
  auto rename = [&](std::int32_t number, const std::string& name) {
    ASSERT_TRUE(writer.GotoBookmark({reinterpret_cast<const std::uint8_t*>(&number), 4}, false));
    ASSERT_EQ(writer.ReadRecord(image), 0);
    SetField(writer.FieldDef(1), image, writer.LocaleID(),
             {reinterpret_cast<const std::uint8_t*>(name.c_str()), name.size() + 1});
    writer.ModifyRecord(image);
  };

  for (const int slot : {kNaturalOrderSlot, kPrimaryIndexSlot}) {
    SCOPED_TRACE(slot == kNaturalOrderSlot ? "natural order" : "primary index");
    walker.SetIndexSlot(slot);
    walker.First();
    for (std::int32_t i = 0; i < 20; ++i) ASSERT_EQ(walker.Next(record_), 0);
    // Written at once, then kept in a transaction.
    rename(40, "Written");
    directory_->StartTransaction();
    rename(60, "Kept");
    std::vector<std::string> seen;
    while (walker.Next(record_) == 0 && seen.size() < 50) seen.push_back(NameOf(walker, record_));
    EXPECT_EQ(seen[19], "Written");
    EXPECT_EQ(seen[39], "Kept");
    directory_->Rollback();
    walker.First();
    seen.clear();
    while (walker.Next(record_) == 0) seen.push_back(NameOf(walker, record_));
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kRecords));
    EXPECT_EQ(seen[39], "Written");
    EXPECT_EQ(seen[59], names[59]);
    rename(40, names[39]);
  }
  writer.Close();
}

// With a data cache larger than the table, walks keep the runs they read
// and the next walk reads nothing from the file, yet it sees every change
// made since: by this session, written at once or kept in a transaction
// (and gone with its rollback), and by another session.
TEST_F(CursorTest, WalksKeepTheirRunsInALargeCacheAndSeeEveryChange) {
  engine_.Settings().MaxTableDataBufferSize = 64 << 20;
  engine_.Settings().MaxTableDataBufferCount = 1 << 20;
  constexpr std::int32_t kRecords = 10000;  // runs of several kept chunks
  std::vector<std::string> names = Numbered(kRecords);
  TDataCursor& walker = OpenWithInOneTransaction(names);
  walker.SetIndexSlot(kNaturalOrderSlot);
  TDataFile& data = walker.Table().DataFile();
  TDataCursor writer(*directory_);
  writer.SetTableName("Customer");
  writer.Open();
  writer.SetIndexSlot(kNaturalOrderSlot);
  auto rename = [&](TDataCursor& cursor, std::int32_t number, const std::string& name) {
    std::vector<std::uint8_t> image(cursor.RecordSize());
    ASSERT_TRUE(cursor.GotoBookmark({reinterpret_cast<const std::uint8_t*>(&number), 4}, false));
    ASSERT_EQ(cursor.ReadRecord(image), 0);
    SetField(cursor.FieldDef(1), image, cursor.LocaleID(),
             {reinterpret_cast<const std::uint8_t*>(name.c_str()), name.size() + 1});
    cursor.ModifyRecord(image);
    names[static_cast<std::size_t>(number - 1)] = name;
  };

  EXPECT_EQ(Walk(true), names);
  const std::int64_t read = data.Statistics().BytesRead;
  EXPECT_EQ(Walk(true), names);
  EXPECT_EQ(data.Statistics().BytesRead, read);

  rename(writer, 5000, "Written");
  EXPECT_EQ(Walk(true), names);
  {
    OtherSessionCursor other(engine_);
    other.cursor.SetIndexSlot(kNaturalOrderSlot);
    rename(other.cursor, 7000, "Other");
  }
  EXPECT_EQ(Walk(true), names);
  const std::vector<std::string> committed = names;
  directory_->StartTransaction();
  rename(writer, 8000, "Kept");
  EXPECT_EQ(Walk(true), names);
  directory_->Rollback();
  EXPECT_EQ(Walk(true), committed);
  writer.Close();
}

}  // namespace
}  // namespace orn::engine
