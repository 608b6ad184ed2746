// Engine files over both kinds of base file: the same behaviour on disk and in
// memory, and what only physical files do.
#include "engine/files/engine_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/database/data_engine.h"
#include "engine/files/write_journal.h"
#include "platform/fault_injection_env.h"
#include "tests/support/child_process.h"
#include "tests/support/engine_error_code.h"
#include "tests/support/test_env.h"

// Runs as a separate process so that another program holds the file. It opens the path with the
// access and share mode named in its arguments, prints the result of the open, and keeps the file
// open until its standard input ends.
ORN_CHILD_MAIN(engine_file_holder) {
  // args: path access share; holds the file open until its input closes.
  using namespace orn::platform;
  OpenOptions options;
  // Any access other than "r" opens for reading and writing.
  options.access = args[1] == "r" ? Access::kRead : Access::kReadWrite;
  // "none" denies others, "r" lets others only read, and anything else lets them read and write.
  options.share = args[2] == "none" ? Share::kNone : args[2] == "r" ? Share::kRead : Share::kReadWrite;
  std::unique_ptr<File> file;
  // The parent waits for this line, and the physical-file test below requires it to be 0 before
  // going on.
  std::cout << Env::Default()->OpenFile(args[0], options, &file) << std::endl;
  std::string line;
  // Lines read are discarded; the loop only blocks until the parent closes the input, and the file
  // closes when the process returns.
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

namespace orn::engine {
namespace {

using test::CodeOf;

// The parameter picks the kind of base file, false for physical and true for memory, so every
// TEST_P runs once for each kind.
class EngineFileTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Memory files last only while this engine runs, as the stop-and-start test shows.
    engine_.Start("kaldor.lck");
    std::filesystem::create_directories(test::DrivesRoot() / "c" / "Files");
  }
  void TearDown() override { std::filesystem::remove_all(test::DrivesRoot() / "c" / "Files"); }

  bool InMemory() const { return GetParam(); }

  // InMemory is set before the name, and the file is not opened, so tests can call Open, Create or
  // Exists on it themselves.
  std::unique_ptr<TEngineFile> NewFile(const std::string& name) {
    auto file = std::make_unique<TEngineFile>(engine_);
    file->InMemory = InMemory();
    file->FileName = "C:\\Files\\" + name;
    return file;
  }

  // Leaves the file open after Create, with its position just past the written content.
  std::unique_ptr<TEngineFile> Created(const std::string& name, const std::string& content) {
    auto file = NewFile(name);
    file->Create();
    file->Write(content.data(), static_cast<std::int32_t>(content.size()));
    return file;
  }

  // Reads the whole file from its start with short reads not allowed, so a size that disagrees
  // with the content raises an error. The position is left at the end.
  static std::string ReadAll(TEngineFile& file) {
    std::string data(static_cast<std::size_t>(file.GetSize()), '\0');
    file.Seek(0, 0);
    file.Read(data.data(), static_cast<std::int32_t>(data.size()), false);
    return data;
  }

  TDataEngine engine_;
};

// Seek takes an origin (0 for the start, 1 for the current position, 2 for the end), then an
// offset, and returns the new position. For the 11-byte file, an offset of -5 from the end gives
// 6.
TEST_P(EngineFileTest, WritesReadsSeeksAndTruncates) {
  auto file = Created("a.dat", "hello world");
  EXPECT_EQ(file->GetSize(), 11);
  EXPECT_EQ(file->Seek(1, 0), 11);  // GetSize left the position where it was
  EXPECT_EQ(file->Seek(0, 6), 6);
  char buf[16] = {};
  EXPECT_EQ(file->Read(buf, 5, false), 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(file->Seek(2, -5), 6);
  file->Write("W", 1);
  file->Seek(0, 5);
  // A zero-length write cuts the file at the position, here leaving "hello".
  file->Write(nullptr, 0);  // cut at the position
  EXPECT_EQ(file->GetSize(), 5);
  file->Seek(0, 8);
  // Writing at 8 when only 5 bytes are present fills bytes 5 to 7 with zeros, giving 9 bytes.
  file->Write("!", 1);  // a gap reads as zeros
  EXPECT_EQ(ReadAll(*file), std::string("hello\0\0\0!", 9));
  file->Close();
  file->Open();  // the content outlives the opener, in memory too
  EXPECT_EQ(ReadAll(*file), std::string("hello\0\0\0!", 9));
}

// Whatever a journalled file goes through (overwrites, growth, cuts, writes
// after a cut), undoing the journal gives back its bytes and length.
TEST_P(EngineFileTest, AJournalPutsTheFileBackAsItWas) {
  // One step writes Bytes at offset At.
  struct TStep {
    std::int64_t At;
    std::string Bytes;  // empty: cut the file at At
  };
  // Each case starts from the same ten bytes. The cuts at 4 and 3 are followed by writes past the
  // new end, so undoing must restore the length and the cut-off bytes too.
  const std::vector<std::vector<TStep>> cases = {
      {{2, "XY"}},
      {{9, "tail"}, {0, "H"}},
      {{4, ""}, {6, "gap"}},
      {{0, "overwrite all of it"}, {3, ""}, {1, "q"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    auto file = Created("j.dat", "0123456789");
    TWriteJournal journal;
    // The journal is attached only after the initial content is written, so it holds just the
    // steps and undoing returns to the ten digits.
    file->SetJournal(&journal);
    for (const TStep& step : cases[i]) {
      file->Seek(0, step.At);
      file->Write(step.Bytes.data(), static_cast<std::int32_t>(step.Bytes.size()));
    }
    file->SetJournal(nullptr);
    // Confirms the steps changed the file, so the equality after Undo is not met trivially.
    EXPECT_NE(ReadAll(*file), "0123456789");
    EXPECT_TRUE(journal.Undo());
    EXPECT_EQ(ReadAll(*file), "0123456789");
  }
}

// Read's last argument allows a short read: from position 1 of the 3-byte file, a request for 8
// bytes gives 2. Without it, the same read raises KALDOR_READERR with the file name as TableName.
TEST_P(EngineFileTest, ReadingPastTheEndIsShortOrAnError) {
  auto file = Created("short.dat", "abc");
  file->Seek(0, 1);
  char buf[8];
  EXPECT_EQ(file->Read(buf, 8, true), 2);
  file->Seek(0, 1);
  TErrorContext context;
  EXPECT_EQ(CodeOf([&] { file->Read(buf, 8, false); }, &context), KALDOR_READERR);
  EXPECT_EQ(context.TableName, "C:\\Files\\short.dat");
}

// After a failed Open the object stays usable. Seek and GetSize give 0, LockBytes and Flush return
// false, Read and Write raise, and Close may be called twice.
TEST_P(EngineFileTest, MissingFilesAndClosedFiles) {
  auto file = NewFile("missing.dat");
  EXPECT_FALSE(file->Exists());
  TErrorContext context;
  EXPECT_EQ(CodeOf([&] { file->Open(); }, &context), KALDOR_OSENOENT);
  EXPECT_EQ(context.TableName, "C:\\Files\\missing.dat");
  EXPECT_EQ(file->Seek(0, 10), 0);
  EXPECT_EQ(file->GetSize(), 0);
  EXPECT_FALSE(file->LockBytes(true, 0, 1));
  EXPECT_FALSE(file->Flush());
  char c;
  EXPECT_EQ(CodeOf([&] { file->Read(&c, 1, true); }), KALDOR_READERR);
  EXPECT_EQ(CodeOf([&] { file->Write("x", 1); }), KALDOR_WRITEERR);
  file->Close();
  file->Close();
}

// Openers of one name share one base file, matched without regard to case, while each keeps its
// own position. A write through one is seen by the other.
TEST_P(EngineFileTest, OpenersShareTheFileWithTheirOwnPositions) {
  auto first = Created("shared.dat", "0123456789");
  // The file is closed and reopened because a file still held by its creator is unshared, and a
  // second Open would fail.
  first->Close();
  first->Open();
  auto second = NewFile("SHARED.DAT");
  second->Open();
  EXPECT_EQ(second->BaseFile(), first->BaseFile());
  first->Seek(0, 2);
  second->Seek(0, 7);
  char a[2], b[2];
  first->Read(a, 2, false);
  second->Read(b, 2, false);
  EXPECT_EQ(std::string(a, 2), "23");
  EXPECT_EQ(std::string(b, 2), "78");
  second->Seek(0, 0);
  second->Write("AB", 2);
  EXPECT_EQ(ReadAll(*first).substr(0, 4), "AB23");
}

// A creator and an exclusive opener both shut out others. Open, Create, Delete and Rename by
// another TEngineFile all raise KALDOR_OSEACCES until the holder closes.
TEST_P(EngineFileTest, ExclusiveOpenersAndCreatorsExcludeOthers) {
  auto creator = Created("excl.dat", "x");
  auto other = NewFile("excl.dat");
  EXPECT_EQ(CodeOf([&] { other->Open(); }), KALDOR_OSEACCES);  // a created file is unshared
  creator->Close();
  creator->Exclusive = true;
  creator->Open();
  EXPECT_EQ(CodeOf([&] { other->Open(); }), KALDOR_OSEACCES);
  EXPECT_EQ(CodeOf([&] { other->Create(); }), KALDOR_OSEACCES);
  EXPECT_EQ(CodeOf([&] { other->Delete(); }), KALDOR_OSEACCES);
  EXPECT_EQ(CodeOf([&] { other->Rename("C:\\Files\\moved.dat"); }), KALDOR_OSEACCES);
  creator->Close();
  other->Open();
  other->Close();
  // Rename updates FileName, and the old name no longer exists afterwards.
  other->Rename("C:\\Files\\moved.dat");
  EXPECT_EQ(other->FileName, "C:\\Files\\moved.dat");
  EXPECT_TRUE(other->Exists());
  EXPECT_FALSE(NewFile("excl.dat")->Exists());
  other->Delete();
  EXPECT_FALSE(other->Exists());
}

TEST_P(EngineFileTest, ByteRangeLocksExcludeOtherOpeners) {
  auto first = Created("locks.dat", "x");
  first->Close();
  first->Open();
  auto second = NewFile("locks.dat");
  second->Open();
  // far + 100 is 4294967195, so the locked ranges lie beyond the signed 32-bit range. An overlap
  // fails even for the opener that holds the lock, a range that only touches succeeds, and only
  // the holder can release its range.
  const std::int64_t far = 4294967295 - 200;
  EXPECT_TRUE(first->LockBytes(true, far + 100, 10));    // [100, 109]
  EXPECT_FALSE(second->LockBytes(true, far + 105, 10));  // [105, 114] overlaps
  EXPECT_FALSE(first->LockBytes(true, far + 105, 10));   // also for the same opener
  EXPECT_TRUE(second->LockBytes(true, far + 110, 10));   // [110, 119] touches only
  // Fails because the second opener holds no lock on [105, 114].
  EXPECT_FALSE(second->LockBytes(false, far + 105, 10));
  EXPECT_TRUE(first->LockBytes(false, far + 100, 10));
  // Once the first opener has released [100, 109], the second can take it.
  EXPECT_TRUE(second->LockBytes(true, far + 100, 10));
}

TEST_P(EngineFileTest, ThousandsOfLocksAreHeldAndReleasedOneByOne) {
  // More ranges than a memory file first makes room for, each added in
  // front of the others, so that the list grows while adding in its middle.
  auto first = Created("many.dat", "x");
  first->Close();
  first->Open();
  auto second = NewFile("many.dat");
  second->Open();
  constexpr std::int64_t kBase = 4294967295 - 30000;
  constexpr int kCount = 9000;
  // Locks every even offset, from the highest down, 9000 ranges in all. The highest offset, kBase
  // + 17998, stays below 4294967295.
  for (int i = kCount - 1; i >= 0; --i) ASSERT_TRUE(first->LockBytes(true, kBase + 2 * i, 1)) << i;
  // Samples every 997th lock: i = 0, 997 and so on up to 8973, ten in all.
  for (int i = 0; i < kCount; i += 997) {
    EXPECT_FALSE(second->LockBytes(true, kBase + 2 * i, 1)) << i;
    EXPECT_TRUE(second->LockBytes(true, kBase + 2 * i + 1, 1)) << i;  // the gaps stay free
  }
  // Every lock is released one at a time, after which the sampled offsets are free for the second
  // opener.
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(first->LockBytes(false, kBase + 2 * i, 1)) << i;
  for (int i = 0; i < kCount; i += 997) EXPECT_TRUE(second->LockBytes(true, kBase + 2 * i, 1)) << i;
}

// A Temporary file is deleted when its last opener closes it.
TEST_P(EngineFileTest, TemporaryFilesGoWithTheirLastOpener) {
  auto file = NewFile("temp.dat");
  file->Temporary = true;
  file->Create();
  file->Write("t", 1);
  EXPECT_TRUE(file->Exists());
  file->Close();
  EXPECT_FALSE(file->Exists());
}

// MakeTempFileName places the name in the folder whether or not the folder ends in a backslash,
// and skips taken names. Once the name ending in 0.tmp exists, the next call gives one ending in
// 1.tmp.
TEST_P(EngineFileTest, TempFileNamesAreFree) {
  const std::string first = engine_.MakeTempFileName("C:\\Files", ".tmp", InMemory());
  EXPECT_TRUE(first.starts_with("C:\\Files\\"));
  EXPECT_TRUE(first.ends_with("0.tmp"));
  auto file = std::make_unique<TEngineFile>(engine_);
  file->InMemory = InMemory();
  file->FileName = first;
  file->Create();
  const std::string second = engine_.MakeTempFileName("C:\\Files\\", ".tmp", InMemory());
  EXPECT_TRUE(second.ends_with("1.tmp"));
}

// Stopping the engine drops memory files, so after a restart a memory file is gone while a
// physical one remains.
TEST_P(EngineFileTest, StoppingTheEngineForgetsMemoryFiles) {
  Created("kept.dat", "x")->Close();
  EXPECT_TRUE(NewFile("kept.dat")->Exists());
  engine_.Stop();
  engine_.Start("kaldor.lck");
  EXPECT_EQ(NewFile("kept.dat")->Exists(), !InMemory());
}

// The name generator labels the two instances Physical and Memory in test output.
INSTANTIATE_TEST_SUITE_P(BothKinds, EngineFileTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Physical"; });

class PhysicalFileTest : public testing::Test {
 protected:
  // t.dat is written before the engine starts, as an existing file holding "table".
  void SetUp() override {
    std::filesystem::create_directories(dir_);
    test::WriteFile(dir_ / "t.dat", "table");
    engine_.Start("kaldor.lck");
  }
  void TearDown() override {
    // Gives back the write permission that the read-only test removes, before removing the
    // directory.
    std::filesystem::permissions(dir_ / "t.dat", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    std::filesystem::remove_all(dir_);
  }

  const std::filesystem::path dir_ = test::DrivesRoot() / "c" / "Phys";
  TDataEngine engine_;
};

// With write permission removed, Open does not fail but falls back to read-only and sets
// ReadOnlyAttribute, and a later Write raises KALDOR_WRITEERR. The lower-case folder and
// upper-case name still reach t.dat.
TEST_F(PhysicalFileTest, ReadOnlyAttributeOpensReadOnly) {
  std::filesystem::permissions(
      dir_ / "t.dat",
      std::filesystem::perms::owner_write | std::filesystem::perms::group_write | std::filesystem::perms::others_write,
      std::filesystem::perm_options::remove);
  TEngineFile file(engine_);
  file.FileName = "c:\\phys\\T.DAT";
  file.Open();
  EXPECT_TRUE(file.ReadOnly);
  EXPECT_TRUE(file.ReadOnlyAttribute);
  EXPECT_EQ(CodeOf([&] { file.Write("x", 1); }), KALDOR_WRITEERR);
}

TEST_F(PhysicalFileTest, FallsBackToReadOnlyWhenAnotherProgramDeniesWriting) {
  // The child opens t.dat for reading and lets others only read, so a read-write open here is
  // denied.
  test::TChildProcess child("engine_file_holder", {"C:\\Phys\\t.dat", "r", "r"});
  ASSERT_EQ(child.ReadLine(), "0");
  TEngineFile file(engine_);
  file.FileName = "C:\\Phys\\t.dat";
  // Open again falls back to read-only, but ReadOnlyAttribute stays false because the file itself
  // is writable.
  file.Open();
  EXPECT_TRUE(file.ReadOnly);
  EXPECT_FALSE(file.ReadOnlyAttribute);
  char buf[5];
  EXPECT_EQ(file.Read(buf, 5, false), 5);
  file.Close();
  // Clears the fallback and asks for an exclusive open, which the child's open denies. The
  // context's FileErrorCode then holds the mapped code, KALDOR_OSEACCES.
  file.ReadOnly = false;
  file.Exclusive = true;
  TErrorContext context;
  EXPECT_EQ(CodeOf([&] { file.Open(); }, &context), KALDOR_OSEACCES);
  EXPECT_EQ(context.FileErrorCode, KALDOR_OSEACCES);
}

TEST_F(PhysicalFileTest, ADiskFullWriteRaisesAndIsReported) {
  // A separate engine runs on a fault-injecting Env that wraps the default one, so writes through
  // it can be made to fail. The fixture's engine_ is not used here.
  platform::FaultInjectionEnv faults(platform::Env::Default());
  TDataEngine engine(&faults);
  engine.Start("kaldor.lck");
  TEngineFile file(engine);
  file.FileName = "C:\\Phys\\t.dat";
  file.Open();
  // The disk-full failure raises KALDOR_WRITEERR with FileErrorCode KALDOR_OSUNKNOWN, since disk
  // full has no mapping of its own. The file on disk keeps its content.
  faults.FailWrite(1, platform::kErrorDiskFull);
  TErrorContext context;
  EXPECT_EQ(CodeOf([&] { file.Write("XXXXX", 5); }, &context), KALDOR_WRITEERR);
  EXPECT_EQ(context.FileErrorCode, KALDOR_OSUNKNOWN);
  EXPECT_EQ(test::ReadFile(dir_ / "t.dat"), "table");
  // The short-write fault also makes the write raise KALDOR_WRITEERR.
  faults.ShortWrite(1);
  EXPECT_EQ(CodeOf([&] { file.Write("XXXXX", 5); }), KALDOR_WRITEERR);
}

}  // namespace
}  // namespace orn::engine
