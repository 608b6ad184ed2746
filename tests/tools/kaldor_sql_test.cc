// kaldor sql end to end: statements from the argument or standard input over
// a database's tables, rows as JSON lines, CSV or an aligned table, and the
// exit codes and messages of SQL and engine errors.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_env.h"
#include "tests/tools/kaldor_run.h"

namespace orn::tools {
namespace {

// PartNo is a required integer key, Price is a DECIMAL with two decimals, and Made is a DATE.
constexpr char kPartsSchema[] = R"({
  "fields": [
    {"name": "PartNo", "type": "INTEGER", "required": true},
    {"name": "Name", "type": "VARCHAR", "size": 20},
    {"name": "Price", "type": "DECIMAL", "decimals": 2},
    {"name": "Made", "type": "DATE"}
  ],
  "primary_index": {"fields": ["PartNo"]}
})";

class KaldorSqlTest : public TKaldorFolderTest {
 protected:
  void SetUp() override {
    TKaldorFolderTest::SetUp();
    test::WriteFile(native_ / "parts.json", kPartsSchema);
    ASSERT_EQ(Kaldor({"create", dir_, "Parts", "--schema", (native_ / "parts.json").string()}).Code, 0);
    // The three rows mix input forms: Price is given as the text '0.25', the integer 1 and the
    // text '12.5'; row 2 has a null date and row 3 a null name.
    const TRun run = Kaldor({"sql", dir_,
                             "INSERT INTO Parts VALUES (1, 'bolt', '0.25', '2009-03-15'), (2, 'nut, hex', 1, NULL),"
                             " (3, NULL, '12.5', '2010-01-02')"});
    ASSERT_EQ(run.Code, 0) << run.Err;
  }
};

TEST_F(KaldorSqlTest, PrintsRowsInEachFormat) {
  // PartNo < 3 keeps rows 1 and 2; DECIMAL values are printed as JSON strings with both decimals,
  // so 1 becomes "1.00".
  EXPECT_EQ(Kaldor({"sql", dir_, "SELECT * FROM Parts WHERE PartNo < 3"}).Out,
            "{\"PartNo\":1,\"Name\":\"bolt\",\"Price\":\"0.25\",\"Made\":\"2009-03-15\"}\n"
            "{\"PartNo\":2,\"Name\":\"nut, hex\",\"Price\":\"1.00\",\"Made\":null}\n");
  // The name "nut, hex" is quoted because it holds the comma, and the nulls print as "-".
  EXPECT_EQ(Kaldor({"sql", dir_, "SELECT PartNo, Name, Made FROM Parts", "--format", "csv", "--null", "-"}).Out,
            "PartNo,Name,Made\n1,bolt,2009-03-15\n2,\"nut, hex\",-\n3,-,2010-01-02\n");
  // Grouping on PartNo > 1 makes two groups, row 1 alone and rows 2 and 3; the totals are 0.25 and
  // 1.00 + 12.5 = 13.5, and both columns are right-aligned.
  EXPECT_EQ(
      Kaldor({"sql", dir_, "SELECT PartNo, sum(Price) AS Total FROM Parts GROUP BY PartNo > 1", "--format", "table"})
          .Out,
      "PartNo  Total\n------  -----\n     1   0.25\n     2   13.5\n");
}

TEST_F(KaldorSqlTest, ReadsStatementsFromStandardInput) {
  // Standard input holds several statements: a semicolon ends each one, the comment line is
  // skipped, and only the two SELECTs print anything.
  const TRun run = Kaldor({"sql", dir_, "--format", "csv", "--no-header"},
                          "UPDATE Parts SET Price = Price * 2 WHERE PartNo = 1;\n"
                          "-- a comment\n"
                          "SELECT Price FROM Parts WHERE PartNo = 1;\n"
                          "DELETE FROM Parts WHERE Name IS NULL; SELECT count(*) FROM Parts;\n");
  EXPECT_EQ(run.Code, 0) << run.Err;
  // 0.25 doubled prints as 0.50; the DELETE drops row 3, the only row with a null Name, so two
  // rows remain.
  EXPECT_EQ(run.Out, "0.50\n2\n");
}

TEST_F(KaldorSqlTest, ErrorsStopWithTheirMessages) {
  TRun run = Kaldor({"sql", dir_, "SELECT * FORM Parts"});
  EXPECT_EQ(run.Code, 1);
  // An SQL syntax error is reported with the tool's prefix only.
  EXPECT_EQ(run.Err, "kaldor: near \"FORM\": syntax error\n");
  // The engine's message; the failing statement leaves nothing and the
  // ones after it do not run.
  run = Kaldor({"sql", dir_, "INSERT INTO Parts VALUES (7, 'a', 1, NULL), (3, 'b', 1, NULL); DELETE FROM Parts"});
  // Row 7 is valid, but row 3 repeats a key, so the whole INSERT fails and the DELETE after it
  // never runs.
  EXPECT_EQ(run.Code, 1);
  EXPECT_EQ(run.Err,
            "kaldor: KALDOR Engine Error # 9729 Duplicate key found in the index 'Primary' of the table "
            "'Parts'\n");
  // The ids are 1, 2 and 3 only: row 7 was not kept and nothing was deleted.
  EXPECT_EQ(Kaldor({"sql", dir_, "SELECT group_concat(PartNo) AS ids FROM Parts"}).Out, "{\"ids\":\"1,2,3\"}\n");
  run = Kaldor({"sql", dir_, "UPDATE Parts SET Made = 'soon'"});
  EXPECT_EQ(run.Code, 1);
  // A text that is not a date is refused with the field's name.
  EXPECT_EQ(run.Err, "kaldor: field Made: 'soon' is not a valid DATE value\n");
  // A native path to a folder that does not exist.
  EXPECT_EQ(Kaldor({"sql", (native_ / "missing").string(), "SELECT 1"}).Code, 1);
}

TEST_F(KaldorSqlTest, DumpWhereKeepsTheRowsThatPass) {
  TRun run = Kaldor({"dump", dir_, "Parts", "--where", "Price > 0.3 AND Made IS NOT NULL", "--format", "csv"});
  EXPECT_EQ(run.Code, 0) << run.Err;
  // Row 1 fails Price > 0.3 (0.25) and row 2 has a null Made, so only row 3 passes; its null Name
  // is an empty cell.
  EXPECT_EQ(run.Out, "PartNo,Name,Price,Made\n3,,12.50,2010-01-02\n");
  // The filter matches "nut, hex" with the pattern 'nu*', so * in an = comparison stands for the
  // rest of the text.
  run = Kaldor({"dump", dir_, "Parts", "--where", "Name = 'nu*'", "--format", "csv", "--no-header"});
  EXPECT_EQ(run.Out, "2,\"nut, hex\",1.00,\n");
  run = Kaldor({"dump", dir_, "Parts", "--where", "Price >"});
  EXPECT_EQ(run.Code, 1);
  // "Price >" is 7 characters long, so column 8 is the first position after the end of the input.
  EXPECT_EQ(run.Err,
            "kaldor: KALDOR Engine Error # 10051 Filter error for the table 'Parts' - incomplete input at "
            "line 1, column 8\n");
}

}  // namespace
}  // namespace orn::tools
