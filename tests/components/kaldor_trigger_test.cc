// The engine component's trigger and error events, end to end through table
// components: what the handlers receive, a before trigger that fills in a
// field, an after trigger that writes to another table, handler failures,
// and error events that abort, fail or retry (one of them after a record
// lock held by another process).
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "components/component_layer.h"
#include "components/kaldor_database.h"
#include "components/kaldor_engine.h"
#include "components/kaldor_record.h"
#include "components/kaldor_session.h"
#include "components/kaldor_table.h"
#include "engine/base/engine_error.h"
#include "engine/base/error_codes.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table_creation.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "tests/components/component_test_support.h"
#include "tests/engine/customer_fields.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

// Holds the edit lock of the first record of "Locations" until told
// "release".
ORN_CHILD_MAIN(trigger_record_locker) {
  using namespace orn::engine;
  TDataEngine engine;
  engine.Start("kaldor.lck");
  TDataSession session(engine);
  TDataDirectory& directory = session.OpenDirectory("DB", "C:\\Triggers", false);
  TDataCursor cursor(directory);
  cursor.SetTableName("Locations");
  cursor.Open();
  std::vector<std::uint8_t> record(cursor.RecordSize());
  cursor.First();
  // First then Next fetches the first record, and the second read, passed true, holds it until
  // CancelRecord below. Any nonzero result ends the child with 1 before "locked" is printed, so
  // the parent's ReadLine assertion fails instead of the test hanging.
  if (cursor.Next(record) != 0 || cursor.ReadRecord(record, true) != 0) return 1;
  // "locked" is the handshake the parent waits for; only after it does the parent start editing
  // the same record.
  std::cout << "locked" << std::endl;
  std::string line;
  // The loop runs until standard input ends, so the process stays alive after "release" and only
  // closes its cursor and exits 0 when the parent stops talking to it.
  while (std::getline(std::cin, line)) {
    if (line == "release") {
      cursor.CancelRecord();
      std::cout << "released" << std::endl;
    }
  }
  cursor.Close();
  return 0;
}

namespace orn::components::test {
namespace {

namespace fs = std::filesystem;
namespace e = engine;
using e::test_table::Field;

// Reads a field of a record handed to a trigger or error handler as text, for building the strings
// the tests compare.
std::u16string Text(TKALDORRecord* record, std::u16string_view field) { return record->FieldByName(field).AsString(); }

class KALDORTriggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test starts from an empty C:\Triggers folder, so records and tables from an earlier
    // test never leak in.
    fs::remove_all(orn::test::DrivesRoot() / "c" / "Triggers");
    fs::create_directories(orn::test::DrivesRoot() / "c" / "Triggers");
    database_.SetDatabaseName(u"ORNDB");
    database_.SetDirectory(u"C:\\Triggers");
    database_.Open();
    // Locations: ID AUTOINC, Code VARCHAR(8) (unique index ByCode), Name
    // VARCHAR(40). Log: ID AUTOINC, Entry VARCHAR(40).
    std::array<e::TIndexDefinition, e::kIndexSlotCount> indexes{};
    // Slot 0 is the primary index on field 1 (ID), so reading a table in order follows insertion
    // order.
    indexes[0].IndexFields[0] = 1;
    // Log is created before slot 1 is filled and with a secondary count of 0, so it gets no ByCode
    // index even though the same array is reused below.
    CreateTable("Log",
                {Field("ID", e::kFieldTypeInteger, e::kSubTypeAutoInc), Field("Entry", e::kFieldTypeString, 0, 40)},
                indexes, 0);
    // Slot 1 makes Code unique on Locations; the duplicate-key cases of the insert error test
    // depend on this index.
    indexes[1].IndexName = "ByCode";
    indexes[1].Unique = true;
    indexes[1].IndexFields[0] = 2;
    CreateTable("Locations",
                {Field("ID", e::kFieldTypeInteger, e::kSubTypeAutoInc), Field("Code", e::kFieldTypeString, 0, 8),
                 Field("Name", e::kFieldTypeString, 0, 40)},
                indexes, 1);
    locations_.SetDatabaseName(u"ORNDB");
    locations_.SetTableName(u"Locations");
    locations_.Open();
    log_.SetDatabaseName(u"ORNDB");
    log_.SetTableName(u"Log");
    log_.Open();
  }

  void CreateTable(const std::string& name, std::vector<e::TFieldDefinition> fields,
                   std::array<e::TIndexDefinition, e::kIndexSlotCount> indexes, int secondary_index_count) {
    e::TTableCreateOptions options;
    // Tables are created through an engine cursor on the open database's handle; Exclusive is set
    // because creation needs sole use of the table.
    e::TDataCursor cursor(*database_.Handle());
    cursor.SetTableName(name);
    cursor.Exclusive = true;
    cursor.CreateTable(options, fields, indexes, secondary_index_count);
  }

  // Each Post runs the engine's insert triggers and error events installed by a test. An empty
  // name is what test one relies on to reach its trigger with Name still null.
  void AddLocation(std::u16string_view code, std::u16string_view name) {
    locations_.Append();
    locations_.FieldByName(u"Code").SetAsString(code);
    locations_.FieldByName(u"Name").SetAsString(name);
    locations_.Post();
  }

  // Members are built in declaration order: the layer scope comes before the owner and the
  // components it creates, and is torn down after them.
  TComponentLayerScope layer_;
  framework::TComponent owner_{nullptr};
  TKALDORDatabase& database_ = *framework::Create<TKALDORDatabase>(owner_);
  TKALDORTable& locations_ = *framework::Create<TKALDORTable>(owner_);
  TKALDORTable& log_ = *framework::Create<TKALDORTable>(owner_);
};

TEST_F(KALDORTriggerTest, ABeforeInsertTriggerFillsInAFieldThroughWrappersOfTheWritersSessionAndDatabase) {
  TKALDOREngine& engine = *Engine();
  e::TDataSession& engine_session = *DefaultSession()->EngineSession();
  std::vector<TKALDORSession*> sessions;
  std::vector<TKALDORDatabase*> databases;
  std::vector<std::u16string> seen;
  // The handler gets wrappers built for the writer's engine session and database, so it can check
  // both against what the test itself holds.
  engine.SetBeforeInsertTrigger([&](TKALDOREngine* sender, TKALDORSession* session, TKALDORDatabase* database,
                                    const std::u16string& table_name, TKALDORRecord* record) {
    EXPECT_EQ(sender, &engine);
    EXPECT_TRUE(session->Attached());
    EXPECT_EQ(session->EngineSession(), &engine_session);
    EXPECT_EQ(Utf8(session->SessionName()), engine_session.SessionName());
    EXPECT_TRUE(database->Attached());
    EXPECT_EQ(database->Handle(), database_.Handle());
    EXPECT_EQ(database->DatabaseName(), u"ORNDB");
    sessions.push_back(session);
    databases.push_back(database);
    seen.push_back(table_name + u":" + Text(record, u"Code"));
    // Changes made to the record in a before trigger end up in the stored row, which the reopen
    // below confirms.
    if (record->FieldByName(u"Name").IsNull()) record->FieldByName(u"Name").SetAsString(u"Named by trigger");
  });
  AddLocation(u"L01", u"");
  AddLocation(u"L02", u"Harbour");
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"Locations:L01", u"Locations:L02"}));
  // One wrapper per engine session and engine database, let go between calls.
  ASSERT_EQ(sessions.size(), 2u);
  // Both calls get the same wrapper objects, and between calls they are neither active nor
  // connected.
  EXPECT_EQ(sessions[0], sessions[1]);
  EXPECT_EQ(databases[0], databases[1]);
  EXPECT_FALSE(sessions[0]->Active());
  EXPECT_FALSE(databases[0]->Connected());
  // The writer's own password hook is back.
  DefaultSession()->SetOnPassword([](TKALDORSession*, bool& continue_) { continue_ = true; });
  EXPECT_TRUE(engine_session.AskPassword());

  // Closing and reopening rereads the stored rows; the first in ID order is L01, whose empty name
  // the trigger replaced.
  locations_.Close();
  locations_.Open();
  EXPECT_EQ(locations_.FieldByName(u"Name").AsString(), u"Named by trigger");
  locations_.Next();
  EXPECT_EQ(locations_.FieldByName(u"Name").AsString(), u"Harbour");

  // Clearing the trigger with nullptr also removes the engine's write hook, not only the stored
  // handler.
  engine.SetBeforeInsertTrigger(nullptr);
  EXPECT_FALSE(engine.DataEngine().WriteHooks().Trigger);
}

TEST_F(KALDORTriggerTest, AnAfterDeleteTriggerWritesToAnotherTable) {
  AddLocation(u"L01", u"Harbour");
  AddLocation(u"L02", u"Airport");
  std::string read_only_error;
  Engine()->SetAfterDeleteTrigger(
      [&](TKALDOREngine*, TKALDORSession*, TKALDORDatabase*, const std::u16string&, TKALDORRecord* record) {
        // ErrorOf captures the message, showing the deleted record cannot be changed in an after
        // trigger; the handler goes on to read it.
        read_only_error = ErrorOf([&] { record->FieldByName(u"Name").SetAsString(u"Too late"); });
        // The trigger posts to Log, a different table, through its own component while the delete
        // on Locations is still being completed.
        log_.Append();
        log_.FieldByName(u"Entry").SetAsString(u"deleted " + Text(record, u"Code") + u" " + Text(record, u"Name"));
        log_.Post();
      });
  locations_.First();
  locations_.Delete();
  EXPECT_EQ(read_only_error, "Dataset not in edit or insert mode");
  EXPECT_EQ(locations_.RecordCount(), 1);
  EXPECT_EQ(locations_.FieldByName(u"Code").AsString(), u"L02");
  log_.First();
  EXPECT_EQ(log_.RecordCount(), 1);
  EXPECT_EQ(log_.FieldByName(u"Entry").AsString(), u"deleted L01 Harbour");
}

TEST_F(KALDORTriggerTest, AHandlersEngineErrorPassesAndAnyOtherFailureBecomesATriggerError) {
  struct TCase {
    const char* what;
    std::function<void()> raise;
    std::string expected;
  };
  const std::vector<TCase> cases = {
      {"database error", [] { framework::DatabaseError(u"Codes start with L"); },
       "KALDOR Engine Error # 11314 An error occurred during a trigger on the table 'Locations' - Codes start with L"},
      {"standard exception", [] { throw std::runtime_error("no room"); },
       "KALDOR Engine Error # 11314 An error occurred during a trigger on the table 'Locations' - no room"},
      {"engine error", [] { Engine()->DataEngine().RaiseError(e::KALDOR_KEYVIOL, {.TableName = "Elsewhere"}); },
       "KALDOR Engine Error # 9729 Duplicate key found in the index '' of the table 'Elsewhere'"},
      {"silent abort", [] { throw framework::EAbort(); }, "Operation aborted"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    Engine()->SetBeforeInsertTrigger(
        [&](TKALDOREngine*, TKALDORSession*, TKALDORDatabase*, const std::u16string&, TKALDORRecord*) { c.raise(); });
    locations_.Append();
    locations_.FieldByName(u"Code").SetAsString(u"X01");
    try {
      locations_.Post();
      ADD_FAILURE() << "posted";
    } catch (const framework::Exception& error) {
      EXPECT_EQ(error.what(), c.expected);
    }
    // A failed Post leaves the dataset in insert mode, so Cancel is needed to discard the append;
    // the count staying 0 shows nothing was stored.
    EXPECT_EQ(locations_.State(), framework::TDataSetState::dsInsert);
    locations_.Cancel();
    EXPECT_EQ(locations_.RecordCount(), 0);
  }
}

TEST_F(KALDORTriggerTest, AnInsertErrorEventFailsAbortsOrRetriesWithTheRecordItChanged) {
  AddLocation(u"L01", u"Harbour");
  struct TCase {
    TDataAction action;
    std::string outcome;
    int records;
  };
  const std::vector<TCase> cases = {
      {TDataAction::daFail,
       "KALDOR Engine Error # 9729 Duplicate key found in the index 'ByCode' of the table 'Locations'", 1},
      {TDataAction::daAbort, "Operation aborted", 1},
      {TDataAction::daRetry, "(none)", 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.action));
    std::vector<std::uint16_t> codes;
    Engine()->SetOnInsertError([&](TKALDOREngine*, TKALDORSession* session, TKALDORDatabase*,
                                   const std::u16string& table_name, TKALDORRecord* record,
                                   const framework::Exception& error, TDataAction& action) {
      // The event is offered daFail by default, so a handler that leaves the action alone lets the
      // error through.
      EXPECT_EQ(action, TDataAction::daFail);
      EXPECT_TRUE(session->Attached());
      EXPECT_EQ(table_name, u"Locations");
      codes.push_back(e::ErrorCodeOf(error));
      // Only the retry case changes the code to L02; retrying with L01 would hit the same
      // duplicate key again.
      if (c.action == TDataAction::daRetry) record->FieldByName(u"Code").SetAsString(u"L02");
      action = c.action;
    });
    locations_.Append();
    locations_.FieldByName(u"Code").SetAsString(u"L01");
    // The abort is turned into a database error so that ErrorOf reports its message; "(none)" is
    // the result when Post succeeds.
    EXPECT_EQ(ErrorOf([&] {
                try {
                  locations_.Post();
                } catch (const framework::EAbort& abort) {
                  throw framework::EDatabaseError(abort.Message());
                }
              }),
              c.outcome);
    // The event fires exactly once in every case, including retry, because the second attempt with
    // L02 succeeds.
    EXPECT_EQ(codes, std::vector<std::uint16_t>{e::KALDOR_KEYVIOL});
    locations_.Cancel();
    EXPECT_EQ(locations_.RecordCount(), c.records);
  }
  // The last record in ID order is the one the retry stored, with the code its handler set.
  locations_.Last();
  EXPECT_EQ(locations_.FieldByName(u"Code").AsString(), u"L02");
}

TEST_F(KALDORTriggerTest, AnUpdateErrorEventRetriesOnceAnotherProcessLetsTheRecordGo) {
  AddLocation(u"L01", u"Harbour");
  TKALDORSession& session = *DefaultSession();
  // With optimistic locking the edit takes no lock, so the conflict with the child only appears at
  // Post.
  session.SetLockProtocol(TLockProtocol::lpOptimistic);  // editing takes no lock: posting does
  // One retry with a short wait makes the lock failure come back quickly as an update error event
  // instead of blocking.
  session.SetLockRetryCount(1);
  session.SetLockWaitTime(10);
  orn::test::TChildProcess child("trigger_record_locker");
  ASSERT_EQ(child.ReadLine().value_or("(nothing)"), "locked");

  std::vector<std::uint16_t> codes;
  Engine()->SetOnUpdateError([&](TKALDOREngine*, TKALDORSession*, TKALDORDatabase*, const std::u16string&,
                                 TKALDORRecord*, const framework::Exception& error, TDataAction& action) {
    codes.push_back(e::ErrorCodeOf(error));
    // Only the first call asks the child to let go; if the reply is not "released", the action
    // stays daFail and Post throws.
    if (codes.size() == 1 && child.Ask("release") == "released") action = TDataAction::daRetry;
  });
  locations_.First();
  locations_.Edit();
  locations_.FieldByName(u"Name").SetAsString(u"Harbour Master");
  locations_.Post();
  // Exactly one lock failure shows that the single retry after the release succeeded.
  EXPECT_EQ(codes, std::vector<std::uint16_t>{e::KALDOR_RECLOCKFAILED});
  // The child exits 0 only if its lock and cancel steps worked, and it exits once its input ends.
  EXPECT_EQ(child.Wait(), 0);
  // Reopening rereads the stored row to confirm that the retried update was written.
  locations_.Close();
  locations_.Open();
  EXPECT_EQ(locations_.FieldByName(u"Name").AsString(), u"Harbour Master");
}

}  // namespace
}  // namespace orn::components::test
