// The database component's backup: the engine's log lines and progress
// steps raised as events around one call, and no hooks left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "components/component_layer.h"
#include "components/kaldor_database.h"
#include "components/kaldor_session.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_table.h"
#include "framework/string_list.h"
#include "tests/components/component_test_support.h"
#include "tests/engine/customer_fields.h"
#include "tests/support/test_env.h"

namespace orn::components::test {
namespace {

namespace fs = std::filesystem;

// Each test gets empty Data and Backup folders under the test drive's C:\BackupComp and one closed
// database component ORNDB on the Data folder; log_ and progress_ collect what the two backup
// events report.
class KALDORDatabaseBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removing before creating drops files left by an earlier test, so the backup files and the
    // Customer table always start absent.
    for (const char* folder : {"Data", "Backup"}) {
      fs::remove_all(orn::test::DrivesRoot() / "c" / "BackupComp" / folder);
      fs::create_directories(orn::test::DrivesRoot() / "c" / "BackupComp" / folder);
    }
    database_.SetDatabaseName(u"ORNDB");
    database_.SetDirectory(u"C:\\BackupComp\\Data");
  }

  // Connects and creates the table Customer (no BLOB fields).
  void OpenWithTable() {
    database_.Open();
    engine::TTableDefinition definition;
    definition.Properties.IndexPageSize = 1024;
    definition.Fields = engine::test_table::CustomerFields();
    definition.Indexes = {engine::DefaultPrimaryIndex()};
    engine::TDataTable& table = database_.Handle()->CreateTable("Customer", false, definition);
    database_.Handle()->CloseTable(table);
  }

  void Listen() {
    // Lines arrive as UTF-16 and are stored in UTF-8 with everything from " at " plus a digit to
    // the end replaced, so "... started at 1..." compares as "... started at <now>" whatever the
    // clock says.
    database_.SetOnBackupLog([this](TKALDORDatabase* sender, const std::u16string& line) {
      EXPECT_EQ(sender, &database_);
      log_.push_back(std::regex_replace(Utf8(line), std::regex(R"( at \d.*$)"), " at <now>"));
    });
    // A report of step "Customer (data)" at 0 percent is stored as "Customer (data) 0", the form
    // the front and back checks compare.
    database_.SetOnBackupProgress([this](TKALDORDatabase*, const std::u16string& step, std::uint16_t percent) {
      progress_.push_back(Utf8(step) + " " + std::to_string(percent));
    });
  }

  static framework::TStringList Tables(std::initializer_list<const char*> names) {
    framework::TStringList list;
    for (const char* name : names) list.Add(name);
    return list;
  }

  // The layer scope comes first, so it is built before and destroyed after the owner and the
  // database; owner_ must precede database_ because the reference binds to a component created
  // with it as owner.
  TComponentLayerScope layer_;
  framework::TComponent owner_{nullptr};
  TKALDORDatabase& database_ = *framework::Create<TKALDORDatabase>(owner_);
  std::vector<std::string> log_;
  std::vector<std::string> progress_;
};

TEST_F(KALDORDatabaseBackupTest, AClosedDatabaseRefusesTheBackup) {
  Listen();
  EXPECT_EQ(ErrorOf([&] { database_.Backup(u"C:\\BackupComp\\Backup\\b.bkp", u"", 6, Tables({})); }),
            "Cannot perform this operation on a closed database");
  EXPECT_TRUE(log_.empty());
}

TEST_F(KALDORDatabaseBackupTest, TheEventsSeeEveryStepOfOneBackupAndNothingAfterIt) {
  OpenWithTable();
  Listen();
  ASSERT_TRUE(database_.Backup(u"C:\\BackupComp\\Backup\\b.bkp", u"Daily", 6, Tables({"Customer"})));
  // Seven lines for one table: database start, file created, table start, the data and index
  // steps, table done, database done.
  ASSERT_EQ(log_.size(), 7u);
  EXPECT_EQ(log_[0], "Backup of database C:\\BackupComp\\Data started at <now>");
  EXPECT_EQ(log_[1], "Backup file C:\\BackupComp\\Backup\\b.bkp created");
  EXPECT_EQ(log_[2], "Starting backup of table Customer");
  EXPECT_EQ(log_[3].rfind("Backing up table Customer (data) ", 0), 0u);
  EXPECT_EQ(log_[4].rfind("Backing up table Customer (index) ", 0), 0u);
  EXPECT_EQ(log_[5], "Backup of table Customer completed");
  EXPECT_EQ(log_[6], "Backup of database C:\\BackupComp\\Data completed at <now>");
  EXPECT_EQ(progress_.front(), "Customer (data) 0");
  EXPECT_EQ(progress_.back(), "Customer (indexes) 100");

  // The hooks are gone: the engine database's reports reach no one.
  database_.Handle()->WriteLog("after");
  database_.Handle()->ReportFileProgress("C:\\BackupComp\\Data\\Customer.dat", 50);
  EXPECT_EQ(log_.size(), 7u);

  // A failure is a false result and the error line, with the hooks removed too.
  EXPECT_FALSE(database_.Backup(u"C:\\BackupComp\\Backup\\b.bkp", u"", 6, Tables({"Missing"})));
  // A table that does not exist makes Backup return false without raising; only the prefix of the
  // error line is fixed, its tail being the engine's message.
  EXPECT_EQ(log_.back().rfind("Error during backup of database C:\\BackupComp\\Data - ", 0), 0u);
  const std::size_t lines = log_.size();
  database_.Handle()->WriteLog("after");
  EXPECT_EQ(log_.size(), lines);

  // Each event hears only its own reports.
  database_.SetOnBackupProgress({});
  log_.clear();
  progress_.clear();
  // With only the log event set, the seven lines still arrive and progress_ stays empty.
  EXPECT_TRUE(database_.Backup(u"C:\\BackupComp\\Backup\\d.bkp", u"", 1, Tables({"Customer"})));
  EXPECT_EQ(log_.size(), 7u);
  EXPECT_TRUE(progress_.empty());
  // Listen sets both handlers again; clearing the log one then leaves only progress reports.
  Listen();
  database_.SetOnBackupLog({});
  log_.clear();
  EXPECT_TRUE(database_.Backup(u"C:\\BackupComp\\Backup\\e.bkp", u"", 1, Tables({"Customer"})));
  EXPECT_TRUE(log_.empty());
  EXPECT_FALSE(progress_.empty());

  // Without events the backup runs all the same.
  database_.SetOnBackupLog({});
  database_.SetOnBackupProgress({});
  EXPECT_TRUE(database_.Backup(u"C:\\BackupComp\\Backup\\c.bkp", u"", 0, Tables({"Customer"})));
  EXPECT_TRUE(fs::exists(orn::test::DrivesRoot() / "c" / "BackupComp" / "Backup" / "c.bkp"));
}

}  // namespace
}  // namespace orn::components::test
