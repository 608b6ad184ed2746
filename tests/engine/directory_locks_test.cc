// The lock file and the lock protocol of a database directory, inside one
// process and between processes.
#include "engine/database/directory_locks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "engine/base/error_codes.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "platform/env.h"
#include "tests/support/child_process.h"
#include "tests/support/engine_error_code.h"
#include "tests/support/test_env.h"

namespace orn::engine {
namespace {

// An engine, a session and a database on `directory`, with short lock
// retries so that refused locks give up quickly.
struct Database {
  // The lock retry counts and wait times are set before Start, so any refused lock gives up after
  // three tries of 1 each.
  explicit Database(const std::string& directory, const std::string& name = "DB") {
    engine.Settings().TableReadLockRetryCount = 3;
    engine.Settings().TableReadLockWaitTime = 1;
    engine.Settings().TableWriteLockRetryCount = 3;
    engine.Settings().TableWriteLockWaitTime = 1;
    engine.Settings().TableTransLockRetryCount = 3;
    engine.Settings().TableTransLockWaitTime = 1;
    engine.Start("kaldor.lck");
    // The directory object is constructed directly rather than through OpenDirectory, so the
    // session's list does not hold it. The member order has it destroyed before the session and
    // the engine.
    directory_object = std::make_unique<TDataDirectory>(session, directory, name);
  }
  // Tests use the lock object only while directory_object is alive.
  TDataDirectoryLocks& Locks() { return *directory_object->Locks(); }

  TDataEngine engine;
  TDataSession session{engine};
  std::unique_ptr<TDataDirectory> directory_object;
};

// The child's answer for a refused lock.
std::string Err(std::uint16_t code) {
  // Builds the same text that the child prints for a refused lock, for comparison with Ask's
  // answer.
  std::string answer = "err ";
  answer += std::to_string(code);
  return answer;
}

using test::CodeOf;

// Drives a database in a child process: "slot NAME", "read NAME",
// "readunlock NAME", "write NAME", "writeunlock NAME", "trans NAME",
// "transall", "transunlockall"; answers "ok <slot>" or "err <code>".
ORN_CHILD_MAIN(lock_holder) {
  // The child's first argument is the directory path that the parent passes in.
  Database db(args[0]);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb, name;
    in >> verb >> name;
    try {
      // GetTableLocks gives an unknown name the next free slot. A "slot NAME" line therefore
      // matches no verb below and just reports the slot. Lines without a name leave t null.
      TDataTableLocks* t = name.empty() ? nullptr : &db.Locks().GetTableLocks(name);
      if (verb == "read") t->ReadLock();
      if (verb == "readunlock") t->ReadUnlock();
      if (verb == "write") t->WriteLock(true);
      if (verb == "writeunlock") t->WriteUnlock(true);
      if (verb == "trans") t->TransLock();
      if (verb == "transall") db.Locks().TransLockAll();
      if (verb == "transunlockall") db.Locks().TransUnlockAll();
      // Prints the table's slot, or 0 when the line named no table, as "transall" does.
      std::cout << "ok " << (t ? t->Slot() : 0) << std::endl;
    } catch (const EKALDOREngineError& e) {
      // An engine error becomes the "err" answer and the loop goes on, so the child stays usable
      // for the next request.
      std::cout << "err " << e.Code() << std::endl;
    }
  }
  return 0;
}

class DirectoryLocksTest : public testing::Test {
 protected:
  // Every test gets a fresh folder, removed afterwards, so each first opener creates a new lock
  // file.
  void SetUp() override { std::filesystem::create_directories(native_); }
  void TearDown() override { std::filesystem::remove_all(native_); }

  // Reads the whole lock file so tests can compare its bytes exactly.
  std::string LockFileBytes() { return test::ReadFile(native_ / "kaldor.lck"); }

  const std::filesystem::path native_ = test::DrivesRoot() / "c" / "ORNTest" / "Data";
  const std::string directory_ = "C:\\ORNTest\\Data\\";
};

TEST_F(DirectoryLocksTest, TheFirstOpenerCreatesTheLockFileAndNamesGetSlots) {
  // The first opener of a writable folder creates the lock file, so the database is not read-only.
  Database db(directory_);
  EXPECT_FALSE(db.directory_object->ReadOnly());
  EXPECT_EQ(LockFileBytes(), std::string("\x01\0\0\0\x04\0\0\0", 8));
  // A new name gets the next slot, starting at 1, and is written to the lock file at once, as the
  // bytes that follow show.
  EXPECT_EQ(db.Locks().GetTableLocks("Customer").Slot(), 1);
  EXPECT_EQ(LockFileBytes(), std::string("\x02\0\0\0\x0d\0\0\0\x08"
                                         "Customer",
                                         17));
  EXPECT_EQ(db.Locks().GetTableLocks("CUSTOMER").Slot(), 1);  // names match without regard to case
  EXPECT_EQ(db.Locks().GetTableLocks("Orders").Slot(), 2);
  // ChangeCount has reached 3 once the file was created and two names were added.
  EXPECT_EQ(db.Locks().ChangeCount(), 3);
}

TEST_F(DirectoryLocksTest, ANewLockFileListsTheTablesAlreadyThere) {
  test::WriteFile(native_ / "Beta.dat", "");
  test::WriteFile(native_ / "alpha.dat", "");
  test::WriteFile(native_ / "alpha.idx", "");
  // The new lock file lists the tables whose files already exist. alpha is listed once despite its
  // two files. The order ignores case, so "alpha" precedes "Beta", and each name keeps its file's
  // own case.
  Database db(directory_);
  ASSERT_EQ(db.Locks().TableLocks().size(), 2u);
  EXPECT_EQ(db.Locks().TableLocks()[0]->TableName(), "alpha");
  EXPECT_EQ(db.Locks().TableLocks()[1]->TableName(), "Beta");
  EXPECT_EQ(LockFileBytes(), std::string("\x01\0\0\0\x0f\0\0\0\x05"
                                         "alpha\x04"
                                         "Beta",
                                         19));
}

TEST_F(DirectoryLocksTest, AnotherProcessSeesNewTablesWithTheSameSlots) {
  Database db(directory_);
  db.Locks().GetTableLocks("First");
  // The child opens the same folder in another process. Slots agree in both directions: a name
  // added by either process shows up in the other with the same slot.
  test::TChildProcess child("lock_holder", {directory_});
  EXPECT_EQ(child.Ask("slot Second"), "ok 2");
  EXPECT_EQ(db.Locks().GetTableLocks("second").Slot(), 2);
  EXPECT_EQ(child.Ask("slot FIRST"), "ok 1");
  EXPECT_EQ(db.Locks().GetTableLocks("Third").Slot(), 3);
  EXPECT_EQ(child.Ask("slot Third"), "ok 3");
}

TEST_F(DirectoryLocksTest, WritersExcludeWritersAndReadersAcrossProcesses) {
  Database db(directory_);
  TDataTableLocks& mine = db.Locks().GetTableLocks("T");
  test::TChildProcess child("lock_holder", {directory_});
  ASSERT_EQ(child.Ask("read T"), "ok 1");
  // Read locks are shared, so this process can read while the child reads.
  EXPECT_TRUE(mine.ReadLock());  // readers proceed together
  mine.ReadUnlock();
  EXPECT_EQ(CodeOf([&] { mine.WriteLock(true); }), KALDOR_WRITELOCK);
  EXPECT_EQ(mine.Flags(), 0);  // the transaction byte taken first was given back
  ASSERT_EQ(child.Ask("readunlock T"), "ok 1");
  // After the child's read is gone, WriteLock holds both the write and the transaction flags. The
  // child's read and write are then refused.
  EXPECT_TRUE(mine.WriteLock(true));
  EXPECT_EQ(mine.Flags(), TDataTableLocks::kWriteLocked | TDataTableLocks::kTransLocked);
  EXPECT_EQ(child.Ask("read T"), Err(KALDOR_READLOCK));
  EXPECT_EQ(child.Ask("write T"), Err(KALDOR_WRITELOCK));
  mine.WriteUnlock(true);
  EXPECT_EQ(mine.Flags(), 0);
  EXPECT_EQ(child.Ask("write T"), "ok 1");
}

TEST_F(DirectoryLocksTest, ATransactionExcludesOtherWriters) {
  Database db(directory_);
  TDataTableLocks& mine = db.Locks().GetTableLocks("T");
  test::TChildProcess child("lock_holder", {directory_});
  // The child's TransLockAll blocks this process's WriteLock and TransLock, but not its ReadLock.
  ASSERT_EQ(child.Ask("transall"), "ok 0");
  EXPECT_EQ(CodeOf([&] { mine.WriteLock(true); }), KALDOR_WRITELOCK);
  EXPECT_EQ(CodeOf([&] { mine.TransLock(); }), KALDOR_TRANSLOCK);
  EXPECT_TRUE(mine.ReadLock());  // readers are not held up by transactions
  mine.ReadUnlock();
  ASSERT_EQ(child.Ask("transunlockall"), "ok 0");
  // After the child releases, this process takes the transaction lock, and the child's
  // TransLockAll is refused in turn.
  EXPECT_TRUE(mine.TransLock());
  EXPECT_EQ(child.Ask("transall"), Err(KALDOR_TRANSLOCK));
}

TEST_F(DirectoryLocksTest, LocksLieAtTheLayoutOffsets) {
  Database db(directory_);
  const TLockLayout& layout = db.engine.LockLayout();
  EXPECT_EQ(layout.DirectoryRange(), 4294901760u);
  EXPECT_EQ(layout.TransactionByte(1), 4294901759u);
  EXPECT_EQ(layout.AllTransactionBytes(), 4294897664u);
  EXPECT_EQ(layout.TableRange(1), 4294832129u);
  EXPECT_EQ(layout.AllTableRanges(), 4026466304u);
  EXPECT_EQ(layout.RecordLock(1), 4294967294u);
  EXPECT_EQ(layout.AllRecords(), 4094967295u);
  EXPECT_EQ(layout.Semaphore(1), 4094967294u);
  // A layout can also be built for large files with its own top and record count. The directory
  // and table ranges then move up with the new top.
  const TLockLayout large(TLockLayout::kLargeFileTop, 1'000'000'000);
  EXPECT_EQ(large.DirectoryRange(), 9223372036854710272u);
  EXPECT_EQ(large.AllTableRanges(), 9223372036586274816u);

  db.Locks().GetTableLocks("T");
  test::TChildProcess child("lock_holder", {directory_});
  ASSERT_EQ(child.Ask("write T"), "ok 1");
  // Probe the child's ranges on the lock file from this process.
  platform::OpenOptions probe_options;
  probe_options.access = platform::Access::kReadWrite;
  std::unique_ptr<platform::File> probe;
  ASSERT_EQ(platform::Env::Default()->OpenFile(directory_ + "kaldor.lck", probe_options, &probe), 0u);
  struct Probe {
    std::uint64_t offset;
    bool free;
  } probes[] = {
      {layout.TableRange(1) - 1, true},      {layout.TableRange(1), false},      {layout.TableRange(1) + 65534, false},
      {layout.TableRange(1) + 65535, true},  {layout.TransactionByte(1), false}, {layout.TransactionByte(1) - 1, true},
      {layout.TransactionByte(1) + 1, true}, {layout.DirectoryRange(), true},
  };
  // The child's write lock on slot 1 holds the 65535 bytes from TableRange(1) through
  // TableRange(1)+65534, plus TransactionByte(1) alone. The bytes on either side, and
  // DirectoryRange, stay free.
  for (const Probe& p : probes) {
    platform::ErrorCode result = probe->Lock(p.offset, 1);
    EXPECT_EQ(result == 0, p.free) << p.offset;
    // A successful probe is undone at once so it does not disturb the probes after it.
    if (result == 0) probe->Unlock(p.offset, 1);
  }
}

TEST_F(DirectoryLocksTest, AKilledHolderLeavesNoLocks) {
  Database db(directory_);
  TDataTableLocks& mine = db.Locks().GetTableLocks("T");
  {
    test::TChildProcess child("lock_holder", {directory_});
    ASSERT_EQ(child.Ask("write T"), "ok 1");
    // The child is killed while it holds locks. The platform releases a process's file locks when
    // it ends, so nothing stays held.
    child.Kill();
  }
  {
    test::TChildProcess child("lock_holder", {directory_});
    ASSERT_EQ(child.Ask("transall"), "ok 0");
    child.Kill();
  }
  // Both the write lock and TransLockAll succeed after the killed holders are gone.
  EXPECT_TRUE(mine.WriteLock(true));
  mine.WriteUnlock(true);
  db.Locks().TransLockAll();
}

TEST_F(DirectoryLocksTest, ATableUnlockLeavesTheDirectorysTransactionLockAlone) {
  Database db(directory_);
  TDataTableLocks& table = db.Locks().GetTableLocks("T");
  db.Locks().TransLockAll();
  // The table's TransUnlock below does not release the transaction lock taken for the whole
  // directory. The child's "trans T" is refused until TransUnlockAll.
  EXPECT_FALSE(table.WriteLock(true));  // the transaction byte is held already
  table.WriteUnlock(true);
  table.TransUnlock();
  test::TChildProcess child("lock_holder", {directory_});
  EXPECT_EQ(child.Ask("trans T"), "err " + std::to_string(KALDOR_TRANSLOCK));
  db.Locks().TransUnlockAll();
  EXPECT_EQ(child.Ask("trans T"), "ok 1");
}

TEST_F(DirectoryLocksTest, TwoSessionsOfOneProcessExcludeEachOther) {
  Database first(directory_);
  TDataSession other_session(first.engine);
  // A second directory object on the same folder in another session of the same process. Its locks
  // still exclude the first's, and the read is refused while the first holds the write lock.
  TDataDirectory second(other_session, directory_, "DB");
  ASSERT_TRUE(first.Locks().GetTableLocks("T").WriteLock(true));
  EXPECT_EQ(CodeOf([&] { second.Locks()->GetTableLocks("T").ReadLock(); }), KALDOR_READLOCK);
  first.Locks().GetTableLocks("T").WriteUnlock(true);
  EXPECT_TRUE(second.Locks()->GetTableLocks("T").ReadLock());
}

TEST_F(DirectoryLocksTest, ADirectoryFullOfTablesRefusesAnother) {
  std::string list;
  // Builds names "T0" through "T4095", each stored after a single byte holding its length.
  for (int i = 0; i < 4096; ++i) {
    std::string name = "T";
    name += std::to_string(i);
    list += static_cast<char>(name.size());
    list += name;
  }
  // The four leading bytes are written exactly as given. The length that follows counts the list
  // plus 4.
  std::string file("\x05\0\0\0", 4);
  const auto length = static_cast<std::uint32_t>(list.size() + 4);
  // The length is written low byte first. The list is 30 + 360 + 4500 + 18576 = 23466 bytes, so
  // the length is 23470.
  for (int i = 0; i < 4; ++i) file += static_cast<char>(length >> (8 * i));
  test::WriteFile(native_ / "kaldor.lck", file + list);
  Database db(directory_);
  // Each name's slot is its position in the list, so the last name has slot 4096.
  EXPECT_EQ(db.Locks().GetTableLocks("T4095").Slot(), 4096);
  // With 4096 names listed, a further name is refused with the database-full error.
  EXPECT_EQ(CodeOf([&] { db.Locks().GetTableLocks("OneMore"); }), KALDOR_DATABASEFULL);
}

TEST_F(DirectoryLocksTest, AMissingDirectoryOpensReadOnly) {
  // A folder that does not exist gives a read-only database with no locking. Writes are refused,
  // StartTransaction starts nothing, and WriteLock reports success without taking a lock.
  Database db("C:\\ORNTest\\Nowhere\\");
  EXPECT_TRUE(db.directory_object->ReadOnly());
  EXPECT_TRUE(db.Locks().NoLocking());
  EXPECT_EQ(CodeOf([&] { db.directory_object->CheckWritable("T"); }), KALDOR_OSEACCES);
  db.directory_object->StartTransaction();
  EXPECT_FALSE(db.directory_object->InTransaction());
  EXPECT_TRUE(db.Locks().GetTableLocks("T").WriteLock(true));  // no locks are taken
}

TEST_F(DirectoryLocksTest, AReadOnlyLockFileMakesAReadOnlyDatabaseThatStillNamesNewTables) {
  test::WriteFile(native_ / "kaldor.lck", std::string("\x01\0\0\0\x04\0\0\0", 8));
  // Every write permission is removed from the lock file before the database opens.
  std::filesystem::permissions(
      native_ / "kaldor.lck",
      std::filesystem::perms::owner_write | std::filesystem::perms::group_write | std::filesystem::perms::others_write,
      std::filesystem::perm_options::remove);
  Database db(directory_);
  // A lock file that cannot be written makes the whole database read-only with no locking. A new
  // name still gets a slot in memory.
  EXPECT_TRUE(db.directory_object->ReadOnly());
  EXPECT_TRUE(db.Locks().NoLocking());
  EXPECT_EQ(CodeOf([&] { db.Locks().GetTableLocks("New"); }), 0);  // nothing is written to the file
  EXPECT_EQ(CodeOf([&] { db.directory_object->CheckWritable("New"); }), KALDOR_OSEACCES);
  EXPECT_EQ(LockFileBytes(), std::string("\x01\0\0\0\x04\0\0\0", 8));
}

TEST_F(DirectoryLocksTest, DamagedLockFilesGiveAClearErrorOrAReadOnlyDatabase) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"shorter than its list", std::string("\x02\0\0\0\x40\0\0\0\x03"
                                            "abc",
                                            11)},
      {"negative length", std::string("\x02\0\0\0\xff\xff\xff\xff", 8)},
      {"name past the end", std::string("\x02\0\0\0\x08\0\0\0\x09"
                                        "abc",
                                        12)},
      {"too short for a header", std::string("\x02\0", 2)},
  };
  // Each damaged file is met when the database opens. The database then opens read-only rather
  // than throwing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteFile(native_ / "kaldor.lck", c.bytes);
    Database db(directory_);
    EXPECT_TRUE(db.directory_object->ReadOnly());
  }
  // Damage that appears while the database is open is reported.
  test::WriteFile(native_ / "kaldor.lck", std::string("\x01\0\0\0\x04\0\0\0", 8));
  Database db(directory_);
  ASSERT_FALSE(db.directory_object->ReadOnly());
  // The file is replaced with damaged content after a good open. Naming a new table reads the file
  // again, and that read raises header corruption.
  test::WriteFile(native_ / "kaldor.lck", std::string("\x07\0\0\0\x40\0\0\0\x03"
                                                      "abc",
                                                      11));
  EXPECT_EQ(CodeOf([&] { db.Locks().GetTableLocks("T"); }), KALDOR_HEADERCORRUPT);
}

TEST_F(DirectoryLocksTest, MemoryDatabasesLockWithinTheProcess) {
  // An empty directory with the name "Memory" opens the in-memory database, which is writable.
  Database first("", "Memory");
  EXPECT_TRUE(first.directory_object->IsMemory());
  EXPECT_FALSE(first.directory_object->ReadOnly());
  TDataSession other_session(first.engine);
  // A second session's "memory" database shares lock state with the first inside the process. The
  // same name gets the same slot, and a read is refused while the first holds the write lock.
  TDataDirectory second(other_session, "", "memory");
  ASSERT_TRUE(first.Locks().GetTableLocks("T").WriteLock(true));
  EXPECT_EQ(second.Locks()->GetTableLocks("T").Slot(), 1);
  EXPECT_EQ(CodeOf([&] { second.Locks()->GetTableLocks("T").ReadLock(); }), KALDOR_READLOCK);
}

}  // namespace
}  // namespace orn::engine
