// Table maintenance against a model: optimise, alter, add and drop an index,
// empty and copy keep every row (with its RecordID, BLOB value and the
// AUTOINC counter) or change exactly what they were asked to; a refused
// operation leaves the table's files as they were; a table open elsewhere
// is not rewritten under its user.
#include "engine/maintenance/table_maintenance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/database/data_table.h"
#include "engine/maintenance/table_check.h"
#include "engine/storage/record.h"
#include "engine/storage/record_fields.h"
#include "platform/fault_injection_env.h"
#include "tests/engine/customer_fields.h"
#include "tests/engine/folder_files.h"
#include "tests/engine/table_test_base.h"
#include "tests/support/child_process.h"
#include "tests/support/engine_error_code.h"
#include "tests/support/test_env.h"

namespace orn::engine {
namespace {

using test::CodeOf;
using test_table::FilesOf;
using Bytes = std::vector<std::uint8_t>;

// Runs one maintenance operation on "Stock" of C:\\Tables ("optimize",
// "repair" or "alter", which adds a field) and answers "done"; with a
// pause at call `args[1]` among the calls that change files, answers
// "paused" there first and waits to be killed.
ORN_CHILD_MAIN(maintenance_run) {
  platform::FaultInjectionEnv env(platform::Env::Default());
  const std::string operation = args[0];
  const int pause_at = std::stoi(args[1]);
  int calls = 0;
  env.SetCallHook([&](std::string_view call, std::string_view) {
    static const std::set<std::string_view> kChanging = {"open",    "delete", "move",    "write",
                                                         "setsize", "flush",  "flushdir"};
    if (!kChanging.contains(call) || ++calls != pause_at) return;
    std::cout << "paused" << std::endl;
    std::string go;
    std::getline(std::cin, go);
  });
  TDataEngine engine(&env);
  engine.Start("kaldor.lck");
  TDataSession session(engine);
  TDataDirectory& directory = session.OpenDirectory("DB", "C:\\Tables", false);
  if (operation == "optimize") OptimizeTable(directory, "Stock", {});
  if (operation == "repair") RepairTable(directory, "Stock", {}, {});
  if (operation == "alter") {
    TTableLayout layout;
    {
      TDataCursor cursor(directory);
      cursor.SetTableName("Stock");
      cursor.Open();
      layout = ReadTableLayout(cursor);
    }
    layout.Fields.push_back(test_table::Field("Extra", kFieldTypeInteger));
    layout.Fields.back().FieldNumber = 0;
    AlterTable(directory, "Stock", layout, {}, {});
  }
  std::cout << "done" << std::endl;
  session.CloseDirectory(&directory);
  return 0;
}

// A row as the model keeps it: Amount (null as nullopt), Notes, RecordID.
struct TRow {
  std::optional<std::int32_t> Amount;
  std::string Notes;
  std::int32_t RecordID = 0;
  bool operator==(const TRow&) const = default;
};
using TModel = std::map<std::string, TRow>;

// "Stock": Name VARCHAR(20) (unique index "ByName"), Amount INTEGER (index
// "ByAmount"), Serial AUTOINC, Notes MEMO in 64-byte blocks; rows inserted,
// changed and deleted at random, so the table has deleted slots and freed
// BLOB blocks.
class TableMaintenanceTest : public test_table::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    TTableCreateOptions options;
    options.IndexPageSize = 1024;
    options.BlobBlockSize = 64;
    std::vector<TFieldDefinition> fields = {test_table::Field("Name", kFieldTypeString, 0, 20),
                                            test_table::Field("Amount", kFieldTypeInteger),
                                            test_table::Field("Serial", kFieldTypeInteger, kSubTypeAutoInc),
                                            test_table::Field("Notes", kFieldTypeBlob, kSubTypeMemo)};
    CreateTable("Stock", options, fields, test_table::NameIndexes(true), 2);
    auto cursor = OpenCursor(*directory_, "Stock");
    std::mt19937 random(7);
    for (int i = 0; i < 300; ++i) {
      std::string name = "N";
      name += std::to_string(random() % 200);
      Bytes record(cursor->RecordSize());
      const bool exists = model_.contains(name);
      if (exists && random() % 3 == 0) {
        record = FindByName(*cursor, name);
        cursor->DeleteRecord(record);
        model_.erase(name);
        continue;
      }
      if (exists) {
        record = FindByName(*cursor, name);
      } else {
        cursor->InitRecord(record);
        Set(*cursor, record, 1, name.c_str(), name.size() + 1);
      }
      const std::int32_t amount = static_cast<std::int32_t>(random() % 1000);
      Set(*cursor, record, 2, &amount, sizeof amount);
      const std::string notes(random() % 300, static_cast<char>('a' + i % 26));
      cursor->OpenBlob(4, record);
      cursor->TruncateBlob(4, record, 0);
      cursor->PutBlob(4, record, 0, {reinterpret_cast<const std::uint8_t*>(notes.data()), notes.size()});
      if (exists) {
        cursor->ModifyRecord(record);
      } else {
        cursor->InsertRecord(record);
      }
      cursor->FreeAllBlobs(true);
      model_[name] = {amount, notes, 0};
    }
    cursor.reset();
    model_ = Read("Stock");  // with the RecordIDs
  }

  static void Set(TDataCursor& cursor, Bytes& record, std::int32_t field, const void* value, std::size_t size) {
    SetField(cursor.FieldDef(field), record, 0, {static_cast<const std::uint8_t*>(value), size});
  }

  // The rows of `table` in primary-index order, by name; the table must
  // also pass the structural check.
  TModel Read(const std::string& table, const std::string& amount_field = "Amount") {
    EXPECT_EQ(VerifyTable(*directory_, table, {}), std::vector<std::string>{});
    auto cursor = OpenCursor(*directory_, table);
    TModel rows;
    Bytes record(cursor->RecordSize());
    cursor->First();
    while (cursor->Next(record) == 0) {
      TRow row;
      const TFieldDefinition& amount = cursor->FieldDefByName(amount_field);
      std::int32_t value = 0;
      if (!GetField(amount, record, {reinterpret_cast<std::uint8_t*>(&value), sizeof value})) row.Amount = value;
      const std::int32_t notes = cursor->FieldDefByName("Notes").Position;
      row.Notes.resize(static_cast<std::size_t>(cursor->OpenBlob(notes, record, TBlobOpenMode::kRead)));
      cursor->GetBlob(notes, record, 0, {reinterpret_cast<std::uint8_t*>(row.Notes.data()), row.Notes.size()});
      cursor->FreeBlob(notes, record);
      std::memcpy(&row.RecordID, record.data() + kRecordIDAt, 4);
      char name[21] = {};
      GetField(cursor->FieldDef(1), record, {reinterpret_cast<std::uint8_t*>(name), 21});
      rows[name] = row;
    }
    return rows;
  }

  // The table's header counters: slots, last RecordID, AUTOINC counter.
  std::tuple<std::int32_t, std::int32_t, std::int32_t> Counters(const std::string& table) {
    auto cursor = OpenCursor(*directory_, table);
    const TDataFile& data = cursor->Table().DataFile();
    return {data.PhysicalRecordCount(), data.LastRecordID(), data.LastAutoIncValue()};
  }

  TModel model_;
};

TEST_F(TableMaintenanceTest, OptimizeKeepsEveryRowWithoutDeletedSlots) {
  const auto [slots, last_id, auto_inc] = Counters("Stock");
  ASSERT_GT(slots, static_cast<std::int32_t>(model_.size()));
  std::vector<std::uint16_t> steps;
  OptimizeTable(*directory_, "Stock", {.Progress = [&](const std::string& step, std::uint16_t percent) {
    EXPECT_EQ(step, "Optimizing");
    steps.push_back(percent);
  }});
  EXPECT_EQ(Read("Stock"), model_);
  EXPECT_EQ(Counters("Stock"), std::make_tuple(static_cast<std::int32_t>(model_.size()), last_id, auto_inc));
  ASSERT_FALSE(steps.empty());
  EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
  EXPECT_EQ(steps.back(), 100);
  // No file of the operation is left beside the table.
  for (const auto& [name, bytes] : FilesOf(native_)) {
    EXPECT_TRUE(name.starts_with("Stock.") &&
                (name.ends_with(".dat") || name.ends_with(".idx") || name.ends_with(".blb")))
        << name;
  }
}

TEST_F(TableMaintenanceTest, IndexesComeAndGoAndCopiesAndEmptyingKeepTheCounters) {
  TIndexDefinition by_notes_length;
  by_notes_length.IndexName = "ByAmountName";
  by_notes_length.IndexFieldCount = 2;
  by_notes_length.IndexFields[0] = 2;
  by_notes_length.IndexFields[1] = 1;
  AddIndex(*directory_, "Stock", by_notes_length, {});
  EXPECT_EQ(Read("Stock"), model_);
  {
    auto cursor = OpenCursor(*directory_, "Stock");
    ASSERT_EQ(cursor->SecondaryIndexCount(), 3);
    EXPECT_EQ(cursor->IndexDef(3).IndexName, "ByAmountName");
  }
  DeleteIndex(*directory_, "Stock", "byamount", {});
  {
    auto cursor = OpenCursor(*directory_, "Stock");
    ASSERT_EQ(cursor->SecondaryIndexCount(), 2);
    EXPECT_EQ(cursor->IndexDef(2).IndexName, "ByAmountName");
  }
  EXPECT_EQ(Read("Stock"), model_);

  CopyTable(*directory_, "Stock", "Copy", {});
  EXPECT_EQ(Read("Copy"), model_);
  const auto [slots, last_id, auto_inc] = Counters("Stock");
  EmptyTable(*directory_, "Copy", {});
  EXPECT_EQ(Read("Copy"), TModel{});
  EXPECT_EQ(Counters("Copy"), std::make_tuple(0, last_id, auto_inc));
}

TEST_F(TableMaintenanceTest, RefusedOperationsLeaveTheFilesAsTheyWere) {
  const test_table::TFiles before = FilesOf(native_);
  TIndexDefinition unique_amount;
  unique_amount.IndexName = "UniqueAmount";
  unique_amount.Unique = true;
  unique_amount.IndexFieldCount = 1;
  unique_amount.IndexFields[0] = 2;
  TIndexDefinition by_name = unique_amount;
  by_name.IndexName = "BYNAME";
  std::unique_ptr<TDataCursor> user;
  struct TCase {
    const char* What;
    std::function<void()> Operation;
    std::uint16_t Code;
  };
  const std::vector<TCase> cases = {
      {"a unique index over shared keys", [&] { AddIndex(*directory_, "Stock", unique_amount, {}); }, KALDOR_KEYVIOL},
      {"an index name in use", [&] { AddIndex(*directory_, "Stock", by_name, {}); }, KALDOR_INDEXEXISTS},
      {"no such index", [&] { DeleteIndex(*directory_, "Stock", "Missing", {}); }, KALDOR_INVALIDINDEXNAME},
      {"a copy onto a table", [&] { CopyTable(*directory_, "Stock", "stock", {}); }, KALDOR_TABLEEXISTS},
      {"no such table", [&] { OptimizeTable(*directory_, "Missing", {}); }, KALDOR_OSENOENT},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(CodeOf(c.Operation), c.Code);
    EXPECT_EQ(FilesOf(native_), before);
  }
  // A table another cursor has open is not rewritten under it.
  user = OpenCursor(*directory_, "Stock");
  EXPECT_NE(CodeOf([&] { OptimizeTable(*directory_, "Stock", {}); }), 0);
  user.reset();
  EXPECT_EQ(FilesOf(native_), before);
  EXPECT_EQ(Read("Stock"), model_);
}

// Each new field takes the value of its old field by name or rename,
// converted; a value that does not convert fails the alter or goes null.
TEST_F(TableMaintenanceTest, AlterMatchesFieldsByNameAndConvertsValues) {
  auto layout_with = [&](std::uint8_t amount_type, std::uint16_t name_size) {
    TTableLayout layout;
    layout.Options.BlobBlockSize = 128;
    layout.Options.LastAutoIncValue = -1;
    layout.Fields = {test_table::Field("Name", kFieldTypeString, 0, name_size),
                     test_table::Field("Notes", kFieldTypeBlob, kSubTypeMemo),
                     test_table::Field("Quantity", amount_type), test_table::Field("Added", kFieldTypeBoolean)};
    layout.Fields[3].DefaultValue = "TRUE";
    for (TFieldDefinition& field : layout.Fields) field.FieldNumber = 0;
    layout.Indexes[1].IndexName = "ByName";
    layout.Indexes[1].IndexFieldCount = 1;
    layout.Indexes[1].IndexFields[0] = 1;
    layout.SecondaryIndexCount = 1;
    return layout;
  };
  const test_table::TFiles before = FilesOf(native_);
  // Amounts up to 999 do not fit a BOOLEAN: the alter fails as a whole.
  std::vector<std::string> log;
  const TMaintenanceHooks hooks{.Log = [&](const std::string& line) { log.push_back(line); }};
  const TAlterOptions rename{.Renames = {{"Amount", "Quantity"}}};
  EXPECT_EQ(CodeOf([&] { AlterTable(*directory_, "Stock", layout_with(kFieldTypeBoolean, 20), rename, hooks); }),
            KALDOR_INVALIDFLDTYPE);
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.front().find("the value of Amount does not convert to BOOLEAN"), std::string::npos) << log.front();
  EXPECT_EQ(FilesOf(native_), before);

  // Into LARGEINT every amount converts; Serial goes, Added takes its
  // default.
  AlterTable(*directory_, "Stock", layout_with(kFieldTypeLargeInt, 20), rename, {});
  {
    auto cursor = OpenCursor(*directory_, "Stock");
    EXPECT_EQ(cursor->FieldCount(), 4);
    Bytes record(cursor->RecordSize());
    cursor->First();
    ASSERT_EQ(cursor->Next(record), 0);
    std::uint8_t added[8] = {};
    EXPECT_FALSE(GetField(cursor->FieldDef(4), record, added));
    EXPECT_EQ(added[0], 1);
  }
  // Back to INTEGER.
  AlterTable(*directory_, "Stock", layout_with(kFieldTypeInteger, 20), {}, {});
  TModel expected = model_;
  EXPECT_EQ(Read("Stock", "Quantity"), expected);

  // Amounts that do not fit a BOOLEAN go null when asked.
  log.clear();
  AlterTable(*directory_, "Stock", layout_with(kFieldTypeBoolean, 20), {.OnFailure = TConversionFailure::kSetNull},
             hooks);
  std::size_t nulls = 0;
  for (auto& [name, row] : expected) {
    if (*row.Amount > 1) {
      row.Amount.reset();
      ++nulls;
    }
  }
  EXPECT_EQ(log.size(), nulls);
  EXPECT_EQ(Read("Stock", "Quantity"), expected);
}

// A process killed at each call that changes a file in the middle of an
// optimise, a repair or an alter: the next opener finds the table with
// every row, as it was or as rewritten, sound, with no swap half-done.
TEST_F(TableMaintenanceTest, AKillAtAnyStepLeavesTheTableAsItWasOrRewritten) {
  const test_table::TFiles original = FilesOf(native_);
  for (const char* operation : {"optimize", "repair", "alter"}) {
    for (int pause = 1;; ++pause) {
      SCOPED_TRACE(testing::Message() << operation << ", killed at call " << pause);
      for (const auto& [name, bytes] : FilesOf(native_)) std::filesystem::remove(native_ / name);
      for (const auto& [name, bytes] : original) test::WriteFile(native_ / name, bytes);
      test::TChildProcess child("maintenance_run", {operation, std::to_string(pause)});
      const std::string said = child.ReadLine().value_or("");
      if (said == "paused") child.Kill();
      EXPECT_EQ(Read("Stock"), model_);
      for (const auto& [name, bytes] : FilesOf(native_)) {
        for (const char* half_done : {".rst", ".dbk", ".ibk", ".bbk"}) EXPECT_FALSE(name.ends_with(half_done)) << name;
      }
      if (HasFailure()) return;
      if (said != "paused") {
        EXPECT_EQ(said, "done");
        break;
      }
    }
  }
}

}  // namespace
}  // namespace orn::engine
