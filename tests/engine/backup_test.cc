// Backups of real tables: backup, header information and restore round
// trips with byte-identical files, the exact log lines and progress steps,
// failures that leave older backups and the database as they were, name
// matching on restore, and damaged backup files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/cursor/cursor.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "engine/database/data_table.h"
#include "engine/storage/record_fields.h"
#include "tests/engine/customer_fields.h"
#include "tests/engine/folder_files.h"
#include "tests/support/test_env.h"

namespace orn::engine {
namespace {

namespace fs = std::filesystem;

// Builds the definition shared by every fixture table: the customer fields, 1024-byte index pages,
// 512-byte BLOB blocks and the default primary index. A memo BLOB field "Notes" is added only when
// with_blobs is set. That extra field is why the three fixture tables make seven files rather than
// six.
TTableDefinition Definition(bool with_blobs) {
  TTableDefinition definition;
  definition.Properties.IndexPageSize = 1024;
  definition.Properties.BlobBlockSize = 512;
  definition.Fields = test_table::CustomerFields();
  if (with_blobs) definition.Fields.push_back(test_table::Field("Notes", kFieldTypeBlob, kSubTypeMemo));
  definition.Indexes = {DefaultPrimaryIndex()};
  return definition;
}

using test_table::FilesOf;
using test_table::TableFiles;
using test_table::TFiles;

// Records of the table with BLOB fields (their values null).
constexpr int kNotesRecords = 0;

class BackupTest : public testing::Test {
 protected:
  void SetUp() override {
    // Removed first so that files left by an earlier test cannot match or upset the folder
    // comparisons.
    for (const fs::path& directory : {data_, restored_, backups_}) fs::remove_all(directory);
    fs::create_directories(data_);
    fs::create_directories(restored_);
    fs::create_directories(backups_);
    engine_.Start("kaldor.lck");
    session_.SetLockRetryCount(2);
    session_.SetLockWaitTime(1);
    database_ = &session_.OpenDirectory("DB", "C:\\Data", false);
    Create(*database_, "Customer", false, 300);
    Create(*database_, "Notes", true, kNotesRecords);
    Create(*database_, "Empty", false, 0);
  }
  void TearDown() override {
    // other_ is opened only when a test calls Other(), so either pointer may still be null here.
    for (TDataDirectory* database : {database_, other_}) {
      if (database != nullptr) session_.CloseDirectory(database);
    }
  }

  // Creates `name` in `database` with `records` records.
  void Create(TDataDirectory& database, const std::string& name, bool with_blobs, int records) {
    // Closed at once; Insert opens the table again through its own cursor.
    TDataTable& created = database.CreateTable(name, false, Definition(with_blobs));
    database.CloseTable(created);
    Insert(database, name, records, "row");
  }

  void Insert(TDataDirectory& database, const std::string& table, int records, const std::string& prefix) {
    // With no records the table is not even opened, so its files stay exactly as created.
    if (records == 0) return;
    TDataCursor cursor(database);
    cursor.SetTableName(table);
    cursor.Open();
    for (int i = 0; i < records; ++i) {
      // A zeroed image per row. Field 1 gets the name with its terminating zero (size + 1), and
      // field 2 gets the four bytes of i. For i = 7 that is "row7" as 5 bytes and the integer 7.
      std::vector<std::uint8_t> image(cursor.RecordSize(), 0);
      const std::string name = prefix + std::to_string(i);
      SetField(cursor.FieldDef(1), image, cursor.LocaleID(),
               {reinterpret_cast<const std::uint8_t*>(name.c_str()), name.size() + 1});
      SetField(cursor.FieldDef(2), image, cursor.LocaleID(), {reinterpret_cast<const std::uint8_t*>(&i), 4});
      cursor.InsertRecord(image, {.Reposition = false});
    }
    cursor.Close();
  }

  // Installs hooks that record every report of `database`.
  void Listen(TDataDirectory& database) {
    // The handlers are plain callbacks with a context pointer, so the fixture passes itself and
    // casts back. Each progress report is kept as "step percent", e.g. "Customer (data) 100".
    database.SetLogHandler(
        this, [](void* self, const std::string& line) { static_cast<BackupTest*>(self)->log_.push_back(line); });
    database.SetProgressHandler(this, [](void* self, const std::string& step, std::uint16_t percent) {
      static_cast<BackupTest*>(self)->progress_.push_back(step + " " + std::to_string(percent));
    });
  }

  // The log with the date and time of the first and last lines checked and
  // replaced by "<now>".
  std::vector<std::string> Log() const {
    // Matches " at " followed by a month/day/year date and a 12-hour time with AM or PM at the
    // very end of a line. Only that tail is replaced, and " at " is kept through $1. Lines without
    // such a stamp pass through unchanged.
    static const std::regex stamp(R"(( at )\d{1,2}/\d{1,2}/\d{4} \d{1,2}:\d\d:\d\d [AP]M$)");
    std::vector<std::string> lines;
    for (const std::string& line : log_) lines.push_back(std::regex_replace(line, stamp, "$1<now>"));
    return lines;
  }

  // Backs up the named tables of database_ with the description "Daily Backup" that the BackupInfo
  // checks expect; the level defaults to 6.
  bool Backup(const std::string& name, const std::vector<std::string>& tables, std::uint8_t level = 6) {
    return database_->Backup(name, "Daily Backup", level, tables, false, false);
  }

  TDataDirectory& Other() {
    // Opened on first use and reused after that; TearDown closes it.
    if (other_ == nullptr) other_ = &session_.OpenDirectory("Restored", "C:\\Restored", false);
    return *other_;
  }

  const fs::path data_ = test::DrivesRoot() / "c" / "Data";
  const fs::path restored_ = test::DrivesRoot() / "c" / "Restored";
  const fs::path backups_ = test::DrivesRoot() / "c" / "Backups";
  TDataEngine engine_;
  TDataSession session_{engine_};
  TDataDirectory* database_ = nullptr;
  TDataDirectory* other_ = nullptr;
  std::vector<std::string> log_;
  std::vector<std::string> progress_;
};

TEST_F(BackupTest, RestoredFilesAreByteIdenticalAtEveryLevel) {
  const TFiles original = FilesOf(data_);
  ASSERT_EQ(original.size(), 7u);  // three tables, one with BLOBs
  // Each level writes its own file. Every file must hold all three tables, list them in the order
  // given and restore to files equal to the originals.
  for (std::uint8_t level : {0, 1, 6, 9}) {
    SCOPED_TRACE(int(level));
    const std::string name = "C:\\Backups\\level" + std::to_string(level) + ".bkp";
    ASSERT_TRUE(Backup(name, {"Customer", "Notes", "Empty"}, level));

    std::string description;
    double date = 0;
    std::vector<std::string> tables;
    ASSERT_TRUE(database_->BackupInfo(name, &description, &date, &tables));
    EXPECT_EQ(description, "Daily Backup");
    EXPECT_GT(date, 40000.0);
    EXPECT_EQ(tables, (std::vector<std::string>{"Customer", "Notes", "Empty"}));

    // The requested names differ from the stored ones in case, and one carries ".dat", yet all
    // three tables are restored.
    ASSERT_TRUE(Other().Restore(name, {"customer", "NOTES", "Empty.dat"}, false, false));
    EXPECT_EQ(FilesOf(restored_), original);
    // Emptied so that the next level's restore starts from an empty folder and the comparison sees
    // only its files.
    for (const auto& entry : fs::directory_iterator(restored_)) fs::remove(entry.path());
  }
  // The restored table reads back every record.
  ASSERT_TRUE(Other().Restore("C:\\Backups\\level6.bkp", {"Customer"}, false, false));
  TDataCursor cursor(Other());
  cursor.SetTableName("Customer");
  cursor.Open();
  EXPECT_EQ(cursor.RecordCount(), 300);
  std::vector<std::uint8_t> record(cursor.RecordSize());
  int read = 0;
  // The number of successful Next calls after First must equal the 300 inserted records, so every
  // record is reached exactly once.
  cursor.First();
  while (cursor.Next(record) == 0) ++read;
  EXPECT_EQ(read, 300);
}

TEST_F(BackupTest, OneSmallBackupAndRestoreLogAndReportEveryStep) {
  // With two progress steps, each part reports 0 and then 100 twice, as the expected lists show.
  // The data and index parts are reported separately.
  session_.SetProgressSteps(2);
  Listen(*database_);
  // The ".DAT" suffix is dropped: the log names the table Customer.
  ASSERT_TRUE(Backup("C:\\Backups\\small.bkp", {"Customer.DAT"}));
  // The log states each part with the byte size of its file, so the expected lines are built from
  // the sizes on disk.
  const std::string data_size = std::to_string(fs::file_size(data_ / "Customer.dat"));
  const std::string index_size = std::to_string(fs::file_size(data_ / "Customer.idx"));
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "Backup of database C:\\Data started at <now>",
                       "Backup file C:\\Backups\\small.bkp created",
                       "Starting backup of table Customer",
                       "Backing up table Customer (data) " + data_size + " bytes",
                       "Backing up table Customer (index) " + index_size + " bytes",
                       "Backup of table Customer completed",
                       "Backup of database C:\\Data completed at <now>",
                   }));
  EXPECT_EQ(progress_,
            (std::vector<std::string>{"Customer (data) 0", "Customer (data) 100", "Customer (data) 100",
                                      "Customer (indexes) 0", "Customer (indexes) 100", "Customer (indexes) 100"}));
  // Removes the hooks; from here on only the other database's reports are collected.
  database_->SetLogHandler(nullptr, nullptr);
  database_->SetProgressHandler(nullptr, nullptr);

  log_.clear();
  progress_.clear();
  Listen(Other());
  ASSERT_TRUE(Other().Restore("C:\\Backups\\small.bkp", {"Customer"}, false, false));
  // The restore log mirrors the backup log, except that its index line says "indexes" where the
  // backup said "index".
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "Restore of database C:\\Restored started at <now>",
                       "Backup file C:\\Backups\\small.bkp read",
                       "Starting restore of table Customer",
                       "Restoring table Customer (data) " + data_size + " bytes",
                       "Restoring table Customer (indexes) " + index_size + " bytes",
                       "Restore of table Customer completed",
                       "Restore of database C:\\Restored completed at <now>",
                   }));
  EXPECT_EQ(progress_,
            (std::vector<std::string>{"Customer (data) 0", "Customer (data) 100", "Customer (data) 100",
                                      "Customer (indexes) 0", "Customer (indexes) 100", "Customer (indexes) 100"}));
}

TEST_F(BackupTest, AnEmptyListGivesTheHeaderAlone) {
  Listen(*database_);
  ASSERT_TRUE(Backup("C:\\Backups\\none.bkp", {}));
  // A backup of no tables is 37 + 12 = 49 bytes.
  EXPECT_EQ(fs::file_size(backups_ / "none.bkp"), 37u + 12u);
  // No per-table lines are logged: three lines in all.
  EXPECT_EQ(Log().size(), 3u);
  std::string description;
  double date = 0;
  // Seeded with an entry so that the check below shows BackupInfo replaces the list rather than
  // appending to it.
  std::vector<std::string> tables{"stale"};
  EXPECT_TRUE(database_->BackupInfo("C:\\Backups\\none.bkp", &description, &date, &tables));
  EXPECT_TRUE(tables.empty());
}

TEST_F(BackupTest, AFailedBackupLogsOneErrorLineAndKeepsTheOlderBackup) {
  // This older backup must survive every failing case below.
  ASSERT_TRUE(Backup("C:\\Backups\\daily.bkp", {"Customer"}));
  const TFiles before = FilesOf(backups_);
  struct Case {
    const char* what;
    std::string backup_name;
    std::vector<std::string> tables;
    std::uint8_t level;
    std::string error;
  };
  // The cases fail at different points: a table missing from the list, a level above 9, and a
  // target folder that does not exist. For the level case only the code is fixed, so just the
  // prefix ending in "15001 " is compared.
  const Case cases[] = {
      {"missing table",
       "C:\\Backups\\daily.bkp",
       {"Customer", "Missing"},
       6,
       "KALDOR Engine Error # 11010 Table or backup file 'C:\\Data\\Missing.dat' does not exist"},
      {"level beyond 9", "C:\\Backups\\daily.bkp", {"Customer"}, 10, "KALDOR Engine Error # 15001 "},
      {"missing folder",
       "C:\\NoFolder\\daily.bkp",
       {"Customer"},
       6,
       "KALDOR Engine Error # 11010 Table or backup file 'C:\\NoFolder\\daily.bkp' does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_.clear();
    Listen(*database_);
    EXPECT_FALSE(database_->Backup(c.backup_name, "", c.level, c.tables, false, false));
    ASSERT_FALSE(log_.empty());
    // rfind(prefix, 0) == 0 is a starts-with test on the last logged line.
    EXPECT_EQ(log_.back().rfind("Error during backup of database C:\\Data - " + c.error, 0), 0u) << log_.back();
    // Exactly one line starts with "Error", however far the backup got.
    EXPECT_EQ(std::count_if(log_.begin(), log_.end(), [](const std::string& l) { return l.rfind("Error", 0) == 0; }),
              1);
    // The older backup is neither replaced nor joined by a partial file.
    EXPECT_EQ(FilesOf(backups_), before);
    // Every table was closed again and the transaction lock released.
    EXPECT_TRUE(database_->Tables().empty());
    // A transaction can be started here only once the failed backup has given the lock back.
    // Rolling it back leaves the next case with none open.
    database_->StartTransaction();
    database_->Rollback();
  }
  // A backup file another opener holds cannot be replaced.
  TEngineFile holder(engine_);
  // While this file is held open outside the database, daily.bkp cannot be replaced. The backup
  // must fail with 11013 and leave the file as it was.
  holder.FileName = "C:\\Backups\\daily.bkp";
  holder.Open();
  EXPECT_FALSE(Backup("C:\\Backups\\daily.bkp", {"Customer"}));
  EXPECT_NE(log_.back().find("# 11013"), std::string::npos) << log_.back();
  // Released before the good backup below, which must replace this same file.
  holder.Close();
  EXPECT_EQ(FilesOf(backups_), before);
  // A good backup replaces it.
  Insert(*database_, "Customer", 5, "new");
  // Five more records went in first, so the replacing backup's bytes must differ from the old one.
  ASSERT_TRUE(Backup("C:\\Backups\\daily.bkp", {"Customer"}));
  EXPECT_EQ(FilesOf(backups_).size(), 1u);
  EXPECT_NE(FilesOf(backups_), before);
}

TEST_F(BackupTest, RestoreMatchesNamesAndKeepsTheSpellingOnDisk) {
  // Stored under the name the table was given: "customer.dat".
  ASSERT_TRUE(Backup("C:\\Backups\\b.bkp", {"customer", "Notes"}, 0));
  const TFiles backed_up = FilesOf(data_);
  // Changes made after the backup, so that a restored table can be told from an untouched one by
  // its files.
  Insert(*database_, "Customer", 50, "later");
  Insert(*database_, "Notes", kNotesRecords, "later");
  const TFiles changed = FilesOf(data_);

  Listen(*database_);
  // Neither name is in the backup: the restore succeeds, logs no table lines and changes no file.
  ASSERT_TRUE(database_->Restore("C:\\Backups\\b.bkp", {"Nothing", "Empty"}, false, false));
  EXPECT_EQ(Log().size(), 3u);
  EXPECT_EQ(FilesOf(data_), changed);

  // Only the last table of a stored backup: the first one is passed over.
  ASSERT_TRUE(database_->Restore("C:\\Backups\\b.bkp", {"X:\\Elsewhere\\NOTES.DAT"}, false, false));
  // Drive, folder, case and extension of the requested name are all ignored when matching "Notes".
  EXPECT_EQ(TableFiles(FilesOf(data_), "Notes"), TableFiles(backed_up, "Notes"));
  // Customer keeps its newer files because it was not asked for.
  EXPECT_EQ(TableFiles(FilesOf(data_), "Customer"), TableFiles(changed, "Customer"));

  // "CUSTOMER" matches the stored "customer". The data is written over the existing Customer files
  // rather than as new lowercase ones, which the whole-folder comparison would show.
  ASSERT_TRUE(database_->Restore("C:\\Backups\\b.bkp", {"CUSTOMER"}, false, false));
  EXPECT_EQ(FilesOf(data_), backed_up);  // same names, no second spelling

  // A table open here cannot be replaced, and stays as it is.
  Insert(*database_, "Customer", 1, "open");
  // The state the failed restore must leave untouched.
  const TFiles open_state = FilesOf(data_);
  TDataCursor cursor(*database_);
  cursor.SetTableName("Customer");
  // The open cursor keeps Customer in use until it is closed below.
  cursor.Open();
  log_.clear();
  // Must fail with 11013 and change no file.
  EXPECT_FALSE(database_->Restore("C:\\Backups\\b.bkp", {"Customer"}, false, false));
  EXPECT_NE(log_.back().find("# 11013"), std::string::npos) << log_.back();
  cursor.Close();
  EXPECT_EQ(FilesOf(data_), open_state);
}

TEST_F(BackupTest, DamagedBackupsFailAndLeaveEveryTableOldOrNew) {
  // A level-6 backup of two tables; its bytes are the base for every damaged copy.
  ASSERT_TRUE(Backup("C:\\Backups\\good.bkp", {"Customer", "Notes"}, 6));
  const std::string good = test::ReadFile(backups_ / "good.bkp");
  const TFiles backed_up = FilesOf(data_);
  Insert(*database_, "Customer", 20, "later");
  Insert(*database_, "Notes", kNotesRecords, "later");
  const TFiles current = FilesOf(data_);

  // Offsets of the regions: the header is 16 + 8 + 8 + 13 + 4 + 9 + 6.
  const std::size_t header = 64;
  // 64 + 25 = 89: the first data block of Customer's entry starts at byte 89.
  const std::size_t first_block = header + 13 + 4 + 8;  // after "Customer.dat", the count and the size
  std::string flipped = good;
  // Inverts every bit of one byte inside the signature.
  flipped[3] = static_cast<char>(~flipped[3]);
  std::string bad_length = good;
  const std::int32_t huge = 1 << 20;
  // Writes 1 << 20 (1048576) as a chunk length at byte 89 + 17 = 106.
  std::memcpy(bad_length.data() + first_block + 17, &huge, 4);
  std::string garbled = good;
  // Inverts the 30 bytes from 119 to 148, inside the first data block. The expected failure comes
  // when uncompressing, not from a length or signature check.
  for (std::size_t i = first_block + 30; i < first_block + 60; ++i) garbled[i] = static_cast<char>(~garbled[i]);
  struct Case {
    const char* what;
    std::string bytes;
    std::uint16_t code;
  };
  // Each cut is placed against the fixed offsets above so that it falls inside the named region of
  // this backup.
  const Case cases[] = {
      {"cut in the signature", good.substr(0, 10), KALDOR_READERR},
      {"cut in the description", good.substr(0, 40), KALDOR_READERR},
      {"cut in the names", good.substr(0, header - 3), KALDOR_READERR},
      {"cut in the first entry's name", good.substr(0, header + 5), KALDOR_READERR},
      {"cut in the first data block", good.substr(0, first_block + 100), KALDOR_BADSIGNATURE},
      {"cut near the end", good.substr(0, good.size() - 40), KALDOR_READERR},
      {"cut in the last chunk", good.substr(0, good.size() - 2), KALDOR_BADSIGNATURE},
      {"flipped signature byte", flipped, KALDOR_BADSIGNATURE},
      {"bad chunk length", bad_length, KALDOR_BADSIGNATURE},
      {"garbled chunk", garbled, KALDOR_UNCOMPRESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteFile(backups_ / "bad.bkp", c.bytes);
    log_.clear();
    Listen(*database_);
    // Both tables are asked for, so a failure can come after Customer has already been written.
    EXPECT_FALSE(database_->Restore("C:\\Backups\\bad.bkp", {"Customer", "Notes"}, false, false));
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(
        log_.back().rfind(
            "Error during restore of database C:\\Data - KALDOR Engine Error # " + std::to_string(c.code) + " ", 0),
        0u)
        << log_.back();
    const TFiles now = FilesOf(data_);
    for (const char* table : {"Customer", "Notes"}) {
      const TFiles files = TableFiles(now, table);
      // Each table's files must match either the state before the restore or the backed-up state,
      // never a mix of the two.
      EXPECT_TRUE(files == TableFiles(current, table) || files == TableFiles(backed_up, table)) << table;
    }
    EXPECT_EQ(now.size(), current.size());  // no temporary file left behind
    // Put the newer state back for the next case.
    for (const auto& [name, bytes] : current) test::WriteFile(data_ / name, bytes);
  }
  std::string description = "kept";
  double date = 1.5;
  std::vector<std::string> tables;
  // Cut inside the names: BackupInfo fails but keeps what it read before the cut, the name
  // "Customer".
  test::WriteFile(backups_ / "bad.bkp", good.substr(0, header - 3));
  EXPECT_FALSE(database_->BackupInfo("C:\\Backups\\bad.bkp", &description, &date, &tables));
  EXPECT_EQ(tables, std::vector<std::string>{"Customer"});
  // Not a backup at all: the description and date stay as they were, while the list left by the
  // previous call is cleared.
  test::WriteFile(backups_ / "bad.bkp", "not a backup file at all");
  description = "kept";
  date = 1.5;
  EXPECT_FALSE(database_->BackupInfo("C:\\Backups\\bad.bkp", &description, &date, &tables));
  EXPECT_EQ(description, "kept");
  EXPECT_EQ(date, 1.5);
  EXPECT_TRUE(tables.empty());
}

}  // namespace
}  // namespace orn::engine
