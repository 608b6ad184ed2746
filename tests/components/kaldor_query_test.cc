// The query component and the database's Execute: statements with
// parameters run on the database's tables, a query's rows shown read-only
// with fields of the types their values need, counts of affected rows, and
// SQL and engine errors with their codes and messages.
#include "components/kaldor_query.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "components/component_layer.h"
#include "components/kaldor_database.h"
#include "components/kaldor_engine.h"
#include "components/kaldor_functions.h"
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

// Each test starts from an empty data directory, opens the ORNDB database on it, creates the Parts
// table with a primary index on PartNo and inserts two rows: 1 'bolt' with a date and 2 'nut' with
// a NULL Made. Queries come from NewQuery and share the database's tables.
class KALDORQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removing the directory first means no table or row left by an earlier test survives into
    // this one.
    fs::remove_all(Native());
    fs::create_directories(Native());
    database_.SetDatabaseName(u"ORNDB");
    // Native() gives this same directory as it sits under the test drives root, so the two paths
    // must stay in step.
    database_.SetDirectory(u"C:\\QueryComp\\Data");
    database_.Open();
    // Parts: PartNo INTEGER (the primary index), Name VARCHAR(20), Price
    // FLOAT, Made DATE.
    std::vector<e::TFieldDefinition> fields = {
        e::test_table::Field("PartNo", e::kFieldTypeInteger), e::test_table::Field("Name", e::kFieldTypeString, 0, 20),
        e::test_table::Field("Price", e::kFieldTypeFloat), e::test_table::Field("Made", e::kFieldTypeDate)};
    std::array<e::TIndexDefinition, e::kIndexSlotCount> indexes{};
    // Field 1 (PartNo) is the primary index key; the duplicate-key error in
    // ErrorsCarryTheirCodesAndMessages depends on it.
    indexes[0].IndexFields[0] = 1;
    e::TTableCreateOptions options;
    e::TDataCursor creator(*database_.Handle());
    creator.SetTableName("Parts");
    creator.Exclusive = true;
    creator.CreateTable(options, fields, indexes, 0);
    // The later counts assume exactly these two rows, so the test stops here if the insert reports
    // anything else.
    ASSERT_EQ(database_.Execute(u"INSERT INTO Parts VALUES (1, 'bolt', 0.5, '2009-03-15'), (2, 'nut', 0.25, NULL)"), 2);
  }

  static fs::path Native() { return orn::test::DrivesRoot() / "c" / "QueryComp" / "Data"; }

  // The query is owned by owner_ and bound to ORNDB, so it is freed with the fixture and needs
  // only Open or ExecSQL.
  TKALDORQuery& NewQuery(std::u16string_view sql) {
    auto* query = framework::Create<TKALDORQuery>(owner_);
    query->SetDatabaseName(u"ORNDB");
    query->SetSQL(sql);
    return *query;
  }

  TComponentLayerScope layer_;
  framework::TComponent owner_{nullptr};
  TKALDORDatabase& database_ = *framework::Create<TKALDORDatabase>(owner_);
};

TEST_F(KALDORQueryTest, ExecuteRunsStatementsWithParameters) {
  TKALDORParams params;
  params.SetValue(u"no", std::int64_t{3});
  params.SetValue(u"NAME", std::u16string(u"washer"));
  // The names are matched without regard to case: "NAME" fills :name.
  EXPECT_EQ(database_.Execute(u"INSERT INTO Parts(PartNo, Name) VALUES (:no, :name)", &params), 1);
  TKALDORQuery& query = NewQuery(u"");
  params.Clear();
  // A positional ? is filled by the parameter named "1".
  params.SetValue(u"1", 0.1);
  EXPECT_EQ(
      database_.Execute(u"UPDATE Parts SET Price = Price + ?; DELETE FROM Parts WHERE PartNo = 3", &params, &query), 4);
  EXPECT_EQ(query.RowsAffected(), 4);
  EXPECT_EQ(query.SQL(), u"UPDATE Parts SET Price = Price + ?; DELETE FROM Parts WHERE PartNo = 3");
}

TEST_F(KALDORQueryTest, AQueryShowsItsRowsReadOnly) {
  TKALDORQuery& query = NewQuery(
      u"SELECT PartNo, upper(Name) AS Name, Price * 2, Made FROM Parts WHERE PartNo >= :low ORDER BY PartNo DESC");
  query.Params().SetValue(u"low", std::int64_t{1});
  query.Open();
  EXPECT_EQ(query.RecordCount(), 2);
  EXPECT_EQ(query.FieldByName(u"PartNo").AsInteger(), 2);
  EXPECT_EQ(Utf8(query.FieldByName(u"Name").AsString()), "NUT");
  // An expression column is named by turning each character that is not allowed in a name into an
  // underscore: "Price * 2" gives "Price___2". With DESC the first row is PartNo 2, so 0.25 * 2 =
  // 0.5.
  EXPECT_DOUBLE_EQ(query.FieldByName(u"Price___2").AsFloat(), 0.5);
  EXPECT_TRUE(query.FieldByName(u"Made").IsNull());
  query.Next();
  EXPECT_EQ(Utf8(query.FieldByName(u"Name").AsString()), "BOLT");
  EXPECT_EQ(query.FieldByName(u"Made").DataType(), framework::TFieldType::ftDate);
  EXPECT_FALSE(query.FieldByName(u"Made").IsNull());
  EXPECT_FALSE(query.CanModify());
  EXPECT_EQ(ErrorOf([&] { query.Edit(); }), "Cannot modify a read-only dataset");
  EXPECT_EQ(ErrorOf([&] { query.SetSQL(u"SELECT 1"); }), "Cannot perform this operation on an open dataset");
  // Opened again, it runs again.
  query.Close();
  // The delete runs with the query closed, so reopening must run the SQL again to see one row.
  ASSERT_EQ(database_.Execute(u"DELETE FROM Parts WHERE PartNo = 2"), 1);
  query.Open();
  EXPECT_EQ(query.RecordCount(), 1);
  query.Close();
}

TEST_F(KALDORQueryTest, ErrorsCarryTheirCodesAndMessages) {
  TKALDORQuery& query = NewQuery(u"SELECT *\nFROM Parts WHER PartNo = 1");
  EXPECT_EQ(ErrorOf([&] { query.Open(); }),
            "KALDOR Engine Error # 11949 SQL parsing error - near \"PartNo\": syntax error at line 2, column 17");
  EXPECT_FALSE(query.Active());
  query.SetSQL(u"INSERT INTO Parts(PartNo) VALUES (5), (1)");
  // Row 1 already exists. The final count(*) of 2 shows that row 5 from the same statement is not
  // kept either.
  EXPECT_EQ(ErrorOf([&] { query.ExecSQL(); }),
            "KALDOR Engine Error # 9729 Duplicate key found in the index 'Primary' of the table 'Parts'");
  // Open needs a statement that yields rows; an INSERT does not.
  EXPECT_EQ(ErrorOf([&] { query.Open(); }), "The SQL statement returns no rows");
  query.SetSQL(u"SELECT * FROM Parts WHERE PartNo = :wanted");
  EXPECT_EQ(ErrorOf([&] { query.Open(); }), "Parameter 'wanted' not found");
  query.SetSQL(u" ; ");
  // Only an empty statement lies between the spaces and the semicolon.
  EXPECT_EQ(ErrorOf([&] { query.ExecSQL(); }), "No SQL statement available");
  query.SetSQL(u"SELECT count(*) FROM Parts");
  query.Open();
  EXPECT_EQ(query.FieldByName(u"count___").AsInteger(), 2);
}

TEST_F(KALDORQueryTest, CustomFunctionsAreCalledFromQueriesAndFilters) {
  TKALDORFunctions functions;
  functions.Add(u"Twice", framework::TFieldType::ftInteger, {{framework::TFieldType::ftInteger}});
  functions.Add(u"Greeting", framework::TFieldType::ftString, {{framework::TFieldType::ftString}});
  Engine()->SetFunctions(functions);
  TKALDORQuery& query = NewQuery(u"SELECT Twice(PartNo) AS T, Greeting(Name) AS G FROM Parts ORDER BY PartNo");
  // Declaring a function is not enough; without a handler the call fails with code 11950.
  EXPECT_EQ(ErrorOf([&] { query.Open(); }),
            "KALDOR Engine Error # 11950 SQL execution error - Twice: There is no handler for the custom function "
            "'Twice'");
  std::vector<std::u16string> calls;
  Engine()->SetOnCustomFunction(
      [&](TKALDOREngine*, const std::u16string& name, const std::vector<TParamValue>& params, TParamValue& result) {
        calls.push_back(name);
        if (name == u"Twice") {
          // Parameters and results are variants, read and set by the declared types (int64 for
          // ftInteger, u16string for ftString).
          result = 2 * std::get<std::int64_t>(params[0]);
        } else {
          result = u"hello " + std::get<std::u16string>(params[0]);
        }
      });
  query.Open();
  EXPECT_EQ(query.FieldByName(u"T").AsInteger(), 2);
  EXPECT_EQ(Utf8(query.FieldByName(u"G").AsString()), "hello bolt");
  query.Close();
  // In a filter.
  auto& table = *framework::Create<TKALDORTable>(owner_);
  table.SetDatabaseName(u"ORNDB");
  table.SetTableName(u"Parts");
  table.SetFilter(u"Twice(PartNo) > 3");
  table.SetFiltered(true);
  // Twice(1) = 2 fails and Twice(2) = 4 passes "> 3", so only PartNo 2 remains.
  table.Open();
  EXPECT_EQ(table.RecordCount(), 1);
  EXPECT_EQ(table.FieldByName(u"PartNo").AsInteger(), 2);
  EXPECT_FALSE(calls.empty());
  // The handler and functions live on the shared engine, so they are cleared before the test ends
  // to keep them from reaching other tests.
  Engine()->SetOnCustomFunction(nullptr);
  Engine()->SetFunctions({});
}

}  // namespace
}  // namespace orn::components::test
