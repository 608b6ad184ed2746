/*
 * Tests FaultInjectionEnv, which wraps the default Env and counts writes and flushes. On request
 * it fails a chosen write or flush, keeps failing while a sticky fault stands, refuses growth once
 * the disk is filled, shortens a write, or refuses locks. It can also cut the power, which rolls
 * tracked files and names back to their last flush. The FaultInjection fixture opens
 * C:\Faults\f.dat through env_ so every File call passes through the injector. PowerLoss seeds
 * C:\Power before TrackPowerLoss, so only later changes can be rolled back. Faults are planned
 * before the calls they target and lifted by ClearFaults or RestorePower.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "platform/fault_injection_env.h"
#include "tests/support/test_env.h"

namespace orn::platform {
namespace {

class FaultInjection : public testing::Test {
 protected:
  // kCreateAlways empties any f.dat left by an earlier run. The file is opened through env_ rather
  // than Env::Default(), so its writes are counted and can be failed.
  void SetUp() override {
    std::filesystem::create_directories(test::DrivesRoot() / "c" / "Faults");
    OpenOptions options;
    options.access = Access::kReadWrite;
    options.disposition = Disposition::kCreateAlways;
    ASSERT_EQ(env_.OpenFile("C:\\Faults\\f.dat", options, &file_), kErrorSuccess);
  }
  // Every write lands at offset 0, so a later successful write overwrites an earlier one from its
  // first byte.
  ErrorCode Write(const std::string& data, std::uint32_t* n) {
    return file_->Write(0, data.data(), static_cast<std::uint32_t>(data.size()), n);
  }
  FaultInjectionEnv env_{Env::Default()};
  std::unique_ptr<File> file_;
};

TEST_F(FaultInjection, FailsTheChosenWriteAndCounts) {
  std::uint32_t n = 0;
  // Writes are counted from 1, so the first write passes and the second fails with n left at 0 and
  // the code also stored as the last error. A non-sticky fault fires once, so the third write
  // passes again; the failed write still counts toward writes(), giving 3.
  env_.FailWrite(2, kErrorDiskFull);
  EXPECT_EQ(Write("one", &n), kErrorSuccess);
  EXPECT_EQ(Write("two", &n), kErrorDiskFull);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(GetLastError(), kErrorDiskFull);
  EXPECT_EQ(Write("three", &n), kErrorSuccess);
  EXPECT_EQ(env_.writes(), 3u);
  // "two" never reached the file, and "three" at offset 0 covers all of "one".
  EXPECT_EQ(test::ReadFile(test::DrivesRoot() / "c" / "Faults" / "f.dat"), "three");
}

TEST_F(FaultInjection, StickyFailuresLastUntilCleared) {
  std::uint32_t n = 0;
  // A sticky fault fails its chosen write and every later call, SetSize included, until
  // ClearFaults lifts it.
  env_.FailWrite(1, kErrorIoDevice, /*sticky=*/true);
  EXPECT_EQ(Write("a", &n), kErrorIoDevice);
  EXPECT_EQ(file_->SetSize(0), kErrorIoDevice);
  EXPECT_EQ(Write("b", &n), kErrorIoDevice);
  env_.ClearFaults();
  EXPECT_EQ(Write("c", &n), kErrorSuccess);
}

TEST_F(FaultInjection, AFullDiskRefusesOnlyGrowth) {
  std::uint32_t n = 0;
  ASSERT_EQ(Write("abcdef", &n), kErrorSuccess);
  // Once the disk is filled, the test expects one more byte of growth to pass and the next to
  // fail. Overwrites and shrinking inside the current size still succeed.
  env_.FillDisk(2);
  EXPECT_EQ(file_->Write(6, "g", 1, &n), kErrorSuccess);  // before the disk fills
  EXPECT_EQ(file_->Write(7, "h", 1, &n), kErrorDiskFull);
  EXPECT_EQ(file_->SetSize(10), kErrorDiskFull);
  EXPECT_EQ(file_->Write(0, "XY", 2, &n), kErrorSuccess);
  EXPECT_EQ(file_->SetSize(4), kErrorSuccess);
  // Trace: "abcdefg" with "XY" written at 0 becomes "XYcdefg", and SetSize(4) leaves "XYcd".
  EXPECT_EQ(test::ReadFile(test::DrivesRoot() / "c" / "Faults" / "f.dat"), "XYcd");
  env_.ClearFaults();
  EXPECT_EQ(file_->Write(4, "ef", 2, &n), kErrorSuccess);
}

TEST_F(FaultInjection, ShortWritesReportTheShortCount) {
  std::uint32_t n = 0;
  // The shortened write still returns success, so callers must check n. For six bytes the test
  // expects three bytes stored and reported.
  env_.ShortWrite(1);
  EXPECT_EQ(Write("abcdef", &n), kErrorSuccess);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(test::ReadFile(test::DrivesRoot() / "c" / "Faults" / "f.dat"), "abc");
}

TEST_F(FaultInjection, FailsTheChosenFlush) {
  // Counts flushes from 1 and fires once, like FailWrite. The failed flush still counts toward
  // flushes().
  env_.FailFlush(2, kErrorIoDevice);
  EXPECT_EQ(file_->Flush(), kErrorSuccess);
  EXPECT_EQ(file_->Flush(), kErrorIoDevice);
  EXPECT_EQ(file_->Flush(), kErrorSuccess);
  EXPECT_EQ(env_.flushes(), 3u);
}

TEST_F(FaultInjection, RefusesEveryLockWhilePlanned) {
  // No count is given, so every Lock fails until ClearFaults. Offset 1000 lies past the end of the
  // one-byte-or-empty file, which a lock may do.
  env_.FailLocks(kErrorNotSupported);
  EXPECT_EQ(file_->Lock(1000, 1), kErrorNotSupported);
  env_.ClearFaults();
  EXPECT_EQ(file_->Lock(1000, 1), kErrorSuccess);
  EXPECT_EQ(file_->Unlock(1000, 1), kErrorSuccess);
}

// Power loss over the folder C:\Power: "old" and "gone" stand there before
// tracking starts.
class PowerLoss : public FaultInjection {
 protected:
  // The base SetUp runs first so file_ exists. Leftovers from an earlier run are cleared. Tracking
  // starts only after both seed files are written, so they count as the flushed state.
  void SetUp() override {
    FaultInjection::SetUp();
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    test::WriteFile(folder_ / "old", "old bytes");
    test::WriteFile(folder_ / "gone", "to be deleted");
    env_.TrackPowerLoss();
  }
  void TearDown() override {
    file_.reset();
    std::filesystem::remove_all(folder_);
  }

  // A failed open is reported with the name through a nonfatal EXPECT and does not stop the test.
  std::unique_ptr<File> Open(const char* name, Disposition disposition) {
    OpenOptions options;
    options.access = Access::kReadWrite;
    options.disposition = disposition;
    std::unique_ptr<File> file;
    EXPECT_EQ(env_.OpenFile(std::string("C:\\Power\\") + name, options, &file), kErrorSuccess) << name;
    return file;
  }
  // ASSERT_EQ in a void helper returns only from the helper, not from the calling test.
  static void Write(File& file, std::int64_t offset, const std::string& data) {
    std::uint32_t n = 0;
    ASSERT_EQ(file.Write(offset, data.data(), static_cast<std::uint32_t>(data.size()), &n), kErrorSuccess);
  }
  // The folder's files and their bytes.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    // Reads the host directory directly rather than through env_, so it shows what survived the
    // cut.
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      files[entry.path().filename().string()] = test::ReadFile(entry.path());
    }
    return files;
  }

  const std::filesystem::path folder_ = test::DrivesRoot() / "c" / "Power";
};

TEST_F(PowerLoss, FilesAndNamesGoBackToTheirLastFlush) {
  auto old = Open("old", Disposition::kOpenExisting);
  Write(*old, 0, "new");
  ASSERT_EQ(old->Flush(), kErrorSuccess);
  Write(*old, 3, " and unflushed");
  auto kept = Open("kept", Disposition::kCreateNew);
  Write(*kept, 0, "flushed");
  ASSERT_EQ(kept->Flush(), kErrorSuccess);
  auto named = Open("named", Disposition::kCreateNew);
  Write(*named, 0, "never flushed");
  ASSERT_EQ(env_.FlushDirectory("C:\\Power"), kErrorSuccess);
  auto lost = Open("lost", Disposition::kCreateNew);
  ASSERT_EQ(lost->Flush(), kErrorSuccess);
  kept.reset();
  ASSERT_EQ(env_.MoveFile("C:\\Power\\kept", "C:\\Power\\moved"), kErrorSuccess);
  ASSERT_EQ(env_.DeleteFile("C:\\Power\\gone"), kErrorSuccess);

  // Trace of the rollback: "old" keeps its flushed "new" over "old bytes" and loses the unflushed
  // tail. "kept" and "named" were created before the directory flush, so their names survive;
  // "named" never flushed its bytes and returns empty. "lost" was named after that flush and
  // vanishes despite its own flush. The move and the delete also came later, so "kept" keeps its
  // name and "gone" returns.
  env_.CutPower(false, 0);
  EXPECT_EQ((Files()), (std::map<std::string, std::string>{
                           {"gone", "to be deleted"}, {"kept", "flushed"}, {"named", ""}, {"old", "new bytes"}}));
  std::uint32_t n = 0;
  // While the power is cut, handles opened before the cut and env_ calls alike answer
  // kErrorNotReady until RestorePower.
  EXPECT_EQ(old->Write(0, "x", 1, &n), kErrorNotReady);
  EXPECT_EQ(old->Flush(), kErrorNotReady);
  EXPECT_EQ(env_.DeleteFile("C:\\Power\\old"), kErrorNotReady);
  EXPECT_TRUE(env_.PowerCut());
  env_.RestorePower();
  EXPECT_EQ(env_.DeleteFile("C:\\Power\\old"), kErrorSuccess);
}

TEST_F(PowerLoss, TheChosenFlushCutsThePower) {
  auto old = Open("old", Disposition::kOpenExisting);
  // File flushes and directory flushes share one count. The file flush is first and passes;
  // FlushDirectory is second, cuts the power and fails. The unflushed "two" is therefore lost.
  env_.CutPowerAtFlush(2, false, 0);
  Write(*old, 0, "one");
  ASSERT_EQ(old->Flush(), kErrorSuccess);
  Write(*old, 0, "two");
  EXPECT_EQ(env_.FlushDirectory("C:\\Power"), kErrorNotReady);
  EXPECT_TRUE(env_.PowerCut());
  EXPECT_EQ(test::ReadFile(folder_ / "old"), "one bytes");
}

// In harsh mode each 512-byte sector comes back either wholly old or wholly new, chosen by the
// seed.
TEST_F(PowerLoss, TheHarshModeBringsBackEachSectorOldOrNew) {
  const std::string flushed(4096, 'o');
  auto file = Open("old", Disposition::kTruncateExisting);
  Write(*file, 0, flushed);
  ASSERT_EQ(file->Flush(), kErrorSuccess);
  const std::string written(6144, 'n');
  Write(*file, 0, written);
  std::set<char> seen;
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    // From the second round on, the file is rewritten outside env_ as 6144 'n' bytes, tracked
    // again and flushed, so 'n' is now the old side. 'o' and 'x' are the unflushed new side.
    if (seed > 1) {
      env_.RestorePower();
      test::WriteFile(folder_ / "old", written);
      env_.TrackPowerLoss();
      file = Open("old", Disposition::kOpenExisting);
      ASSERT_EQ(file->Flush(), kErrorSuccess);  // flushed as "written" now
      Write(*file, 0, flushed);
      Write(*file, 4096, std::string(2048, 'x'));
    }
    env_.CutPower(true, seed);
    const std::string after = test::ReadFile(folder_ / "old");
    // The size returns as either the flushed or the written one. In the first round these are 4096
    // and 6144; later both are 6144.
    ASSERT_TRUE(after.size() == 4096 || after.size() == 6144) << after.size();
    for (std::size_t at = 0; at < after.size(); at += 512) {
      const std::string sector = after.substr(at, 512);
      // A sector holding more than one byte value would be torn between old and new.
      EXPECT_EQ(sector.find_first_not_of(sector[0]), std::string::npos) << "sector " << at / 512 << " is torn";
      seen.insert(sector[0]);
    }
  }
  // Across eight seeds at least one sector must come back each way, which rules out a mode that
  // always restores everything or nothing.
  EXPECT_TRUE(seen.contains('o') && seen.contains('n')) << "every sector came back from one side";
}

}  // namespace
}  // namespace orn::platform
