// Filters on the table component: an SQL expression over the fields with
// its options, OnFilterRecord reading the record through the fields,
// navigation and record counts over the rows that pass, and the error of
// an expression that is not one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "components/component_layer.h"
#include "components/kaldor_database.h"
#include "components/kaldor_engine.h"
#include "components/kaldor_table.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table_creation.h"
#include "engine/database/data_directory.h"
#include "framework/field.h"
#include "tests/components/component_test_support.h"
#include "tests/engine/customer_fields.h"
#include "tests/support/test_env.h"

namespace orn::components::test {
namespace {

namespace fs = std::filesystem;
namespace e = engine;

class KALDORFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(Native());
    fs::create_directories(Native());
    database_.SetDatabaseName(u"ORNDB");
    database_.SetDirectory(u"C:\\FilterComp\\Data");
    database_.Open();
    // Parts: PartNo INTEGER (the primary index), Name VARCHAR(20), Price FLOAT.
    std::vector<e::TFieldDefinition> fields = {e::test_table::Field("PartNo", e::kFieldTypeInteger),
                                               e::test_table::Field("Name", e::kFieldTypeString, 0, 20),
                                               e::test_table::Field("Price", e::kFieldTypeFloat)};
    std::array<e::TIndexDefinition, e::kIndexSlotCount> indexes{};
    indexes[0].IndexFields[0] = 1;
    e::TTableCreateOptions options;
    e::TDataCursor creator(*database_.Handle());
    creator.SetTableName("Parts");
    creator.Exclusive = true;
    creator.CreateTable(options, fields, indexes, 0);
    ASSERT_EQ(database_.Execute(u"INSERT INTO Parts VALUES (1, 'bolt', 0.5), (2, 'Nut', 0.25), (3, 'Bolt*', 1.5), "
                                u"(4, 'washer', NULL), (5, 'boltlet', 2.0), (6, 'nut', 3.0)"),
              6);
    table_.SetDatabaseName(u"ORNDB");
    table_.SetTableName(u"Parts");
  }

  static fs::path Native() { return orn::test::DrivesRoot() / "c" / "FilterComp" / "Data"; }

  // The PartNo of every row, first to last, then last to first.
  std::vector<int> Rows() {
    std::vector<int> rows;
    for (table_.First(); !table_.Eof(); table_.Next()) rows.push_back(table_.FieldByName(u"PartNo").AsInteger());
    std::vector<int> backwards;
    for (table_.Last(); !table_.Bof(); table_.Prior()) {
      backwards.insert(backwards.begin(), table_.FieldByName(u"PartNo").AsInteger());
    }
    EXPECT_EQ(rows, backwards);
    return rows;
  }

  TComponentLayerScope layer_;
  framework::TComponent owner_{nullptr};
  TKALDORDatabase& database_ = *framework::Create<TKALDORDatabase>(owner_);
  TKALDORTable& table_ = *framework::Create<TKALDORTable>(owner_);
};

TEST_F(KALDORFilterTest, TheRowsAreThoseThatPassTheExpression) {
  table_.SetFilter(u"Price > 0.3 AND Name LIKE 'b%'");
  table_.SetFiltered(true);
  table_.Open();
  EXPECT_EQ(Rows(), (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(table_.RecordCount(), 3);
  EXPECT_EQ(table_.RecNo(), 0);
  // A change stands on the first row of the new set.
  table_.SetFilter(u"Price IS NULL OR PartNo = 6");
  EXPECT_EQ(table_.FieldByName(u"PartNo").AsInteger(), 4);
  EXPECT_EQ(Rows(), (std::vector<int>{4, 6}));
  table_.SetFiltered(false);
  EXPECT_EQ(table_.RecordCount(), 6);
  EXPECT_EQ(Rows().size(), 6u);
  // Nothing passes: an empty dataset.
  table_.SetFilter(u"Price > 100");
  table_.SetFiltered(true);
  EXPECT_TRUE(table_.Bof() && table_.Eof());
  EXPECT_EQ(table_.RecordCount(), 0);
}

TEST_F(KALDORFilterTest, OptionsChooseCaseAndPartialCompare) {
  table_.Open();
  table_.SetFiltered(true);
  const std::vector<std::pair<TFilterOptions, std::vector<int>>> cases = {
      {{}, {1, 5}},
      {{TFilterOption::foCaseInsensitive}, {1, 3, 5}},
      {{TFilterOption::foNoPartialCompare}, {}},
      {{TFilterOption::foCaseInsensitive, TFilterOption::foNoPartialCompare}, {3}},
  };
  table_.SetFilter(u"Name = 'bolt*'");
  for (const auto& [options, rows] : cases) {
    table_.SetFilterOptions(options);
    EXPECT_EQ(Rows(), rows);
  }
  table_.SetFilterOptions({TFilterOption::foCaseInsensitive});
  table_.SetFilter(u"Name = 'NUT'");
  EXPECT_EQ(Rows(), (std::vector<int>{2, 6}));
}

TEST_F(KALDORFilterTest, OnFilterRecordReadsTheRecordThroughTheFields) {
  std::vector<int> seen;
  table_.SetOnFilterRecord([&](framework::TDataSet* dataset, bool& accept) {
    EXPECT_EQ(dataset->State(), framework::TDataSetState::dsFilter);
    seen.push_back(dataset->FieldByName(u"PartNo").AsInteger());
    accept = dataset->FieldByName(u"PartNo").AsInteger() % 2 == 0;
  });
  table_.SetFilter(u"PartNo > 2");
  table_.SetFiltered(true);
  table_.Open();
  EXPECT_EQ(Rows(), (std::vector<int>{4, 6}));
  // Only the records the expression lets through reach the event.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 0);
  // With FilterRecordCounts off the count is the table's.
  Engine()->SetFilterRecordCounts(false);
  EXPECT_EQ(table_.RecordCount(), 6);
  Engine()->SetFilterRecordCounts(true);
  EXPECT_EQ(table_.RecordCount(), 2);
}

TEST_F(KALDORFilterTest, AnInvalidFilterRaisesWithItsLineAndColumn) {
  table_.SetFilter(u"Price >\n  AND Name = 'x'");
  table_.SetFiltered(true);
  EXPECT_EQ(ErrorOf([&] { table_.Open(); }),
            "KALDOR Engine Error # 10051 Filter error for the table 'Parts' - near \"AND\": syntax error at line 2, "
            "column 3");
  EXPECT_FALSE(table_.Active());
  table_.SetFilter(u"PartNo < 3");
  table_.Open();
  // A bad expression while open leaves the rows as they were.
  EXPECT_EQ(ErrorOf([&] { table_.SetFilter(u"Colour = 'red'"); }),
            "KALDOR Engine Error # 10051 Filter error for the table 'Parts' - no such column: Colour at line 1, "
            "column 1");
  EXPECT_EQ(table_.Filter(), u"PartNo < 3");
  EXPECT_EQ(Rows(), (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace orn::components::test
