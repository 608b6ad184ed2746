// The frame around the cursor's writes: the trigger hook's calls and their
// order, the write-error hook's fail, abort and retry, record locks under
// the pessimistic and the optimistic protocol as another session sees them,
// and exclusive cursors whose headers reach the files only at close.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/base/packed_bytes.h"
#include "engine/cursor/cursor.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "engine/database/data_table.h"
#include "engine/storage/record.h"
#include "engine/storage/record_fields.h"
#include "framework/exception.h"
#include "tests/engine/customer_fields.h"
#include "tests/engine/table_test_base.h"
#include "tests/support/engine_error_code.h"
#include "tests/support/test_env.h"

namespace orn::engine {
namespace {

using test::CodeOf;
using Bytes = std::vector<std::uint8_t>;

// Asks for the customer table with the unique-name option, so a second "Ann" is refused with
// KALDOR_KEYVIOL, which the error-hook cases depend on.
TTableDefinition CustomerTable() { return test_table::CustomerTable(/*unique_name=*/true); }

// Two sessions share one engine: session_ (from the base) owns cursor_, and other_ acts as a
// second user whose cursor Other() opens on first use.
class CursorHooksTest : public test_table::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    // With one retry and a short wait, a read that meets the other session's lock fails quickly
    // with KALDOR_RECLOCKFAILED; strict change detection is on for both sessions, so each one's
    // reads check for the other's writes.
    for (TDataSession* session : {&session_, &other_}) {
      session->SetLockRetryCount(1);
      session->SetLockWaitTime(1);
      session->SetStrictChangeDetection(true);
    }
    // The table is closed right after creation, and every cursor below opens it by name.
    TDataTable& created = directory_->CreateTable("Customer", false, CustomerTable());
    directory_->CloseTable(created);
    // The second session opens its own directory on the same path; TearDown closes it.
    other_directory_ = &other_.OpenDirectory("DB", "C:\\Tables", false);
    cursor_ = Open(*directory_);
  }
  void TearDown() override {
    // The other cursor is destroyed before its directory closes, because the cursor was built on
    // that directory.
    other_cursor_.reset();
    other_.CloseDirectory(other_directory_);
    TableTest::TearDown();
  }

  // Exclusive must be set before Open; the exclusive test changes it only between Close and Open.
  static std::unique_ptr<TDataCursor> Open(TDataDirectory& directory, bool exclusive = false) {
    auto cursor = std::make_unique<TDataCursor>(directory);
    cursor->SetTableName("Customer");
    cursor->Exclusive = exclusive;
    cursor->Open();
    return cursor;
  }

  // Starts from a zeroed record of RecordSize bytes and sets Name (the text plus its terminating
  // NUL, so size()+1 bytes) and the 4-byte Amount through the definitions of fields 1 and 2.
  static Bytes Image(const TDataCursor& cursor, const std::string& name, std::int32_t amount) {
    Bytes image(cursor.RecordSize(), 0);
    SetField(cursor.FieldDef(1), image, 0, {reinterpret_cast<const std::uint8_t*>(name.c_str()), name.size() + 1});
    SetField(cursor.FieldDef(2), image, 0, {reinterpret_cast<const std::uint8_t*>(&amount), 4});
    return image;
  }

  static std::string NameOf(const TDataCursor& cursor, std::span<const std::uint8_t> record) {
    Bytes value(cursor.FieldDef(1).PhysicalSize + 1, 0);
    // GetField returning true gives "-", which is what the trigger test expects for an insert's
    // before-image ("0 -1 ->Ann").
    if (GetField(cursor.FieldDef(1), record, value)) return "-";
    return reinterpret_cast<const char*>(value.data());
  }

  // Stands on the record named `name` and reads it (for editing with
  // `lock`); answers the read's code.
  static std::uint16_t Read(TDataCursor& cursor, const std::string& name, Bytes& record, bool lock) {
    cursor.SetIndex("ByName");
    // The key is a leading byte set to 1 followed by the name, and GotoKey compares name.size() +
    // 1 bytes, e.g. 4 for "Ann".
    Bytes key(cursor.IndexDef(1).KeySize, 0);
    key[0] = 1;
    std::memcpy(key.data() + 1, name.data(), name.size());
    record.assign(cursor.RecordSize(), 0);
    EXPECT_TRUE(cursor.GotoKey(key, name.size() + 1, false)) << name;
    const std::uint16_t code = cursor.ReadRecord(record);
    // With `lock`, a successful plain read is followed by a locking read whose result is returned;
    // a lock held by the other session surfaces as KALDOR_RECLOCKFAILED, which the tests take
    // through CodeOf.
    return code != 0 || !lock ? code : cursor.ReadRecord(record, true);
  }

  // `record` with the amount changed, keeping the hash it was read with.
  Bytes Changed(const Bytes& record, std::int32_t amount) const {
    // Copying the whole record keeps the header bytes, including the hash at kRecordHashAt; a
    // buffer whose hash no longer matches the stored record is refused with
    // KALDOR_KEYORRECDELETED, as the stale and optimistic tests show.
    Bytes changed = record;
    SetField(cursor_->FieldDef(2), changed, 0, {reinterpret_cast<const std::uint8_t*>(&amount), 4});
    return changed;
  }

  TDataCursor& Other() {
    // The cursor is kept once opened, so a lock it takes lasts across calls until CancelRecord or
    // reset.
    if (!other_cursor_) other_cursor_ = Open(*other_directory_);
    return *other_cursor_;
  }

  // A second session on the same engine, whose record locks conflict with session_'s.
  TDataSession other_{engine_};
  TDataDirectory* other_directory_ = nullptr;
  std::unique_ptr<TDataCursor> other_cursor_;
};

TEST_F(CursorHooksTest, TriggersRunBeforeAndAfterEachWrite) {
  std::vector<std::string> calls;
  engine_.WriteHooks().Trigger = [&](TTriggerKind kind, TDataSession& session, std::span<const std::uint8_t> before,
                                     std::span<std::uint8_t> record, std::int32_t number, TDataCursor& cursor,
                                     TDataDirectory& database) {
    // The hook runs inside the write, with RunningHook true and the writing session, cursor and
    // directory passed in.
    EXPECT_TRUE(session.RunningHook());
    EXPECT_EQ(&session, &session_);
    EXPECT_EQ(&cursor, cursor_.get());
    EXPECT_EQ(&database, directory_);
    calls.push_back(std::to_string(static_cast<int>(kind)) + " " + std::to_string(number) + " " +
                    NameOf(cursor, before) + ">" + NameOf(cursor, record));
    // A before-insert trigger may complete the record.
    if (kind == TTriggerKind::kBeforeInsert) {
      const std::int32_t amount = 42;
      // The amount written into `record` here is the one stored: the read below finds 42, not the
      // 1 in the image.
      SetField(cursor.FieldDef(2), record, 0, {reinterpret_cast<const std::uint8_t*>(&amount), 4});
    }
  };
  Bytes record = Image(*cursor_, "Ann", 1);
  cursor_->InsertRecord(record);
  EXPECT_FALSE(session_.RunningHook());
  // Reading with a lock makes the following change and delete an edit of the stored record.
  ASSERT_EQ(Read(*cursor_, "Ann", record, true), 0);
  std::int32_t amount = 0;
  std::memcpy(&amount, record.data() + cursor_->FieldDef(2).ValueOffset(), 4);
  EXPECT_EQ(amount, 42);
  Bytes changed = record;
  SetField(cursor_->FieldDef(1), changed, 0, {reinterpret_cast<const std::uint8_t*>("Bea"), 4});
  cursor_->ModifyRecord(changed);
  cursor_->DeleteRecord(changed);
  // Insert, change and delete, each logged before and after: the insert's before call has number
  // -1 and an empty before-image, its after call number 1; the change carries Ann>Bea; the delete
  // carries Bea in both images.
  EXPECT_EQ(calls, (std::vector<std::string>{"0 -1 ->Ann", "1 1 ->Ann", "2 1 Ann>Bea", "3 1 Ann>Bea", "4 1 Bea>Bea",
                                             "5 1 Bea>Bea"}));

  // A cursor that runs no triggers calls no hook.
  calls.clear();
  // The hook stays set; only the cursor flag keeps it from being called.
  cursor_->NoTriggers = true;
  record = Image(*cursor_, "Cid", 1);
  cursor_->InsertRecord(record);
  EXPECT_TRUE(calls.empty());
}

TEST_F(CursorHooksTest, TheErrorHookFailsAbortsOrRetries) {
  Bytes record = Image(*cursor_, "Ann", 1);
  cursor_->InsertRecord(record);
  int before_triggers = 0;
  engine_.WriteHooks().Trigger = [&](TTriggerKind kind, TDataSession&, std::span<const std::uint8_t>,
                                     std::span<std::uint8_t>, std::int32_t, TDataCursor&, TDataDirectory&) {
    if (kind == TTriggerKind::kBeforeInsert) ++before_triggers;
  };
  struct TCase {
    TDataAction Action;
    std::uint16_t Code;  // the error the insert ends with
    bool Aborted;
    int BeforeTriggers;
    std::int32_t Records;
  };
  // daFail lets the insert end in KALDOR_KEYVIOL; daAbort ends it with framework::EAbort and no
  // code; daRetry reruns it with the buffer the hook edited, so the before-insert trigger runs
  // twice and the table grows to 2 records.
  for (const TCase& c : {TCase{TDataAction::daFail, KALDOR_KEYVIOL, false, 1, 1},
                         TCase{TDataAction::daAbort, 0, true, 1, 1}, TCase{TDataAction::daRetry, 0, false, 2, 2}}) {
    SCOPED_TRACE(static_cast<int>(c.Action));
    before_triggers = 0;
    std::vector<std::uint16_t> codes;
    engine_.WriteHooks().WriteError = [&](TWriteKind kind, TDataSession& session, TDataAction& action,
                                          const std::exception& error, std::span<std::uint8_t> buffer,
                                          std::int32_t number, TDataCursor&, TDataDirectory&) {
      EXPECT_EQ(kind, TWriteKind::kInsert);
      EXPECT_EQ(number, -1);
      EXPECT_TRUE(session.RunningHook());
      // The error reaches the hook as an EKALDOREngineError carrying the key violation, and the
      // hook runs once per case because the retried insert succeeds.
      codes.push_back(dynamic_cast<const EKALDOREngineError&>(error).Code());
      action = c.Action;
      // Retrying under another name gets through.
      if (c.Action == TDataAction::daRetry) {
        // The name "Zed" no longer clashes with the stored "Ann".
        SetField(cursor_->FieldDef(1), buffer, 0, {reinterpret_cast<const std::uint8_t*>("Zed"), 4});
      }
    };
    Bytes duplicate = Image(*cursor_, "Ann", 2);
    bool aborted = false;
    std::uint16_t code = 0;
    try {
      // When the insert throws EAbort, `code` keeps its initial 0.
      code = CodeOf([&] { cursor_->InsertRecord(duplicate); });
    } catch (const framework::EAbort&) {
      aborted = true;
    }
    EXPECT_EQ(code, c.Code);
    EXPECT_EQ(aborted, c.Aborted);
    EXPECT_EQ(codes, std::vector<std::uint16_t>{KALDOR_KEYVIOL});
    EXPECT_EQ(before_triggers, c.BeforeTriggers);
    EXPECT_EQ(cursor_->TableRecordCount(), c.Records);
    EXPECT_FALSE(session_.RunningHook());
  }
}

TEST_F(CursorHooksTest, HookErrorsAndOtherWritesReachTheErrorHook) {
  Bytes record = Image(*cursor_, "Ann", 1);
  cursor_->InsertRecord(record);
  std::vector<std::string> errors;
  engine_.WriteHooks().WriteError = [&](TWriteKind kind, TDataSession&, TDataAction&, const std::exception& error,
                                        std::span<std::uint8_t>, std::int32_t number, TDataCursor&, TDataDirectory&) {
    errors.push_back(std::to_string(static_cast<int>(kind)) + " " + std::to_string(number) + " " + error.what());
  };
  // A stale buffer: KALDOR_KEYORRECDELETED for the change and for the delete.
  Bytes stale = record;
  // Flipping one bit of the hash makes the buffer disagree with the stored Ann; the hook logs kind
  // 1 for the change and kind 3 for the delete, both with number 1.
  stale[kRecordHashAt] ^= 1;
  ASSERT_EQ(Read(*cursor_, "Ann", record, false), 0);
  EXPECT_EQ(CodeOf([&] { cursor_->ModifyRecord(stale); }), KALDOR_KEYORRECDELETED);
  EXPECT_EQ(CodeOf([&] { cursor_->DeleteRecord(stale); }), KALDOR_KEYORRECDELETED);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].substr(0, 4), "1 1 ");
  EXPECT_EQ(errors[1].substr(0, 4), "3 1 ");

  // An error a trigger raises is handled like the write's own; a silent
  // abort passes by the error hook.
  errors.clear();
  engine_.WriteHooks().Trigger = [&](TTriggerKind kind, TDataSession&, std::span<const std::uint8_t>,
                                     std::span<std::uint8_t>, std::int32_t, TDataCursor&, TDataDirectory&) {
    // The after-insert trigger throws once Bob is stored, so the count is 2 although the insert
    // fails, and the hook logs "0 -1 refused"; the EAbort from the before-delete trigger skips the
    // hook and leaves both records.
    if (kind == TTriggerKind::kAfterInsert) throw std::runtime_error("refused");
    if (kind == TTriggerKind::kBeforeDelete) throw framework::EAbort();
  };
  record = Image(*cursor_, "Bob", 1);
  EXPECT_THROW(cursor_->InsertRecord(record), std::runtime_error);
  EXPECT_EQ(errors, std::vector<std::string>{"0 -1 refused"});
  EXPECT_EQ(cursor_->TableRecordCount(), 2);  // the after trigger runs once the record is stored
  ASSERT_EQ(Read(*cursor_, "Bob", record, false), 0);
  EXPECT_THROW(cursor_->DeleteRecord(record), framework::EAbort);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(cursor_->TableRecordCount(), 2);
}

TEST_F(CursorHooksTest, APessimisticEditHoldsTheRecordLock) {
  Bytes record = Image(*cursor_, "Ann", 1);
  cursor_->InsertRecord(record);
  Bytes theirs;
  // Each way an edit ends gives the record free again.
  for (const std::string end : {"post", "cancel", "delete"}) {
    SCOPED_TRACE(end);
    const std::string name = end == "delete" ? "Del" : "Ann";
    if (end == "delete") {
      record = Image(*cursor_, name, 1);
      cursor_->InsertRecord(record);
    }
    ASSERT_EQ(Read(*cursor_, name, record, true), 0);
    // The plain read inside Read fills `theirs` before the locking read fails, so `blocked` is
    // built from the current record.
    EXPECT_EQ(CodeOf([&] { Read(Other(), name, theirs, true); }), KALDOR_RECLOCKFAILED);
    Bytes blocked = Changed(theirs, 5);
    EXPECT_EQ(CodeOf([&] { Other().ModifyRecord(blocked); }), KALDOR_RECLOCKFAILED);
    if (end == "post") {
      Bytes changed = Changed(record, 2);
      // Posting 2 without unlocking keeps the lock, so the other session stays blocked until the
      // post of 3 with default options releases it.
      cursor_->ModifyRecord(changed, {.Unlock = false});  // without unlock the edit goes on
      EXPECT_EQ(CodeOf([&] { Read(Other(), name, theirs, true); }), KALDOR_RECLOCKFAILED);
      changed = Changed(changed, 3);
      cursor_->ModifyRecord(changed);
    } else if (end == "cancel") {
      cursor_->CancelRecord();
    } else {
      cursor_->DeleteRecord(record);
      // The other session's insert takes the freed slot and its lock.
      theirs = Image(Other(), "New", 1);
      Other().InsertRecord(theirs);
      // `continue` skips the final read because "Del" no longer exists.
      EXPECT_EQ(LoadLE<std::int32_t>(theirs.data() + kRecordSlotLinkAt), 2);
      continue;
    }
    // After a post or a cancel the other session can lock the record; CancelRecord releases it so
    // the next round starts with the record free.
    ASSERT_EQ(Read(Other(), name, theirs, true), 0);
    Other().CancelRecord();
  }
}

TEST_F(CursorHooksTest, AnOptimisticEditLocksOnlyWhilePosting) {
  session_.SetLockProtocol(TLockProtocol::lpOptimistic);
  other_.SetLockProtocol(TLockProtocol::lpOptimistic);
  Bytes record = Image(*cursor_, "Ann", 1);
  cursor_->InsertRecord(record);
  ASSERT_EQ(Read(*cursor_, "Ann", record, true), 0);
  Bytes theirs;
  // Under lpOptimistic both sessions read Ann for editing without blocking each other.
  ASSERT_EQ(Read(Other(), "Ann", theirs, true), 0);
  Bytes changed = Changed(theirs, 7);
  Other().ModifyRecord(changed);
  Bytes mine = Changed(record, 8);
  // The other session's post changed the stored hash, so this session's older buffer is refused,
  // and the record keeps the amount 7.
  EXPECT_EQ(CodeOf([&] { cursor_->ModifyRecord(mine); }), KALDOR_KEYORRECDELETED);
  ASSERT_EQ(Read(*cursor_, "Ann", record, false), 0);
  std::int32_t amount = 0;
  std::memcpy(&amount, record.data() + cursor_->FieldDef(2).ValueOffset(), 4);
  EXPECT_EQ(amount, 7);
}

// An exclusive cursor's writes only mark the headers changed: the data
// header on disk keeps its record count until the table closes.
TEST_F(CursorHooksTest, ExclusiveWritesReachTheFilesAtClose) {
  // The shared cursor is closed before the same table is reopened as exclusive.
  cursor_.reset();
  cursor_ = Open(*directory_, true);
  // Reads a 4-byte little-endian count from the header bytes on disk, without going through the
  // cursor.
  auto stored_count = [&] {
    const std::string header = test::ReadFile(native_ / "Customer.dat").substr(0, 512);
    return LoadLE<std::int32_t>(reinterpret_cast<const std::uint8_t*>(header.data()) + 41);
  };
  for (const char* name : {"Ann", "Bob", "Cid"}) {
    Bytes record = Image(*cursor_, name, 1);
    cursor_->InsertRecord(record);
  }
  Bytes record;
  ASSERT_EQ(Read(*cursor_, "Bob", record, true), 0);
  cursor_->DeleteRecord(record);
  // Three inserts less Bob give 2 in the cursor, while the header on disk still reads 0.
  EXPECT_EQ(cursor_->TableRecordCount(), 2);
  EXPECT_EQ(stored_count(), 0);
  cursor_->Close();
  // Closing writes the headers, so the count on disk becomes 2.
  EXPECT_EQ(stored_count(), 2);
  // Reopened non-exclusive, the cursor finds the records written while exclusive.
  cursor_->Exclusive = false;
  cursor_->Open();
  EXPECT_EQ(Read(*cursor_, "Cid", record, false), 0);
}

}  // namespace
}  // namespace orn::engine
