// The engine's tables as SQL tables: the same rows in engine tables and in
// plain SQLite tables answer a table of queries identically; the planner
// uses the indexes; every field type reads and writes as documented; a
// statement that fails leaves nothing, alone or inside a transaction; and
// writes through SQL reach another process's cursor.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/sql_connection.h"
#include "engine/storage/record_fields.h"
#include "tests/engine/customer_fields.h"
#include "tests/engine/sql_test_support.h"
#include "tests/engine/table_test_base.h"
#include "tests/support/child_process.h"

namespace orn::engine {
namespace {

using test_sql::Exec;
using test_sql::Query;
using test_sql::TRows;
using test_table::Field;

// A process that answers "count" with the records its cursor on "Owners"
// sees and "label N" with the Label of the record whose OwnerID is N.
ORN_CHILD_MAIN(sql_reader) {
  // The child starts its own engine over the same folder, so its cursor sees the parent's changes
  // only through the files.
  TDataEngine engine;
  engine.Start("kaldor.lck");
  TDataSession session(engine);
  // Every read looks for changes by other processes.
  session.SetStrictChangeDetection(true);
  TDataDirectory& directory = session.OpenDirectory("DB", "C:\\Tables", false);
  TDataCursor cursor(directory);
  cursor.SetTableName("Owners");
  // Read-only, because the child only counts and reads.
  cursor.ReadOnly = true;
  cursor.Open();
  std::vector<std::uint8_t> record(cursor.RecordSize());
  std::string verb;
  // Each word read from stdin is one request, and every request scans the whole table again from
  // First.
  while (std::cin >> verb) {
    int count = 0;
    std::string label = "none";
    cursor.First();
    while (cursor.Next(record) == 0) {
      ++count;
      // 11 bytes: Label's 10 characters plus a NUL.
      std::array<std::uint8_t, 11> text{};
      std::array<std::uint8_t, 4> id{};
      GetField(cursor.FieldDef(1), record, id);
      // Only the first stored byte of OwnerID is compared with 77; label stays "none" if no record
      // matches.
      if (id[0] == 77 && !GetField(cursor.FieldDef(3), record, text)) {
        label = reinterpret_cast<const char*>(text.data());
      }
    }
    // "count" answers with the count and any other word with the label; endl flushes, so the
    // parent's read gets the line at once.
    std::cout << (verb == "count" ? std::to_string(count) : label) << std::endl;
  }
  return 0;
}

// `text` as an SQL string literal.
std::string Quote(const std::string& text) {
  // Apostrophes inside text are not doubled, so callers pass only text without them.
  std::string quoted(1, '\'');
  quoted += text;
  quoted += '\'';
  return quoted;
}

// The columns of "Items", one of every field type, as SQL declares them on
// the plain side (DECIMAL without a type, so that its text stays text).
constexpr char kNativeItems[] =
    "CREATE TABLE n_Items(ID INTEGER PRIMARY KEY, Name TEXT, Code TEXT, Wide TEXT, Guid TEXT, Born DATE, Memo "
    "TEXT, Pic BLOB, Flag BOOLEAN, Small INTEGER, Count INTEGER, Auto INTEGER, Ratio REAL, Price REAL, Exact, Raw "
    "BLOB, VarRaw BLOB, Clock TIME, Stamp TIMESTAMP, Word INTEGER, Big INTEGER)";
// OwnerID INTEGER PRIMARY KEY makes it the rowid of the plain table, just as it is the primary
// index of the engine table.
constexpr char kNativeOwners[] = "CREATE TABLE n_Owners(OwnerID INTEGER PRIMARY KEY, ItemID INTEGER, Label TEXT)";

class SqlModuleTest : public test_table::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    // The tables exist before the connection is made; a table created later is seen only after
    // Refresh.
    CreateItems();
    CreateOwners();
    connection_ = std::make_unique<TSqlConnection>(*directory_);
    db_ = connection_->Handle();
  }
  void TearDown() override {
    // The connection, which owns db_, goes first, before the base class tears the directory down.
    connection_.reset();
    TableTest::TearDown();
  }

  void CreateItems() {
    // Index definitions refer to fields by their 1-based position: ID 1, Name 2, Born 6, Count 11,
    // Ratio 13, Big 21.
    std::vector<TFieldDefinition> fields = {
        Field("ID", kFieldTypeInteger),
        Field("Name", kFieldTypeString, 0, 20),
        Field("Code", kFieldTypeString, kSubTypeFixedChar, 6),
        Field("Wide", kFieldTypeString, kSubTypeWideChar, 10),
        Field("Guid", kFieldTypeString, kSubTypeGuid, 38),
        Field("Born", kFieldTypeDate),
        Field("Memo", kFieldTypeBlob, kSubTypeMemo),
        Field("Pic", kFieldTypeBlob, kSubTypeGraphic),
        Field("Flag", kFieldTypeBoolean),
        Field("Small", kFieldTypeSmallInt),
        Field("Count", kFieldTypeInteger),
        Field("Auto", kFieldTypeInteger, kSubTypeAutoInc),
        Field("Ratio", kFieldTypeFloat),
        Field("Price", kFieldTypeFloat, kSubTypeMoney),
        Field("Exact", kFieldTypeDecimal),
        Field("Raw", kFieldTypeBytes, 0, 4),
        Field("VarRaw", kFieldTypeVarBytes, 0, 6),
        Field("Clock", kFieldTypeTime),
        Field("Stamp", kFieldTypeTimeStamp),
        Field("Word", kFieldTypeWord),
        Field("Big", kFieldTypeLargeInt),
    };
    // fields[14] is Exact; with two decimals, '-7.125' reads back as -7.13.
    fields[14].Decimals = 2;
    std::array<TIndexDefinition, kIndexSlotCount> indexes{};
    // Slot 0 has no name and indexes ID; the plan test looks for it as the "primary index".
    indexes[0].IndexFields[0] = 1;
    indexes[1].IndexName = "ByName";
    indexes[1].IndexFields[0] = 2;
    // The case-insensitive ByName index is the one a COLLATE NOCASE comparison on Name can use.
    indexes[1].CaseInsensitive = true;
    indexes[2].IndexName = "ByBorn";
    indexes[2].IndexFields[0] = 6;
    indexes[3].IndexName = "ByCountRatio";
    indexes[3].IndexFields[0] = 11;
    indexes[3].IndexFields[1] = 13;
    indexes[4].IndexName = "ByBigDown";
    indexes[4].IndexFields[0] = 21;
    // Big is indexed in descending order, which lets ORDER BY Big DESC go without a sort.
    indexes[4].FieldDescending[0] = 1;
    CreateTable("Items", {.BlobBlockSize = 128, .IndexPageSize = 1024}, fields, indexes, 4);
  }

  void CreateOwners() {
    std::vector<TFieldDefinition> fields = {Field("OwnerID", kFieldTypeInteger), Field("ItemID", kFieldTypeInteger),
                                            Field("Label", kFieldTypeString, 0, 10)};
    std::array<TIndexDefinition, kIndexSlotCount> indexes{};
    indexes[0].IndexFields[0] = 1;
    indexes[1].IndexName = "ByItem";
    indexes[1].IndexFields[0] = 2;
    CreateTable("Owners", {.IndexPageSize = 1024}, fields, indexes, 1);
  }

  // Fills the engine tables through SQL and copies their rows into the
  // plain tables, with a plain table "tags" beside them.
  void Fill() {
    // All 420 inserts run in one SQL transaction.
    std::string sql = "BEGIN;";
    for (int i = 1; i <= 300; ++i) {
      const std::string n = std::to_string(i);
      // Every value of the row, NULL for some rows.
      std::vector<std::string> values;
      // A column is NULL in every row whose number divides evenly by its own "every", e.g. Name is
      // NULL at i = 13 and 26, and Code at 7 and 14.
      auto add = [&values, i](int every, std::string value) {
        values.push_back(i % every == 0 ? std::string("NULL") : std::move(value));
      };
      values.push_back(n);
      // Every third row repeats a capitalised "Name" plus i % 40, e.g. i = 3 and i = 123 both give
      // "Name3", next to lower-case unique names.
      add(13, Quote(i % 3 == 0 ? "Name" + std::to_string(i % 40) : "name" + n));
      add(7, Quote("C" + std::to_string(i % 5)));
      add(11, Quote("wïde" + n));
      // Pads the number to twelve digits: i = 42 gives {00000000-0000-0000-0000-000000000042}.
      add(5, Quote("{00000000-0000-0000-0000-" + std::string(12 - n.size(), '0') + n + "}"));
      // i = 1 gives '2001-02-11'.
      add(9, Quote(std::to_string(2000 + i % 7) + "-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10)));
      add(4, Quote("memo " + n + " " + std::string(static_cast<std::size_t>(i % 200), 'm')));
      // i % 300 zero bytes followed by 01 02; from i = 127 on, the value is longer than the
      // 128-byte BLOB block.
      add(6, "zeroblob(" + std::to_string(i % 300) + ") || x'0102'");
      add(8, std::to_string(i % 2));
      add(10, std::to_string(i % 17 - 8));
      add(12, std::to_string(i % 10));
      // e.g. i = 10 gives 2.5; std::to_string writes it as "2.500000".
      add(14, std::to_string((i % 23) / 4.0));
      add(15, std::to_string(i * 1.25));
      add(16, Quote(std::to_string(i % 50) + ".5"));
      add(17, "x'0A0B'");
      add(18, "x'01020304'");
      add(19, Quote(std::to_string(10 + i % 12) + ":3" + std::to_string(i % 10) + ":05"));
      add(20, Quote("2009-03-" + std::to_string(10 + i % 9) + "T1" + std::to_string(i % 10) + ":00:00"));
      add(21, std::to_string(i * 211 % 65536));
      // Odd rows are negative: i = 3 gives -3000009.
      add(22, std::to_string((i % 2 ? -1LL : 1LL) * i * 1000003LL));
      // Auto is left out of the column list, so the engine assigns it.
      sql +=
          "INSERT INTO Items(ID, Name, Code, Wide, Guid, Born, Memo, Pic, Flag, Small, Count, Ratio, Price, "
          "Exact, Raw, VarRaw, Clock, Stamp, Word, Big) VALUES (";
      for (std::size_t v = 0; v < values.size(); ++v) {
        if (v > 0) sql += ", ";
        sql += values[v];
      }
      sql += ");";
    }
    for (int i = 1; i <= 120; ++i) {
      sql += "INSERT INTO Owners VALUES (" + std::to_string(i) + ", ";
      // Every tenth ItemID is NULL, and i * 7 % 330 can exceed 300, e.g. 315 for i = 45, so some
      // owners match no item.
      sql += i % 10 == 0 ? "NULL" : std::to_string(i * 7 % 330);
      std::string label = "L";
      label += std::to_string(i % 25);
      sql += ", " + Quote(label) + ");";
    }
    sql += "COMMIT;";
    ASSERT_EQ(Exec(db_, sql), "");
    // The plain twins are filled with SELECT * from the engine tables, so both hold the same
    // values; tags gets ids 1, 4, ..., 322 (108 rows), with the tag 'tag' plus id % 4.
    ASSERT_EQ(Exec(db_, std::string(kNativeItems) + "; INSERT INTO n_Items SELECT * FROM Items;" + kNativeOwners +
                            "; INSERT INTO n_Owners SELECT * FROM Owners;"
                            "CREATE TABLE tags(id INTEGER, tag TEXT);"
                            "WITH RECURSIVE n(value) AS (SELECT 1 UNION ALL SELECT value + 3 FROM n WHERE value < 320) "
                            "INSERT INTO tags SELECT value, 'tag' || (value % 4) FROM n;"),
              "");
  }

  // `sql` on the plain tables: every table name with "n_" in front.
  static std::string Native(std::string sql) {
    // Puts "n_" before every occurrence of the two names and goes on searching after the inserted
    // prefix and the name; a statement that names neither table comes back unchanged, which the
    // transaction test uses.
    for (const std::string name : {"Items", "Owners"}) {
      for (std::size_t at = sql.find(name); at != std::string::npos; at = sql.find(name, at + 2 + name.size())) {
        sql.insert(at, "n_");
      }
    }
    return sql;
  }

  // The plan's details.
  std::string Plan(const std::string& sql) {
    std::string plan;
    // Column 3 of EXPLAIN QUERY PLAN is SQLite's detail text; the rows are joined one per line.
    for (const auto& row : Query(db_, "EXPLAIN QUERY PLAN " + sql)) plan += row[3] + "\n";
    return plan;
  }

  std::unique_ptr<TSqlConnection> connection_;
  sqlite3* db_ = nullptr;
};

TEST_F(SqlModuleTest, QueriesAnswerAsOverPlainTables) {
  Fill();
  // Besides range and index queries, the list compares values of other types with integer columns
  // (' 7 ', 8.0, 8.5, 'eight', x'08', a text join key), so the engine must convert them exactly as
  // SQLite does for the plain tables.
  const std::vector<std::string> queries = {
      "SELECT * FROM Items ORDER BY ID",
      "SELECT ID, Name FROM Items WHERE Name = 'name7'",
      "SELECT ID, Name FROM Items WHERE Name = 'NAME21' COLLATE NOCASE ORDER BY ID",
      "SELECT ID, Name FROM Items WHERE Name > 'Name3' ORDER BY Name, ID",
      "SELECT ID FROM Items WHERE Name LIKE 'na%1' ORDER BY ID",
      "SELECT ID, Born FROM Items WHERE Born BETWEEN '2001-01-01' AND '2003-06-30' ORDER BY Born, ID",
      "SELECT Born FROM Items WHERE Born > '2002-02-12' ORDER BY Born DESC",
      "SELECT Born FROM Items WHERE Born >= '2002' ORDER BY Born",
      "SELECT ID FROM Items WHERE Born IS NULL ORDER BY ID",
      "SELECT ID FROM Items WHERE Count = 5 AND Ratio > 2.5 ORDER BY ID",
      "SELECT Count, Ratio FROM Items WHERE Count >= 3 AND Count < 7 ORDER BY Count, Ratio",
      "SELECT Count, Ratio FROM Items ORDER BY Count DESC, Ratio DESC",
      "SELECT Big FROM Items ORDER BY Big DESC",
      "SELECT Big FROM Items WHERE Big > 1000 ORDER BY Big LIMIT 5",
      "SELECT Big FROM Items WHERE Big < 0 AND Big >= -100000000 ORDER BY Big DESC",
      "SELECT Count, count(*), sum(Ratio), min(Name), max(Born), total(Price) FROM Items GROUP BY Count ORDER BY "
      "Count",
      "SELECT Flag, count(Memo), avg(Small) FROM Items GROUP BY Flag ORDER BY Flag",
      "SELECT i.ID, o.Label FROM Items i JOIN Owners o ON o.ItemID = i.ID ORDER BY o.OwnerID",
      "SELECT i.ID, o.OwnerID FROM Items i LEFT JOIN Owners o ON o.ItemID = i.ID WHERE i.ID < 60 ORDER BY i.ID, "
      "o.OwnerID",
      "SELECT i.Name, t.tag FROM Items i JOIN tags t ON t.id = i.ID ORDER BY i.ID",
      "SELECT t.tag, count(o.OwnerID) FROM tags t LEFT JOIN Owners o ON o.ItemID = t.id GROUP BY t.tag ORDER BY 1",
      "SELECT ID FROM Items WHERE Small > 2.5 AND Small <= 10 ORDER BY ID",
      "SELECT ID FROM Items WHERE Small < -2.5 ORDER BY ID",
      "SELECT ID FROM Items WHERE ID IN (3, 5, 400, -1, 7.5) ORDER BY ID",
      "SELECT ID FROM Items WHERE ID > 100 AND ID < 120 ORDER BY ID DESC",
      "SELECT ID FROM Items WHERE ID = '42'",
      "SELECT ID, Name FROM Items WHERE ID = ' 7 '",
      "SELECT ID FROM Items WHERE ID = 8.0",
      "SELECT count(*) FROM Items WHERE ID = 8.5 OR ID = NULL OR ID = 'eight' OR ID = x'08'",
      "SELECT count(*) FROM Items WHERE ID = 'eight'",
      "SELECT t.tag, i.ID FROM (SELECT CAST(id AS TEXT) AS k, tag FROM tags) t JOIN Items i ON i.ID = t.k ORDER BY "
      "i.ID",
      "SELECT ID FROM Items WHERE Word = 65535 OR Word < 3000 ORDER BY ID",
      "SELECT ID, Stamp FROM Items WHERE Stamp >= '2009-03-15T12:00:00' ORDER BY Stamp, ID",
      "SELECT ID, Clock FROM Items WHERE Clock < '12:00:00' ORDER BY ID",
      "SELECT ID FROM Items WHERE Flag = 1 AND Memo IS NOT NULL ORDER BY ID",
      "SELECT hex(Raw), hex(VarRaw), length(Pic), Guid, Wide, Code FROM Items ORDER BY ID",
      "SELECT Exact, count(*) FROM Items GROUP BY Exact ORDER BY Exact",
      "SELECT ID FROM Items WHERE Exact = '12.50' ORDER BY ID",
      "SELECT ID FROM Items WHERE ID IN (SELECT ItemID FROM Owners WHERE Label LIKE 'L1%') ORDER BY ID",
      "SELECT ID FROM Items WHERE rowid = (SELECT rowid FROM Items WHERE ID = 7)",
      "SELECT count(*), sum(Count), sum(Big), min(Stamp), max(Clock) FROM Items",
  };
  // Each query runs on the engine tables and again on the plain twins through the same connection;
  // a non-empty result keeps a query from matching just by returning nothing on both sides.
  for (const std::string& sql : queries) {
    const TRows engine_rows = Query(db_, sql);
    EXPECT_EQ(engine_rows, Query(db_, Native(sql))) << sql;
    EXPECT_FALSE(engine_rows.empty()) << sql;
  }
}

TEST_F(SqlModuleTest, ThePlannerUsesTheIndexes) {
  Fill();
  EXPECT_NE(Plan("SELECT * FROM Items WHERE ID = 5").find("primary index"), std::string::npos);
  EXPECT_NE(Plan("SELECT * FROM Items WHERE Born > '2001-01-01' AND Born < '2001-02-01'").find("ByBorn"),
            std::string::npos);
  EXPECT_NE(Plan("SELECT * FROM Items WHERE Name = 'x' COLLATE NOCASE").find("ByName"), std::string::npos);
  EXPECT_NE(Plan("SELECT * FROM Items WHERE Count = 3 AND Ratio >= 1").find("ByCountRatio"), std::string::npos);
  // Index order gives ORDER BY: no sort.
  for (const char* sql : {"SELECT Big FROM Items ORDER BY Big DESC", "SELECT ID FROM Items ORDER BY ID DESC LIMIT 3",
                          "SELECT Born FROM Items WHERE Born > '2003-01-01' ORDER BY Born"}) {
    // SQLite shows "TEMP B-TREE" in the plan when it sorts, so its absence means the index
    // supplied the order.
    EXPECT_EQ(Plan(sql).find("TEMP B-TREE"), std::string::npos) << sql << "\n" << Plan(sql);
  }
  // Strings do not sort in the index as SQL sorts them.
  EXPECT_NE(Plan("SELECT Name FROM Items ORDER BY Name").find("TEMP B-TREE"), std::string::npos);
  // The same for joins: the inner table is searched, not scanned.
  EXPECT_NE(Plan("SELECT * FROM Owners o JOIN Items i ON i.ID = o.ItemID").find("primary index"), std::string::npos);
}

TEST_F(SqlModuleTest, EveryFieldTypeReadsAndWritesAsDocumented) {
  // Holds the limits of several types: the smallest SMALLINT and LARGEINT, the largest INTEGER and
  // WORD.
  ASSERT_EQ(Exec(db_,
                 "INSERT INTO Items(ID, Name, Code, Wide, Guid, Born, Memo, Pic, Flag, Small, Count, Ratio, Price, "
                 "Exact, Raw, VarRaw, Clock, Stamp, Word, Big) VALUES (1, 'Müller', 'AB  ', 'ẞtraße', "
                 "'{12345678-1234-1234-1234-123456789012}', '2009-03-15', 'a memo', x'00ff', 'true', -32768, "
                 "2147483647, 1.5, 12.345, '-7.125', x'01', 'abc', '14:30:05.250', '2009-03-15 14:30:05', 65535, "
                 "-9223372036854775808)"),
            "");
  const TRows rows = Query(db_, "SELECT * FROM Items");
  // Each value is prefixed with its SQLite storage class (i integer, r real, t text, b blob); note
  // the boolean 'true' read as 1, the fixed-size Raw and VarRaw padded with zeros, the space in
  // Stamp turned into 'T', and Auto given 1.
  const std::vector<std::string> expected = {"i:1",
                                             "t:Müller",
                                             "t:AB  ",
                                             "t:ẞtraße",
                                             "t:{12345678-1234-1234-1234-123456789012}",
                                             "t:2009-03-15",
                                             "t:a memo",
                                             "b:00ff",
                                             "i:1",
                                             "i:-32768",
                                             "i:2147483647",
                                             "i:1",
                                             "r:1.5",
                                             "r:12.345000000000001",
                                             "t:-7.13",
                                             "b:01000000",
                                             "b:616263000000",
                                             "t:14:30:05.250",
                                             "t:2009-03-15T14:30:05",
                                             "i:65535",
                                             "i:-9223372036854775808"};
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], expected);
  EXPECT_EQ(Query(db_, "SELECT name, type FROM pragma_table_info('Items') WHERE name IN ('Exact', 'Born', 'Memo')"),
            (TRows{{"t:Born", "t:DATE"}, {"t:Memo", "t:TEXT"}, {"t:Exact", "t:DECIMAL"}}));
  // A DECIMAL compares as a number.
  EXPECT_EQ(Query(db_, "SELECT ID FROM Items WHERE Exact < -7 AND Exact > -8"), (TRows{{"i:1"}}));
  // Values a field cannot hold are refused with the field's name.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"Small = 40000", "field Small: 40000 is out of the range of SMALLINT"},
      {"Born = 'yesterday'", "field Born: 'yesterday' is not a valid DATE value"},
      {"Name = 'a name much longer than twenty'", "field Name: 'a name much longer than twenty' is longer than 20"},
      {"Name = '日本'", "field Name: '日本' has characters the table's code page lacks"},
      {"Raw = x'0102030405'", "field Raw: 5 bytes do not fit in 4"},
      {"Count = 1.5", "field Count: '1.5' is not a valid INTEGER value"},
  };
  // Each UPDATE targets the single row and must fail with a message that names the field.
  for (const auto& [assignment, message] : refused) {
    EXPECT_NE(Exec(db_, "UPDATE Items SET " + assignment).find(message), std::string::npos) << assignment;
  }
  // The refused updates left Small and Born as they were.
  EXPECT_EQ(Query(db_, "SELECT Small, Born FROM Items"), (TRows{{"i:-32768", "t:2009-03-15"}}));
  // NULL stores null; the AUTOINC field counts.
  ASSERT_EQ(Exec(db_, "UPDATE Items SET Memo = NULL, Pic = NULL, Born = NULL; INSERT INTO Items(ID) VALUES (2)"), "");
  EXPECT_EQ(Query(db_, "SELECT ID, Memo, Pic, Born, Auto FROM Items ORDER BY ID"),
            (TRows{{"i:1", "null", "null", "null", "i:1"}, {"i:2", "null", "null", "null", "i:2"}}));
}

TEST_F(SqlModuleTest, AFailingStatementLeavesNothing) {
  Fill();
  const TRows before = Query(db_, "SELECT * FROM Owners ORDER BY OwnerID");
  // Alone: the engine transaction rolls back; the engine's message comes
  // back.
  const std::string message = Exec(db_, "INSERT INTO Owners VALUES (500, 1, 'a'), (501, 2, 'b'), (5, 3, 'c')");
  EXPECT_NE(message.find("Duplicate key found in the index 'Primary' of the table 'Owners'"), std::string::npos)
      << message;
  EXPECT_EQ(Query(db_, "SELECT * FROM Owners ORDER BY OwnerID"), before);
  // Inside a transaction: the statement's inserts, changes and deletes are
  // undone, BLOB values and all; what came before it stays.
  const std::vector<std::string> script = {
      "BEGIN",
      "INSERT INTO Owners VALUES (600, 1, 'kept')",
      "DELETE FROM Items WHERE ID BETWEEN 40 AND 45",
      "UPDATE Items SET Name = 'x' || ID, Memo = 'changed', Pic = x'01', "
      "ID = CASE WHEN ID = 25 THEN 26 ELSE ID + 1000 END WHERE ID BETWEEN 20 AND 30",
      "INSERT INTO Items(ID, Memo) SELECT ID + 2000, Memo FROM Items WHERE ID < 10 UNION ALL SELECT 1, 'dup'",
      "SAVEPOINT inner_changes",
      "DELETE FROM Items WHERE ID < 100",
      "UPDATE Items SET Memo = 'again', Pic = NULL",
      "ROLLBACK TO inner_changes",
      "RELEASE inner_changes",
      "COMMIT",
  };
  // Both sides in one transaction of the one connection.
  for (const std::string& sql : script) {
    // Statements that touch neither table (BEGIN, SAVEPOINT, COMMIT and so on) run once and must
    // succeed; the others run on the engine and then on the plain twin, and both must fail or both
    // succeed.
    const std::string engine_message = Exec(db_, sql);
    if (Native(sql) == sql) {
      EXPECT_EQ(engine_message, "") << sql;
      continue;
    }
    const std::string native_message = Exec(db_, Native(sql));
    EXPECT_EQ(engine_message.empty(), native_message.empty()) << sql << ": " << engine_message;
  }
  EXPECT_EQ(Query(db_, "SELECT * FROM Items ORDER BY ID"), Query(db_, Native("SELECT * FROM Items ORDER BY ID")));
  EXPECT_EQ(Query(db_, "SELECT * FROM Owners ORDER BY OwnerID"),
            Query(db_, Native("SELECT * FROM Owners ORDER BY OwnerID")));
  // All 11 rows with IDs 20 to 30 are still there, so the failed UPDATE, which moves 25 onto 26,
  // left no row renumbered.
  EXPECT_EQ(Query(db_, "SELECT count(*) FROM Items WHERE ID BETWEEN 20 AND 30"), (TRows{{"i:11"}}));
  // What was committed is in the tables for every cursor.
  auto cursor = OpenCursor(*directory_, "Owners");
  // 120 filled owners plus the 'kept' row 600.
  EXPECT_EQ(cursor->TableRecordCount(), 121);
  cursor.reset();
  // Inside an engine transaction of the caller's: the statement's changes
  // are undone, the caller's transaction goes on and commits the rest.
  directory_->StartTransaction();
  EXPECT_NE(Exec(db_, "INSERT INTO Owners VALUES (700, 1, 'a'), (701, 2, 'b'), (5, 3, 'c')"), "");
  // 1 becomes 801 and so does 600, so the statement fails, and its other renames must be undone
  // too.
  EXPECT_NE(Exec(db_,
                 "UPDATE Owners SET OwnerID = CASE OwnerID WHEN 600 THEN 801 ELSE 800 + OwnerID END "
                 "WHERE OwnerID IN (1, 2, 3, 600)"),
            "");
  EXPECT_EQ(Exec(db_, "INSERT INTO Owners VALUES (702, 1, 'c')"), "");
  ASSERT_TRUE(directory_->InTransaction());
  directory_->Commit();
  // Only 702 was added; 1, 2, 3 and 600 kept their IDs through the two failed statements.
  EXPECT_EQ(Query(db_, "SELECT OwnerID FROM Owners WHERE OwnerID >= 600 OR OwnerID <= 3 ORDER BY 1"),
            (TRows{{"i:1"}, {"i:2"}, {"i:3"}, {"i:600"}, {"i:702"}}));
}

TEST_F(SqlModuleTest, ErrorsComeBackWithTheirMessages) {
  EXPECT_NE(Exec(db_, "SELEC 1").find("near \"SELEC\": syntax error"), std::string::npos);
  EXPECT_EQ(Exec(db_, "SELECT Missing FROM Items"), "no such column: Missing");
  EXPECT_NE(Exec(db_, "CREATE VIRTUAL TABLE temp.x USING kaldor('C:\\Tables', 'Missing')").find("Missing"),
            std::string::npos);
  // The engine table assigns rowids itself, so an explicit rowid is refused.
  EXPECT_NE(Exec(db_, "INSERT INTO Owners(rowid, OwnerID) VALUES (5, 1)").find("assigned by the table"),
            std::string::npos);
  // Without Fill the table was empty, and the refused insert left it so.
  EXPECT_EQ(Query(db_, "SELECT count(*) FROM Owners"), (TRows{{"i:0"}}));
}

TEST_F(SqlModuleTest, WritesReachAnotherProcessesCursor) {
  test::TChildProcess child("sql_reader");
  // The child process starts before any row exists.
  EXPECT_EQ(child.Ask("count"), "0");
  // Without BEGIN, SQLite commits the statement at once, so the child already sees both rows.
  ASSERT_EQ(Exec(db_, "INSERT INTO Owners VALUES (77, 1, 'first'), (78, 2, 'second')"), "");
  EXPECT_EQ(child.Ask("count"), "2");
  // BEGIN opens a transaction that stays open until the COMMIT below.
  ASSERT_EQ(Exec(db_,
                 "BEGIN; UPDATE Owners SET Label = 'changed' WHERE OwnerID = 77; DELETE FROM Owners WHERE "
                 "OwnerID = 78"),
            "");
  // Not before the commit.
  EXPECT_EQ(child.Ask("label"), "first");
  ASSERT_EQ(Exec(db_, "COMMIT"), "");
  EXPECT_EQ(child.Ask("label"), "changed");
  EXPECT_EQ(child.Ask("count"), "1");
  // Wait returns the child's exit code, which is 0 when it returns normally.
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(SqlModuleTest, NewTablesAppearOnRefresh) {
  // The table is created after the connection was opened, so SQL does not know it until Refresh.
  CreateTable("Later", {}, {Field("Text", kFieldTypeString, 0, 8)}, {}, 0);
  EXPECT_NE(Exec(db_, "SELECT * FROM Later").find("no such table"), std::string::npos);
  connection_->Refresh();
  EXPECT_EQ(Exec(db_, "INSERT INTO Later VALUES ('a')"), "");
  EXPECT_EQ(Query(db_, "SELECT * FROM Later"), (TRows{{"t:a"}}));
}

}  // namespace
}  // namespace orn::engine
