// Backups and restores across processes: a backup taken while another
// process inserts records holds a consistent table, a restore killed at any
// point leaves each table wholly old or wholly new, and a backup with BLOB
// values restored by another process into an empty folder reads back every
// record and value.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/base/md5.h"
#include "engine/base/packed_bytes.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table_creation.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "engine/storage/record_fields.h"
#include "tests/engine/customer_fields.h"
#include "tests/engine/folder_files.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace orn::engine {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// "Customer": Name VARCHAR(20), Amount INTEGER. "Docs": the same and Notes
// MEMO, Photo GRAPHIC compressed at level 6.
std::vector<TFieldDefinition> TableFields(bool with_blobs) {
  std::vector<TFieldDefinition> fields = {test_table::Field("Name", kFieldTypeString, 0, 20),
                                          test_table::Field("Amount", kFieldTypeInteger)};
  if (with_blobs) {
    fields.push_back(test_table::Field("Notes", kFieldTypeBlob, kSubTypeMemo));
    fields.push_back(test_table::Field("Photo", kFieldTypeBlob, kSubTypeGraphic));
    fields.back().Compression = 6;
  }
  return fields;
}

void CreateTable(TDataDirectory& directory, const std::string& name, bool with_blobs) {
  TTableCreateOptions options;
  options.IndexPageSize = 1024;
  options.BlobBlockSize = 128;
  std::vector<TFieldDefinition> fields = TableFields(with_blobs);
  std::array<TIndexDefinition, kIndexSlotCount> indexes{};
  TDataCursor creator(directory);
  creator.SetTableName(name);
  creator.Exclusive = true;
  creator.CreateTable(options, fields, indexes, 0);
}

std::unique_ptr<TDataCursor> OpenCursor(TDataDirectory& directory, const std::string& name) {
  auto cursor = std::make_unique<TDataCursor>(directory);
  cursor->SetTableName(name);
  cursor->Open();
  return cursor;
}

// The BLOB value of record `i`, field `field` (3 or 4): none for some
// records, else up to 6000 bytes, compressible for the photos.
std::optional<Bytes> BlobValue(std::int32_t i, std::int32_t field) {
  if ((i + field) % 5 == 0) return std::nullopt;
  Bytes value(static_cast<std::size_t>((i * 977 + field * 131) % 6000));
  std::mt19937 random(static_cast<std::uint32_t>(i * 10 + field));
  for (std::size_t k = 0; k < value.size(); ++k) {
    value[k] = static_cast<std::uint8_t>(field == 4 ? 'a' + (k / 9 + i) % 6 : random());
  }
  return value;
}

// Inserts `count` records numbered from `first`: Name "row<n>", Amount n,
// and for a table with BLOB fields their values written through the cursor.
void InsertRecords(TDataCursor& cursor, std::int32_t first, std::int32_t count) {
  Bytes record(cursor.RecordSize());
  for (std::int32_t n = first; n < first + count; ++n) {
    cursor.InitRecord(record);
    const std::string name = "row" + std::to_string(n);
    SetField(cursor.FieldDef(1), record, cursor.LocaleID(),
             {reinterpret_cast<const std::uint8_t*>(name.c_str()), name.size() + 1});
    SetField(cursor.FieldDef(2), record, cursor.LocaleID(), {reinterpret_cast<const std::uint8_t*>(&n), 4});
    for (std::int32_t field = 3; field <= cursor.FieldCount(); ++field) {
      const std::optional<Bytes> value = BlobValue(n, field);
      if (!value) continue;
      cursor.OpenBlob(field, record);
      cursor.PutBlob(field, record, 0, *value);
    }
    cursor.InsertRecord(record, {.Reposition = false});
    cursor.FreeAllBlobs(true);
  }
}

// Reads the table through its primary index: every Amount in order, and a
// digest of every field's value (BLOB values read through the cursor).
struct TTableContent {
  std::int64_t RecordCount = 0;
  std::vector<std::int32_t> Amounts;
  std::string Digest;
};

TTableContent ReadTable(TDataCursor& cursor) {
  TTableContent content;
  content.RecordCount = cursor.RecordCount();
  std::string all;
  Bytes record(cursor.RecordSize());
  cursor.First();
  while (cursor.Next(record) == 0) {
    content.Amounts.push_back(LoadLE<std::int32_t>(record.data() + cursor.FieldDef(2).ValueOffset()));
    for (std::int32_t field = 1; field <= cursor.FieldCount(); ++field) {
      const TFieldDefinition& definition = cursor.FieldDef(field);
      all += record[definition.Offset] != 0 ? "+" : "-";
      if (record[definition.Offset] == 0) continue;
      if (!definition.IsBlob()) {
        all.append(reinterpret_cast<const char*>(record.data() + definition.ValueOffset()), definition.PhysicalSize);
        continue;
      }
      Bytes value(static_cast<std::size_t>(cursor.OpenBlob(field, record, TBlobOpenMode::kRead)));
      cursor.GetBlob(field, record, 0, value);
      cursor.FreeBlob(field, record);
      all += std::to_string(value.size()) + ":" + std::string(value.begin(), value.end());
    }
  }
  const TDigest digest = Md5(reinterpret_cast<const std::uint8_t*>(all.data()), all.size());
  for (std::uint8_t b : digest) {
    content.Digest += "0123456789abcdef"[b >> 4];
    content.Digest += "0123456789abcdef"[b & 15];
  }
  return content;
}

// A process with the database "DB" on C:\Data open.
struct TProcessDatabase {
  TProcessDatabase(const std::string& directory_path = "C:\\Data") {
    engine.Start("kaldor.lck");
    directory = &session.OpenDirectory("DB", directory_path, false);
  }
  ~TProcessDatabase() { session.CloseDirectory(directory); }
  TProcessDatabase(const TProcessDatabase&) = delete;
  TProcessDatabase& operator=(const TProcessDatabase&) = delete;

  TDataEngine engine;
  TDataSession session{engine};
  TDataDirectory* directory = nullptr;
};

}  // namespace
}  // namespace orn::engine

// Inserts records into "Customer" one write at a time: "insert N" inserts N
// more (Amounts going on from the last), answering "done"; each write waits
// for the lock as long as a backup holds it.
ORN_CHILD_MAIN(backup_inserter) {
  using namespace orn::engine;
  TProcessDatabase database;
  database.session.SetLockRetryCount(255);
  database.session.SetLockWaitTime(10);
  std::unique_ptr<TDataCursor> cursor = OpenCursor(*database.directory, "Customer");
  std::string verb;
  std::int32_t count = 0;
  std::int32_t next = 0;
  while (std::cin >> verb >> count) {
    try {
      for (std::int32_t i = 0; i < count; ++i) InsertRecords(*cursor, next++, 1);
    } catch (const std::exception& e) {
      std::cout << "failed: " << e.what() << std::endl;
      return 1;
    }
    std::cout << "done" << std::endl;
  }
  return 0;
}

// Restores the tables named in args[2..] from the backup args[0]; with
// args[1] > 0 stops for good at that progress report, saying "stopped".
// Otherwise answers "restored <result> <reports>".
ORN_CHILD_MAIN(backup_restorer) {
  using namespace orn::engine;
  TProcessDatabase database;
  database.session.SetProgressSteps(10);
  struct TStop {
    int at = 0;
    int reports = 0;
  } stop{std::stoi(args.at(1))};
  database.directory->SetProgressHandler(&stop, [](void* context, const std::string&, std::uint16_t) {
    auto& s = *static_cast<TStop*>(context);
    if (++s.reports != s.at) return;
    std::cout << "stopped" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    std::_Exit(0);
  });
  const std::vector<std::string> tables(args.begin() + 2, args.end());
  const bool restored = database.directory->Restore(args.at(0), tables, false, false);
  std::cout << "restored " << restored << " " << stop.reports << std::endl;
  return 0;
}

// Restores "Docs" from the backup args[0] into the empty folder args[1] and
// answers "<records> <amounts read> <digest>".
ORN_CHILD_MAIN(backup_reader) {
  using namespace orn::engine;
  TProcessDatabase database(args.at(1));
  if (!database.directory->Restore(args.at(0), {"Docs"}, false, false)) {
    std::cout << "restore failed" << std::endl;
    return 1;
  }
  const TTableContent content = ReadTable(*OpenCursor(*database.directory, "Docs"));
  std::cout << content.RecordCount << " " << content.Amounts.size() << " " << content.Digest << std::endl;
  return 0;
}

namespace orn::engine {
namespace {

using test_table::FilesOf;
using test_table::TableFiles;
using test_table::TFiles;

class BackupProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const fs::path& folder : {data_, backups_, other_}) {
      fs::remove_all(folder);
      fs::create_directories(folder);
    }
  }

  const fs::path data_ = test::DrivesRoot() / "c" / "Data";
  const fs::path backups_ = test::DrivesRoot() / "c" / "Backups";
  const fs::path other_ = test::DrivesRoot() / "c" / "Other";
};

TEST_F(BackupProcessTest, ABackupTakenWhileAnotherProcessWritesIsConsistent) {
  TProcessDatabase database;
  CreateTable(*database.directory, "Customer", false);
  constexpr std::int32_t kInserted = 400;
  test::TChildProcess inserter("backup_inserter");
  inserter.Send("insert " + std::to_string(kInserted));
  // Backups one after the other, with short gaps for the writer, until it
  // is done; then one more.
  std::vector<std::string> backups;
  for (bool done = false; !done;) {
    const std::optional<std::string> line = inserter.ReadLine(std::chrono::milliseconds(10));
    ASSERT_TRUE(!line || *line == "done") << *line;
    done = line.has_value();
    backups.push_back("C:\\Backups\\b" + std::to_string(backups.size()) + ".bkp");
    ASSERT_TRUE(database.directory->Backup(backups.back(), "", 1, {"Customer"}, false, false));
  }
  EXPECT_EQ(inserter.Wait(), 0);

  TProcessDatabase other("C:\\Other");
  std::vector<std::size_t> counts;
  for (const std::string& backup : backups) {
    SCOPED_TRACE(backup);
    ASSERT_TRUE(other.directory->Restore(backup, {"Customer"}, false, false));
    const TTableContent content = ReadTable(*OpenCursor(*other.directory, "Customer"));
    // A prefix of the writer's records, the header's count agreeing.
    const std::size_t n = content.Amounts.size();
    EXPECT_EQ(content.RecordCount, static_cast<std::int64_t>(n));
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(content.Amounts[i], static_cast<std::int32_t>(i));
    counts.push_back(n);
  }
  // The last backup began after the writer was done.
  EXPECT_EQ(counts.back(), static_cast<std::size_t>(kInserted));
  EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
}

TEST_F(BackupProcessTest, ARestoreKilledAtAnyPointLeavesEachTableOldOrNew) {
  TFiles old_state;
  TFiles new_state;
  {
    TProcessDatabase database;
    CreateTable(*database.directory, "Customer", false);
    CreateTable(*database.directory, "Docs", true);
    InsertRecords(*OpenCursor(*database.directory, "Customer"), 0, 3000);
    InsertRecords(*OpenCursor(*database.directory, "Docs"), 0, 40);
    ASSERT_TRUE(database.directory->Backup("C:\\Backups\\old.bkp", "", 6, {"Customer", "Docs"}, false, false));
    old_state = FilesOf(data_);
    InsertRecords(*OpenCursor(*database.directory, "Customer"), 3000, 500);
    InsertRecords(*OpenCursor(*database.directory, "Docs"), 40, 10);
    new_state = FilesOf(data_);
  }
  const auto reset = [&] {
    for (const auto& entry : fs::directory_iterator(data_)) fs::remove(entry.path());
    for (const auto& [name, bytes] : new_state) test::WriteFile(data_ / name, bytes);
  };
  const std::vector<std::string> args = {"C:\\Backups\\old.bkp", "0", "Customer", "Docs"};

  // One whole restore, counting its progress reports.
  int reports = 0;
  {
    test::TChildProcess restorer("backup_restorer", args);
    const std::string line = restorer.ReadLine().value_or("");
    ASSERT_EQ(line.rfind("restored 1 ", 0), 0u) << line;
    reports = std::stoi(line.substr(11));
    EXPECT_EQ(restorer.Wait(), 0);
  }
  EXPECT_EQ(FilesOf(data_), old_state);
  ASSERT_GT(reports, 10);

  for (int stop = 1; stop <= reports; ++stop) {
    SCOPED_TRACE(stop);
    reset();
    std::vector<std::string> stopped_args = args;
    stopped_args[1] = std::to_string(stop);
    test::TChildProcess restorer("backup_restorer", stopped_args);
    ASSERT_EQ(restorer.ReadLine(), "stopped");
    restorer.Kill();
    const TFiles now = FilesOf(data_);
    for (const char* table : {"Customer", "Docs"}) {
      const TFiles files = TableFiles(now, table);
      EXPECT_TRUE(files == TableFiles(old_state, table) || files == TableFiles(new_state, table)) << table;
    }
  }
}

TEST_F(BackupProcessTest, ABackupWithBlobValuesIsReadBackByAnotherProcess) {
  TProcessDatabase database;
  CreateTable(*database.directory, "Docs", true);
  InsertRecords(*OpenCursor(*database.directory, "Docs"), 0, 60);
  ASSERT_TRUE(database.directory->Backup("C:\\Backups\\docs.bkp", "", 6, {"Docs"}, false, false));
  const TTableContent content = ReadTable(*OpenCursor(*database.directory, "Docs"));
  ASSERT_EQ(content.Amounts.size(), 60u);

  test::TChildProcess reader("backup_reader", {"C:\\Backups\\docs.bkp", "C:\\Other"});
  EXPECT_EQ(reader.ReadLine(), "60 60 " + content.Digest);
  EXPECT_EQ(reader.Wait(), 0);
}

}  // namespace
}  // namespace orn::engine
