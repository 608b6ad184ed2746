// A failing disk under the operations that write whole files (creating a
// table, writing a backup, restoring one over existing tables or into an
// empty folder) and under the flushes of inserts, changes and deletes when
// the session forces flushing, and under commits over two tables. Each write call (flush call) of an operation
// meets each fault in turn: the operation must end in an engine error, the
// tables must then read in every index order as they did before (a restored
// table either wholly as before or wholly restored), other files must stay
// as they were, and the operation must get through once the disk is sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table_creation.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "engine/maintenance/table_maintenance.h"
#include "engine/storage/record_fields.h"
#include "tests/engine/customer_fields.h"
#include "tests/engine/failing_disk.h"
#include "tests/engine/folder_files.h"
#include "tests/engine/table_test_base.h"
#include "tests/support/engine_error_code.h"
#include "tests/support/test_env.h"

namespace orn::engine {
namespace {

namespace fs = std::filesystem;
using test::CodeOf;
using test_table::FilesOf;
using test_table::TableFiles;
using test_table::TFault;
using test_table::TFiles;
using Bytes = std::vector<std::uint8_t>;

constexpr TFault kAllFaults[] = {TFault::kIoError, TFault::kShortWrite, TFault::kDiskFull, TFault::kFailedFlush};

// One record as its field values: a null flag and the bytes, a BLOB field's
// bytes being its value's.
using TRecordText = std::vector<std::string>;

// A table as a session reads it from the files: its records in the order of
// each index (by slot) and last in natural order.
struct TTableImage {
  std::vector<std::vector<TRecordText>> Orders;
  bool operator==(const TTableImage&) const = default;
};

// The name (the first field) of a record.
std::string NameOf(const TRecordText& record) { return record.front().c_str() + 1; }

// Prints the names in each order.
void PrintTo(const TTableImage& image, std::ostream* out) {
  for (const std::vector<TRecordText>& order : image.Orders) {
    *out << "\n ";
    for (const TRecordText& record : order) *out << ' ' << NameOf(record);
  }
}

// Whether the folders hold the same files with the same bytes; a difference
// is shown by file names and sizes.
testing::AssertionResult SameFiles(const TFiles& actual, const TFiles& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  testing::AssertionResult result = testing::AssertionFailure();
  for (const TFiles* files : {&actual, &expected}) {
    result << (files == &actual ? "found:" : "\nexpected:");
    for (const auto& [name, bytes] : *files) result << ' ' << name << " (" << bytes.size() << ')';
  }
  return result;
}

// The records of the first order but those named `name`, sorted, as one
// order.
TTableImage RecordsBut(const TTableImage& image, const std::string& name) {
  std::vector<TRecordText> records;
  for (const TRecordText& record : image.Orders.front()) {
    if (NameOf(record) != name) records.push_back(record);
  }
  std::sort(records.begin(), records.end());
  return {{records}};
}

// Tables "Plain" (Name VARCHAR(20) with the unique index "ByName", Amount
// INTEGER with the index "ByAmount") and "Docs" (Name with "ByName", Notes
// MEMO in 64-byte blocks) in C:\Tables; backups go to C:\Backups, and
// C:\Restored is an empty database to restore into. The session forces
// flushing, so writes of records flush the table files.
class IoFaultTest : public test_table::TableTest {
 protected:
  IoFaultTest() : TableTest(&test_table::FaultyDisk()), faults_(test_table::FaultyDisk()) {}

  void SetUp() override {
    for (const fs::path& folder : {backups_, restored_}) {
      fs::remove_all(folder);
      fs::create_directories(folder);
    }
    TableTest::SetUp();
    session_.SetForceBufferFlush(true);
    restored_database_ = &session_.OpenDirectory("Restored", "C:\\Restored", false);
    for (TDataDirectory* database : {directory_, restored_database_}) {
      database->SetLogHandler(
          this, [](void* self, const std::string& line) { static_cast<IoFaultTest*>(self)->log_.push_back(line); });
    }
    CreatePlain("Plain");
    CreateDocs("Docs");
    Fill("A", 30);
  }
  void TearDown() override {
    session_.CloseDirectory(restored_database_);
    TableTest::TearDown();
    for (const fs::path& folder : {backups_, restored_}) fs::remove_all(folder);
  }

  void CreatePlain(const std::string& name) {
    TTableCreateOptions options;
    options.IndexPageSize = 1024;
    std::vector<TFieldDefinition> fields = {test_table::Field("Name", kFieldTypeString, 0, 20),
                                            test_table::Field("Amount", kFieldTypeInteger)};
    CreateTable(name, options, fields, test_table::NameIndexes(true), 2);
  }

  void CreateDocs(const std::string& name) {
    TTableCreateOptions options;
    options.IndexPageSize = 1024;
    options.BlobBlockSize = 64;
    std::vector<TFieldDefinition> fields = {test_table::Field("Name", kFieldTypeString, 0, 20),
                                            test_table::Field("Notes", kFieldTypeBlob, kSubTypeMemo)};
    CreateTable(name, options, fields, test_table::NameIndexes(false), 1);
  }

  // Adds `count` records to each table, named `prefix` and a number; a
  // Docs record's notes take one to four blocks.
  void Fill(const std::string& prefix, int count) {
    for (const char* table : {"Plain", "Docs"}) {
      auto cursor = OpenCursor(*directory_, table);
      for (int i = 0; i < (cursor->FieldDef(2).IsBlob() ? count / 4 : count); ++i) {
        Insert(*cursor, prefix + std::to_string(i), i);
      }
    }
  }

  // Inserts the record `name`: Amount `n`, or notes of 40 + 50 * (n % 4)
  // bytes.
  static void Insert(TDataCursor& cursor, const std::string& name, int n) {
    Bytes record(cursor.RecordSize());
    cursor.InitRecord(record);
    SetName(cursor, record, name);
    SetValue(cursor, record, n);
    cursor.InsertRecord(record);
    cursor.FreeAllBlobs(true);
  }

  static void SetName(TDataCursor& cursor, Bytes& record, const std::string& name) {
    SetField(cursor.FieldDef(1), record, 0, {reinterpret_cast<const std::uint8_t*>(name.c_str()), name.size() + 1});
  }

  // Gives the second field of `record` the value of number `n`.
  static void SetValue(TDataCursor& cursor, Bytes& record, int n) {
    if (!cursor.FieldDef(2).IsBlob()) {
      SetField(cursor.FieldDef(2), record, 0, {reinterpret_cast<const std::uint8_t*>(&n), 4});
      return;
    }
    std::string notes;
    for (int i = 0; i < 40 + 50 * (n % 4); ++i) notes += static_cast<char>('a' + (n + i) % 26);
    cursor.OpenBlob(2, record);
    cursor.TruncateBlob(2, record, 0);
    cursor.PutBlob(2, record, 0, {reinterpret_cast<const std::uint8_t*>(notes.data()), notes.size()});
  }

  static TRecordText TextOf(TDataCursor& cursor, Bytes record) {
    TRecordText text;
    for (std::int32_t field = 1; field <= cursor.FieldCount(); ++field) {
      const TFieldDefinition& def = cursor.FieldDef(field);
      Bytes value(def.IsBlob() ? 4 : def.PhysicalSize);
      std::string field_text(1, GetField(def, record, value) ? 'N' : 'V');
      if (def.IsBlob()) {
        value.resize(static_cast<std::size_t>(cursor.OpenBlob(field, record, TBlobOpenMode::kRead)));
        EXPECT_EQ(cursor.GetBlob(field, record, 0, value), static_cast<std::int64_t>(value.size()));
        cursor.FreeBlob(field, record);
      }
      field_text.append(value.begin(), value.end());
      text.push_back(std::move(field_text));
    }
    return text;
  }

  // The table `table` of the folder `folder` (a Windows path) as a new
  // session reads it; every order must hold the table's record count.
  TTableImage ReadTable(const std::string& folder, const std::string& table) {
    TDataSession reader(engine_);
    TDataDirectory* database = &reader.OpenDirectory("Reader", folder, false);
    TTableImage image;
    {
      auto cursor = OpenCursor(*database, table);
      std::vector<int> slots;
      for (int slot = 0; slot <= cursor->SecondaryIndexCount(); ++slot) slots.push_back(slot);
      slots.push_back(kNaturalOrderSlot);
      for (int slot : slots) {
        cursor->SetIndexSlot(slot);
        cursor->First();
        std::vector<TRecordText>& order = image.Orders.emplace_back();
        Bytes record(cursor->RecordSize());
        while (cursor->Next(record) == 0) order.push_back(TextOf(*cursor, record));
        EXPECT_EQ(order.size(), static_cast<std::size_t>(cursor->TableRecordCount())) << table << " slot " << slot;
      }
    }
    reader.CloseDirectory(database);
    return image;
  }

  // The code of the engine error the last failed backup or restore logged;
  // 0 after success, 1 for a failure whose line names no engine error.
  std::uint16_t Outcome(bool succeeded) const {
    if (succeeded) return 0;
    static const std::regex error(R"(^Error during .* - KALDOR Engine Error # (\d+) )");
    std::smatch match;
    if (log_.empty() || !std::regex_search(log_.back(), match, error)) return 1;
    return static_cast<std::uint16_t>(std::stoi(match[1]));
  }

  std::uint16_t Backup() {
    return Outcome(directory_->Backup("C:\\Backups\\daily.bkp", "Daily", 6, {"Plain", "Docs"}, false, false));
  }

  std::uint16_t Restore(TDataDirectory& database) {
    return Outcome(database.Restore("C:\\Backups\\daily.bkp", {"Plain", "Docs"}, false, false));
  }

  // Runs `operation` (answering an engine error code) with `fault` at its
  // first call of the kind the fault strikes, then at its second, and so on,
  // until a run makes fewer such calls than the fault waits for. Every run
  // the fault reaches must end in an engine error, after which
  // `after_failure` checks what it left, the disk sound again.
  void EveryCall(TFault fault, const std::function<std::uint16_t()>& operation,
                 const std::function<void()>& after_failure) {
    for (std::uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE(testing::Message() << fault << " at call " << nth);
      test_table::PlanFault(faults_, fault, nth);
      const std::uint64_t calls_before = test_table::CallsSoFar(faults_, fault);
      const std::uint16_t code = operation();
      const std::uint64_t calls = test_table::CallsSoFar(faults_, fault) - calls_before;
      faults_.ClearFaults();
      if (code == 0) {
        // A full disk refuses only writes that make a file longer: the
        // writes from the chosen one on may all be within their files.
        if (fault != TFault::kDiskFull) {
          EXPECT_LT(calls, nth) << "the operation hid the fault";
        }
        return;
      }
      EXPECT_TRUE(code == KALDOR_WRITEERR) << "error " << code;
      const int failures = testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
      after_failure();
      if (testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() != failures) return;
    }
  }

  // Removes every file of `folder` but the lock file and writes `files`.
  static void PutBack(const fs::path& folder, const TFiles& files) {
    for (const auto& [name, bytes] : FilesOf(folder)) fs::remove(folder / name);
    for (const auto& [name, bytes] : files) test::WriteFile(folder / name, bytes);
  }

  const fs::path backups_ = test::DrivesRoot() / "c" / "Backups";
  const fs::path restored_ = test::DrivesRoot() / "c" / "Restored";
  platform::FaultInjectionEnv& faults_;
  TDataDirectory* restored_database_ = nullptr;
  std::vector<std::string> log_;
};

TEST_F(IoFaultTest, AFailedCreateLeavesNoHalfTableAndOtherTablesAlone) {
  const TFiles others = FilesOf(native_);
  const TTableImage plain = ReadTable("C:\\Tables", "Plain");
  auto expect_new_table = [&] {
    EXPECT_EQ(ReadTable("C:\\Tables", "Fresh"), (TTableImage{{{}, {}, {}}}));
    directory_->DeleteTable("Fresh");
  };
  for (const TFault fault : kAllFaults) {
    EveryCall(
        fault, [&] { return CodeOf([&] { CreateDocs("Fresh"); }); },
        [&] {
          EXPECT_TRUE(SameFiles(FilesOf(native_), others));
          // Nothing of the failed table stands in the way of the retry.
          ASSERT_EQ(CodeOf([&] { CreateDocs("Fresh"); }), 0) << "the retry";
          expect_new_table();
        });
    if (HasFailure()) return;
    expect_new_table();
  }
  EXPECT_EQ(ReadTable("C:\\Tables", "Plain"), plain);
  EXPECT_TRUE(SameFiles(FilesOf(native_), others));
}

TEST_F(IoFaultTest, AFailedBackupKeepsTheOlderBackupAndTheTables) {
  ASSERT_EQ(Backup(), 0);
  Fill("B", 8);
  const TFiles tables = FilesOf(native_);
  const TTableImage plain = ReadTable("C:\\Tables", "Plain");
  const TTableImage docs = ReadTable("C:\\Tables", "Docs");
  for (const TFault fault : kAllFaults) {
    const TFiles older = FilesOf(backups_);
    EveryCall(
        fault, [&] { return Backup(); },
        [&] {
          EXPECT_TRUE(SameFiles(FilesOf(backups_), older));
          EXPECT_TRUE(SameFiles(FilesOf(native_), tables));
        });
    // The backup that got through holds the tables.
    ASSERT_EQ(Restore(*restored_database_), 0);
    EXPECT_EQ(ReadTable("C:\\Restored", "Plain"), plain);
    EXPECT_EQ(ReadTable("C:\\Restored", "Docs"), docs);
    PutBack(restored_, {});
  }
  EXPECT_TRUE(SameFiles(FilesOf(native_), tables));
}

TEST_F(IoFaultTest, AFailedRestoreLeavesEveryTableOldOrNewAndARetryGetsThrough) {
  ASSERT_EQ(Backup(), 0);
  const TFiles backed_up = FilesOf(native_);
  const std::vector<std::string> names = {"Plain", "Docs"};
  std::vector<TTableImage> restored;
  for (const std::string& name : names) restored.push_back(ReadTable("C:\\Tables", name));
  Fill("B", 8);
  struct TCase {
    const char* what;
    TDataDirectory& database;
    std::string folder;
    fs::path native;
    TFiles files;  // before the restore
  };
  const TCase cases[] = {{"over existing tables", *directory_, "C:\\Tables", native_, FilesOf(native_)},
                         {"into an empty folder", *restored_database_, "C:\\Restored", restored_, {}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TTableImage> old;
    for (const std::string& name : names) {
      old.push_back(TableFiles(c.files, name).empty() ? TTableImage{} : ReadTable(c.folder, name));
    }
    auto expect_restored = [&] {
      for (std::size_t t = 0; t < names.size(); ++t) {
        EXPECT_TRUE(SameFiles(TableFiles(FilesOf(c.native), names[t]), TableFiles(backed_up, names[t]))) << names[t];
        EXPECT_EQ(ReadTable(c.folder, names[t]), restored[t]) << names[t];
      }
      PutBack(c.native, c.files);
    };
    for (const TFault fault : kAllFaults) {
      EveryCall(
          fault, [&] { return Restore(c.database); },
          [&] {
            const TFiles now = FilesOf(c.native);
            std::size_t table_files = 0;
            for (std::size_t t = 0; t < names.size(); ++t) {
              const TFiles files = TableFiles(now, names[t]);
              table_files += files.size();
              if (files == TableFiles(backed_up, names[t])) {
                EXPECT_EQ(ReadTable(c.folder, names[t]), restored[t]) << names[t];
              } else {
                EXPECT_TRUE(SameFiles(files, TableFiles(c.files, names[t]))) << names[t];
                if (!files.empty()) {
                  EXPECT_EQ(ReadTable(c.folder, names[t]), old[t]) << names[t];
                }
              }
            }
            EXPECT_EQ(now.size(), table_files) << "files left beside the tables";
            EXPECT_EQ(Restore(c.database), 0) << "the retry";
            expect_restored();
          });
      expect_restored();
    }
  }
}

// Optimising, repairing, or adding an index on a failing disk: each failure
// is an engine error after which the table reads as before (or, once its
// new files began to move in, as rewritten) with no file of the operation
// left beside it, and the operation gets through once the disk is sound.
TEST_F(IoFaultTest, AFailedMaintenanceLeavesTheTableAsItWasOrRewritten) {
  TIndexDefinition by_amount_name;
  by_amount_name.IndexName = "ByAmountName";
  by_amount_name.IndexFieldCount = 2;
  by_amount_name.IndexFields[0] = 2;
  by_amount_name.IndexFields[1] = 1;
  struct TCase {
    const char* What;
    const char* Table;
    std::function<void()> Operation;
    std::function<void()> Undo;
  };
  const std::vector<TCase> cases = {
      {"optimize", "Docs", [&] { OptimizeTable(*directory_, "Docs", {}); }, {}},
      {"repair", "Docs", [&] { RepairTable(*directory_, "Docs", {}, {}); }, {}},
      {"add an index", "Plain", [&] { AddIndex(*directory_, "Plain", by_amount_name, {}); },
       [&] { DeleteIndex(*directory_, "Plain", "ByAmountName", {}); }},
  };
  auto names = [&] {
    std::vector<std::string> list;
    for (const auto& [name, bytes] : FilesOf(native_)) list.push_back(name);
    return list;
  };
  const std::vector<std::string> files = names();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const TTableImage before = ReadTable("C:\\Tables", c.Table);
    c.Operation();
    const TTableImage after = ReadTable("C:\\Tables", c.Table);
    if (c.Undo) c.Undo();
    for (const TFault fault : kAllFaults) {
      EveryCall(
          fault, [&] { return CodeOf(c.Operation); },
          [&] {
            const TTableImage now = ReadTable("C:\\Tables", c.Table);
            EXPECT_TRUE(now == before || now == after);
            EXPECT_EQ(names(), files);
            if (now == after && c.Undo) c.Undo();
          });
      if (HasFailure()) return;
      EXPECT_EQ(ReadTable("C:\\Tables", c.Table), after);
      if (c.Undo) c.Undo();
    }
  }
}

TEST_F(IoFaultTest, AFailedFlushUndoesTheInsertChangeOrDelete) {
  struct TCase {
    const char* table;
    std::string gone;   // the record the write removes or replaces
    std::string added;  // the record it adds or changes into
  };
  const TCase cases[] = {{"Plain", "", "New"}, {"Plain", "A3", "A3x"}, {"Plain", "A5", ""},
                         {"Docs", "", "New"},  {"Docs", "A1", "A1"},   {"Docs", "A2", ""}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.table << ": " << c.gone << " -> " << c.added);
    auto cursor = OpenCursor(*directory_, c.table);
    const TTableImage before = ReadTable("C:\\Tables", c.table);
    auto write = [&] {
      if (c.gone.empty()) return Insert(*cursor, c.added, 99);
      Bytes record = FindByName(*cursor, c.gone);
      if (c.added.empty()) return cursor->DeleteRecord(record);
      SetName(*cursor, record, c.added);
      SetValue(*cursor, record, 99);
      cursor->ModifyRecord(record);
    };
    EveryCall(
        TFault::kFailedFlush,
        [&] {
          const std::uint16_t code = CodeOf(write);
          cursor->FreeAllBlobs(true);
          return code;
        },
        [&] { EXPECT_EQ(ReadTable("C:\\Tables", c.table), before); });
    const TTableImage after = ReadTable("C:\\Tables", c.table);
    EXPECT_EQ(RecordsBut(after, c.added), RecordsBut(before, c.gone));
    EXPECT_EQ(after.Orders.front().size() - RecordsBut(after, c.added).Orders.front().size(),
              c.added.empty() ? 0u : 1u);
  }
}

// A commit over two tables meets each fault at each call in turn: it either
// fails with both tables as before (and no commit record left), or takes
// effect in both, whether it reports a failure (the folder could not be
// put on the disk after the commit took effect) or not (a journal could not
// be marked finished after it: the next user of the table does that).
TEST_F(IoFaultTest, ACommitOverTwoTablesIsAllOrNothingWhateverCallFails) {
  int attempt = 0;
  const auto image = [&] { return std::vector{ReadTable("C:\\Tables", "Plain"), ReadTable("C:\\Tables", "Docs")}; };
  for (const TFault fault : kAllFaults) {
    for (const bool restricted : {true, false}) {
      for (std::uint64_t nth = 1;; ++nth) {
        SCOPED_TRACE(testing::Message() << fault << " at call " << nth << (restricted ? ", restricted" : ""));
        const std::vector<TTableImage> before = image();
        const std::string added = "T" + std::to_string(++attempt);
        test_table::PlanFault(faults_, fault, nth);
        const std::uint64_t calls_before = test_table::CallsSoFar(faults_, fault);
        const std::uint16_t code = CodeOf([&] {
          directory_->StartTransaction(restricted ? std::vector<std::string>{"Plain", "Docs"}
                                                  : std::vector<std::string>{});
          for (const char* table : {"Plain", "Docs"}) {
            auto cursor = OpenCursor(*directory_, table);
            Insert(*cursor, added, attempt);
            cursor->FreeAllBlobs(true);
          }
          directory_->Commit();
        });
        const std::uint64_t calls = test_table::CallsSoFar(faults_, fault) - calls_before;
        faults_.ClearFaults();
        if (code != 0) {
          EXPECT_EQ(code, KALDOR_WRITEERR);
          directory_->Rollback();
        }
        const std::vector<TTableImage> after = image();
        const bool committed = after != before;
        for (std::size_t t = 0; t < after.size(); ++t) {
          EXPECT_EQ(RecordsBut(after[t], added), RecordsBut(before[t], ""));
          EXPECT_EQ(after[t].Orders.front().size(), before[t].Orders.front().size() + (committed ? 1 : 0));
        }
        for (const auto& [name, bytes] : FilesOf(native_)) EXPECT_FALSE(name.ends_with(".cmt")) << name;
        if (HasFailure()) return;
        if (code == 0 && calls < nth) break;
      }
    }
  }
}

}  // namespace
}  // namespace orn::engine
