// Writing records through the table cursor: inserts, changes and deletes
// kept in step with every index, the counters and constraints, rejections
// that leave the table untouched, another session's change, and a failing
// disk that must not leave a half-written record behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table_creation.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "engine/database/data_table.h"
#include "engine/storage/record.h"
#include "engine/storage/record_fields.h"
#include "platform/error.h"
#include "platform/fault_injection_env.h"
#include "tests/engine/customer_fields.h"
#include "tests/engine/failing_disk.h"
#include "tests/engine/table_test_base.h"
#include "tests/support/engine_error_code.h"
#include "tests/support/test_env.h"

namespace orn::engine {
namespace {

using test::CodeOf;

using test_table::Field;

// Copies the four bytes at kRecordIDAt into an int in native byte order; memcpy avoids an
// unaligned read, and the record must hold at least kRecordIDAt + 4 bytes.
std::int32_t LoadRecordID(const std::vector<std::uint8_t>& record) {
  std::int32_t id = 0;
  std::memcpy(&id, record.data() + kRecordIDAt, 4);
  return id;
}

// One record's user values; Serial 0 reads as null.
struct TRow {
  std::string Name;
  std::int32_t Amount = 0;
  std::int32_t Serial = 0;
  // The defaulted comparison covers Name, Amount and Serial, so EXPECT_EQ on rows and on vectors
  // of rows checks all three.
  bool operator==(const TRow&) const = default;
};

// Google Test finds this overload by argument-dependent lookup and prints a failing row as
// Name/Amount/Serial, e.g. "Bob/10/3".
void PrintTo(const TRow& row, std::ostream* out) { *out << row.Name << '/' << row.Amount << '/' << row.Serial; }

// Name VARCHAR(20) required, Amount INTEGER 0..1000 default 7, Serial
// AUTOINC; the default primary index, "ByName" (unique) and "ByAmount".
class RecordWriterTest : public test_table::TableTest {
 protected:
  // The environment is a parameter so that FailingDiskTest can run the same table over the
  // fault-injecting disk.
  explicit RecordWriterTest(platform::Env* env = platform::Env::Default()) : TableTest(env) {}

  void SetUp() override {
    TableTest::SetUp();
    TTableCreateOptions options;
    options.IndexPageSize = 1024;
    std::vector<TFieldDefinition> fields = {Field("Name", kFieldTypeString, 0, 20), Field("Amount", kFieldTypeInteger),
                                            Field("Serial", kFieldTypeInteger, kSubTypeAutoInc)};
    // FieldDef numbers start at 1, so fields[0] here is what FieldDef(1) later returns, fields[1]
    // is FieldDef(2), and so on.
    fields[0].Required = true;
    fields[1].MinValue = "0";
    fields[1].MaxValue = "1000";
    fields[1].DefaultValue = "7";
    CreateTable("Customer", options, fields, test_table::NameIndexes(true), 2);
    cursor_ = OpenCursor(*directory_, "Customer");
    // buffer_ is a zeroed scratch record of the table's size; StandOn fills it, and the tests hand
    // it to ModifyRecord and DeleteRecord.
    buffer_.assign(cursor_->RecordSize(), 0);
  }

  // A record buffer holding `row` (a null Serial when it is 0).
  std::vector<std::uint8_t> Image(const TRow& row) const {
    // The image starts all zero, and fields that are not set stay that way; an empty Name is left
    // unset, which is how the rejection test gets its required-field error.
    std::vector<std::uint8_t> image(cursor_->RecordSize(), 0);
    const auto* text = reinterpret_cast<const std::uint8_t*>(row.Name.c_str());
    // The length includes the terminating NUL from c_str, e.g. "Bob" passes 4 bytes.
    if (!row.Name.empty()) SetField(cursor_->FieldDef(1), image, 0, {text, row.Name.size() + 1});
    // Amount is always written, so 0 is stored as a value and not as null.
    SetField(cursor_->FieldDef(2), image, 0, {reinterpret_cast<const std::uint8_t*>(&row.Amount), 4});
    // A zero Serial stays unset, so on insert the engine assigns the next AUTOINC value.
    if (row.Serial != 0)
      SetField(cursor_->FieldDef(3), image, 0, {reinterpret_cast<const std::uint8_t*>(&row.Serial), 4});
    return image;
  }

  TRow RowOf(const std::vector<std::uint8_t>& image) const {
    TRow row;
    // One byte more than the field's physical size and zero filled, so the text read back is
    // NUL-terminated even when it fills the whole field.
    std::vector<std::uint8_t> name(cursor_->FieldDef(1).PhysicalSize + 1, 0);
    GetField(cursor_->FieldDef(1), image, name);
    row.Name = reinterpret_cast<const char*>(name.data());
    std::uint8_t value[4];
    GetField(cursor_->FieldDef(2), image, value);
    std::memcpy(&row.Amount, value, 4);
    GetField(cursor_->FieldDef(3), image, value);
    std::memcpy(&row.Serial, value, 4);
    return row;
  }

  // The image is a local copy, so whatever InsertRecord writes back into it, such as the assigned
  // Serial, is dropped; errors propagate to the caller, where CodeOf catches them.
  void Insert(const TRow& row) {
    std::vector<std::uint8_t> image = Image(row);
    cursor_->InsertRecord(image);
  }

  // Stands on the record named `name` (through "ByName") and reads it into
  // buffer_; the cursor keeps its index.
  void StandOn(const std::string& name) {
    // The current index slot is saved and restored at the end, so looking the record up through
    // "ByName" does not change the order the caller walks in.
    const int slot = cursor_->IndexSlot();
    cursor_->SetIndex("ByName");
    // The search key is a leading byte of 1 followed by the name's bytes, with the rest zero; for
    // "Bob" the key starts 1,'B','o','b' and GotoKey gets a length of 4.
    std::vector<std::uint8_t> key(cursor_->IndexDef(1).KeySize, 0);
    key[0] = 1;
    std::memcpy(key.data() + 1, name.data(), name.size());
    ASSERT_TRUE(cursor_->GotoKey(key, name.size() + 1, false)) << name;
    // ReadRecord returns 0 on success and fills buffer_ with the record the cursor stands on.
    ASSERT_EQ(cursor_->ReadRecord(buffer_), 0);
    cursor_->SetIndexSlot(slot);
  }

  // The rows in the order of index `slot`.
  std::vector<TRow> Walk(TDataCursor& cursor, int slot) {
    // The cursor keeps this slot afterwards; after ExpectTable it is left on kNaturalOrderSlot,
    // which is why a test that needs name order sets "ByName" again.
    cursor.SetIndexSlot(slot);
    // After First, the first Next yields the first record, so the loop collects every record in
    // the slot's order.
    cursor.First();
    std::vector<TRow> rows;
    std::vector<std::uint8_t> record(cursor.RecordSize());
    while (cursor.Next(record) == 0) rows.push_back(RowOf(record));
    return rows;
  }

  // Every index and natural order agree with `expected` (in name order) and
  // with the record count.
  void ExpectTable(TDataCursor& cursor, std::vector<TRow> expected) {
    // expected is taken by value, so sorting it by name leaves the caller's vector alone.
    std::sort(expected.begin(), expected.end(), [](const TRow& a, const TRow& b) { return a.Name < b.Name; });
    EXPECT_EQ(cursor.TableRecordCount(), static_cast<std::int32_t>(expected.size()));
    // Slot 1 is not sorted before the comparison, so the "ByName" index must itself produce
    // byte-wise name order.
    EXPECT_EQ(Walk(cursor, 1), expected);
    // Slot 0, "ByAmount" and natural order are compared only after sorting by name, so they must
    // hold the same rows; for "ByAmount" the walk must also give non-decreasing Amounts.
    for (int slot : {0, 2, kNaturalOrderSlot}) {
      std::vector<TRow> rows = Walk(cursor, slot);
      EXPECT_EQ(rows.size(), expected.size()) << "slot " << slot;
      if (slot == 2) {
        EXPECT_TRUE(
            std::is_sorted(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) { return a.Amount < b.Amount; }));
      }
      std::sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) { return a.Name < b.Name; });
      EXPECT_EQ(rows, expected) << "slot " << slot;
    }
  }

  std::vector<std::uint8_t> buffer_;
};

TEST_F(RecordWriterTest, InsertChangeAndDeleteShowInEveryIndex) {
  // Serials follow insertion order: Carol 1, Alice 2, Bob 3.
  Insert({"Carol", 30});
  Insert({"Alice", 50});
  Insert({"Bob", 10});
  ExpectTable(*cursor_, {{"Alice", 50, 2}, {"Bob", 10, 3}, {"Carol", 30, 1}});

  // A change of a key field moves its keys; RecordID and Serial stay.
  StandOn("Bob");
  // The RecordID is kept so the test can show that ModifyRecord keeps it while the key moves from
  // "Bob" to "Bert".
  const std::int32_t id = LoadRecordID(buffer_);
  std::vector<std::uint8_t> changed = Image({"Bert", 60, 3});
  // The 16 bytes at kRecordHashAt come from the record as read, so the change is made against that
  // version; the other-session test shows that a stale copy makes ModifyRecord fail.
  std::memcpy(changed.data() + kRecordHashAt, buffer_.data() + kRecordHashAt, 16);
  cursor_->ModifyRecord(changed);
  // Image zero-fills the RecordID, so equality here shows that ModifyRecord wrote the stored
  // RecordID back into the buffer.
  EXPECT_EQ(LoadRecordID(changed), id);
  ASSERT_EQ(cursor_->ReadRecord(buffer_), 0);
  EXPECT_EQ(RowOf(buffer_), (TRow{"Bert", 60, 3}));
  ExpectTable(*cursor_, {{"Alice", 50, 2}, {"Bert", 60, 3}, {"Carol", 30, 1}});

  // A delete leaves the cursor on the record that followed in the order.
  cursor_->SetIndex("ByName");
  StandOn("Bert");
  cursor_->DeleteRecord(buffer_);
  ASSERT_EQ(cursor_->ReadRecord(buffer_), 0);
  EXPECT_EQ(RowOf(buffer_).Name, "Carol");
  ExpectTable(*cursor_, {{"Alice", 50, 2}, {"Carol", 30, 1}});

  // What was written reaches the files.
  cursor_->Close();
  cursor_->Open();
  ExpectTable(*cursor_, {{"Alice", 50, 2}, {"Carol", 30, 1}});
}

TEST_F(RecordWriterTest, DefaultsAutoIncAndRecordIDs) {
  // InitRecord puts the field defaults into the buffer, so Amount reads 7 before anything is set.
  cursor_->InitRecord(buffer_);
  EXPECT_EQ(RowOf(buffer_).Amount, 7);
  const std::string name = "Dora";
  // Five bytes: the four letters of "Dora" plus the NUL.
  SetField(cursor_->FieldDef(1), buffer_, 0, {reinterpret_cast<const std::uint8_t*>(name.c_str()), 5});
  cursor_->InsertRecord(buffer_);
  EXPECT_EQ(RowOf(buffer_), (TRow{"Dora", 7, 1}));  // the buffer receives the stored record
  EXPECT_EQ(LoadRecordID(buffer_), 1);
  Insert({"Eve", 1, 40});  // a given AUTOINC value stays and moves the counter
  Insert({"Fay", 1});
  ExpectTable(*cursor_, {{"Dora", 7, 1}, {"Eve", 1, 40}, {"Fay", 1, 41}});
  EXPECT_EQ(cursor_->Table().DataFile().LastAutoIncValue(), 41);
  // Three inserts use RecordIDs 1 to 3, while the AUTOINC counter has jumped to 41 because of
  // Eve's 40.
  EXPECT_EQ(cursor_->Table().DataFile().LastRecordID(), 3);
}

TEST_F(RecordWriterTest, RejectedRecordsLeaveTheTableUnchanged) {
  Insert({"Alice", 50});
  Insert({"Bob", 10});
  // The slot and RecordID counters are captured after the two good inserts; comparing them at the
  // end shows that no rejected insert or change used up a slot or an ID.
  const std::int32_t slots = cursor_->Table().DataFile().NextRecordSlot();
  const std::int32_t last_id = cursor_->Table().DataFile().LastRecordID();
  struct TCase {
    TRow Row;
    std::uint16_t Code;
  };
  // An empty Name leaves the required field null; -1 and 1001 fall just outside 0..1000; "Bob"
  // repeats a key of the unique "ByName" index.
  for (const TCase& c : {TCase{{"", 5}, KALDOR_REQDERR}, TCase{{"Cid", -1}, KALDOR_MINVALERR},
                         TCase{{"Cid", 1001}, KALDOR_MAXVALERR}, TCase{{"Bob", 99}, KALDOR_KEYVIOL}}) {
    TErrorContext context;
    // CodeOf runs the lambda and returns the engine error code it ends with, or 0, and fills the
    // context; for a key violation the context also names the index.
    EXPECT_EQ(CodeOf([&] { Insert(c.Row); }, &context), c.Code) << c.Row.Name << c.Row.Amount;
    if (c.Code == KALDOR_KEYVIOL) {
      EXPECT_EQ(context.IndexName, "ByName");
    }
  }
  // A change into another record's unique key.
  StandOn("Alice");
  // Alice's record is given Bob's name, which the unique "ByName" index already holds.
  std::vector<std::uint8_t> changed = Image({"Bob", 1, 1});
  std::memcpy(changed.data() + kRecordHashAt, buffer_.data() + kRecordHashAt, 16);
  EXPECT_EQ(CodeOf([&] { cursor_->ModifyRecord(changed); }), KALDOR_KEYVIOL);
  // The name stays, but 2000 exceeds the maximum of 1000.
  changed = Image({"Alice", 2000, 1});
  std::memcpy(changed.data() + kRecordHashAt, buffer_.data() + kRecordHashAt, 16);
  EXPECT_EQ(CodeOf([&] { cursor_->ModifyRecord(changed); }), KALDOR_MAXVALERR);
  EXPECT_EQ(cursor_->Table().DataFile().NextRecordSlot(), slots);
  EXPECT_EQ(cursor_->Table().DataFile().LastRecordID(), last_id);
  // Alice keeps Serial 1 and Bob Serial 2, so the rejected inserts did not use up AUTOINC values
  // either.
  ExpectTable(*cursor_, {{"Alice", 50, 1}, {"Bob", 10, 2}});
}

TEST_F(RecordWriterTest, DeletedSlotsAreReusedWithNewRecordIDs) {
  // A to D get RecordIDs 1 to 4.
  for (const char* name : {"A", "B", "C", "D"}) Insert({name, 1});
  StandOn("B");
  cursor_->DeleteRecord(buffer_);
  StandOn("C");
  cursor_->DeleteRecord(buffer_);
  // B and C are deleted, so two slots are free: E and F fit into them, and G needs a new slot.
  const std::int32_t slots = cursor_->Table().DataFile().NextRecordSlot();
  Insert({"E", 2});
  Insert({"F", 2});
  EXPECT_EQ(cursor_->Table().DataFile().NextRecordSlot(), slots);  // no slot added
  Insert({"G", 2});
  EXPECT_EQ(cursor_->Table().DataFile().NextRecordSlot(), slots + 1);
  StandOn("F");
  // IDs go on counting after the deletes (E 5, F 6, G 7); the IDs 2 and 3 of deleted records are
  // not reused.
  EXPECT_EQ(LoadRecordID(buffer_), 6);  // never a deleted record's
  ExpectTable(*cursor_, {{"A", 1, 1}, {"D", 1, 4}, {"E", 2, 5}, {"F", 2, 6}, {"G", 2, 7}});
}

TEST_F(RecordWriterTest, ARecordAnotherSessionChangedIsNotOverwritten) {
  // With optimistic locking no lock is held between the read and the write, so the other session's
  // change can happen in between.
  session_.SetLockProtocol(TLockProtocol::lpOptimistic);
  Insert({"Amy", 1});
  Insert({"Ben", 2});
  StandOn("Amy");
  // stale keeps Amy's record as read, including the hash bytes that ModifyRecord and DeleteRecord
  // check later.
  const std::vector<std::uint8_t> stale = buffer_;

  TDataSession other(engine_);
  TDataDirectory& other_directory = other.OpenDirectory("DB", "C:\\Tables", false);
  {
    // The writer lives in its own scope, so it is closed before its directory is.
    std::unique_ptr<TDataCursor> writer = OpenCursor(other_directory, "Customer");
    std::vector<std::uint8_t> record(writer->RecordSize());
    writer->First();
    ASSERT_EQ(writer->Next(record), 0);  // Amy, RecordID 1
    std::vector<std::uint8_t> changed = Image({"Amy", 99, 1});
    // The writer's hash bytes come from its own fresh read, so its change goes through.
    std::memcpy(changed.data() + kRecordHashAt, record.data() + kRecordHashAt, 16);
    writer->ModifyRecord(changed);
  }
  other.CloseDirectory(&other_directory);

  std::vector<std::uint8_t> mine = Image({"Amy", 5, 1});
  std::memcpy(mine.data() + kRecordHashAt, stale.data() + kRecordHashAt, 16);
  // mine carries the stale hash bytes, so the change is refused and the stored Amount stays 99.
  EXPECT_EQ(CodeOf([&] { cursor_->ModifyRecord(mine); }), KALDOR_KEYORRECDELETED);
  std::vector<std::uint8_t> gone = stale;
  EXPECT_EQ(CodeOf([&] { cursor_->DeleteRecord(gone); }), KALDOR_KEYORRECDELETED);
  ExpectTable(*cursor_, {{"Amy", 99, 1}, {"Ben", 2, 2}});
  // Read afresh, the change goes through.
  StandOn("Amy");
  cursor_->DeleteRecord(buffer_);
  ExpectTable(*cursor_, {{"Ben", 2, 2}});
  cursor_->First();
  // After First the cursor stands before the first record, with no current record, so DeleteRecord
  // fails with KALDOR_NOCURRREC.
  EXPECT_EQ(CodeOf([&] { cursor_->DeleteRecord(buffer_); }), KALDOR_NOCURRREC);
}

TEST_F(RecordWriterTest, ReadOnlyCursorsCannotWrite) {
  cursor_->Close();
  // ReadOnly is set between Close and Open, so it takes effect when the cursor is opened.
  cursor_->ReadOnly = true;
  cursor_->Open();
  std::vector<std::uint8_t> image = Image({"Amy", 1});
  EXPECT_EQ(CodeOf([&] { cursor_->InsertRecord(image); }), KALDOR_OSEACCES);
  EXPECT_EQ(CodeOf([&] { cursor_->DeleteRecord(image); }), KALDOR_OSEACCES);
  // A buffer shorter than the record size is refused with std::out_of_range, not with an engine
  // code.
  EXPECT_THROW(cursor_->InsertRecord(std::span<std::uint8_t>(image).first(3)), std::out_of_range);
}

// Random inserts, changes and deletes against a map of the expected rows.
TEST_F(RecordWriterTest, RandomWritesMatchAModel) {
  // A map keyed by name, so its values come out in the name order that ExpectTable expects.
  std::map<std::string, TRow> model;
  // The fixed seed makes every run take the same 300 steps.
  std::mt19937 random(7);
  // Counts the AUTOINC values the engine hands out: only inserts that succeed take the next one,
  // and refused duplicates do not.
  std::int32_t serial = 0;
  for (int step = 0; step < 300; ++step) {
    std::string name = "K";
    // With only 60 names, inserts often hit a name that is already present, which must fail with a
    // key violation.
    name += std::to_string(random() % 60);
    const auto amount = static_cast<std::int32_t>(random() % 100);
    const bool present = model.contains(name);
    switch (random() % 3) {
      case 0:
        if (present) {
          EXPECT_EQ(CodeOf([&] { Insert({name, amount}); }), KALDOR_KEYVIOL);
        } else {
          Insert({name, amount});
          model[name] = {name, amount, ++serial};
        }
        break;
      case 1:
        if (present) {
          StandOn(name);
          // The model's Serial goes into the image, so the change keeps the stored AUTOINC value.
          std::vector<std::uint8_t> changed = Image({name, amount, model[name].Serial});
          std::memcpy(changed.data() + kRecordHashAt, buffer_.data() + kRecordHashAt, 16);
          cursor_->ModifyRecord(changed);
          model[name].Amount = amount;
        }
        break;
      default:
        if (present) {
          StandOn(name);
          cursor_->DeleteRecord(buffer_);
          model.erase(name);
        }
    }
    // The table is checked after steps 49, 99, ..., 299: six times, the last at the end of the
    // loop.
    if (step % 50 == 49) {
      std::vector<TRow> expected;
      for (const auto& [key, row] : model) expected.push_back(row);
      ExpectTable(*cursor_, expected);
    }
  }
}

class FailingDiskTest : public RecordWriterTest {
 protected:
  // The base class runs on the fault-injecting disk, and faults_ refers to that same object so the
  // test can plan faults on it.
  FailingDiskTest() : RecordWriterTest(&test_table::FaultyDisk()), faults_(test_table::FaultyDisk()) {}

  // The table as another session reads it from the files.
  void ExpectOnDisk(const std::vector<TRow>& expected) {
    // A separate session reads the table from the files, so nothing cached by this test's cursor
    // can hide what was written.
    TDataSession other(engine_);
    TDataDirectory* directory = &other.OpenDirectory("Other", "C:\\Tables", false);
    // The cursor is a temporary that is destroyed at the end of this statement, so it is closed
    // before CloseDirectory.
    ExpectTable(*OpenCursor(*directory, "Customer"), expected);
    other.CloseDirectory(directory);
  }

  // Runs `change` with `fault` at its first write, then at its second, and
  // so on until it gets through; after every failure the table must be
  // `before`, in this cursor and in the files. Then it must be `after`.
  void ExpectAllOrNothing(const std::function<void()>& change, const std::vector<TRow>& before,
                          const std::vector<TRow>& after, test_table::TFault fault) {
    // If a change makes three writes, the fault hits write 1, then 2, then 3; on the fourth run
    // nothing fails and the loop ends, so the change runs four times.
    for (std::uint64_t nth = 1;; ++nth) {
      test_table::PlanFault(faults_, fault, nth);
      const std::uint16_t code = CodeOf(change);
      // Faults are cleared before the checks, so the reads and writes of the checks themselves
      // cannot fail.
      faults_.ClearFaults();
      if (code == 0) break;
      SCOPED_TRACE(testing::Message() << fault << " at write " << nth);
      ExpectTable(*cursor_, before);
      ExpectOnDisk(before);
      // Gives up after 100 failing attempts, so a change that never succeeds ends the test.
      ASSERT_LT(nth, 100u) << "the change never got through";
      // Stops at the first failing check so that one broken state does not repeat its errors at
      // every later write.
      if (HasFailure()) return;
    }
    ExpectTable(*cursor_, after);
    ExpectOnDisk(after);
  }

  platform::FaultInjectionEnv& faults_;
};

TEST_F(FailingDiskTest, EveryFailingWriteLeavesTheTableAsItWas) {
  // Enough records for index pages to split and merge, slots freed and
  // reused, keys moved; each write meets each kind of fault in turn.
  std::map<std::string, TRow> model;
  auto rows = [&] {
    std::vector<TRow> v;
    for (const auto& [name, row] : model) v.push_back(row);
    return v;
  };
  std::mt19937 random(7);
  int step = 0;
  std::int32_t serial = 0;
  auto insert = [&](const std::string& name) {
    const std::vector<TRow> before = rows();
    // Serial 0 leaves the value to AUTOINC; the model takes the next value of its own counter.
    const TRow row{name, static_cast<std::int32_t>(random() % 1000), 0};
    // The model changes before the call, so rows() here gives the expected table after the change,
    // while before was taken from the model first.
    model[name] = {name, row.Amount, ++serial};
    // step++ % 3 cycles through the three kinds of fault, one per change.
    ExpectAllOrNothing([&] { Insert(row); }, before, rows(), test_table::kWriteFaults[step++ % 3]);
  };
  std::vector<std::string> names;
  // i * 7 % 40 is (i * 7) % 40, and since 7 and 40 share no factor, i from 0 to 39 gives each of
  // 0..39 once: names "100", "107", "114", "121", and so on to "139", in scrambled order.
  for (int i = 0; i < 40; ++i) names.push_back(std::to_string(100 + i * 7 % 40));
  for (const std::string& name : names) insert(name);
  // Deletes names[0], names[3], ..., names[39]: 14 records.
  for (int i = 0; i < 40 && !HasFailure(); i += 3) {
    const std::vector<TRow> before = rows();
    model.erase(names[i]);
    ExpectAllOrNothing(
        [&] {
          StandOn(names[i]);
          cursor_->DeleteRecord(buffer_);
        },
        before, rows(), test_table::kWriteFaults[step++ % 3]);
  }
  for (int i = 0; i < 40 && !HasFailure(); i += 3) insert(names[i] + "M");
  // Renames 13 records and mirrors their Amount around 1000, so their keys move in both "ByName"
  // and "ByAmount".
  for (int i = 1; i < 40 && !HasFailure(); i += 3) {  // records not deleted above
    const std::vector<TRow> before = rows();
    // The copied row keeps the record's Serial, so the change writes the same AUTOINC value back.
    TRow row = model[names[i]];
    model.erase(names[i]);
    row.Name = names[i] + "A";
    row.Amount = 1000 - row.Amount;
    model[row.Name] = row;
    ExpectAllOrNothing(
        [&] {
          StandOn(names[i]);
          std::vector<std::uint8_t> changed = Image(row);
          std::memcpy(changed.data() + kRecordHashAt, buffer_.data() + kRecordHashAt, 16);
          cursor_->ModifyRecord(changed);
        },
        before, rows(), test_table::kWriteFaults[step++ % 3]);
  }
}

TEST_F(FailingDiskTest, AFailedInsertLeavesNoHalfRecord) {
  for (const char* name : {"A", "B", "C"}) Insert({name, 1});
  // Only the first write of the next call fails, with a disk-full error.
  faults_.FailWrite(1, platform::kErrorDiskFull);
  EXPECT_NE(CodeOf([&] { Insert({"D", 1}); }), 0);
  // The cache holds no trace of the failed insert for a later write to
  // carry to the files.
  ExpectTable(*cursor_, {{"A", 1, 1}, {"B", 1, 2}, {"C", 1, 3}});
  Insert({"E", 1});
  cursor_->Close();
  cursor_->Open();
  // E gets Serial 4 and the reopened table lacks D, so the failed insert used no AUTOINC value and
  // left nothing in the files.
  ExpectTable(*cursor_, {{"A", 1, 1}, {"B", 1, 2}, {"C", 1, 3}, {"E", 1, 4}});
}

}  // namespace
}  // namespace orn::engine
