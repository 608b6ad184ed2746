// The rollback journal on disk: what a write left half done is put back by
// the next user of the table, whether it finds it by opening the table or by
// taking a lock; a torn record at the journal's end is not applied.
#include "engine/files/table_journal.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/cursor/cursor.h"
#include "engine/database/data_engine.h"
#include "engine/database/table_swap.h"
#include "engine/files/engine_file.h"
#include "engine/files/write_journal.h"
#include "engine/storage/record_fields.h"
#include "platform/error.h"
#include "platform/fault_injection_env.h"
#include "tests/engine/customer_fields.h"
#include "tests/engine/failing_disk.h"
#include "tests/engine/table_test_base.h"
#include "tests/support/engine_error_code.h"
#include "tests/support/test_env.h"

namespace orn::engine {
namespace {

using test::CodeOf;

class TableJournalTest : public test_table::TableTest {
 protected:
  // A file of this database holding `bytes`, open.
  std::unique_ptr<TEngineFile> MakeFile(const std::string& name, const std::string& bytes) {
    auto file = std::make_unique<TEngineFile>(engine_);
    file->FileName = "C:\\Tables\\" + name;
    file->Create();
    file->Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    return file;
  }
  static std::string Content(TEngineFile& file) {
    std::string bytes(static_cast<std::size_t>(file.GetSize()), '\0');
    file.Seek(0, 0);
    file.Read(bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
    return bytes;
  }
  static void Overwrite(TEngineFile& file, std::int64_t position, const std::string& bytes) {
    file.Seek(0, position);
    file.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  }
  static const std::uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }
};

TEST_F(TableJournalTest, RollingBackRestoresTheRecordedBytesAndLengths) {
  auto data = MakeFile("T.dat", "AAAAAAAAAA");
  auto index = MakeFile("T.idx", "BBBBBBBBBB");
  {
    TTableJournal writer(engine_);
    writer.Open("C:\\Tables\\T.dat.jnl");
    writer.Begin({10, 10, -1});
    // The same bytes changed twice: the older image is the one that counts.
    ASSERT_TRUE(writer.Record(0, 2, Bytes("AAA"), 3));
    Overwrite(*data, 2, "xyz");
    ASSERT_TRUE(writer.Record(0, 3, Bytes("yz"), 2));
    Overwrite(*data, 3, "QQ");
    ASSERT_TRUE(writer.Record(1, 10, nullptr, 0));
    Overwrite(*index, 10, "grown");
    ASSERT_TRUE(writer.Record(1, 0, Bytes("B"), 1));
    Overwrite(*index, 0, "b");
    ASSERT_TRUE(writer.Unfinished());
    // While its writer lives, nobody else takes the write for abandoned.
    TTableJournal other(engine_);
    other.Open("C:\\Tables\\T.dat.jnl");
    EXPECT_FALSE(other.IsHot());
    TEngineFile* files[] = {data.get(), index.get(), nullptr};
    other.RollBack(files);
    EXPECT_EQ(Content(*data).substr(0, 5), "AAxQQ");
    // Killed here: the journal stays hot.
  }
  TTableJournal next(engine_);
  next.Open("C:\\Tables\\T.dat.jnl");
  ASSERT_TRUE(next.IsHot());
  TEngineFile* files[] = {data.get(), index.get(), nullptr};
  next.RollBack(files);
  EXPECT_EQ(Content(*data), "AAAAAAAAAA");
  EXPECT_EQ(Content(*index), "BBBBBBBBBB");
  EXPECT_FALSE(next.IsHot());
  // Once finished, nothing is applied again.
  Overwrite(*data, 0, "new");
  next.RollBack(files);
  EXPECT_EQ(Content(*data), "newAAAAAAA");
}

// With a journal file, the writes of one table write wait in memory and go
// out after their records, which reach the journal in one append: until
// then another opener sees the old bytes, and a writer killed once they are
// out is rolled back by the next user. A write told the bytes it replaces
// keeps those, with nothing read.
TEST_F(TableJournalTest, WaitingWritesGoOutAfterTheirRecordsInOneAppend) {
  auto data = MakeFile("W.dat", "0123456789");
  data->Close();  // a created file is unshared
  data->Open();
  TEngineFile other(engine_);
  other.FileName = "C:\\Tables\\W.dat";
  other.Open();
  {
    TTableJournal log(engine_);
    log.Open(JournalFileName(other.FileName));
    log.Begin({10, -1, -1});
    TWriteJournal journal;
    journal.SetLog(&log);
    journal.AddFile(*data->BaseFile(), data->Handle(), 10);
    data->SetJournal(&journal);
    Overwrite(*data, 2, "AB");
    data->Seek(0, 6);
    data->WriteOver("xy", 2, Bytes("67"));
    Overwrite(*data, 12, "tail");
    EXPECT_TRUE(journal.Pending());
    EXPECT_EQ(Content(other), "0123456789");
    // Any read through a journalled file makes the writes first.
    EXPECT_EQ(data->GetSize(), 16);
    EXPECT_FALSE(journal.Pending());
    EXPECT_EQ(Content(other), std::string("01AB45xy89\0\0tail", 16));
    // The undo in memory puts the file back too.
    Overwrite(*data, 0, "Z");
    data->SetJournal(nullptr);
    EXPECT_TRUE(journal.Undo());
    EXPECT_TRUE(log.Finish());
    EXPECT_EQ(Content(other), "0123456789");
    // Writes that went out again, then the kill: the journal stays hot.
    data->SetJournal(&journal);
    journal.AddFile(*data->BaseFile(), data->Handle(), 10);
    log.Begin({10, -1, -1});
    Overwrite(*data, 0, "new");
    data->Settle();
    data->SetJournal(nullptr);
    EXPECT_EQ(Content(other), "new3456789");
  }
  TTableJournal next(engine_);
  next.Open(JournalFileName(other.FileName));
  ASSERT_TRUE(next.IsHot());
  TEngineFile* files[] = {&other, nullptr, nullptr};
  next.RollBack(files);
  EXPECT_EQ(Content(other), "0123456789");
}

// Another opener held the journal for a moment: the opening that got it
// for reading alone is not kept, for writing the journal through it fails.
TEST_F(TableJournalTest, AJournalHeldForAMomentIsOpenedAgainForWriting) {
  platform::FaultInjectionEnv env(platform::Env::Default());
  TDataEngine engine(&env);
  engine.Start("kaldor.lck");
  const std::string name = "C:\\Tables\\H.dat.jnl";
  platform::OpenOptions exclusive;
  exclusive.access = platform::Access::kReadWrite;
  exclusive.share = platform::Share::kNone;
  exclusive.disposition = platform::Disposition::kCreateAlways;
  std::unique_ptr<platform::File> holder;
  ASSERT_EQ(platform::Env::Default()->OpenFile(name, exclusive, &holder), platform::kErrorSuccess);
  int opens = 0;
  env.SetCallHook([&](std::string_view call, std::string_view path) {
    // Let go as the journal falls back to reading alone.
    if (call == "open" && path == name && ++opens == 2) holder.reset();
  });
  TTableJournal journal(engine);
  journal.Open(name);
  env.SetCallHook({});
  EXPECT_EQ(opens, 3);
  journal.Begin({10, -1, -1});
  EXPECT_TRUE(journal.Record(0, 0, Bytes("x"), 1));
  journal.Close();
}

// A journal starts with a finished header, which its readers check in place;
// an opener that finds one, hot or not, leaves it as it is.
TEST_F(TableJournalTest, ANewJournalStartsFinishedAndAnotherOpenerLeavesItAlone) {
  const std::string name = "C:\\Tables\\N.dat.jnl";
  const auto native = test::DrivesRoot() / "c" / "Tables" / "N.dat.jnl";
  auto state = [&] {
    std::string bytes(12, '\0');
    std::ifstream(native, std::ios::binary).read(bytes.data(), 12);
    return std::make_pair(bytes.substr(0, 8), static_cast<int>(bytes[8]));
  };
  TTableJournal writer(engine_);
  writer.Open(name);
  EXPECT_EQ(std::filesystem::file_size(native), 64u);
  EXPECT_EQ(state(), std::make_pair(std::string("KJOURNAL"), 0));
  EXPECT_FALSE(writer.IsHot());
  writer.Begin({10, -1, -1});
  ASSERT_TRUE(writer.Record(0, 0, Bytes("x"), 1));
  TTableJournal reader(engine_);
  reader.Open(name);
  EXPECT_EQ(state(), std::make_pair(std::string("KJOURNAL"), 1));
  EXPECT_FALSE(reader.IsHot());  // its writer lives
  ASSERT_TRUE(writer.Finish());
  EXPECT_EQ(state().second, 0);
  reader.Close();
  writer.Close();
}

TEST_F(TableJournalTest, ATornRecordAndAnEarlierGenerationAreNotApplied) {
  auto data = MakeFile("T.dat", "0123456789");
  TEngineFile* files[] = {data.get(), nullptr, nullptr};
  {
    // A finished write leaves its records behind in the file.
    TTableJournal earlier(engine_);
    earlier.Open("C:\\Tables\\T.dat.jnl");
    earlier.Begin({10, -1, -1});
    ASSERT_TRUE(earlier.Record(0, 0, Bytes("0123456789"), 10));
    ASSERT_TRUE(earlier.Record(0, 5, Bytes("56789"), 5));
    ASSERT_TRUE(earlier.Finish());
  }
  {
    TTableJournal writer(engine_);
    writer.Open("C:\\Tables\\T.dat.jnl");
    writer.Begin({10, -1, -1});
    ASSERT_TRUE(writer.Record(0, 0, Bytes("01"), 2));
    Overwrite(*data, 0, "ab");
    ASSERT_TRUE(writer.Record(0, 2, Bytes("234"), 3));
  }
  // The process died while the last record was written: its last bytes
  // are missing, and the write it guards never happened.
  TEngineFile journal(engine_);
  journal.FileName = "C:\\Tables\\T.dat.jnl";
  journal.Open();
  const std::int64_t torn = journal.GetSize() - 1;
  journal.Seek(0, torn);
  journal.Write(nullptr, 0);
  journal.Close();
  TTableJournal next(engine_);
  next.Open("C:\\Tables\\T.dat.jnl");
  next.RollBack(files);
  // Only the first record of this write: the earlier write's records that
  // follow in the file belong to another generation.
  EXPECT_EQ(Content(*data), "0123456789");
}

// A hot journal as builds before the checksum kind wrote it (CRC-32 record
// sums, a zero kind) is still rolled back; the same records under the
// header's present kind do not match and are not applied.
TEST_F(TableJournalTest, AJournalWithCrcSumsFromEarlierBuildsIsStillRolledBack) {
  for (const std::uint32_t kind : {0u, 1u}) {
    SCOPED_TRACE(kind);
    auto data = MakeFile("T.dat", "AAxyzAAAAA");
    std::vector<std::uint8_t> journal(64, 0);
    std::memcpy(journal.data(), "KJOURNAL", 8);
    const auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(journal.data() + at, &v, 4); };
    const auto put64 = [&](std::size_t at, std::int64_t v) { std::memcpy(journal.data() + at, &v, 8); };
    put32(8, 1);   // hot
    put32(12, 7);  // generation
    put64(16, 10);
    put64(24, -1);
    put64(32, -1);
    put32(56, kind);
    put32(60, static_cast<std::uint32_t>(crc32(0, journal.data(), 60)));
    const std::size_t r = journal.size();
    journal.resize(r + 24);
    put32(r, 7);
    put32(r + 4, 0);
    put64(r + 8, 2);
    put32(r + 16, 3);
    journal.insert(journal.end(), {'A', 'A', 'A'});
    put32(r + 20, static_cast<std::uint32_t>(crc32(crc32(0, journal.data() + r, 20), journal.data() + r + 24, 3)));
    MakeFile("T.dat.jnl", std::string(journal.begin(), journal.end()));
    TTableJournal next(engine_);
    next.Open("C:\\Tables\\T.dat.jnl");
    ASSERT_TRUE(next.IsHot());
    TEngineFile* files[] = {data.get(), nullptr, nullptr};
    next.RollBack(files);
    EXPECT_EQ(Content(*data), kind == 0 ? "AAAAAAAAAA" : "AAxyzAAAAA");
    EXPECT_FALSE(next.IsHot());
  }
}

TEST_F(TableJournalTest, FilesReplacedWholeDropTheOldFilesJournal) {
  auto data = MakeFile("T.dat", "old data");
  auto fresh = MakeFile("T.dat.new", "restored");
  {
    TTableJournal writer(engine_);
    writer.Open(JournalFileName("C:\\Tables\\T.dat"));
    writer.Begin({8, -1, -1});
    ASSERT_TRUE(writer.Record(0, 0, Bytes("old"), 3));
  }
  data->Close();
  fresh->Close();
  SwapInNewFiles(engine_, false, {"C:\\Tables\\T.dat"});
  TTableJournal next(engine_);
  next.Open(JournalFileName("C:\\Tables\\T.dat"));
  EXPECT_FALSE(next.IsHot());
}

// `prefix` followed by `number`.
std::string Numbered(const char* prefix, int number) {
  std::string name = prefix;
  name += std::to_string(number);
  return name;
}

// The Customer table with a failing disk under it.
class JournalledTableTest : public test_table::TableTest {
 protected:
  JournalledTableTest() : TableTest(&test_table::FaultyDisk()), faults_(test_table::FaultyDisk()) {}

  void SetUp() override {
    TableTest::SetUp();
    TDataTable& created = directory_->CreateTable("Customer", false, test_table::CustomerTable(false));
    directory_->CloseTable(created);
    cursor_ = OpenCursor(*directory_, "Customer");
  }

  void Insert(const std::string& name, std::int32_t amount) {
    std::vector<std::uint8_t> image(cursor_->RecordSize(), 0);
    SetField(cursor_->FieldDef(1), image, 0, {reinterpret_cast<const std::uint8_t*>(name.c_str()), name.size() + 1});
    SetField(cursor_->FieldDef(2), image, 0, {reinterpret_cast<const std::uint8_t*>(&amount), 4});
    cursor_->InsertRecord(image);
  }

  // The names in the order of "ByName" and the record count, as `cursor`
  // reads them.
  static std::string Names(TDataCursor& cursor) {
    cursor.SetIndex("ByName");
    cursor.First();
    std::string names;
    std::vector<std::uint8_t> record(cursor.RecordSize());
    std::vector<std::uint8_t> name(cursor.FieldDef(1).PhysicalSize + 1, 0);
    while (cursor.Next(record) == 0) {
      GetField(cursor.FieldDef(1), record, name);
      names += reinterpret_cast<const char*>(name.data());
      names += ' ';
    }
    return names + std::to_string(cursor.RecordCount());
  }

  // Inserts with the disk failing from write call `nth` on (for good when
  // `sticky`) and answers whether the insert got through. When it did not,
  // it failed with the write error and the table reads as `before`: through
  // the cursor and, every other time, from the files in a new session.
  bool InsertThrough(std::uint64_t nth, bool sticky, const std::string& name, std::int32_t amount,
                     const std::string& before) {
    faults_.FailWrite(nth, platform::kErrorIoDevice, sticky);
    const std::uint16_t code = CodeOf([&] { Insert(name, amount); });
    faults_.ClearFaults();
    if (code == 0) return true;
    EXPECT_EQ(code, KALDOR_WRITEERR);
    if (nth % 2 == 0) {
      EXPECT_EQ(NamesOnDisk(), before);
    }
    EXPECT_EQ(Names(*cursor_), before);
    return false;
  }

  // Names as a new session reads them from the files.
  std::string NamesOnDisk() {
    TDataSession other(engine_);
    TDataDirectory* directory = &other.OpenDirectory("Other", "C:\\Tables", false);
    const std::string names = Names(*OpenCursor(*directory, "Customer"));
    other.CloseDirectory(directory);
    return names;
  }

  platform::FaultInjectionEnv& faults_;
};

TEST_F(JournalledTableTest, AWriteLeftHalfDoneIsRolledBackByTheNextUser) {
  // Enough records that an insert changes several pages of both files.
  for (int i = 0; i < 60; ++i) Insert(Numbered("N", 100 + i), i);
  const std::string before = Names(*cursor_);
  // From the nth write call on the disk fails for good, so the in-memory
  // undo fails as well and only the journal on disk can put things back.
  // The next user finds it either by opening the table in another session
  // or by this cursor's next lock.
  for (std::uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE(testing::Message() << "writes fail from call " << nth);
    if (InsertThrough(nth, true, "M000", 1, before)) break;
    ASSERT_LT(nth, 60u) << "the insert never got through";
    if (HasFailure()) return;
  }
  EXPECT_EQ(Names(*cursor_), "M000 " + before.substr(0, before.rfind(' ') + 1) + "61");
}

// A write of pages written one row at a time before, which keep their
// bytes on disk: only what changed goes out, and the journal takes what it
// replaces from memory. The disk failing at any of its calls, for a moment
// (the undo in memory puts the files back) or for good (the journal does),
// leaves the table as the last whole write left it.
TEST_F(JournalledTableTest, AWriteOfKeptPagesFailingAtAnyCallIsUndone) {
  for (int i = 0; i < 60; ++i) Insert(Numbered("N", 100 + i), i);
  for (const bool sticky : {false, true}) {
    for (std::uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE(testing::Message() << (sticky ? "for good" : "once") << ", writes fail from call " << nth);
      // The whole write before touches the pages the failing one changes:
      // the leaves of both indexes, the pages above them and the headers.
      const int key = 2 * static_cast<int>(nth) + (sticky ? 500 : 100);
      Insert(Numbered("K", key), 0);
      if (InsertThrough(nth, sticky, Numbered("K", key + 1), 1, Names(*cursor_))) break;
      ASSERT_LT(nth, 60u) << "the insert never got through";
      if (HasFailure()) return;
    }
  }
  EXPECT_EQ(NamesOnDisk(), Names(*cursor_));
}

TEST_F(JournalledTableTest, AFailedCommitLeavesTheTableAsBeforeTheTransaction) {
  for (int i = 0; i < 20; ++i) Insert(Numbered("N", 100 + i), i);
  const std::string before = Names(*cursor_);
  // The transaction's new records and pages exist in the cache only; the
  // files must go back to their length on disk, whether the process undoes
  // the commit itself (a passing fault) or leaves it to the next user (a
  // disk that stays broken).
  for (std::uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE(testing::Message() << "a commit whose write call " << nth << " fails");
    directory_->StartTransaction();
    for (int i = 0; i < 30; ++i) Insert(Numbered("T", 100 + i), i);
    faults_.FailWrite(nth, platform::kErrorIoDevice, nth % 2 == 0);
    const std::uint16_t code = CodeOf([&] { directory_->Commit(); });
    faults_.ClearFaults();
    if (code == 0) break;
    directory_->Rollback();
    EXPECT_EQ(NamesOnDisk(), before);
    EXPECT_EQ(Names(*cursor_), before);
    ASSERT_LT(nth, 200u) << "the commit never got through";
    if (HasFailure()) return;
  }
  // The transaction after the failed ones reached the files whole.
  const std::string after = NamesOnDisk();
  EXPECT_EQ(after.substr(after.rfind(' ') + 1), "50");
  EXPECT_EQ(Names(*cursor_), after);
}

}  // namespace
}  // namespace orn::engine
