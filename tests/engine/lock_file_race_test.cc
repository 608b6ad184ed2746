// First openers of a folder that has no lock file yet, forced through every
// interleaving of their steps: each opener is a process whose file calls on
// the lock file go through a fault environment that can stop it before its
// n-th such call until the test lets it go on. Whatever the interleaving,
// every opener must end with a writable database whose table locks exclude
// the others'. And a lock file deleted or replaced while in use is followed.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "engine/database/directory_locks.h"
#include "platform/codepage.h"
#include "platform/fault_injection_env.h"
#include "tests/support/child_process.h"
#include "tests/support/engine_error_code.h"
#include "tests/support/test_env.h"

namespace orn::engine {
namespace {

constexpr char kDirectory[] = "C:\\Race\\Data\\";

void SetShortLockRetries(TEngineSettings& settings) {
  settings.TableReadLockRetryCount = 3;
  settings.TableReadLockWaitTime = 1;
  settings.TableWriteLockRetryCount = 3;
  settings.TableWriteLockWaitTime = 1;
  settings.TableTransLockRetryCount = 3;
  settings.TableTransLockWaitTime = 1;
}

// Opens the folder as a first opener that stops before its `pause_at`-th call
// on the lock file (0: never), saying "paused <call>" and waiting for a line.
// Then says "open rw" or "open ro" and serves "write T" / "writeunlock T",
// answering "ok <slot>" or "err <code>".
ORN_CHILD_MAIN(first_opener) {
  platform::FaultInjectionEnv env(platform::Env::Default());
  int calls = 0;
  const int pause_at = std::stoi(args[1]);
  bool opening = true;
  env.SetCallHook([&](std::string_view call, std::string_view path) {
    if (!opening || platform::AnsiUpper(path).find("KALDOR.LCK") == std::string::npos) return;
    if (++calls != pause_at) return;
    std::cout << "paused " << call << std::endl;
    std::string go;
    std::getline(std::cin, go);
  });
  TDataEngine engine(&env);
  SetShortLockRetries(engine.Settings());
  engine.Start("kaldor.lck");
  TDataSession session(engine);
  TDataDirectory directory(session, args[0], "DB");
  opening = false;
  std::cout << (directory.ReadOnly() ? "open ro" : "open rw") << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb, name;
    in >> verb >> name;
    try {
      TDataTableLocks& t = directory.Locks()->GetTableLocks(name);
      if (verb == "write") t.WriteLock(true);
      if (verb == "writeunlock") t.WriteUnlock(true);
      std::cout << "ok " << t.Slot() << std::endl;
    } catch (const EKALDOREngineError& e) {
      std::cout << "err " << e.Code() << std::endl;
    }
  }
  return 0;
}

class LockFileRaceTest : public testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  void TearDown() override { std::filesystem::remove_all(native_); }

  // An empty folder with one table file and no lock file.
  void Fresh() {
    std::filesystem::remove_all(native_);
    std::filesystem::create_directories(native_);
    test::WriteFile(native_ / "T.dat", "");
  }

  // Starts openers that stop at the given calls (0: none) one after the
  // other, lets the stopped ones go on in the order they started, and checks
  // that each has a writable database and that at any time one of them alone
  // holds the table's write lock. Answers which openers stopped (bit i for
  // opener i); an opener whose stop lies beyond its steps opens at once.
  unsigned Interleave(const std::vector<int>& pauses) {
    std::vector<std::unique_ptr<test::TChildProcess>> openers;
    std::vector<bool> paused;
    for (int pause : pauses) {
      openers.push_back(std::make_unique<test::TChildProcess>(
          "first_opener", std::vector<std::string>{kDirectory, std::to_string(pause)}));
      const std::string said = openers.back()->ReadLine().value_or("");
      paused.push_back(said.rfind("paused", 0) == 0);
      if (!paused.back()) {
        EXPECT_EQ(said, "open rw") << Trace(pauses);
      }
    }
    unsigned stopped = 0;
    for (std::size_t i = 0; i < openers.size(); ++i) {
      if (!paused[i]) continue;
      stopped |= 1u << i;
      openers[i]->Send("go");
      EXPECT_EQ(openers[i]->ReadLine().value_or(""), "open rw") << Trace(pauses) << " opener " << i;
    }
    for (std::size_t holder = 0; holder < openers.size(); ++holder) {
      EXPECT_EQ(openers[holder]->Ask("write T"), "ok 1") << Trace(pauses) << " holder " << holder;
      for (std::size_t other = 0; other < openers.size(); ++other) {
        if (other == holder) continue;
        EXPECT_EQ(openers[other]->Ask("write T"), "err " + std::to_string(KALDOR_WRITELOCK))
            << Trace(pauses) << " holder " << holder << " other " << other;
      }
      EXPECT_EQ(openers[holder]->Ask("writeunlock T"), "ok 1") << Trace(pauses);
    }
    return stopped;
  }

  static std::string Trace(const std::vector<int>& pauses) {
    std::string trace = "stops";
    for (int pause : pauses) trace.append(" ").append(std::to_string(pause));
    return trace;
  }

  const std::filesystem::path native_ = test::DrivesRoot() / "c" / "Race" / "Data";
};

// Every pair of stops: the first opener stops at its n-th call on the lock
// file, the second at its m-th while the first waits, then both go on.
TEST_F(LockFileRaceTest, TwoFirstOpenersExcludeEachOtherWhereverTheyStop) {
  int pairs = 0;
  for (int first = 1; !HasFailure(); ++first) {
    Fresh();
    if (!(Interleave({first, 0}) & 1u)) break;
    for (int second = 1; !HasFailure(); ++second, ++pairs) {
      Fresh();
      if (!(Interleave({first, second}) & 2u)) break;
    }
  }
  EXPECT_GT(pairs, 20);
}

// Two openers stopped at every third step, a third one running through.
TEST_F(LockFileRaceTest, ThreeFirstOpenersExcludeEachOther) {
  for (int first = 1; !HasFailure(); first += 3) {
    Fresh();
    if (!(Interleave({first, 0, 0}) & 1u)) break;
    for (int second = 1; !HasFailure(); second += 3) {
      Fresh();
      if (!(Interleave({first, second, 0}) & 2u)) break;
    }
  }
}

// The bytes of a lock file listing `names`.
std::string LockFileListing(std::initializer_list<std::string> names) {
  std::string list;
  for (const std::string& name : names) {
    list.push_back(static_cast<char>(name.size()));
    list.append(name);
  }
  std::string bytes("\x09\0\0\0", 4);
  const auto length = static_cast<std::uint32_t>(list.size() + 4);
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(length >> (8 * i));
  return bytes + list;
}

TEST_F(LockFileRaceTest, ALockFileDeletedOrReplacedInUseIsFollowed) {
  TDataEngine engine;
  SetShortLockRetries(engine.Settings());
  engine.Start("kaldor.lck");
  TDataSession session(engine);
  TDataDirectory mine(session, kDirectory, "DB");
  TDataTableLocks& table = mine.Locks()->GetTableLocks("T");
  ASSERT_EQ(table.Slot(), 1);
  test::TChildProcess other("first_opener", {kDirectory, "0"});
  ASSERT_EQ(other.ReadLine().value_or(""), "open rw");
  const std::string refused = "err " + std::to_string(KALDOR_WRITELOCK);
  auto replace = [&](const std::string& bytes) {  // as a restore or a copy by rename does
    test::WriteFile(native_ / "new", bytes);
    std::filesystem::rename(native_ / "new", native_ / "kaldor.lck");
  };

  // Deleted: the next locker makes it anew, and both lock through it.
  std::filesystem::remove(native_ / "kaldor.lck");
  EXPECT_EQ(other.Ask("write T"), "ok 1");
  EXPECT_TRUE(std::filesystem::exists(native_ / "kaldor.lck"));
  EXPECT_EQ(test::CodeOf([&] { table.WriteLock(true); }), KALDOR_WRITELOCK);
  EXPECT_EQ(other.Ask("writeunlock T"), "ok 1");
  EXPECT_TRUE(table.WriteLock(true));
  EXPECT_EQ(other.Ask("write T"), refused);
  table.WriteUnlock(true);

  // Replaced by one that gives the table another slot: both take that slot.
  replace(LockFileListing({"Other", "T"}));
  EXPECT_EQ(other.Ask("write T"), "ok 2");
  EXPECT_EQ(test::CodeOf([&] { table.WriteLock(true); }), KALDOR_WRITELOCK);
  EXPECT_EQ(table.Slot(), 2);
  EXPECT_EQ(other.Ask("writeunlock T"), "ok 2");

  // Replaced by one that lacks the table: it is added, with the same slot
  // for both.
  replace(LockFileListing({"Other", "Third"}));
  EXPECT_TRUE(table.WriteLock(true));
  EXPECT_EQ(table.Slot(), 3);
  EXPECT_EQ(other.Ask("write T"), refused);
  table.WriteUnlock(true);
  EXPECT_EQ(other.Ask("write T"), "ok 3");
  EXPECT_EQ(other.Ask("writeunlock T"), "ok 3");
  EXPECT_EQ(test::ReadFile(native_ / "kaldor.lck").substr(8), std::string("\x05Other\x05Third\x01T"));

  // While a lock is held through the replaced file, another session of the
  // process is refused rather than locking through another file.
  TDataSession second_session(engine);
  TDataDirectory second(second_session, kDirectory, "DB");
  ASSERT_TRUE(table.WriteLock(true));
  replace(LockFileListing({"T"}));
  EXPECT_EQ(test::CodeOf([&] { second.Locks()->GetTableLocks("T"); }), KALDOR_LOCKWRITELOCK);
  table.WriteUnlock(true);
  EXPECT_EQ(second.Locks()->GetTableLocks("T").Slot(), 1);
  EXPECT_TRUE(table.WriteLock(true));
  EXPECT_EQ(table.Slot(), 1);
  EXPECT_EQ(other.Ask("write T"), refused);
  table.WriteUnlock(true);
  EXPECT_EQ(other.Wait(), 0);
}

}  // namespace
}  // namespace orn::engine
