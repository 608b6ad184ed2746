// A folder whose byte-range locks are refused or not supported (a file share
// that does not honour them): through the fault environment every lock call
// fails, from the start or once the database is open. No write may then go
// ahead without its locks: it must end in a clear engine error (or find the
// database read-only) and leave the files as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/storage/record_fields.h"
#include "platform/error.h"
#include "tests/engine/customer_fields.h"
#include "tests/engine/failing_disk.h"
#include "tests/engine/folder_files.h"
#include "tests/engine/table_test_base.h"
#include "tests/support/engine_error_code.h"

namespace orn::engine {
namespace {

using test::CodeOf;
using test_table::FilesOf;

// The table "Plain" (Name with the unique index "ByName", Amount with
// "ByAmount") holding one record, in C:\Tables.
class RefusedLocksTest : public test_table::TableTest {
 protected:
  RefusedLocksTest() : TableTest(&test_table::FaultyDisk()) {}

  void SetUp() override {
    TableTest::SetUp();
    TTableCreateOptions options;
    options.IndexPageSize = 1024;
    CreateTable("Plain", options,
                {test_table::Field("Name", kFieldTypeString, 0, 20), test_table::Field("Amount", kFieldTypeInteger)},
                test_table::NameIndexes(true), 2);
    Insert(*directory_, "First");
  }
  void TearDown() override {
    test_table::FaultyDisk().ClearFaults();
    TableTest::TearDown();
  }

  // Inserts the record `name` into "Plain" through a new cursor of `database`.
  static void Insert(TDataDirectory& database, const std::string& name) {
    auto cursor = OpenCursor(database, "Plain");
    std::vector<std::uint8_t> record(cursor->RecordSize());
    cursor->InitRecord(record);
    SetField(cursor->FieldDef(1), record, 0, {reinterpret_cast<const std::uint8_t*>(name.c_str()), name.size() + 1});
    cursor->InsertRecord(record);
  }

  // Lock calls not supported, and refused for good. (A share that answers
  // with a conflict is waited out like any holder.)
  static constexpr platform::ErrorCode kRefusals[] = {platform::kErrorNotSupported, platform::kErrorAccessDenied};
};

TEST_F(RefusedLocksTest, LocksRefusedFromTheStartMakeTheDatabaseReadOnly) {
  for (const platform::ErrorCode refusal : kRefusals) {
    SCOPED_TRACE(platform::ErrorName(refusal));
    const test_table::TFiles before = FilesOf(native_);
    test_table::FaultyDisk().FailLocks(refusal);
    TDataSession session(engine_);
    TDataDirectory& database = session.OpenDirectory("Shared", "C:\\Tables", false);
    EXPECT_TRUE(database.ReadOnly());
    EXPECT_EQ(CodeOf([&] { Insert(database, "Second"); }), KALDOR_OSEACCES);
    EXPECT_EQ(CodeOf([&] { database.DeleteTable("Plain"); }), KALDOR_OSEACCES);
    database.StartTransaction();
    EXPECT_FALSE(database.InTransaction());
    session.CloseDirectory(&database);
    test_table::FaultyDisk().ClearFaults();
    EXPECT_EQ(FilesOf(native_), before);
  }
}

TEST_F(RefusedLocksTest, LocksRefusedLaterFailEveryWriteWithTheLocksError) {
  for (const platform::ErrorCode refusal : kRefusals) {
    SCOPED_TRACE(platform::ErrorName(refusal));
    auto cursor = OpenCursor(*directory_, "Plain");
    const test_table::TFiles before = FilesOf(native_);
    test_table::FaultyDisk().FailLocks(refusal);
    std::vector<std::uint8_t> record(cursor->RecordSize());
    cursor->InitRecord(record);
    SetField(cursor->FieldDef(1), record, 0, {reinterpret_cast<const std::uint8_t*>("Second"), 7});
    EXPECT_EQ(CodeOf([&] { cursor->InsertRecord(record); }), KALDOR_WRITELOCK);
    EXPECT_EQ(CodeOf([&] { directory_->StartTransaction({"Plain"}); }), KALDOR_TRANSLOCK);
    EXPECT_FALSE(directory_->InTransaction());
    EXPECT_EQ(CodeOf([&] { directory_->StartTransaction(); }), KALDOR_TRANSLOCK);
    test_table::FaultyDisk().ClearFaults();
    EXPECT_EQ(FilesOf(native_), before);
    cursor.reset();
  }
}

// The device goes away just as the rebuild of a missing index file lets go
// of the table's write lock: the failed unlock must not end the process
// (it used to raise out of a destructor) but fail the open with the unlock's
// error. Once the device is back the table opens with its record.
TEST_F(RefusedLocksTest, ADeviceLostAsAnIndexRebuildUnlocksEndsInAnErrorNotAnAbort) {
  std::filesystem::remove(native_ / "Plain.idx");
  platform::FaultInjectionEnv& disk = test_table::FaultyDisk();
  disk.TrackPowerLoss();
  bool data_written = false;
  disk.SetCallHook([&](std::string_view call, std::string_view path) {
    if (call == "write" && path.ends_with("Plain.dat")) data_written = true;
    if (call == "unlock" && data_written && path.ends_with("kaldor.lck")) disk.CutPower(false, 1);
  });
  EXPECT_EQ(CodeOf([&] { OpenCursor(*directory_, "Plain"); }), KALDOR_WRITEUNLOCK);
  disk.SetCallHook({});
  disk.RestorePower();
  EXPECT_TRUE(data_written);
  session_.CloseDirectory(directory_);
  directory_ = &session_.OpenDirectory("DB", "C:\\Tables", false);
  EXPECT_EQ(OpenCursor(*directory_, "Plain")->RecordCount(), 1);
}

}  // namespace
}  // namespace orn::engine
