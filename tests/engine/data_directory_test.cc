// Transactions of a database over its open tables.
#include "engine/database/data_directory.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/base/error_codes.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "tests/support/test_env.h"

namespace orn::engine {
namespace {

// An open table that records what the database asks of it; in a restricted
// transaction it takes and gives back its transaction byte as a real table
// does (in an all-tables one the database holds every byte).
class FakeTable : public TDirectoryTable {
 public:
  // The table takes its lock record from the directory's lock set under its own name, and it
  // appends to `log`, a vector owned by the fixture that must outlive the table.
  FakeTable(std::string name, TDataDirectory* directory, std::vector<std::string>* log)
      : name_(std::move(name)), directory_(directory), locks_(&directory->Locks()->GetTableLocks(name_)), log_(log) {}

  const std::string& TableName() const override { return name_; }
  TDataTableLocks* TableLocks() const override { return locks_; }
  int UserCount() const override { return users; }
  // A failing start throws before it locks or logs, so this table holds no byte of its own and any
  // cleanup is left to the directory.
  void StartTransaction() override {
    if (fail_start) throw std::runtime_error("start failed");
    if (directory_->RestrictedTransaction()) locks_->TransLock();
    log_->push_back("start " + name_);
  }
  // The lock is given back only when `release` is set, so a commit that keeps the transaction open
  // keeps its byte, and the log entry shows which kind of commit ran.
  void Commit(bool, bool release) override {
    log_->push_back("commit " + name_ + (release ? " release" : ""));
    if (release && directory_->RestrictedTransaction()) locks_->TransUnlock();
  }
  void Rollback() override {
    log_->push_back("rollback " + name_);
    if (directory_->RestrictedTransaction()) locks_->TransUnlock();
  }
  // No journal: the database commits it on its own.
  std::string CommitJournal() const override { return {}; }
  void WriteCommit(bool, std::uint64_t) override {}
  void EndCommit(bool) override {}
  void UndoCommit() override {}

  // UserCount reports this field, and a value of 0 is what lets CloseUnusedTables drop the table.
  int users = 1;
  bool fail_start = false;

 private:
  std::string name_;
  TDataDirectory* directory_;
  TDataTableLocks* locks_;
  std::vector<std::string>* log_;
};

class DataDirectoryTest : public testing::Test {
 protected:
  // Two retries one unit apart keep a blocked transaction lock from waiting long, and the engine
  // starts before the directory is built on the session.
  void SetUp() override {
    std::filesystem::create_directories(test::DrivesRoot() / "c" / "Tx");
    engine_.Settings().TableTransLockRetryCount = 2;
    engine_.Settings().TableTransLockWaitTime = 1;
    engine_.Start("kaldor.lck");
    directory_ = std::make_unique<TDataDirectory>(session_, "C:\\Tx\\", "Tx");
  }
  // The directory is destroyed first, while the folder still exists, so any rollback its
  // destructor runs happens before the files are removed.
  void TearDown() override {
    directory_.reset();
    std::filesystem::remove_all(test::DrivesRoot() / "c" / "Tx");
  }

  // The directory owns the table, and the cast relies on AddTable returning the same table it was
  // given.
  FakeTable* Add(const std::string& name) {
    auto table = std::make_unique<FakeTable>(name, directory_.get(), &log_);
    return static_cast<FakeTable*>(directory_->AddTable(std::move(table)));
  }

  TDataEngine engine_;
  TDataSession session_{engine_};
  std::unique_ptr<TDataDirectory> directory_;
  std::vector<std::string> log_;
};

// The tables start in name order with case ignored ("alpha" before "Beta") and commit in the
// reverse order.
TEST_F(DataDirectoryTest, AllTablesTransactionsLockEverythingAndCommitLastFirst) {
  Add("Beta");
  Add("alpha");
  directory_->StartTransaction();
  EXPECT_TRUE(directory_->InTransaction());
  EXPECT_FALSE(directory_->RestrictedTransaction());
  for (const auto& locks : directory_->Locks()->TableLocks()) {
    EXPECT_TRUE(locks->Flags() & TDataTableLocks::kTransLocked);
  }
  directory_->Commit();
  EXPECT_FALSE(directory_->InTransaction());
  EXPECT_EQ(log_, (std::vector<std::string>{"start alpha", "start Beta", "commit Beta", "commit alpha"}));
  for (const auto& locks : directory_->Locks()->TableLocks()) EXPECT_EQ(locks->Flags(), 0);
}

// The listed names are matched without their folder, extension or case, and the tables start in
// the order they were added rather than the order in the list. Only the listed tables are locked,
// and rollback runs in reverse.
TEST_F(DataDirectoryTest, RestrictedTransactionsTakeTheirTablesInSlotOrder) {
  Add("Second");  // slot 1
  Add("First");   // slot 2
  Add("Other");
  directory_->StartTransaction({"C:\\Tx\\first.dat", "SECOND"});
  EXPECT_TRUE(directory_->RestrictedTransaction());
  EXPECT_EQ(log_, (std::vector<std::string>{"start Second", "start First"}));
  EXPECT_EQ(directory_->Locks()->GetTableLocks("Other").Flags(), 0);
  log_.clear();
  directory_->Rollback();
  EXPECT_EQ(log_, (std::vector<std::string>{"rollback First", "rollback Second"}));
  EXPECT_FALSE(directory_->InTransaction());
}

// Here the log shows "commit T" without " release", so the table's transaction byte stays held
// until the rollback.
TEST_F(DataDirectoryTest, ACommitThatKeepsTheTransactionKeepsItsLocks) {
  Add("T");
  directory_->StartTransaction();
  directory_->Commit({.EndTransaction = false});
  EXPECT_TRUE(directory_->InTransaction());
  EXPECT_TRUE(directory_->Locks()->GetTableLocks("T").Flags() & TDataTableLocks::kTransLocked);
  directory_->Rollback();
  EXPECT_EQ(log_, (std::vector<std::string>{"start T", "commit T", "rollback T"}));
}

// Table B throws after A has started, so the directory must release every lock it took. Another
// session's TransLockAll, using the short retry settings, can then pass.
TEST_F(DataDirectoryTest, AFailedStartLeavesNoLockBehind) {
  Add("A");
  Add("B")->fail_start = true;
  EXPECT_THROW(directory_->StartTransaction(), std::runtime_error);
  EXPECT_FALSE(directory_->InTransaction());
  for (const auto& locks : directory_->Locks()->TableLocks()) EXPECT_EQ(locks->Flags(), 0);
  // Another session can now take the whole transaction range.
  TDataSession other(engine_);
  TDataDirectory second(other, "C:\\Tx\\", "Tx");
  second.Locks()->TransLockAll();
}

// A table added while a transaction is open is started at once.
TEST_F(DataDirectoryTest, TablesOpenedDuringATransactionJoinIt) {
  directory_->StartTransaction();
  Add("Late");
  EXPECT_EQ(log_, (std::vector<std::string>{"start Late"}));
}

// Destroying the directory rolls back its open transaction and frees the lock range for another
// session.
TEST_F(DataDirectoryTest, DestroyingTheDatabaseRollsBack) {
  Add("T");
  directory_->StartTransaction();
  directory_.reset();
  EXPECT_EQ(log_.back(), "rollback T");
  TDataSession other(engine_);
  TDataDirectory second(other, "C:\\Tx\\", "Tx");
  second.Locks()->TransLockAll();  // nothing left behind
}

// TableExists ignores case, surrounding spaces and the ".dat" extension, while OpenOnly counts
// only open tables. GetTableNames lists "Setup", the only data file in the folder.
TEST_F(DataDirectoryTest, NamesAndTables) {
  test::WriteFile(test::DrivesRoot() / "c" / "Tx" / "Setup.dat", "");
  EXPECT_EQ(directory_->GetDatabaseName(), "C:\\Tx");
  EXPECT_TRUE(directory_->TableExists("setup"));
  EXPECT_TRUE(directory_->TableExists(" SETUP.DAT "));
  EXPECT_FALSE(directory_->TableExists("setup", {.OpenOnly = true}));
  Add("Open")->users = 0;
  EXPECT_TRUE(directory_->TableExists("open", {.OpenOnly = true}));
  directory_->CloseUnusedTables();
  EXPECT_FALSE(directory_->TableExists("open", {.OpenOnly = true}));
  EXPECT_TRUE(directory_->MakeTempTableName().ends_with("0.dat"));
  EXPECT_EQ(directory_->GetTableNames(), std::vector<std::string>{"Setup"});
}

}  // namespace
}  // namespace orn::engine
