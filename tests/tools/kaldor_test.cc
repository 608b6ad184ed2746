// The kaldor tool end to end: the real executable run on databases below the
// test's drive root. Tables made from JSON schemas of every field type and
// option, rows inserted, changed, deleted and dumped through it, the
// transaction and batch rules of bad input, key ranges, backups made by the
// tool and restored by the engine (and the other way round), streams,
// encrypted tables, read-only subcommands that leave the files alone,
// verify and verify-backup on fixtures damaged byte by byte, and bad
// arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "engine/database/data_table.h"
#include "engine/storage/index_file.h"
#include "tests/support/test_env.h"
#include "tests/tools/kaldor_run.h"

namespace orn::tools {
namespace {

namespace fs = std::filesystem;

// Every field type; the primary index on Code, a case-insensitive
// secondary index on Name with Born descending, and a text index on Notes.
constexpr char kCustomerSchema[] = R"({
  "description": "Customers",
  "fields": [
    {"name": "Code", "type": "VARCHAR", "size": 8, "required": true, "char_case": "upper"},
    {"name": "Name", "type": "VARCHAR", "size": 30, "description": "Full name"},
    {"name": "Label", "type": "CHAR", "size": 5},
    {"name": "Wide", "type": "WIDECHAR", "size": 10},
    {"name": "Guid", "type": "GUID", "size": 38},
    {"name": "Born", "type": "DATE"},
    {"name": "Starts", "type": "TIME"},
    {"name": "At", "type": "TIMESTAMP"},
    {"name": "Active", "type": "BOOLEAN", "default": "TRUE"},
    {"name": "Small", "type": "SMALLINT", "min": "-100", "max": "100"},
    {"name": "Count", "type": "INTEGER"},
    {"name": "Id", "type": "AUTOINC"},
    {"name": "Ratio", "type": "FLOAT"},
    {"name": "Price", "type": "MONEY"},
    {"name": "Amount", "type": "DECIMAL", "decimals": 2},
    {"name": "Raw", "type": "BYTES", "size": 3},
    {"name": "Word", "type": "WORD"},
    {"name": "Big", "type": "LARGEINT"},
    {"name": "Notes", "type": "MEMO"},
    {"name": "Data", "type": "BLOB"},
    {"name": "Photo", "type": "GRAPHIC", "compression": 6}
  ],
  "primary_index": {"fields": ["Code"]},
  "indexes": [{"name": "ByName", "fields": ["Name", {"field": "Born", "descending": true}], "case_insensitive": true}],
  "text_index": {"fields": ["Notes"]}
})";

// A row with a value in every field, as dump prints it.
constexpr char kFullRow[] =
    R"({"Code":"A1","Name":"Zoë Ölund","Label":"ab","Wide":"Ωμέγα","Guid":"{00000000-0000-0000-0000-000000000001}",)"
    R"("Born":"1990-02-03","Starts":"08:15:30.250","At":"2009-03-15T14:30:05","Active":false,"Small":-7,)"
    R"("Count":2147483647,"Id":1,"Ratio":1.5,"Price":12.25,"Amount":"-3.05","Raw":"AQID","Word":65535,)"
    R"("Big":9007199254740993,"Notes":"two\nlines","Data":"AAEC/w==","Photo":"iVBORw0KGgo="})";

// A row with the key alone: the default, the next counter value and nulls.
constexpr char kBareRow[] =
    R"({"Code":"B2","Name":null,"Label":null,"Wide":null,"Guid":null,"Born":null,"Starts":null,"At":null,)"
    R"("Active":true,"Small":null,"Count":null,"Id":2,"Ratio":null,"Price":null,"Amount":null,"Raw":null,)"
    R"("Word":null,"Big":null,"Notes":null,"Data":null,"Photo":null})";

// Every test works on a table named Customer in the test's own folder.
class KaldorTest : public TKaldorFolderTest {
 protected:
  // Creates the table "Customer" from `schema`.
  void Create(const std::string& schema = kCustomerSchema, const std::vector<std::string>& extra = {}) {
    // The schema stays in schema.json, and several tests use it again to make a Copy table with
    // the same fields.
    test::WriteFile(native_ / "schema.json", schema);
    std::vector<std::string> args = {"create", dir_, "Customer", "--schema", (native_ / "schema.json").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const TRun run = Kaldor(args);
    ASSERT_EQ(run.Code, 0) << run.Err;
  }

  // Puts the folder and Customer after the subcommand, then `extra`; `input` is sent to standard
  // input.
  TRun Run(const std::string& command, std::vector<std::string> extra = {}, const std::string& input = "") {
    std::vector<std::string> args = {command, dir_, "Customer"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Kaldor(args, input);
  }

  std::string Dump(std::vector<std::string> extra = {}) {
    const TRun run = Run("dump", std::move(extra));
    // EXPECT instead of ASSERT, so that the helper still returns the output when dump fails.
    EXPECT_EQ(run.Code, 0) << run.Err;
    return run.Out;
  }

  // Inserts rows that hold a code and a name each.
  void InsertNames(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::string input;
    // Each pair becomes one JSON line with Code and Name; the texts go in without escaping, so
    // they must not hold quotes or backslashes.
    for (const auto& [code, name] : rows) input += R"({"Code":")" + code + R"(","Name":")" + name + "\"}\n";
    const TRun run = Run("insert", {}, input);
    ASSERT_EQ(run.Code, 0) << run.Err;
  }

  // The codes dump prints, in its order.
  std::string Codes(std::vector<std::string> extra) {
    // Each dumped line has to start with the Code field; the text up to the next quote is taken,
    // so "{"Code":"A1",...}\n" adds "A1 ".
    const std::string rows = Dump(std::move(extra));
    const std::string start = R"({"Code":")";
    std::string codes;
    for (std::size_t at = 0; at < rows.size(); at = rows.find('\n', at) + 1) {
      // A line that starts any other way ends the parse and comes back in the result, so the
      // calling EXPECT shows it.
      if (rows.compare(at, start.size(), start) != 0) return "unexpected row: " + rows.substr(at);
      at += start.size();
      codes += rows.substr(at, rows.find('"', at) - at) + " ";
    }
    return codes;
  }
};

TEST_F(KaldorTest, RowsOfEveryTypeRoundTripThroughInsertUpdateDeleteAndDump) {
  // The full schema, with every field type and all three kinds of index.
  Create();
  // Keys are upper-cased by the field's CharCase; input may give every
  // value as text.
  TRun run = Run("insert", {}, Lines({std::string(kFullRow), "", R"({"code":"b2"})", R"({"Code":"C3","Count":"12"})"}));
  // The empty line is skipped and not counted: 3 rows from 4 lines; the lower-case key "code"
  // still names the Code field, and "b2" is upper-cased to B2.
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "3 rows inserted\n");
  // The rows come back in primary-key order.
  EXPECT_EQ(Codes({}), "A1 B2 C3 ");
  // --to B2 includes B2 and stops there; the bare row shows Active's default and the next counter
  // value, Id 2.
  EXPECT_EQ(Dump({"--to", "B2"}), Lines({kFullRow, kBareRow}));

  // update changes only the fields each line gives, and null clears a field; the rows are matched
  // by their Code.
  run = Run("update", {},
            Lines({R"({"Code":"B2","Name":"Bea","Notes":"memo","Data":null})",
                   R"({"Code":"A1","Notes":null,"Photo":null,"Amount":7})"}));
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "2 rows updated\n");
  // delete reads one plain key per line.
  run = Run("delete", {}, "C3\n");
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "1 rows deleted\n");

  // The replaced lengths are those of the JSON texts: 7 for "-3.05" with its quotes, 12 for
  // "two\nlines" with the escape and its quotes, 14 for the photo text; 11 and 12 below are the
  // lengths of "Name":null and "Notes":null.
  std::string a1 = kFullRow;
  // The integer 7 given for Amount is printed with two decimals.
  a1.replace(a1.find(R"("-3.05")"), 7, R"("7.00")");
  a1.replace(a1.find(R"("two\nlines")"), 12, "null");
  a1.replace(a1.find(R"("iVBORw0KGgo=")"), 14, "null");
  std::string b2 = kBareRow;
  b2.replace(b2.find(R"("Name":null)"), 11, R"("Name":"Bea")");
  b2.replace(b2.find(R"("Notes":null)"), 12, R"("Notes":"memo")");
  EXPECT_EQ(Dump(), Lines({a1, b2}));
}

TEST_F(KaldorTest, CsvRowsRoundTrip) {
  Create();
  // Row A1 has a name with a comma and doubled quotes, and a Notes cell quoted across two lines;
  // in row B2 every field but Code is empty.
  const std::string csv = Lines({"Code,Name,Notes,Born,Active,Amount,Raw", R"(A1,"Smith, ""Jo""","one)",
                                 R"(two",2001-12-31,false,1.50,AQID)", "B2,,,,,,"});
  TRun run = Run("insert", {"--csv"}, csv);
  ASSERT_EQ(run.Code, 0) << run.Err;
  // The dumped CSV is inserted into Copy, which then has to dump exactly the same text.
  const std::string dumped = Dump({"--format", "csv"});
  // Dump the rows again from the CSV dump, into a fresh table.
  Kaldor({"create", dir_, "Copy", "--schema", (native_ / "schema.json").string()});
  run = Kaldor({"insert", dir_, "Copy", "--csv"}, dumped);
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(Kaldor({"dump", dir_, "Copy", "--format", "csv"}).Out, dumped);
  // The name stays quoted with its quotes doubled, and the empty cell after it is Label, the next
  // field in schema order.
  EXPECT_NE(dumped.find(R"(A1,"Smith, ""Jo""",,)"), std::string::npos) << dumped;
}

// CSV cells show each value as the JSON lines do, strings unquoted.
TEST_F(KaldorTest, CsvDumpShowsEveryTypeAsJsonLinesDo) {
  // One full row and one bare row, for checking CSV against the JSON values.
  Create();
  ASSERT_EQ(Run("insert", {}, Lines({kFullRow, kBareRow})).Code, 0);
  // The cells follow schema order; only the Notes cell, which holds a line break, is quoted; the
  // bare row shows Active as true and Id as 2, with 21 cells and so 20 commas per line.
  EXPECT_EQ(Dump({"--format", "csv", "--no-header"}),
            Lines({"A1,Zoë Ölund,ab,Ωμέγα,{00000000-0000-0000-0000-000000000001},1990-02-03,08:15:30.250,"
                   "2009-03-15T14:30:05,false,-7,2147483647,1,1.5,12.25,-3.05,AQID,65535,9007199254740993,"
                   "\"two\nlines\",AAEC/w==,iVBORw0KGgo=",
                   "B2,,,,,,,,true,,,2,,,,,,,,,"}));
  // Every type read back from its CSV cell is the value it was.
  Kaldor({"create", dir_, "Copy", "--schema", (native_ / "schema.json").string()});
  // A full CSV dump, header included, read back into Copy, has to give JSON lines equal to those
  // of Customer.
  const TRun copied = Kaldor({"insert", dir_, "Copy", "--csv"}, Dump({"--format", "csv"}));
  ASSERT_EQ(copied.Code, 0) << copied.Err;
  EXPECT_EQ(Kaldor({"dump", dir_, "Copy"}).Out, Dump());
  // A zero character in a memo goes out whole, the line and its end too.
  ASSERT_EQ(Run("update", {},
                R"({"Code":"B2","Notes":"a\u0000b"})"
                "\n")
                .Code,
            0);
  // The expected text is built with an explicit length of 7, because a plain literal would end at
  // the zero: a comma, a, a zero, b, then the empty Data and Photo cells and the line end.
  EXPECT_NE(Dump({"--format", "csv", "--no-header"}).find(std::string(",a\0b,,\n", 7)), std::string::npos);
  // An aligned table shows it escaped, like a line end, and goes on after it.
  const std::string table = Dump({"--format", "table"});
  // The table format writes the zero as the two characters \0.
  EXPECT_NE(table.find("a\\0b"), std::string::npos) << table;
  EXPECT_EQ(table.find('\0'), std::string::npos);
  // Header, rule and two rows make four line ends; the zero neither ends the row nor adds a line.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 4) << table;
}

// Floats are written with the fewest digits that read back the same, the
// decimal point kept within 15 digits and 4 leading zeros.
TEST_F(KaldorTest, FloatsAreWrittenShortestInJsonAndCsv) {
  // A table with only a key and one FLOAT field.
  Create(R"({"fields": [{"name": "Code", "type": "VARCHAR", "size": 8}, {"name": "Ratio", "type": "FLOAT"}],
             "primary_index": {"fields": ["Code"]}})");
  // Whole numbers get ".0"; 0.0001 stays in fixed form while 0.00001 turns into an exponent; 15
  // integer digits stay fixed and 16 do not; an exponent has a sign and at least two digits; the
  // last value needs all 16 of its significant digits to read back the same.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2", "2.0"},
      {"0.1", "0.1"},
      {"-1.5e-7", "-1.5e-07"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"123456789012345", "123456789012345.0"},
      {"1234567890123456", "1.234567890123456e+15"},
      {"1e20", "1e+20"},
      {"420381.7499735202", "420381.7499735202"},
  };
  std::string input, json, csv;
  // The codes F0 to F8 sort in insert order, so the dump's key order matches the order of the
  // expected lines.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string code = "F";
    code += std::to_string(i);
    input += R"({"Code":")" + code + R"(","Ratio":)" + cases[i].first + "}\n";
    json += R"({"Code":")" + code + R"(","Ratio":)" + cases[i].second + "}\n";
    csv += code + "," + cases[i].second + "\n";
  }
  ASSERT_EQ(Run("insert", {}, input).Code, 0);
  EXPECT_EQ(Dump(), json);
  EXPECT_EQ(Dump({"--format", "csv", "--no-header"}), csv);
}

// The input is read in large parts: lines and quoted cells that run across
// them, CRLF line ends, a byte-order mark and a last line without its line
// break arrive whole, in a plain and in an encrypted table.
TEST_F(KaldorTest, CsvInputAcrossReadPartsAndLineEnds) {
  // Name is 60 long, so that the row texts fit into it.
  Create(R"({"fields": [{"name": "Code", "type": "VARCHAR", "size": 8}, {"name": "Name", "type": "VARCHAR", "size": 60},
                        {"name": "Notes", "type": "MEMO"}], "primary_index": {"fields": ["Code"]}})");
  std::string input =
      "\xEF\xBB\xBF"
      "Code,Name,Notes\r\n";
  std::string expected = "Code,Name,Notes\n";
  // The codes run from R10000 to R13999, all the same length, so key order equals insert order and
  // the expected text can be built in the loop.
  for (int i = 0; i < 4000; ++i) {
    std::string row = "R";
    row += std::to_string(10000 + i) + ",Name " + std::to_string(i) + " of rows filling parts,";
    // A quoted cell keeps the line break inside it as it stands.
    const std::string notes = i % 7 == 0 ? "\"line\r\nand \"\"more\"\"\"" : "plain";
    // Input lines end in CRLF, and the last line has no line end; the dump writes LF, but the
    // quoted cell keeps the CRLF inside it.
    input += row + notes + (i == 3999 ? "" : "\r\n");
    expected += row + notes + "\n";
  }
  // 2u << 16 is 131072; the input has to be larger than that.
  ASSERT_GT(input.size(), 2u << 16);
  const TRun run = Run("insert", {"--csv"}, input);
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "4000 rows inserted\n");
  EXPECT_EQ(Dump({"--format", "csv"}), expected);

  // The same rows in an encrypted table read back the same (a dump reads
  // runs of record slots straight from the file, decrypted one by one).
  TRun created = Kaldor({"create", dir_, "Secret", "--schema", (native_ / "schema.json").string(), "--password", "pw"});
  // The encrypted table is made from the same schema.json that Create wrote.
  ASSERT_EQ(created.Code, 0) << created.Err;
  ASSERT_EQ(Kaldor({"insert", dir_, "Secret", "--csv", "--password", "pw"}, input).Code, 0);
  // The encrypted copy must dump the same CSV text as the plain table.
  EXPECT_EQ(Kaldor({"dump", dir_, "Secret", "--format", "csv", "--password", "pw"}).Out, expected);
}

TEST_F(KaldorTest, SchemaRoundTripsWithEveryOption) {
  // An engine in this process, used only to find a locale name that the schema can ask for.
  engine::TDataEngine engine;
  engine.LoadLocales();
  // At least two locales are needed, because the second one in the list is used.
  ASSERT_GT(engine.Locales().Locales().size(), 1u);
  const std::string locale = engine.Locales().Locales()[1].LocaleName;
  std::string schema = kCustomerSchema;
  // 27 is the length of "description": "Customers", with its comma, which is replaced by a text
  // that adds locale, versions, sizes, a counter start and a password.
  schema.replace(schema.find(R"("description": "Customers",)"), 27,
                 R"("description": "Customers", "locale": ")" + locale +
                     R"(", "user_version": [3, 7], "blob_block_size": 1024, "index_page_size": 2048,)"
                     R"( "last_autoinc_value": 41, "password": "s3cret",)");
  // 25 is the length of "case_insensitive": true} ; the replacement closes ByName with compression
  // and adds ByCount, a unique descending index on Count.
  schema.replace(schema.find(R"("case_insensitive": true})"), 25,
                 R"("case_insensitive": true, "compression": "full"},)"
                 R"({"name": "ByCount", "unique": true, "descending": true, "fields": ["Count"]})");
  // 20 is the length of "fields": ["Notes"]} ; the text index gets a second field, stop words and
  // character lists.
  schema.replace(schema.find(R"("fields": ["Notes"]})"), 20,
                 R"("fields": ["Notes", "Name"], "stop_words": ["the", "and"], "space_chars": [32, 44],)"
                 R"( "include_chars": [48, 65, 97]})");
  Create(schema);
  const TRun without = Run("schema");
  // The password in the schema encrypts the table, so printing its schema without one fails.
  EXPECT_EQ(without.Code, 1);
  EXPECT_NE(without.Err.find("# 10498"), std::string::npos) << without.Err;
  const TRun first = Run("schema", {"--password", "s3cret"});
  ASSERT_EQ(first.Code, 0) << first.Err;
  // Parts that the printed schema has to hold; it shows "encrypted": true, and when Again is made
  // the password is passed separately.
  for (const char* part : {R"("user_version": [)", R"("encrypted": true)", R"("last_autoinc_value": 41)",
                           R"("compression": "full")", R"("stop_words": [)", R"("descending": true)"}) {
    EXPECT_NE(first.Out.find(part), std::string::npos) << part;
  }
  EXPECT_NE(first.Out.find(locale), std::string::npos);

  // The printed schema makes the same table again.
  test::WriteFile(native_ / "printed.json", first.Out);
  TRun run = Kaldor({"create", dir_, "Again", "--schema", (native_ / "printed.json").string(), "--password", "s3cret"});
  ASSERT_EQ(run.Code, 0) << run.Err;
  // A schema printed from the table made from the printed schema is identical to the first print.
  EXPECT_EQ(Kaldor({"schema", dir_, "Again", "--password", "s3cret"}).Out, first.Out);
}

TEST_F(KaldorTest, BadSchemasAreRefusedWithoutFiles) {
  struct TCase {
    const char* What;
    std::string Schema;
    const char* Message;
  };
  // Each case fails at a different point, from JSON parsing through field and index checks to the
  // locale; the size of 0 gets past the tool's checks and is refused by the engine itself.
  const std::vector<TCase> cases = {
      {"not JSON", "{", "not valid JSON"},
      {"unknown key", R"({"fields": [{"name": "A", "type": "INTEGER"}], "colour": 1})", "unknown key \"colour\""},
      {"unknown type", R"({"fields": [{"name": "A", "type": "NUMBER"}]})", "fields[0].type: unknown type"},
      {"size as text", R"({"fields": [{"name": "A", "type": "VARCHAR", "size": "8"}]})", "fields[0].size"},
      {"index on a missing field",
       R"({"fields": [{"name": "A", "type": "INTEGER"}], "primary_index": {"fields": ["B"]}})",
       "primary_index.fields[0]: no field named \"B\""},
      {"no fields", R"({"fields": []})", "fields: expected a list"},
      {"unknown locale", R"({"fields": [{"name": "A", "type": "INTEGER"}], "locale": "Klingon"})", "unknown locale"},
      {"engine refusal", R"({"fields": [{"name": "A", "type": "VARCHAR", "size": 0}]})", "KALDOR Engine Error #"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    test::WriteFile(native_ / "bad.json", c.Schema);
    const TRun run = Kaldor({"create", dir_, "Bad", "--schema", (native_ / "bad.json").string()});
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
    // No data file may be left behind by a refused schema.
    EXPECT_FALSE(fs::exists(native_ / "Bad.dat"));
  }
}

// K1 is in the table before any case runs; every case has to leave the table exactly as it was.
TEST_F(KaldorTest, ABadRowStopsWithItsLineAndKeepsNothingOfItsBatch) {
  Create();
  InsertNames({{"K1", "kept"}});
  struct TCase {
    const char* What;
    std::vector<std::string> Args;
    std::string Input;
    const char* Message;
  };
  const std::vector<TCase> cases = {
      {"bad date",
       {"insert"},
       Lines({R"({"Code":"N1"})", R"({"Code":"N2","Born":"1990-13-01"})"}),
       "line 2: field Born: \"1990-13-01\" is not a valid DATE value"},
      {"unknown field", {"insert"}, Lines({R"({"Code":"N1","Colour":1})"}), "line 1: no field named \"Colour\""},
      {"duplicate key",
       {"insert"},
       Lines({R"({"Code":"N1"})", "", R"({"Code":"K1"})"}),
       "line 3: KALDOR Engine Error # 9729"},
      {"above the maximum", {"insert"}, Lines({R"({"Code":"N1","Small":101})"}), "line 1: KALDOR Engine Error # 9731"},
      {"text too long",
       {"insert"},
       Lines({R"({"Code":"N1","Name":"1234567890123456789012345678901"})"}),
       "longer than 30 characters"},
      {"not base64", {"insert"}, Lines({R"({"Code":"N1","Data":"!!"})"}), "field Data: expected base64 text"},
      {"not an object", {"insert"}, Lines({R"({"Code":"N1"})", "[1]"}), "line 2: expected a JSON object"},
      {"CSV cell count", {"insert", "--csv"}, Lines({"Code,Name", "N1,x", "N2"}), "line 3: 1 cells for 2 columns"},
      {"CSV open quote", {"insert", "--csv"}, Lines({"Code,Name", "N1,\"x"}), "line 2: a quoted cell is not closed"},
      {"update of a missing key",
       {"update"},
       Lines({R"({"Code":"K1","Name":"gone"})", R"({"Code":"ZZ","Name":"x"})"}),
       "line 2: no record with the key ZZ"},
      {"update without the key", {"update"}, Lines({R"({"Name":"x"})"}), "line 1: key field Code missing"},
      {"delete of a missing key", {"delete"}, Lines({"K1", R"({"Code":"ZZ"})"}), "line 2: no record with the key ZZ"},
  };
  // One dump before all the cases; it also catches the first line of the missing-key update, which
  // would rename K1 if it were kept.
  const std::string before = Dump();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The first element of Args is the subcommand; the rest go after the table name.
    std::vector<std::string> args = {c.Args[0], dir_, "Customer"};
    args.insert(args.end(), c.Args.begin() + 1, c.Args.end());
    const TRun run = Kaldor(args, c.Input);
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
    EXPECT_EQ(Dump(), before);
  }
}

TEST_F(KaldorTest, BatchesBeforeTheBadRowStay) {
  Create();
  const TRun run = Run("insert", {"--batch", "2"},
                       Lines({R"({"Code":"A"})", R"({"Code":"B"})", R"({"Code":"C"})", R"({"Code":"A"})"}));
  EXPECT_EQ(run.Code, 1);
  EXPECT_NE(run.Err.find("line 4: KALDOR Engine Error # 9729"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("2 rows of earlier batches kept"), std::string::npos) << run.Err;
  EXPECT_EQ(Codes({}), "A B ");
}

TEST_F(KaldorTest, DumpFollowsTheIndexAndItsRange) {
  Create();
  // The rows go in out of order and with mixed case in their names.
  InsertNames({{"D4", "delta"}, {"A1", "Alpha"}, {"C3", "charlie"}, {"B2", "bravo"}, {"E5", "Echo"}});
  struct TCase {
    std::vector<std::string> Args;
    const char* Codes;
  };
  // "--from B" starts at the first key not below B, which is B2; --to may be a JSON object; "X" is
  // above every key; the index name matches without regard to case, and so do its keys, which
  // order the names alpha to echo as A1 to E5; a range may give only the first field of ByName.
  const std::vector<TCase> cases = {
      {{}, "A1 B2 C3 D4 E5 "},
      {{"--from", "B2", "--to", "D4"}, "B2 C3 D4 "},
      {{"--from", "B"}, "B2 C3 D4 E5 "},
      {{"--to", R"({"Code":"C3"})"}, "A1 B2 C3 "},
      {{"--from", "X"}, ""},
      {{"--index", "byname"}, "A1 B2 C3 D4 E5 "},
      {{"--index", "ByName", "--from", "CHARLIE", "--to", "delta"}, "C3 D4 "},
      {{"--index", "ByName", "--from", R"({"Name":"bravo"})"}, "B2 C3 D4 E5 "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    EXPECT_EQ(Codes(c.Args), c.Codes);
  }
  // Code is not a field of ByName, so it can't be used as a key for a range on that index.
  const TRun bad = Run("dump", {"--index", "ByName", "--from", R"({"Code":"A1"})"});
  EXPECT_EQ(bad.Code, 1);
  EXPECT_NE(bad.Err.find("not a key of this index"), std::string::npos) << bad.Err;
}

TEST_F(KaldorTest, ReadOnlySubcommandsLeaveTheTableFilesAlone) {
  Create();
  InsertNames({{"A1", "Alpha"}});
  // Joins the three table files; a file that can't be read adds an empty text.
  auto snapshot = [&] {
    std::string bytes;
    for (const char* extension : {".dat", ".idx", ".blb"})
      bytes += test::ReadFile(native_ / ("Customer" + std::string(extension)));
    return bytes;
  };
  const std::string before = snapshot();
  // tables prints each table's name and record count, separated by a tab.
  EXPECT_EQ(Kaldor({"tables", dir_}).Out, "Customer\t1\n");
  EXPECT_EQ(Run("schema").Code, 0);
  EXPECT_EQ(Run("dump", {"--format", "csv"}).Code, 0);
  EXPECT_EQ(Run("save-stream", {(native_ / "stream.bin").string()}).Code, 0);
  // After the four subcommands that only read, every byte of the files is unchanged.
  EXPECT_EQ(snapshot(), before);
}

TEST_F(KaldorTest, StreamsCarryRowsIntoAnotherTable) {
  Create();
  // One full row and one bare row.
  const TRun insert = Run("insert", {}, Lines({kFullRow, R"({"Code":"B2"})"}));
  ASSERT_EQ(insert.Code, 0) << insert.Err;
  ASSERT_EQ(Run("save-stream", {(native_ / "stream.bin").string()}).Code, 0);
  Kaldor({"create", dir_, "Copy", "--schema", (native_ / "schema.json").string()});
  TRun run = Kaldor({"load-stream", dir_, "Copy", (native_ / "stream.bin").string()});
  ASSERT_EQ(run.Code, 0) << run.Err;
  // Copy, made from the same schema and loaded from the stream, dumps the same JSON as Customer.
  EXPECT_EQ(Kaldor({"dump", dir_, "Copy"}).Out, Dump());
  // A second load breaks the primary key and keeps none of its rows.
  run = Kaldor({"load-stream", dir_, "Copy", (native_ / "stream.bin").string()});
  // Both keys are already in Copy, so the load fails.
  EXPECT_EQ(run.Code, 1);
  // Copy still has 2 rows, so none of the second load's rows were kept.
  EXPECT_EQ(Kaldor({"tables", dir_}).Out, "Copy\t2\nCustomer\t2\n");
}

TEST_F(KaldorTest, LocksListsTheSlotsOfTheLockFile) {
  // Before any table exists there is no lock file to list.
  TRun run = Kaldor({"locks", dir_});
  EXPECT_EQ(run.Code, 1);
  EXPECT_NE(run.Err.find("kaldor.lck' does not exist"), std::string::npos) << run.Err;
  Create();
  Kaldor({"create", dir_, "Second", "--schema", (native_ / "schema.json").string()});
  // Tables join the list when they are first opened for sharing.
  Kaldor({"dump", dir_, "Customer"});
  // Slots are numbered in the order of first opening: Customer first, then Second.
  Kaldor({"dump", dir_, "Second"});
  // The native path of the folder works the same as its Windows form.
  run = Kaldor({"locks", native_.string()});
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_NE(run.Out.find("Database: not in use\n1\tCustomer\n2\tSecond\n"), std::string::npos) << run.Out;

  // This process reads the database's table list (a reader of the lock
  // file), starts a transaction on Customer and holds its write lock: the
  // tool sees all three, and takes none of them away.
  engine::TDataEngine engine;
  // The same lock file name as the tool's, so both see the same slots.
  engine.Start("kaldor.lck");
  engine::TDataSession session(engine);
  engine::TDataDirectory& database = session.OpenDirectory("DB", dir_, false);
  engine::TDataTable& table = database.OpenTable("Customer", {.Verify = true});
  // A transaction on Customer, then its write lock, then a read lock on the database's lock file;
  // the expected line shows all three.
  database.StartTransaction({"Customer"});
  table.WriteLock();
  database.Locks()->ReadLock();
  run = Kaldor({"locks", dir_});
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_NE(run.Out.find("Database: 1 reader\n1\tCustomer\twrite lock, transaction lock\n2\tSecond\n"),
            std::string::npos)
      << run.Out;
  // Released in the reverse order of taking them, and the transaction rolled back before the table
  // and folder are closed.
  database.Locks()->ReadUnlock();
  table.WriteUnlock();
  database.Rollback();
  database.CloseTable(table);
  session.CloseDirectory(&database);
}

// A lock file whose table list is cut or runs past its end is a clear
// engine error, not a crash or a made-up list.
TEST_F(KaldorTest, ADamagedLockFileIsAClearError) {
  // A dump creates kaldor.lck and puts Customer into its list.
  Create();
  Kaldor({"dump", dir_, "Customer"});
  const std::string sound = test::ReadFile(native_ / "kaldor.lck");
  // Four variants built from the sound file: cut to 2 bytes, cut to 6 bytes, its first 4 bytes
  // with other bytes after them, and byte 8 replaced.
  for (const std::string& damaged : {sound.substr(0, 2), sound.substr(0, 6), sound.substr(0, 4) + "\xff\xff\0\0",
                                     sound.substr(0, 8) + "\x40" + sound.substr(9)}) {
    test::WriteFile(native_ / "kaldor.lck", damaged);
    const TRun run = Kaldor({"locks", dir_});
    EXPECT_EQ(run.Code, 1) << run.Out;
    // Every variant has to give the same engine error number with exit 1.
    EXPECT_NE(run.Err.find("KALDOR Engine Error # 8961"), std::string::npos) << run.Err;
  }
}

// Each backup test starts with Customer holding A1 and B2 and with an empty restored folder.
class KaldorBackupTest : public KaldorTest {
 protected:
  void SetUp() override {
    KaldorTest::SetUp();
    fs::create_directories(native_ / "restored");
    Create();
    InsertNames({{"A1", "Alpha"}, {"B2", "bravo"}});
  }

  // Both paths are in Windows form, below the test's folder.
  std::string Backup() const { return dir_ + "\\daily.bkp"; }
  std::string Restored() const { return dir_ + "\\restored"; }
};

TEST_F(KaldorBackupTest, ABackupOfTheToolIsRestoredByTheEngine) {
  // --level 9 with a description for the backup.
  const TRun run = Kaldor({"backup", dir_, Backup(), "Customer", "--description", "Daily", "--level", "9"});
  ASSERT_EQ(run.Code, 0) << run.Err;
  // Standard output stays empty; the completion message goes to standard error.
  EXPECT_EQ(run.Out, "");
  EXPECT_NE(run.Err.find("Backup of table Customer completed"), std::string::npos) << run.Err;
  const TRun info = Kaldor({"info", Backup()});
  ASSERT_EQ(info.Code, 0) << info.Err;
  // 19 is the length of "Description: Daily\n", so the description is the first line of info.
  EXPECT_EQ(info.Out.substr(0, 19), "Description: Daily\n");
  EXPECT_NE(info.Out.find("Tables: Customer\n"), std::string::npos);

  engine::TDataEngine engine;
  engine.Start("kaldor.lck");
  engine::TDataSession session(engine);
  engine::TDataDirectory& restored = session.OpenDirectory("Restored", Restored(), false);
  // The engine restores the tool's backup into the restored folder, and a cursor on it counts both
  // rows.
  ASSERT_TRUE(restored.Restore(Backup(), {"Customer"}, false, false));
  engine::TDataCursor cursor(restored);
  cursor.SetTableName("Customer");
  cursor.Open();
  EXPECT_EQ(cursor.TableRecordCount(), 2);
}

TEST_F(KaldorBackupTest, ABackupOfTheEngineIsRestoredByTheTool) {
  {
    // The block ends the engine, its session and the folder before the tool runs.
    engine::TDataEngine engine;
    engine.Start("kaldor.lck");
    engine::TDataSession session(engine);
    // The engine's own backup of Customer, with the description "Engine".
    ASSERT_TRUE(session.OpenDirectory("Data", dir_, false).Backup(Backup(), "Engine", 0, {"Customer"}, false, false));
  }
  TRun run = Kaldor({"restore", Restored(), Backup(), "--quiet"});
  ASSERT_EQ(run.Code, 0) << run.Err;
  // --quiet leaves standard error empty.
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(Kaldor({"dump", Restored(), "Customer"}).Out, Dump());
  // Without a terminal --verbose prints the progress steps as lines.
  run = Kaldor({"restore", (native_ / "restored").string(), Backup(), "Customer", "--verbose"});
  // Restore into the same folder once more, given in native form and naming the table.
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_NE(run.Err.find("Customer (data) 100%\n"), std::string::npos) << run.Err;
}

TEST_F(KaldorBackupTest, FailuresNameTheEngineError) {
  // One of the named tables does not exist, so the whole backup fails.
  TRun run = Kaldor({"backup", dir_, Backup(), "Customer", "Missing", "--quiet"});
  EXPECT_EQ(run.Code, 1);
  EXPECT_NE(run.Err.find("the backup failed: Error during backup"), std::string::npos) << run.Err;
  // The same engine error number as for a missing table elsewhere.
  EXPECT_NE(run.Err.find("# 11010"), std::string::npos) << run.Err;
  test::WriteFile(native_ / "fake.bkp", "not a backup");
  // A file that is not a backup is refused by info and by restore.
  run = Kaldor({"info", (native_ / "fake.bkp").string()});
  EXPECT_EQ(run.Code, 1);
  EXPECT_NE(run.Err.find("not a backup file"), std::string::npos) << run.Err;
  run = Kaldor({"restore", Restored(), (native_ / "fake.bkp").string()});
  EXPECT_EQ(run.Code, 1);
}

// Slot layout of the damage fixtures: the data header keeps FirstFreeRecord
// at 25, RecordCount at 41, RecordSize at 45 and FieldCount at 47; slots
// start after 768 bytes per field; in a slot of table T, Qty's value lies at
// 36 and Notes' BLOB reference at 41. The BLOB header keeps FirstFreeBlock
// at 25.
class KaldorVerifyTest : public KaldorTest {
 protected:
  void SetUp() override {
    KaldorTest::SetUp();
    // blob_block_size 64 keeps each memo to a small number of BLOB blocks.
    test::WriteFile(native_ / "t.json", R"({"fields": [{"name": "Code", "type": "VARCHAR", "size": 8},
      {"name": "Qty", "type": "INTEGER"}, {"name": "Notes", "type": "MEMO"}],
      "primary_index": {"fields": ["Code"]}, "blob_block_size": 64})");
    ASSERT_EQ(Kaldor({"create", dir_, "T", "--schema", (native_ / "t.json").string()}).Code, 0);
    // C has no Notes; D is deleted afterwards, so slot 4 is a deleted slot and A, B and C are live
    // in slots 1 to 3.
    const TRun insert = Kaldor({"insert", dir_, "T"},
                               Lines({R"({"Code":"A","Qty":1,"Notes":"aaaa"})", R"({"Code":"B","Qty":2,"Notes":"bb"})",
                                      R"({"Code":"C","Qty":3})", R"({"Code":"D","Qty":4,"Notes":"dddd"})"}));
    ASSERT_EQ(insert.Code, 0) << insert.Err;
    ASSERT_EQ(Kaldor({"delete", dir_, "T"}, "D\n").Code, 0);
  }

  std::uint16_t Header16(const std::string& bytes, std::size_t at) const {
    // A little-endian 16-bit value: the byte at `at` is the low byte, so the bytes 0x2C 0x01 give
    // 300.
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1])
                                                                                 << 8);
  }

  // The file offset of byte `at` of record slot `slot` (from 1).
  std::size_t SlotByte(int slot, std::size_t at) const {
    // The file is read again on each call, so the offset follows the header as it is now; for
    // example with 3 fields, byte 0 of slot 1 is at 512 + 2304 = 2816, and each later slot adds
    // one RecordSize.
    const std::string data = test::ReadFile(native_ / "T.dat");
    return 512 + 768u * Header16(data, 47) + Header16(data, 45) * static_cast<std::size_t>(slot - 1) + at;
  }

  void Patch(const char* file, std::size_t at, const std::string& bytes) const {
    // Replaces bytes in place, keeping the file's length; the whole file is rewritten.
    std::string contents = test::ReadFile(native_ / file);
    contents.replace(at, bytes.size(), bytes);
    test::WriteFile(native_ / file, contents);
  }

  std::string Bytes(const char* file, std::size_t at, std::size_t count) const {
    // A copy of `count` bytes from `at`.
    return test::ReadFile(native_ / file).substr(at, count);
  }

  // One way to damage the table: what verify reports, and the records
  // (by Code) that repair keeps in T.
  struct TDamage {
    const char* What;
    // Runs on the table files in the test's folder.
    std::function<void()> Damage;
    std::vector<const char*> Problems;
    // The Codes left in T after repair, in primary-index order.
    std::vector<std::string> Kept;
  };

  // The Codes of the records of `table`, in its primary-index order.
  std::vector<std::string> Codes(const std::string& table) {
    // This takes a table name and hides KaldorTest::Codes, which can't be called here without
    // qualification.
    const TRun dump = Kaldor({"dump", dir_, table, "--format", "csv"});
    EXPECT_EQ(dump.Code, 0) << dump.Err;
    std::vector<std::string> codes;
    std::istringstream rows(dump.Out);
    std::string row;
    // The header line is skipped; each row's Code is the text before its first comma.
    std::getline(rows, row);  // the header
    while (std::getline(rows, row)) codes.push_back(row.substr(0, row.find(',')));
    return codes;
  }

  std::vector<TDamage> Damages() {
    // A fresh list on each call, with lambdas that use this object's helpers; multi-byte values
    // are patched low byte first, and the notes in each case give its effects: a changed value or
    // key loses only that record, while count, chain and BLOB faults lose none.
    return {
        {"a changed value",
         [&] { Patch("T.dat", SlotByte(2, 36), "\x07"); },
         {"T: record 2 (slot 2): its hash does not match its data"},
         {"A", "C"}},
        {"a changed key",
         [&] { Patch("T.dat", SlotByte(1, 26), "Z"); },
         {"T: record 1 (slot 1): its hash does not match its data",
          "T: primary index, record 1: the key does not match the record's data"},
         {"B", "C"}},
        {"a wrong record count",
         [&] { Patch("T.dat", 41, std::string("\x02\0\0\0", 4)); },
         {"T: the header counts 2 records, the slots hold 3"},
         {"A", "B", "C"}},
        {"a free chain into a live record",
         [&] { Patch("T.dat", 25, std::string("\x01\0\0\0", 4)); },
         {"T: the free chain of record slots reaches slot 1, which is not deleted"},
         {"A", "B", "C"}},
        {"a deleted slot off the free chain",
         [&] { Patch("T.dat", 25, std::string(4, '\0')); },
         {"T: 1 deleted record slots are not in the free chain"},
         {"A", "B", "C"}},
        {"two values sharing a chain",
         [&] { Patch("T.dat", SlotByte(2, 41), Bytes("T.dat", SlotByte(1, 41), 4)); },
         {"T: BLOB field Notes of slot 2: block 1 is used twice",
          "T: 1 BLOB blocks are neither in a value nor on the free list"},
         {"A", "B", "C"}},
        {"a free list into a value",
         [&] { Patch("T.blb", 25, std::string("\x01\0\0\0", 4)); },
         {"T: the BLOB free list reaches block 1, which a value uses"},
         {"A", "B", "C"}},
        {"a text-index parameter page of another kind",
         [&] { Patch("T.idx", engine::kFirstIndexPageOffset, "\x02"); },
         {"T: the text-index parameters cannot be read: KALDOR Engine Error # 8965 Index page buffers corrupt in the "
          "table 'T'"},
         {"A", "B", "C"}},
    };
  }
};

TEST_F(KaldorVerifyTest, FindsEachKindOfDamage) {
  // The fixture's files have to verify sound before any damage is made.
  const TRun sound = Kaldor({"verify", dir_});
  EXPECT_EQ(sound.Code, 0) << sound.Out;
  EXPECT_EQ(sound.Out, dir_ + ": no problems found\n");
  // The sound files, written back after each case so that each damage starts from them.
  const std::string dat = test::ReadFile(native_ / "T.dat");
  const std::string blb = test::ReadFile(native_ / "T.blb");
  const std::string idx = test::ReadFile(native_ / "T.idx");
  const std::vector<TDamage> cases = Damages();
  for (const TDamage& c : cases) {
    SCOPED_TRACE(c.What);
    c.Damage();
    // verify must not change the damaged .dat or .blb.
    const std::string damaged = test::ReadFile(native_ / "T.dat") + test::ReadFile(native_ / "T.blb");
    const TRun run = Kaldor({"verify", dir_, "T"});
    EXPECT_EQ(run.Code, 1);
    // Each problem is matched as a whole line.
    for (const char* problem : c.Problems)
      EXPECT_NE(run.Out.find(std::string(problem) + "\n"), std::string::npos) << run.Out;
    EXPECT_EQ(test::ReadFile(native_ / "T.dat") + test::ReadFile(native_ / "T.blb"), damaged);
    test::WriteFile(native_ / "T.dat", dat);
    test::WriteFile(native_ / "T.blb", blb);
    test::WriteFile(native_ / "T.idx", idx);
  }
}

// Repair mends each kind of damage verify finds: the table passes verify
// afterwards with every intact record, and a damaged one sits in T_lost.
TEST_F(KaldorVerifyTest, RepairMendsEachKindOfDamage) {
  // The sound files, written back after each case.
  const std::string dat = test::ReadFile(native_ / "T.dat");
  const std::string blb = test::ReadFile(native_ / "T.blb");
  const std::string idx = test::ReadFile(native_ / "T.idx");
  // A new list, so each lambda applies its damage to the files as they are now.
  for (const TDamage& c : Damages()) {
    SCOPED_TRACE(c.What);
    c.Damage();
    const TRun repair = Kaldor({"repair", dir_, "T", "--quiet"});
    EXPECT_EQ(repair.Code, 0) << repair.Err;
    const TRun verify = Kaldor({"verify", dir_});
    EXPECT_EQ(verify.Code, 0) << verify.Out;
    EXPECT_EQ(Codes("T"), c.Kept);
    // Fewer than three records kept means that one damaged record went to T_lost.
    const bool lost = c.Kept.size() < 3;
    EXPECT_EQ(fs::exists(native_ / "T_lost.dat"), lost);
    if (lost) {
      EXPECT_NE(repair.Out.find("1 moved into the table T_lost"), std::string::npos) << repair.Out;
      EXPECT_EQ(Codes("T_lost").size(), 1u);
    }
    // T_lost is removed, so the next case has to make it anew.
    for (const char* name : {"T_lost.dat", "T_lost.idx", "T_lost.blb"}) fs::remove(native_ / name);
    test::WriteFile(native_ / "T.dat", dat);
    test::WriteFile(native_ / "T.blb", blb);
    test::WriteFile(native_ / "T.idx", idx);
  }
}

// A table whose index file is unreadable is repaired from its data file,
// its indexes rebuilt as the default primary index.
TEST_F(KaldorVerifyTest, RepairRebuildsAnUnreadableIndexFile) {
  // The first 32 bytes of the index file are overwritten, so no part of its start can be read.
  Patch("T.idx", 0, std::string(32, 'x'));
  const TRun repair = Kaldor({"repair", dir_, "T", "--quiet"});
  EXPECT_EQ(repair.Code, 0) << repair.Err;
  EXPECT_NE(repair.Out.find("T: the index file cannot be read"), std::string::npos) << repair.Out;
  EXPECT_EQ(Kaldor({"verify", dir_}).Code, 0);
  // All three records are kept, read from the data file alone.
  EXPECT_EQ(Codes("T"), (std::vector<std::string>{"A", "B", "C"}));
}

// Files cut short (each by its last byte) are repaired from what they hold:
// every record whose slot is whole stays.
TEST_F(KaldorVerifyTest, RepairMendsFilesCutShort) {
  // The files are not put back between passes, so each cut is made to the files that the previous
  // repair left.
  for (const char* file : {"T.dat", "T.blb", "T.idx"}) {
    SCOPED_TRACE(file);
    const std::string bytes = test::ReadFile(native_ / file);
    test::WriteFile(native_ / file, bytes.substr(0, bytes.size() - 1));
    const TRun repair = Kaldor({"repair", dir_, "T", "--quiet"});
    EXPECT_EQ(repair.Code, 0) << repair.Err;
    EXPECT_EQ(Kaldor({"verify", dir_}).Code, 0);
    EXPECT_EQ(Codes("T"), (std::vector<std::string>{"A", "B", "C"}));
  }
}

// An index file that opening would rebuild is reported, and left as it is.
TEST_F(KaldorVerifyTest, AMissingOrCutIndexFileIsReportedNotRebuilt) {
  // Both for a missing file and for one cut to 100 bytes, verify reports the problem and leaves
  // the file as it found it.
  const std::string idx = test::ReadFile(native_ / "T.idx");
  for (const bool missing : {true, false}) {
    SCOPED_TRACE(missing ? "missing" : "cut short");
    if (missing) {
      fs::remove(native_ / "T.idx");
    } else {
      test::WriteFile(native_ / "T.idx", idx.substr(0, 100));
    }
    const TRun run = Kaldor({"verify", dir_, "T"});
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Out.find("T: the index file is missing or cut short"), std::string::npos) << run.Out;
    // A missing index file is not created by verify.
    EXPECT_EQ(fs::exists(native_ / "T.idx"), !missing);
    if (!missing) {
      EXPECT_EQ(test::ReadFile(native_ / "T.idx"), idx.substr(0, 100));
    }
  }
  // With the index file back, verify passes again.
  test::WriteFile(native_ / "T.idx", idx);
  EXPECT_EQ(Kaldor({"verify", dir_, "T"}).Code, 0);
}

TEST_F(KaldorVerifyTest, VerifyBackupFindsDamagedChunksAndSizes) {
  // dir_\t.bkp is native_/t.bkp, which is read below as bytes.
  const std::string backup = dir_ + "\\t.bkp";
  ASSERT_EQ(Kaldor({"backup", dir_, backup, "T", "--quiet"}).Code, 0);
  TRun run = Kaldor({"verify-backup", backup});
  EXPECT_EQ(run.Code, 0) << run.Out;
  const std::string sound = test::ReadFile(native_ / "t.bkp");
  struct TCase {
    const char* What;
    std::string Contents;
    const char* Problem;
  };
  std::string flipped = sound;
  // XOR 0x5a changes the byte 40 from the end, inside the last part of the file.
  flipped[flipped.size() - 40] = static_cast<char>(flipped[flipped.size() - 40] ^ 0x5a);
  // The damaged chunk, the cut file and the "hello" file are each reported by the engine, while
  // the three bytes added at the end are counted by the tool.
  const std::vector<TCase> cases = {
      {"a damaged chunk", flipped, "table T: KALDOR Engine Error # 15002"},
      {"a cut file", sound.substr(0, sound.size() - 100), "table T: KALDOR Engine Error #"},
      {"bytes after the end", sound + "xyz", "3 bytes follow the last table entry"},
      {"not a backup", "hello", "header: KALDOR Engine Error #"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    test::WriteFile(native_ / "bad.bkp", c.Contents);
    run = Kaldor({"verify-backup", (native_ / "bad.bkp").string()});
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Out.find(c.Problem), std::string::npos) << run.Out;
  }
}

// A plain test without a folder fixture, so C:\Args is made by hand below the drive root; usage
// errors exit with 2, and failures that happen after the arguments were accepted exit with 1.
TEST(KaldorArgumentsTest, UsageErrorsExitWithTwoAndHelpWithZero) {
  fs::create_directories(test::DrivesRoot() / "c" / "Args");
  struct TCase {
    std::vector<std::string> Args;
    int Code;
    const char* Message;
  };
  // C:\Data is never made; each usage error is caught before the folder is looked at.
  const std::vector<TCase> cases = {
      {{}, 2, "A subcommand is required"},
      {{"frobnicate"}, 2, "not expected: frobnicate"},
      {{"dump", "C:\\Data"}, 2, "TABLE is required"},
      {{"dump", "C:\\Data", "T", "--format", "xml"}, 2, "xml"},
      {{"insert", "C:\\Data", "T", "--batch", "0"}, 2, "--batch"},
      {{"backup", "C:\\Data", "C:\\x.bkp", "T", "--level", "10"}, 2, "--level"},
      {{"tables", "C:\\Data", "--colour"}, 2, "--colour"},
      {{"tables", "C:\\Nowhere"}, 1, "Database directory not found: C:\\Nowhere"},
      {{"dump", "C:\\Args", "Missing"}, 1, "KALDOR Engine Error # 11010"},
      {{"create", "C:\\Args", "T", "--schema", "/nonexistent.json"}, 1, "cannot read the schema file"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    const TRun run = Kaldor(c.Args);
    EXPECT_EQ(run.Code, c.Code);
    EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
  }
  // --help for every subcommand exits 0 and prints its usage on standard output, with no other
  // arguments given.
  for (const char* command : {"tables", "schema", "create", "insert", "update", "delete", "dump", "backup", "info",
                              "restore", "save-stream", "load-stream", "verify", "verify-backup", "locks"}) {
    SCOPED_TRACE(command);
    const TRun run = Kaldor({command, "--help"});
    EXPECT_EQ(run.Code, 0);
    EXPECT_NE(run.Out.find(std::string("Usage: kaldor ") + command), std::string::npos) << run.Out;
  }
}

}  // namespace
}  // namespace orn::tools
