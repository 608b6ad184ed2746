// Share modes and byte-range locks between two processes.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/env.h"
#include "tests/platform/file_driver.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

// Each line read from standard input goes to the driver and its answer is written back as one line
// flushed by std::endl, so a parent that waits for one reply per command does not stall on
// buffering; the loop, and with it the process, ends once its input is closed.
ORN_CHILD_MAIN(file_holder) {
  orn::platform::testing_support::TFileDriver driver;
  std::string line;
  while (std::getline(std::cin, line)) std::cout << driver.Handle(line) << std::endl;
  return 0;
}

namespace orn::platform {
namespace {

using testing_support::AccessFrom;
using testing_support::ShareFrom;

// SetUp writes a 4-byte file at c/Shared/t.dat under the drives root, while path_ names it in
// upper case, so every open here also depends on names resolving without regard to case.
class MultiProcess : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(test::DrivesRoot() / "c" / "Shared");
    test::WriteFile(test::DrivesRoot() / "c" / "Shared" / "t.dat", "data");
  }
  const std::string path_ = "C:\\Shared\\T.DAT";
};

// The child holds each of the 12 access/share pairs in turn, and this process tries all 12 against
// each one, 144 checks in all.
TEST_F(MultiProcess, ShareModesConflictBetweenProcesses) {
  const char* accesses[] = {"r", "w", "rw"};
  const char* shares[] = {"none", "r", "w", "rw"};
  test::TChildProcess child("file_holder");
  for (const char* a1 : accesses)
    for (const char* s1 : shares) {
      ASSERT_EQ(child.Ask("open " + path_ + " " + a1 + " " + s1), "0");
      for (const char* a2 : accesses)
        for (const char* s2 : shares) {
          const int have1 = static_cast<int>(AccessFrom(a1)), have2 = static_cast<int>(AccessFrom(a2));
          const int share1 = static_cast<int>(ShareFrom(s1)), share2 = static_cast<int>(ShareFrom(s2));
          // A request conflicts when either side's access is not covered by the other's share,
          // which relies on Access and Share using the same bits for reading and writing. Held
          // r/none: share1 is 0, so any have2 conflicts. Held rw/rw, asked r/r: have1 & ~share2
          // leaves the write bit, so it conflicts too.
          const bool conflict = (have2 & ~share1) != 0 || (have1 & ~share2) != 0;
          OpenOptions options;
          options.access = AccessFrom(a2);
          options.share = ShareFrom(s2);
          std::unique_ptr<File> file;
          EXPECT_EQ(Env::Default()->OpenFile(path_, options, &file), conflict ? kErrorSharingViolation : kErrorSuccess)
              << a1 << "/" << s1 << " held, " << a2 << "/" << s2 << " asked";
        }
      // ASSERT stops the loop if the child cannot close, since every later check would run against
      // a stale hold.
      ASSERT_EQ(child.Ask("close"), "0");
    }
  EXPECT_EQ(child.Wait(), 0);
}

// Locks taken by the child exclude this process byte by byte, release only on an exact unlock, and
// work at offsets near 2^63.
TEST_F(MultiProcess, LocksExcludeOtherProcessesUntilReleased) {
  test::TChildProcess child("file_holder");
  ASSERT_EQ(child.Ask("open " + path_ + " rw rw"), "0");
  // This is 4294963199, so every range lies within the 4096 bytes just under 2^32 - 1, far beyond
  // the file's 4 bytes of content.
  const std::uint64_t base = 4294967295u - 4096;
  ASSERT_EQ(child.Ask("lock " + std::to_string(base) + " 100"), "0");

  std::unique_ptr<File> file;
  OpenOptions options;
  options.access = Access::kReadWrite;
  ASSERT_EQ(Env::Default()->OpenFile(path_, options, &file), kErrorSuccess);
  // The child holds [base, base+100), so base+99 is its last byte.
  EXPECT_EQ(file->Lock(base + 99, 1), kErrorLockViolation);
  // This range is [base-10, base+1), which overlaps the child's range by its one byte at base.
  EXPECT_EQ(file->Lock(base - 10, 11), kErrorLockViolation);
  // base+100 is the first byte past the child's range, so the lock is free.
  EXPECT_EQ(file->Lock(base + 100, 1), kErrorSuccess);
  EXPECT_EQ(child.Ask("lock " + std::to_string(base + 100) + " 1"), std::to_string(kErrorLockViolation));
  // Unlocking only the first 50 of the 100 locked bytes is refused, so an unlock has to name the
  // locked range as it was taken.
  EXPECT_EQ(child.Ask("unlock " + std::to_string(base) + " 50"), std::to_string(kErrorNotLocked));
  EXPECT_EQ(child.Ask("unlock " + std::to_string(base) + " 100"), "0");
  EXPECT_EQ(file->Lock(base + 99, 1), kErrorSuccess);
  // Large-file ranges just below 2^63.
  const std::uint64_t top = (std::uint64_t{1} << 63) - 1;
  // This range covers [top-1000, top], ending exactly on top, which the next line then collides
  // with.
  EXPECT_EQ(child.Ask("lock " + std::to_string(top - 1000) + " 1001"), "0");
  EXPECT_EQ(file->Lock(top, 1), kErrorLockViolation);
  EXPECT_EQ(child.Wait(), 0);
}

// A file opened only for reading gives exclusive locks as any other does:
// readers that lock the same bytes exclude each other.
TEST_F(MultiProcess, LocksThroughReadOnlyFilesAreExclusive) {
  const std::uint64_t base = 4294967295u - 4096;
  test::TChildProcess child("file_holder");
  // The child opens read-only but shares rw, so this process can open the file as well.
  ASSERT_EQ(child.Ask("open " + path_ + " r rw"), "0");
  ASSERT_EQ(child.Ask("lock " + std::to_string(base) + " 10"), "0");
  OpenOptions options;  // reading only
  std::unique_ptr<File> file;
  ASSERT_EQ(Env::Default()->OpenFile(path_, options, &file), kErrorSuccess);
  EXPECT_EQ(file->Lock(base + 9, 1), kErrorLockViolation);
  ASSERT_EQ(file->Lock(base + 10, 1), kErrorSuccess);
  EXPECT_EQ(child.Ask("lock " + std::to_string(base + 10) + " 1"), std::to_string(kErrorLockViolation));
  std::vector<HeldLock> held;
  ASSERT_EQ(file->HeldLocks(base, 20, &held), kErrorSuccess);  // its own lock is not listed
  // The child's 10 bytes are listed, flagged true, while this File's own byte at base+10 is left
  // out even though it falls inside the 20 bytes queried.
  EXPECT_EQ(held, (std::vector<HeldLock>{{base, 10, true}}));
  ASSERT_EQ(file->Unlock(base + 10, 1), kErrorSuccess);
  // Once this File has unlocked, the same byte the child was refused at the earlier Ask is free to
  // it.
  EXPECT_EQ(child.Ask("lock " + std::to_string(base + 10) + " 1"), "0");
  EXPECT_EQ(child.Wait(), 0);
}

// Locks of another process and of another File of this process are listed
// (a read-only holder's as exclusive too), the prober's own are not, and
// listing takes or disturbs nothing.
TEST_F(MultiProcess, HeldLocksAreListedWithoutDisturbingThem) {
  const std::uint64_t base = 4294967295u - 4096;
  // Holders here are two child processes, one writing and one read-only, and two Files of this
  // process: other and prober.
  test::TChildProcess writer("file_holder");
  ASSERT_EQ(writer.Ask("open " + path_ + " rw rw"), "0");
  ASSERT_EQ(writer.Ask("lock " + std::to_string(base + 10) + " 5"), "0");
  ASSERT_EQ(writer.Ask("lock " + std::to_string(base + 30) + " 1"), "0");
  test::TChildProcess reader("file_holder");
  ASSERT_EQ(reader.Ask("open " + path_ + " r rw"), "0");
  ASSERT_EQ(reader.Ask("lock " + std::to_string(base + 20) + " 2"), "0");

  OpenOptions options;
  options.access = Access::kReadWrite;
  std::unique_ptr<File> other;
  std::unique_ptr<File> prober;
  ASSERT_EQ(Env::Default()->OpenFile(path_, options, &other), kErrorSuccess);
  ASSERT_EQ(Env::Default()->OpenFile(path_, options, &prober), kErrorSuccess);
  ASSERT_EQ(other->Lock(base + 40, 3), kErrorSuccess);
  ASSERT_EQ(prober->Lock(base + 50, 1), kErrorSuccess);

  std::vector<HeldLock> held;
  ASSERT_EQ(prober->HeldLocks(base, 100, &held), kErrorSuccess);
  // The result comes out ordered by start offset even though it gathers locks from three holders,
  // and prober's own lock at base+50 is missing from it.
  EXPECT_EQ(held, (std::vector<HeldLock>{
                      {base + 10, 5, true}, {base + 20, 2, true}, {base + 30, 1, true}, {base + 40, 3, true}}));
  // The query covers [base+12, base+22). The writer's [base+10, base+15) begins before it yet
  // overlaps, the reader's [base+20, base+22) lies inside, and base+30 lies outside.
  ASSERT_EQ(prober->HeldLocks(base + 12, 10, &held), kErrorSuccess);  // overlapping the range is enough
  EXPECT_EQ(held, (std::vector<HeldLock>{{base + 10, 5, true}, {base + 20, 2, true}}));
  ASSERT_EQ(prober->HeldLocks(base + 60, 100, &held), kErrorSuccess);
  EXPECT_TRUE(held.empty());
  EXPECT_EQ(writer.Ask("unlock " + std::to_string(base + 10) + " 5"), "0");
  // Prober can take the bytes the writer released, so the listings took nothing for themselves.
  EXPECT_EQ(prober->Lock(base + 10, 5), kErrorSuccess);
}

TEST_F(MultiProcess, AKilledHolderLeavesNoLocksOrShareModes) {
  const std::uint64_t base = 4294967295u - 64;
  {
    test::TChildProcess child("file_holder");
    ASSERT_EQ(child.Ask("open " + path_ + " rw none"), "0");
    ASSERT_EQ(child.Ask("lock " + std::to_string(base) + " 64"), "0");
    std::unique_ptr<File> file;
    // Default options open for reading, yet even that is refused while the child shares nothing.
    EXPECT_EQ(Env::Default()->OpenFile(path_, {}, &file), kErrorSharingViolation);
    EXPECT_EQ(Env::Default()->DeleteFile(path_), kErrorSharingViolation);
    // The kill happens inside this scope, before the child's handle ends; the checks below expect
    // its share mode and lock to be gone.
    child.Kill();
  }
  OpenOptions options;
  options.access = Access::kReadWrite;
  options.share = Share::kNone;
  std::unique_ptr<File> file;
  // An exclusive open succeeds only if no holder is left.
  ASSERT_EQ(Env::Default()->OpenFile(path_, options, &file), kErrorSuccess);
  EXPECT_EQ(file->Lock(base, 64), kErrorSuccess);
}

}  // namespace
}  // namespace orn::platform
