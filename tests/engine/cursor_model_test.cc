// Random inserts, changes, deletes, key searches and ranges through a table
// cursor, checked after every step against a model of the rows: every index
// order, the record counts and the positions. The table varies (a
// case-insensitive unique index, a descending one), and in one variant a
// second process reads the table while this one writes and reports what it
// sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table_creation.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "engine/storage/record.h"
#include "engine/storage/record_fields.h"
#include "tests/engine/customer_fields.h"
#include "tests/engine/table_test_base.h"
#include "tests/support/child_process.h"
#include "tests/support/engine_error_code.h"
#include "tests/support/test_env.h"

namespace orn::engine {
namespace {

// One record: its RecordID and user values.
struct TRow {
  std::int32_t Id = 0;
  std::string Name;
  std::int32_t Amount = 0;
  bool operator==(const TRow&) const = default;
  bool operator<(const TRow& other) const { return Id < other.Id; }
};

void PrintTo(const TRow& row, std::ostream* out) { *out << row.Id << ':' << row.Name << ':' << row.Amount; }

// The slots walked: primary (RecordID), "ByName", "ByAmount", natural order.
constexpr std::array<int, 4> kWalkedSlots = {0, 1, 2, kNaturalOrderSlot};

TRow RowOf(const TDataCursor& cursor, const std::vector<std::uint8_t>& record) {
  TRow row;
  std::memcpy(&row.Id, record.data() + kRecordIDAt, 4);
  std::vector<std::uint8_t> name(cursor.FieldDef(1).PhysicalSize + 1, 0);
  GetField(cursor.FieldDef(1), record, name);
  row.Name = reinterpret_cast<const char*>(name.data());
  std::uint8_t amount[4];
  GetField(cursor.FieldDef(2), record, amount);
  std::memcpy(&row.Amount, amount, 4);
  return row;
}

// The rows of `slot` in its order.
std::vector<TRow> Walk(TDataCursor& cursor, int slot) {
  cursor.SetIndexSlot(slot);
  cursor.First();
  std::vector<TRow> rows;
  std::vector<std::uint8_t> record(cursor.RecordSize());
  while (cursor.Next(record) == 0) rows.push_back(RowOf(cursor, record));
  return rows;
}

// Every walked order on one line: rows "id:name:amount" joined by commas,
// orders separated by '|'.
std::string Serialize(TDataCursor& cursor) {
  std::string line;
  for (int slot : kWalkedSlots) {
    if (slot != kWalkedSlots.front()) line += '|';
    bool first = true;
    for (const TRow& row : Walk(cursor, slot)) {
      if (!first) line += ',';
      first = false;
      line += std::to_string(row.Id) + ":" + row.Name + ":" + std::to_string(row.Amount);
    }
  }
  return line;
}

std::vector<std::vector<TRow>> Parse(const std::string& line) {
  std::vector<std::vector<TRow>> orders(1);
  std::string token;
  std::size_t at = 0;
  while (at <= line.size()) {
    const std::size_t end = line.find_first_of(",|", at);
    token = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!token.empty()) {
      TRow row;
      const std::size_t colon1 = token.find(':');
      const std::size_t colon2 = token.rfind(':');
      row.Id = std::stoi(token.substr(0, colon1));
      row.Name = token.substr(colon1 + 1, colon2 - colon1 - 1);
      row.Amount = std::stoi(token.substr(colon2 + 1));
      orders.back().push_back(row);
    }
    if (end == std::string::npos) break;
    if (line[end] == '|') orders.emplace_back();
    at = end + 1;
  }
  return orders;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Orders of one spinning walk that must hold whatever the writer does
// meanwhile: names rising, amounts falling or rising as the index says.
bool WalkIsOrdered(TDataCursor& cursor, bool case_insensitive, bool descending) {
  const std::vector<TRow> by_name = Walk(cursor, 1);
  for (std::size_t i = 1; i < by_name.size(); ++i) {
    const std::string a = case_insensitive ? Upper(by_name[i - 1].Name) : by_name[i - 1].Name;
    const std::string b = case_insensitive ? Upper(by_name[i].Name) : by_name[i].Name;
    if (!(a < b)) return false;
  }
  const std::vector<TRow> by_amount = Walk(cursor, 2);
  for (std::size_t i = 1; i < by_amount.size(); ++i) {
    if (descending ? by_amount[i - 1].Amount < by_amount[i].Amount : by_amount[i - 1].Amount > by_amount[i].Amount) {
      return false;
    }
  }
  return true;
}

// The reading process: opens the table (checking for other users' changes
// at every read) and answers "dump" with every order
// (Serialize) and "spin N CI DESC" with "ok" after N walks whose orders
// held, or "bad" at the first that did not.
ORN_CHILD_MAIN(model_reader) {
  TDataEngine engine;
  engine.Start("kaldor.lck");
  TDataSession session(engine);
  // Without it, another process's changes show only at a cache miss.
  session.SetStrictChangeDetection(true);
  TDataDirectory& directory = session.OpenDirectory("DB", "C:\\Tables", false);
  {
    TDataCursor cursor(directory);
    cursor.SetTableName("Customer");
    cursor.Open();
    std::cout << "ready" << std::endl;
    std::string verb;
    while (std::cin >> verb) {
      if (verb == "dump") {
        std::cout << Serialize(cursor) << std::endl;
      } else {
        int walks = 0, ci = 0, desc = 0;
        std::cin >> walks >> ci >> desc;
        bool ordered = true;
        for (int i = 0; i < walks && ordered; ++i) ordered = WalkIsOrdered(cursor, ci != 0, desc != 0);
        std::cout << (ordered ? "ok" : "bad") << std::endl;
      }
    }
  }
  session.CloseDirectory(&directory);
  return 0;
}

using test::CodeOf;
using test_table::Field;

struct TVariant {
  const char* Name;
  bool CaseInsensitive;  // "ByName", which is unique
  bool Descending;       // "ByAmount"
  bool SecondProcess;
};

class CursorModelTest : public test_table::TableTest, public testing::WithParamInterface<TVariant> {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    session_.SetLockRetryCount(20);
    session_.SetLockWaitTime(5);
    TTableCreateOptions options;
    options.IndexPageSize = 1024;  // small pages: splits and merges come soon
    std::vector<TFieldDefinition> fields = {Field("Name", kFieldTypeString, 0, 20), Field("Amount", kFieldTypeInteger)};
    std::array<TIndexDefinition, kIndexSlotCount> indexes{};
    indexes[1].IndexName = "ByName";
    indexes[1].Unique = true;
    indexes[1].CaseInsensitive = GetParam().CaseInsensitive;
    indexes[1].IndexFields[0] = 1;
    indexes[2].IndexName = "ByAmount";
    indexes[2].Descending = GetParam().Descending;
    indexes[2].FieldDescending[0] = GetParam().Descending;  // what carries the order
    indexes[2].IndexFields[0] = 2;
    CreateTable("Customer", options, fields, indexes, 2);
    cursor_ = OpenCursor(*directory_, "Customer");
    buffer_.assign(cursor_->RecordSize(), 0);
  }

  std::vector<std::uint8_t> Image(const std::string& name, std::int32_t amount) const {
    std::vector<std::uint8_t> image(cursor_->RecordSize(), 0);
    SetField(cursor_->FieldDef(1), image, 0, {reinterpret_cast<const std::uint8_t*>(name.c_str()), name.size() + 1});
    SetField(cursor_->FieldDef(2), image, 0, {reinterpret_cast<const std::uint8_t*>(&amount), 4});
    return image;
  }

  // The name as the unique index compares it.
  std::string KeyOf(const std::string& name) const { return GetParam().CaseInsensitive ? Upper(name) : name; }

  // The model's rows in the order of "ByName".
  std::vector<TRow> ByName() const {
    std::vector<TRow> rows;
    for (const auto& [key, row] : by_key_) rows.push_back(row);
    return rows;
  }

  // Searches `name` in "ByName" (nearest); the cursor keeps the index.
  bool Find(const std::string& name) {
    cursor_->SetIndex("ByName");
    std::vector<std::uint8_t> key(cursor_->IndexDef(1).KeySize);
    cursor_->BuildKey(Image(name, 0), key);
    return cursor_->GotoKey(key, 0, true);
  }

  // Every order the table shows (here, or as the second process reports it)
  // agrees with the model.
  void ExpectOrders(const std::vector<std::vector<TRow>>& orders) {
    ASSERT_EQ(orders.size(), kWalkedSlots.size());
    const std::vector<TRow> by_name = ByName();
    std::vector<TRow> by_id = by_name;
    std::sort(by_id.begin(), by_id.end());
    EXPECT_EQ(orders[0], by_id) << "primary index";
    EXPECT_EQ(orders[1], by_name) << "ByName";
    const std::vector<TRow>& by_amount = orders[2];
    EXPECT_TRUE(std::is_sorted(by_amount.begin(), by_amount.end(), [&](const TRow& a, const TRow& b) {
      return GetParam().Descending ? a.Amount > b.Amount : a.Amount < b.Amount;
    })) << "ByAmount";
    for (std::size_t i : {2u, 3u}) {
      std::vector<TRow> rows = orders[i];
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, by_id) << "slot " << kWalkedSlots[i];
    }
  }

  void ExpectTable() {
    std::vector<std::vector<TRow>> orders;
    for (int slot : kWalkedSlots) orders.push_back(Walk(*cursor_, slot));
    ExpectOrders(orders);
    EXPECT_EQ(cursor_->TableRecordCount(), static_cast<std::int32_t>(by_key_.size()));
    cursor_->SetIndex("ByName");
    EXPECT_EQ(cursor_->RecordCount(), static_cast<std::int64_t>(by_key_.size()));
  }

  // One random step against the model.
  void Step(std::mt19937& random) {
    std::string name = random() % 2 ? "K" : "k";
    name += std::to_string(10 + random() % 70);
    if (!GetParam().CaseInsensitive) name = Upper(name);
    const auto amount = static_cast<std::int32_t>(random() % 50);
    const std::string key = KeyOf(name);
    const auto found = by_key_.find(key);
    switch (random() % 5) {
      case 0:
      case 1: {  // insert
        std::vector<std::uint8_t> image = Image(name, amount);
        if (found != by_key_.end()) {
          EXPECT_EQ(CodeOf([&] { cursor_->InsertRecord(image); }), KALDOR_KEYVIOL) << name;
        } else {
          cursor_->InsertRecord(image);
          by_key_[key] = {++last_id_, name, amount};
        }
        break;
      }
      case 2: {  // change the amount, or the name to one not taken
        if (found == by_key_.end()) break;
        ASSERT_TRUE(Find(name));
        ASSERT_EQ(cursor_->ReadRecord(buffer_), 0);
        TRow row = found->second;
        std::string new_name = row.Name;
        if (random() % 2) new_name = (random() % 2 ? "M" : "m") + std::to_string(10 + random() % 70);
        if (!GetParam().CaseInsensitive) new_name = Upper(new_name);
        if (KeyOf(new_name) != key && by_key_.contains(KeyOf(new_name))) break;
        std::vector<std::uint8_t> changed = Image(new_name, amount);
        std::memcpy(changed.data() + kRecordHashAt, buffer_.data() + kRecordHashAt, 16);
        cursor_->ModifyRecord(changed);
        by_key_.erase(found);
        row.Name = new_name;
        row.Amount = amount;
        by_key_[KeyOf(new_name)] = row;
        break;
      }
      case 3: {  // delete
        if (found == by_key_.end()) break;
        ASSERT_TRUE(Find(name));
        ASSERT_EQ(cursor_->ReadRecord(buffer_), 0);
        cursor_->DeleteRecord(buffer_);
        by_key_.erase(found);
        break;
      }
      default: {  // search: the cursor lands on the model's next name
        const bool exact = Find(name);
        EXPECT_EQ(exact, found != by_key_.end());
        const auto next = by_key_.lower_bound(key);
        if (next == by_key_.end()) {
          EXPECT_EQ(cursor_->ReadRecord(buffer_), KALDOR_EOF);
        } else {
          ASSERT_EQ(cursor_->ReadRecord(buffer_), 0);
          EXPECT_EQ(RowOf(*cursor_, buffer_), next->second);
          EXPECT_EQ(cursor_->RecNo(), std::distance(by_key_.begin(), next) + 1);
        }
      }
    }
  }

  std::vector<std::uint8_t> buffer_;
  std::map<std::string, TRow> by_key_;  // by the unique index's key
  std::int32_t last_id_ = 0;
};

TEST_P(CursorModelTest, RandomStepsMatchTheModel) {
  std::unique_ptr<test::TChildProcess> reader;
  if (GetParam().SecondProcess) {
    reader = std::make_unique<test::TChildProcess>("model_reader");
    ASSERT_EQ(reader->ReadLine(), "ready");
  }
  const std::string spin =
      std::string("spin 3 ") + (GetParam().CaseInsensitive ? "1 " : "0 ") + (GetParam().Descending ? "1" : "0");
  std::mt19937 random(11);
  for (int round = 0; round < 20 && !HasFailure(); ++round) {
    // The reader walks the table while this process writes.
    if (reader) reader->Send(spin);
    for (int step = 0; step < 25 && !HasFailure(); ++step) Step(random);
    ExpectTable();
    if (reader) {
      EXPECT_EQ(reader->ReadLine(), "ok") << "round " << round;
      ExpectOrders(Parse(reader->Ask("dump")));
    }
  }
  if (reader) {
    EXPECT_EQ(reader->Wait(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, CursorModelTest,
                         testing::Values(TVariant{"Plain", false, false, false},
                                         TVariant{"CaseInsensitive", true, false, false},
                                         TVariant{"Descending", false, true, false},
                                         TVariant{"TwoProcesses", true, true, true}),
                         [](const testing::TestParamInfo<TVariant>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace orn::engine
