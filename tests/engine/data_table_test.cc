// Open tables of a database: sharing among cursors, exclusive and read-only
// opening, the recreated index file, record and table locks, transactions and
// changes made by another session.
#include "engine/database/data_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "engine/base/error_codes.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "tests/engine/customer_fields.h"
#include "tests/support/child_process.h"
#include "tests/support/engine_error_code.h"
#include "tests/support/test_env.h"

// Opens C:\Tables\Customer in a child process and, on "bump N", sets its
// LastAutoIncValue under the write lock and writes it back.
ORN_CHILD_MAIN(table_writer) {
  using namespace orn::engine;
  // Runs in its own process with its own engine and session. File locks are then the only link to
  // the test process.
  TDataEngine engine;
  engine.Start("kaldor.lck");
  TDataSession session(engine);
  TDataDirectory& directory = session.OpenDirectory("DB", "C:\\Tables", false);
  TDataTable& table = directory.OpenTable("Customer", {.Verify = true});
  std::string verb;
  std::int32_t value = 0;
  // Reads "verb value" pairs until input ends. The verb is read and ignored; only the number is
  // used.
  while (std::cin >> verb >> value) {
    // The write lock is taken before the change, and the headers are forced to disk before the
    // unlock. The parent's next ReadLock then sees a moved change counter along with the new
    // value.
    table.WriteLock();
    table.DataFile().SetLastAutoIncValue(value);
    table.FlushTable({.ForceHeaders = true});
    table.WriteUnlock();
    // std::endl flushes the reply so that the parent's Ask receives it at once.
    std::cout << "done" << std::endl;
  }
  // The table is closed before its directory, the reverse of the order they were opened in.
  directory.CloseTable(table);
  session.CloseDirectory(&directory);
  return 0;
}

namespace orn::engine {
namespace {

using test::CodeOf;

// The definition has the customer fields and the default primary index but no BLOB fields.
// Creating it therefore writes no .blb file.
TTableDefinition CustomerTable() {
  TTableDefinition definition;
  definition.Properties.IndexPageSize = 4096;
  definition.Properties.BlobBlockSize = 512;
  definition.Fields = test_table::CustomerFields();
  definition.Indexes = {DefaultPrimaryIndex()};
  return definition;
}

// A second session of the process with the table "Customer" open, closed
// again when it goes; lock retries are short.
struct OtherSession {
  // A single retry with a wait of 1 makes this session's conflicting lock attempts fail almost at
  // once.
  explicit OtherSession(TDataEngine& engine) : session(engine) {
    session.SetLockRetryCount(1);
    session.SetLockWaitTime(1);
  }
  // The table is closed before the directory, the reverse of how the members below were opened.
  ~OtherSession() {
    directory.CloseTable(table);
    session.CloseDirectory(&directory);
  }
  // Member order matters: the session must exist before the directory is opened from it, and the
  // directory before the table.
  TDataSession session;
  TDataDirectory& directory = session.OpenDirectory("DB", "C:\\Tables", false);
  TDataTable& table = directory.OpenTable("Customer", {.Verify = true});
};

class DataTableTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(native_);
    // The engine's table-lock retry settings are set before Start, so a refused read or write lock
    // gives up after two short tries.
    engine_.Settings().TableWriteLockRetryCount = 2;
    engine_.Settings().TableWriteLockWaitTime = 1;
    engine_.Settings().TableReadLockRetryCount = 2;
    engine_.Settings().TableReadLockWaitTime = 1;
    engine_.Start("kaldor.lck");
    session_.SetLockRetryCount(2);
    session_.SetLockWaitTime(1);
    directory_ = &session_.OpenDirectory("DB", "C:\\Tables", false);
    // The table is created and closed at once. Each test therefore starts with Customer's files on
    // disk and nothing open in the directory.
    TDataTable& created = directory_->CreateTable("Customer", false, CustomerTable());
    directory_->CloseTable(created);
  }
  void TearDown() override {
    // The directory is closed before its folder is removed, so no files are held open during
    // removal.
    session_.CloseDirectory(directory_);
    std::filesystem::remove_all(native_);
  }

  TDataTable& Open(bool exclusive = false) {
    return directory_->OpenTable("Customer", {.Verify = true, .Exclusive = exclusive});
  }

  // Member order matters: engine_ is constructed before session_, which is built on it.
  const std::filesystem::path native_ = test::DrivesRoot() / "c" / "Tables";
  TDataEngine engine_;
  TDataSession session_{engine_};
  TDataDirectory* directory_ = nullptr;
};

TEST_F(DataTableTest, CreatingWritesTheFilesAndCursorsShareOneTable) {
  EXPECT_TRUE(std::filesystem::exists(native_ / "Customer.dat"));
  EXPECT_TRUE(std::filesystem::exists(native_ / "Customer.idx"));
  EXPECT_FALSE(std::filesystem::exists(native_ / "Customer.blb"));  // no BLOB fields
  EXPECT_TRUE(directory_->Tables().empty());
  TDataTable& first = Open();
  // Table names match without regard to case. The second open returns the same object and raises
  // its user count to 2.
  TDataTable& second = directory_->OpenTable("CUSTOMER", {.Verify = true});
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first.UserCount(), 2);
  EXPECT_EQ(first.DataFile().FieldCount(), 2);
  EXPECT_NE(first.TableLocks(), nullptr);
  // Closing one of two users only lowers the count; the table stays listed until its last user
  // closes it.
  directory_->CloseTable(first);
  EXPECT_EQ(directory_->Tables().size(), 1u);
  directory_->CloseTable(second);
  EXPECT_TRUE(directory_->Tables().empty());
}

TEST_F(DataTableTest, ExclusiveOpensConflictWithOtherUsers) {
  TDataTable& shared = Open();
  // An exclusive open is refused with the access error while a shared user exists.
  EXPECT_EQ(CodeOf([&] { Open(true); }), KALDOR_OSEACCES);
  directory_->CloseTable(shared);
  TDataTable& exclusive = Open(true);
  EXPECT_EQ(exclusive.TableLocks(), nullptr);  // exclusive tables take no lock-file locks
  // Once the table is open exclusively, shared opens are refused, both from this directory and
  // from another session's directory on the same folder.
  EXPECT_EQ(CodeOf([&] { Open(); }), KALDOR_OSEACCES);
  // Another session of the process cannot open it either.
  TDataSession other(engine_);
  TDataDirectory& other_directory = other.OpenDirectory("DB", "C:\\Tables", false);
  EXPECT_EQ(CodeOf([&] { other_directory.OpenTable("Customer", {.Verify = true}); }), KALDOR_OSEACCES);
  directory_->CloseTable(exclusive);
  other.CloseDirectory(&other_directory);
}

TEST_F(DataTableTest, KeepTablesOpenKeepsAnIdleTable) {
  // With KeepTablesOpen set, the last close leaves the table open and listed, and the next open
  // returns the same object.
  directory_->KeepTablesOpen = true;
  TDataTable& table = Open();
  directory_->CloseTable(table);
  ASSERT_EQ(directory_->Tables().size(), 1u);
  EXPECT_TRUE(table.IsOpen());
  EXPECT_EQ(&Open(), &table);
  // After the flag is cleared, a further close releases the table for good.
  directory_->KeepTablesOpen = false;
  directory_->CloseTable(table);
}

TEST_F(DataTableTest, AMissingIndexFileIsRecreated) {
  std::filesystem::remove(native_ / "Customer.idx");
  // The open rebuilds the missing index file and reports this through IndexRebuilt.
  TDataTable& table = Open();
  EXPECT_TRUE(table.IndexRebuilt());
  EXPECT_TRUE(std::filesystem::exists(native_ / "Customer.idx"));
  directory_->CloseTable(table);
}

TEST_F(DataTableTest, AMissingDataFileIsAnError) {
  std::filesystem::remove(native_ / "Customer.dat");
  // A missing data file makes the open throw the not-found error, and no table object is left
  // behind.
  EXPECT_EQ(CodeOf([&] { Open(); }), KALDOR_OSENOENT);
  EXPECT_TRUE(directory_->Tables().empty());
}

TEST_F(DataTableTest, ReadOnlyFilesOpenReadOnlyWithoutLocks) {
  for (const char* ext : {"dat", "idx"}) {
    // Every permission is removed and then owner read is added back. Both files become readable
    // but not writable.
    std::filesystem::permissions(native_ / ("Customer." + std::string(ext)), std::filesystem::perms::all,
                                 std::filesystem::perm_options::remove);
    std::filesystem::permissions(native_ / ("Customer." + std::string(ext)), std::filesystem::perms::owner_read,
                                 std::filesystem::perm_options::add);
  }
  // The table opens read-only, reports the read-only attribute, and takes no lock-file locks.
  TDataTable& table = Open();
  EXPECT_TRUE(table.ReadOnly);
  EXPECT_TRUE(table.ReadOnlyAttribute());
  EXPECT_EQ(table.TableLocks(), nullptr);
  directory_->CloseTable(table);
  // Owner write is added back before TearDown removes the folder.
  for (const char* ext : {"dat", "idx"}) {
    std::filesystem::permissions(native_ / ("Customer." + std::string(ext)), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
}

TEST_F(DataTableTest, RecordAndTableLocks) {
  TDataTable& table = Open();
  OtherSession other(engine_);
  TDataTable& other_table = other.table;

  table.LockRecord(1);
  EXPECT_TRUE(table.IsRecordLocked(1));
  // Locking a record the same table already holds is refused, and so is record 0.
  EXPECT_EQ(CodeOf([&] { table.LockRecord(1); }), KALDOR_RECLOCKFAILED);
  EXPECT_EQ(CodeOf([&] { table.LockRecord(0); }), KALDOR_RECLOCKFAILED);
  // Record locks exclude other sessions: the other table cannot take record 1 but can take record
  // 2.
  EXPECT_EQ(CodeOf([&] { other_table.LockRecord(1); }), KALDOR_RECLOCKFAILED);
  other_table.LockRecord(2);
  // LockTable is refused while any record lock is held, first this table's own and then the other
  // session's record 2.
  EXPECT_EQ(CodeOf([&] { table.LockTable(); }), KALDOR_LOCKED);  // holds a record lock
  table.UnlockRecord(1);
  // Unlocking a record that is not held raises the unlock error.
  EXPECT_EQ(CodeOf([&] { table.UnlockRecord(1); }), KALDOR_UNLOCKFAILED);
  EXPECT_EQ(CodeOf([&] { table.LockTable(); }), KALDOR_LOCKED);  // the other session's record
  other_table.UnlockRecord(2);
  // Once no record locks remain, the table lock succeeds and then blocks the other session's
  // record locks.
  table.LockTable();
  EXPECT_EQ(CodeOf([&] { other_table.LockRecord(3); }), KALDOR_RECLOCKFAILED);
  table.UnlockTable();
  // Semaphores 0 and 1025 are refused and 7 is accepted. A held semaphore refuses the other
  // session until it is unlocked.
  EXPECT_FALSE(table.LockSemaphore(0));
  EXPECT_FALSE(table.LockSemaphore(1025));
  EXPECT_TRUE(table.LockSemaphore(7));
  EXPECT_FALSE(other_table.LockSemaphore(7));
  EXPECT_TRUE(table.UnlockSemaphore(7));
  EXPECT_TRUE(other_table.LockSemaphore(7));

  // The other session still holds semaphore 7 here; its table and directory are closed when
  // `other` goes out of scope.
  directory_->CloseTable(table);
}

TEST_F(DataTableTest, UnlockingInATransactionKeepsTheLockUntilItEnds) {
  TDataTable& table = Open();
  OtherSession other(engine_);
  TDataTable& other_table = other.table;

  directory_->StartTransaction();
  EXPECT_TRUE(table.InTransaction());
  // Inside a transaction, UnlockRecord does not release the record. The other session still cannot
  // take it until Commit.
  table.LockRecord(5);
  table.UnlockRecord(5);
  EXPECT_EQ(CodeOf([&] { other_table.LockRecord(5); }), KALDOR_RECLOCKFAILED);
  // Another writer waits for the transaction.
  EXPECT_EQ(CodeOf([&] { other_table.WriteLock(); }), KALDOR_WRITELOCK);
  directory_->Commit();
  EXPECT_FALSE(table.InTransaction());
  // After Commit both the record lock and the write lock are free for the other session.
  other_table.LockRecord(5);
  other_table.WriteLock();
  other_table.WriteUnlock();

  directory_->CloseTable(table);
}

TEST_F(DataTableTest, AChangeByAnotherSessionIsNoticed) {
  TDataTable& table = Open();
  OtherSession other(engine_);
  TDataTable& other_table = other.table;
  // ReadLock returns false when the table has not changed since this object last read it.
  EXPECT_FALSE(table.ReadLock());
  table.ReadUnlock();
  // The other session writes under its write lock and forces the headers out, which moves the
  // shared change counter.
  other_table.WriteLock();
  other_table.DataFile().SetLastAutoIncValue(41);
  other_table.FlushTable({.ForceHeaders = true});
  other_table.WriteUnlock();
  // On that true result the data file headers were read again, which is why the new value 41
  // shows.
  EXPECT_TRUE(table.ReadLock());  // the change counter moved
  table.ReadUnlock();
  EXPECT_EQ(table.DataFile().LastAutoIncValue(), 41);
  directory_->CloseTable(table);
}

TEST_F(DataTableTest, AChangeByAnotherProcessIsNoticed) {
  TDataTable& table = Open();
  // The child opens the same table in another process, so the change below crosses a process
  // boundary through the files and their locks.
  test::TChildProcess child("table_writer");
  EXPECT_FALSE(table.ReadLock());
  table.ReadUnlock();
  // Ask sends one line and waits for the child's reply. "done" arrives only after the child has
  // flushed and unlocked.
  ASSERT_EQ(child.Ask("bump 77"), "done");
  EXPECT_TRUE(table.ReadLock());
  table.ReadUnlock();
  EXPECT_EQ(table.DataFile().LastAutoIncValue(), 77);
  EXPECT_EQ(child.Wait(), 0);
  directory_->CloseTable(table);
}

TEST_F(DataTableTest, ATransactionsChangesReachOthersAtCommitAndVanishAtRollback) {
  TDataTable& table = Open();
  OtherSession other(engine_);
  TDataTable& other_table = other.table;

  directory_->StartTransaction();
  // Inside the transaction the flush writes nothing. The other session sees no change and still
  // reads 0.
  table.DataFile().SetLastAutoIncValue(5);
  table.FlushTable({.ForceHeaders = true});  // inside a transaction nothing is written
  EXPECT_FALSE(other_table.ReadLock());
  other_table.ReadUnlock();
  EXPECT_EQ(other_table.DataFile().LastAutoIncValue(), 0);
  // Rollback reads the headers back from disk, so this table's unwritten 5 is replaced by 0.
  directory_->Rollback();
  EXPECT_EQ(table.DataFile().LastAutoIncValue(), 0);  // the headers were read again

  directory_->StartTransaction();
  table.DataFile().SetLastAutoIncValue(6);
  // In the second transaction the flush again writes nothing. Commit writes it out, and the other
  // session then sees the counter moved and reads 6.
  table.FlushTable({.ForceHeaders = true});
  directory_->Commit();
  EXPECT_TRUE(other_table.ReadLock());
  other_table.ReadUnlock();
  EXPECT_EQ(other_table.DataFile().LastAutoIncValue(), 6);

  directory_->CloseTable(table);
}

TEST_F(DataTableTest, AMissUnderTheWriteLockKeepsTheTablesOwnChanges) {
  TDataTable& table = Open();
  table.WriteLock();
  table.DataFile().SetLastAutoIncValue(12);  // not written yet
  // Under the table's own write lock, CheckForChanges reports no change. It keeps the unflushed 12
  // rather than reloading the headers.
  EXPECT_FALSE(table.CheckForChanges());
  EXPECT_EQ(table.DataFile().LastAutoIncValue(), 12);
  // The change reaches the file only with this forced flush, before the write lock is given up.
  table.FlushTable({.ForceHeaders = true});
  table.WriteUnlock();
  directory_->CloseTable(table);
}

TEST_F(DataTableTest, RenamingAndDeletingNeedAnUnusedTable) {
  TDataTable& table = Open();
  // Deleting a table that is still open is refused with the access error.
  EXPECT_EQ(CodeOf([&] { directory_->DeleteTable("Customer"); }), KALDOR_OSEACCES);
  directory_->CloseTable(table);
  // Rename and delete work only once the table is closed. The .dat file takes the new name, and
  // the delete removes both .dat and .idx.
  directory_->RenameTable("Customer", "Client", false);
  EXPECT_TRUE(std::filesystem::exists(native_ / "Client.dat"));
  EXPECT_FALSE(std::filesystem::exists(native_ / "Customer.dat"));
  directory_->DeleteTable("Client");
  EXPECT_FALSE(std::filesystem::exists(native_ / "Client.dat"));
  EXPECT_FALSE(std::filesystem::exists(native_ / "Client.idx"));
}

}  // namespace
}  // namespace orn::engine
