// Creating tables through a cursor: every refused limit with its error code
// (and no file left on disk), the completed definitions of a table with
// every field type, encrypted tables, BLOB files and existing tables.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table_creation.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "engine/database/data_table.h"
#include "engine/storage/index_page.h"
#include "engine/storage/record.h"
#include "engine/storage/record_fields.h"
#include "engine/storage/text_index_params.h"
#include "tests/engine/customer_fields.h"
#include "tests/engine/table_test_base.h"
#include "tests/support/child_process.h"
#include "tests/support/engine_error_code.h"
#include "tests/support/test_env.h"

namespace orn::engine {
namespace {

// Everything a reader learns of the table "Customer": the table's
// properties, every field and index definition, and every record's bytes in
// primary order, as text.
std::string Describe(TDataDirectory& directory) {
  // Opens its own cursor on the table, so the same text can be built in this process and in the
  // child. The output has one properties line, one line per field, five index lines and one line
  // per record.
  TDataCursor cursor(directory);
  cursor.SetTableName("Customer");
  cursor.Open();
  std::ostringstream out;
  const TDataFile& data = cursor.Table().DataFile();
  // The properties line holds ';'-separated values with the version written as major.minor. For
  // example, "Every kind;1031;2.9;2048;256;" is the prefix the every-kind test looks for.
  out << data.Description() << ';' << data.LocaleID() << ';' << data.UserMajorVersion() << '.'
      << data.UserMinorVersion() << ';' << data.IndexPageSize() << ';' << data.BlobBlockSize() << ';'
      << data.LastAutoIncValue() << '\n';
  // Field numbers start at 1 and run up to FieldCount inclusive.
  for (std::int32_t i = 1; i <= cursor.FieldCount(); ++i) {
    const TFieldDefinition& f = cursor.FieldDef(i);
    out << f.FieldName << ' ' << int{f.DataType} << '/' << int{f.SubType} << ' ' << f.Size << ' ' << f.PhysicalSize
        << '@' << f.Offset << " [" << f.DefaultValue << "] req " << f.Required << '\n';
  }
  // Only slots 0 to 3 and the text index slot are printed. This gives five index lines however
  // many secondary indexes the table has.
  for (int slot : {0, 1, 2, 3, kTextIndexSlot}) {
    const TIndexDefinition& x = cursor.IndexDef(slot);
    out << slot << ' ' << x.IndexName << " key " << x.KeySize << " u" << int{x.Unique} << " ci"
        << int{x.CaseInsensitive} << " d" << int{x.Descending} << " c" << int{x.Compression} << " fields";
    // Each listed field number is followed by '-' when its descending flag is set and '+'
    // otherwise. For example, a three-field index with only the middle flag set prints "fields 21+
    // 2- 13+".
    for (int i = 0; i < x.IndexFieldCount; ++i) out << ' ' << x.IndexFields[i] << (x.FieldDescending[i] ? "-" : "+");
    out << '\n';
  }
  // A single buffer of the table's record size is reused for every record read.
  std::vector<std::uint8_t> record(cursor.RecordSize());
  // First places the cursor before the first record, and each Next then fills the buffer. The loop
  // stops at the first nonzero return.
  cursor.First();
  while (cursor.Next(record) == 0) {
    // Each byte is printed as two lowercase hex digits, high nibble first; 0x3C prints as "3c".
    for (std::uint8_t b : record) out << "0123456789abcdef"[b >> 4] << "0123456789abcdef"[b & 15];
    out << '\n';
  }
  return out.str();
}

}  // namespace
}  // namespace orn::engine

// Prints Describe of the table in this process, then the line "end".
ORN_CHILD_MAIN(table_describer) {
  using namespace orn::engine;
  TDataEngine engine;
  // The engine is started in this child before any session is made on it.
  engine.Start("kaldor.lck");
  TDataSession session(engine);
  TDataDirectory& directory = session.OpenDirectory("DB", "C:\\Tables", false);
  // The closing "end" line lets the parent's reader stop without waiting for the output to close.
  std::cout << Describe(directory) << "end" << std::endl;
  // The directory is closed through its own session before the child returns 0.
  session.CloseDirectory(&directory);
  return 0;
}

namespace orn::engine {
namespace {

using test::CodeOf;

using test_table::Field;

// Builds an index definition from 1-based field numbers copied in order. IndexFieldCount is not
// set here; the tests expect CreateTable to fill it in. An empty name is used for the primary and
// text index slots.
TIndexDefinition Index(std::string name, std::vector<std::int16_t> fields, bool unique = false) {
  TIndexDefinition index;
  index.IndexName = std::move(name);
  index.Unique = unique;
  for (std::size_t i = 0; i < fields.size(); ++i) index.IndexFields[i] = fields[i];
  return index;
}

// What one CreateTable call is given.
struct TNewTable {
  // Passed to CreateTable by reference, so it returns holding the completed values, such as the
  // rounded page and block sizes.
  TTableCreateOptions Options;
  std::vector<TFieldDefinition> Fields;
  // Slot 0 is the primary index and slots from 1 are secondary. The kTextIndexSlot entry is the
  // text index. Slots left value-initialized are treated as unused.
  std::array<TIndexDefinition, kIndexSlotCount> Indexes{};
  // Tells CreateTable how many secondary slots, counting from 1, carry definitions.
  int SecondaryIndexCount = 0;
  // Exclusive by default, because a non-exclusive cursor is refused.
  bool Exclusive = true;
  bool ReadOnly = false;
};

// Name VARCHAR(20), Amount INTEGER, Notes MEMO; index page 1024.
TNewTable Customer() {
  TNewTable table;
  // The key-width tests depend on this page size: a key width of 337 is accepted on 1024-byte
  // pages and 338 is refused.
  table.Options.IndexPageSize = 1024;
  // Fields 1 to 3. Notes is the only BLOB field, so this table gets a BLOB file.
  table.Fields = {Field("Name", kFieldTypeString, 0, 20), Field("Amount", kFieldTypeInteger),
                  Field("Notes", kFieldTypeBlob, kSubTypeMemo)};
  return table;
}

class CreateTableTest : public test_table::TableTest {
 protected:
  // Copies the access flags onto a fresh cursor. CreateTable writes the completed definitions back
  // into `table`, so callers inspect it afterwards.
  void Create(TNewTable& table, const std::string& name = "Customer") {
    TDataCursor cursor(*directory_);
    cursor.SetTableName(name);
    cursor.Exclusive = table.Exclusive;
    cursor.ReadOnly = table.ReadOnly;
    cursor.CreateTable(table.Options, table.Fields, table.Indexes, table.SecondaryIndexCount);
    // Creating leaves the cursor closed. This check is reached only when CreateTable did not raise
    // an error.
    EXPECT_FALSE(cursor.Active());
  }

  // Matches on the file stem only, so a leftover data, index or BLOB file of any extension counts.
  bool NoTableFiles() const {
    for (const auto& entry : std::filesystem::directory_iterator(native_)) {
      if (entry.path().stem() == "Customer") return false;
    }
    return true;
  }
};

// Names one limit to break, pairing the change applied to a valid Customer table with the error
// code expected for it.
struct TRefusal {
  const char* What;
  std::function<void(TNewTable&)> Break;
  std::uint16_t Code;
};

TEST_F(CreateTableTest, RefusesEveryViolatedLimitBeforeTouchingTheDisk) {
  // Replaces all fields with `count` copies named F0, F1 and so on. The names stay distinct, so
  // only the count or size limit under test can fail.
  auto many = [](int count, TFieldDefinition field) {
    return [=](TNewTable& t) {
      t.Fields.clear();
      for (int i = 0; i < count; ++i) {
        TFieldDefinition copy = field;
        copy.FieldName = "F";
        copy.FieldName += std::to_string(i);
        t.Fields.push_back(copy);
      }
    };
  };
  // Each entry breaks exactly one rule of an otherwise valid Customer table.
  const std::vector<TRefusal> refusals = {
      {"not exclusive", [](TNewTable& t) { t.Exclusive = false; }, KALDOR_NEEDEXCLACCESS},
      {"read-only cursor", [](TNewTable& t) { t.ReadOnly = true; }, KALDOR_OSEACCES},
      {"blank password",
       [](TNewTable& t) {
         t.Options.Encrypted = true;
         // A password of only whitespace is refused like a blank one.
         t.Options.Password = " \t ";
       },
       KALDOR_INVALIDPASSWORD},
      {"129-character password",
       [](TNewTable& t) {
         t.Options.Encrypted = true;
         t.Options.Password = std::string(129, 'p');
       },
       KALDOR_INVALIDPASSWORD},
      {"unknown locale", [](TNewTable& t) { t.Options.LocaleID = 0x7FFF0001; }, KALDOR_CANNOTLOADLDDRV},
      {"no fields", [](TNewTable& t) { t.Fields.clear(); }, KALDOR_FLDLIMIT},
      {"1025 fields", many(1025, Field("", kFieldTypeBoolean)), KALDOR_FLDLIMIT},
      {"index page 1016", [](TNewTable& t) { t.Options.IndexPageSize = 1016; }, KALDOR_INDEXLIMIT},
      {"index page 16390 rounds to 16392", [](TNewTable& t) { t.Options.IndexPageSize = 16390; }, KALDOR_INDEXLIMIT},
      {"31 secondary indexes", [](TNewTable& t) { t.SecondaryIndexCount = 31; }, KALDOR_INDEXLIMIT},
      {"BLOB block 56", [](TNewTable& t) { t.Options.BlobBlockSize = 56; }, KALDOR_BLOBLIMIT},
      {"BLOB block 65537", [](TNewTable& t) { t.Options.BlobBlockSize = 65537; }, KALDOR_BLOBLIMIT},
      {"129 BLOB fields", many(129, Field("", kFieldTypeBlob)), KALDOR_BLOBLIMIT},
      {"record above 65534", many(128, Field("", kFieldTypeString, 0, 512)), KALDOR_RECTOOBIG},
      {"empty field name", [](TNewTable& t) { t.Fields[1].FieldName = "  "; }, KALDOR_INVALIDFIELDNAME},
      {"RecordID in lower case", [](TNewTable& t) { t.Fields[1].FieldName = "recordid"; }, KALDOR_INVALIDFIELDNAME},
      {"RecordHash", [](TNewTable& t) { t.Fields[1].FieldName = "RecordHash"; }, KALDOR_INVALIDFIELDNAME},
      {"name starts with a digit", [](TNewTable& t) { t.Fields[1].FieldName = "1st"; }, KALDOR_INVALIDFIELDNAME},
      {"names differ in case", [](TNewTable& t) { t.Fields[1].FieldName = " NAME"; }, KALDOR_INVALIDFIELDNAME},
      {"duplicate field number", [](TNewTable& t) { t.Fields[1].FieldNumber = 1; }, KALDOR_INVALIDFLDTYPE},
      {"type 0", [](TNewTable& t) { t.Fields[1].DataType = 0; }, KALDOR_INVALIDFLDTYPE},
      {"unknown type 13", [](TNewTable& t) { t.Fields[1].DataType = 13; }, KALDOR_INVALIDFLDTYPE},
      {"VARCHAR size 0", [](TNewTable& t) { t.Fields[0].Size = 0; }, KALDOR_INVALIDFLDTYPE},
      {"VARCHAR size 513", [](TNewTable& t) { t.Fields[0].Size = 513; }, KALDOR_INVALIDFLDTYPE},
      {"WIDECHAR size 257", [](TNewTable& t) { t.Fields[0] = Field("Name", kFieldTypeString, kSubTypeWideChar, 257); },
       KALDOR_INVALIDFLDTYPE},
      {"compressed INTEGER", [](TNewTable& t) { t.Fields[1].Compression = 1; }, KALDOR_INVALIDFLDTYPE},
      {"BLOB compression 10", [](TNewTable& t) { t.Fields[2].Compression = 10; }, KALDOR_INVALIDFLDTYPE},
      {"INTEGER default 'abc'", [](TNewTable& t) { t.Fields[1].DefaultValue = "abc"; }, KALDOR_INVALIDVCHKSTRUCT},
      {"INTEGER maximum beyond range", [](TNewTable& t) { t.Fields[1].MaxValue = "99999999999"; },
       KALDOR_INVALIDVCHKSTRUCT},
      {"unnamed secondary index",
       [](TNewTable& t) {
         // A name of a single space counts as no name.
         t.Indexes[1] = Index(" ", {1});
         t.SecondaryIndexCount = 1;
       },
       KALDOR_INDEXNAMEREQUIRED},
      {"index name starts with a digit",
       [](TNewTable& t) {
         t.Indexes[1] = Index("9ByName", {1});
         t.SecondaryIndexCount = 1;
       },
       KALDOR_INVALIDINDEXNAME},
      {"duplicate index name",
       [](TNewTable& t) {
         // "BYNAME " matches "ByName" once the trailing space is trimmed and case is ignored, so
         // the second index is refused as existing.
         t.Indexes[1] = Index("ByName", {1});
         t.Indexes[2] = Index("BYNAME ", {2});
         t.SecondaryIndexCount = 2;
       },
       KALDOR_INDEXEXISTS},
      {"unknown index field", [](TNewTable& t) { t.Indexes[0] = Index("", {9}); }, KALDOR_INVALIDIDXDESC},
      {"gap in the field list",
       [](TNewTable& t) {
         // A 0 in the middle of the list is a gap, not the end of the list.
         t.Indexes[0] = Index("", {1, 0, 2});
       },
       KALDOR_INVALIDIDXDESC},
      {"BLOB field in an index", [](TNewTable& t) { t.Indexes[0] = Index("", {3}); }, KALDOR_SEARCHCOLREQD},
      {"INTEGER in the text index",
       [](TNewTable& t) {
         // Field 2, Amount, is an INTEGER, which this index refuses.
         t.Indexes[31] = Index("", {1, 2});
       },
       KALDOR_SEARCHCOLREQD},
      {"key width 338 on 1024-byte pages",
       [](TNewTable& t) {
         // VARCHAR(336) gives 337 key bytes plus one flag byte, which is a width of 338. That is
         // one more than the accepted maximum shown in the key-width test.
         t.Fields[0].Size = 336;
         t.Indexes[0] = Index("", {1});
       },
       KALDOR_INVALIDKEY},
      {"unknown key compression",
       [](TNewTable& t) {
         t.Indexes[0] = Index("", {1});
         // Compression 3 is accepted in the every-kind test, and 4 is refused here.
         t.Indexes[0].Compression = 4;
       },
       KALDOR_INDEXLIMIT},
  };
  // Every case starts from a fresh Customer(), so earlier changes never pile up.
  for (const TRefusal& refusal : refusals) {
    SCOPED_TRACE(refusal.What);
    TNewTable table = Customer();
    refusal.Break(table);
    // CodeOf runs the call and returns the engine's error code, which is 0 when nothing is raised.
    EXPECT_EQ(CodeOf([&] { Create(table); }), refusal.Code);
    // A refusal must leave no file and no directory entry behind.
    EXPECT_TRUE(NoTableFiles());
    EXPECT_TRUE(directory_->Tables().empty());
  }
}

TEST_F(CreateTableTest, CompletesTheDefinitionsOfATableWithEveryFieldType) {
  TNewTable table;
  table.Options.IndexPageSize = 1020;  // rounded up to 1024
  table.Options.BlobBlockSize = 60;    // rounded up to 64
  table.Options.LastAutoIncValue = 100;
  // Longer than a description may be; it is read back cut to 100 characters.
  table.Options.Description = std::string(120, 'd');
  table.Options.UserMajorVersion = 3;
  table.Options.UserMinorVersion = 7;
  // One field per known type. A space and a tab around each name check that names are trimmed.
  for (const TFieldTypeInfo& type : kFieldTypes) {
    // Size 10 is dropped by the types without a declared size.
    table.Fields.push_back(Field(" " + std::string(type.Name) + "\t", type.DataType, type.SubType, 10));
  }
  table.Fields[0].DefaultValue = "none";
  // Spans VARCHAR field 1 and INTEGER field 11.
  table.Indexes[1] = Index("ByName", {1, 11});
  table.Indexes[1].Descending = true;
  table.Indexes[1].CaseInsensitive = true;
  table.Indexes[1].FieldDescending = {1, 1, 1};  // the flag beyond the list is cleared
  table.Indexes[2] = Index("ByAmount", {11}, true);
  // Text index over VARCHAR field 1 and field 7. Its name is left empty and filled in by
  // CreateTable.
  table.Indexes[kTextIndexSlot] = Index("", {1, 7});
  table.SecondaryIndexCount = 2;
  Create(table);

  // The rounded sizes were written back into the caller's options.
  EXPECT_EQ(table.Options.IndexPageSize, 1024);
  EXPECT_EQ(table.Options.BlobBlockSize, 64);
  // Fields are laid out after the record header in order. Each takes its physical size plus one
  // extra byte, so the second field starts at header + first physical size + 1.
  std::uint16_t offset = kRecordHeaderSize;
  for (std::size_t i = 0; i < table.Fields.size(); ++i) {
    const TFieldDefinition& field = table.Fields[i];
    SCOPED_TRACE(field.FieldName);
    EXPECT_EQ(field.FieldName, kFieldTypes[i].Name);  // trimmed
    EXPECT_EQ(field.FieldNumber, static_cast<std::int32_t>(i + 1));
    // Types without a declared size come back with Size 0.
    EXPECT_EQ(field.Size, HasDeclaredSize(field.DataType) ? 10 : 0);
    EXPECT_EQ(field.PhysicalSize, *PhysicalSizeOf(field.DataType, field.SubType, field.Size));
    EXPECT_EQ(field.Offset, offset);
    offset = static_cast<std::uint16_t>(offset + field.PhysicalSize + 1);
  }
  // Slot 0 was left empty, so CreateTable supplies the default primary index, whose key is 5 bytes
  // wide.
  EXPECT_TRUE(IsDefaultPrimary(table.Indexes[0]));
  EXPECT_EQ(table.Indexes[0].KeySize, 5);
  EXPECT_EQ(table.Indexes[1].KeySize, 11 + 1 + 4 + 1 + 4);  // VARCHAR(10), INTEGER, not unique
  EXPECT_EQ(table.Indexes[1].FieldDescending[2], 0);
  EXPECT_EQ(table.Indexes[2].KeySize, 5);  // INTEGER, unique
  EXPECT_EQ(table.Indexes[kTextIndexSlot].IndexName, kTextIndexName);
  EXPECT_EQ(table.Indexes[kTextIndexSlot].IndexFieldCount, 2);

  EXPECT_TRUE(std::filesystem::exists(native_ / "Customer.blb"));
  // With no records yet, the data file's size depends only on the field count: 512 bytes plus 768
  // per field.
  EXPECT_EQ(std::filesystem::file_size(native_ / "Customer.dat"), 512 + 768 * table.Fields.size());
  TDataCursor cursor(*directory_);
  cursor.SetTableName("Customer");
  cursor.Open();
  EXPECT_EQ(cursor.FieldCount(), static_cast<std::int32_t>(kFieldTypes.size()));
  // The record size is padded to a multiple of 8 and covers the end of the last field.
  EXPECT_EQ(cursor.RecordSize() % 8, 0);
  EXPECT_GE(cursor.RecordSize(), offset);
  EXPECT_EQ(cursor.FieldDef(1).DefaultValue, "none");
  const TIndexDefinition& by_name = cursor.IndexDef(1);
  EXPECT_EQ(by_name.IndexName, "ByName");
  EXPECT_TRUE(by_name.Descending);
  EXPECT_TRUE(by_name.CaseInsensitive);
  EXPECT_EQ(by_name.KeySize, table.Indexes[1].KeySize);
  EXPECT_EQ(cursor.SecondaryIndexCount(), 2);
  TDataFile& data = cursor.Table().DataFile();
  EXPECT_EQ(data.LastAutoIncValue(), 100);
  EXPECT_EQ(data.BlobBlockSize(), 64);
  EXPECT_EQ(data.IndexPageSize(), 1024);
  EXPECT_EQ(data.Description(), std::string(100, 'd'));
  // By this count, three entries of kFieldTypes are BLOB types.
  EXPECT_EQ(data.BlobFieldCount(), 3);
}

TEST_F(CreateTableTest, KeyWidthUpToAThirdOfThePageIsAccepted) {
  TNewTable table = Customer();
  table.Fields[0].Size = 335;  // 336 key bytes + 1 flag byte = 337
  table.Indexes[0] = Index("", {1});
  Create(table);
  // 337 is the widest key accepted on 1024-byte pages.
  EXPECT_EQ(table.Indexes[0].KeySize, 337);
  // The primary index comes back unique even though it was defined without the flag.
  EXPECT_TRUE(table.Indexes[0].Unique);
}

TEST_F(CreateTableTest, EncryptedTableOpensOnlyWithItsPassword) {
  TNewTable table = Customer();
  table.Options.Encrypted = true;
  table.Options.Password = "secret";
  Create(table);
  // With the session holding no passwords, opening the table must fail.
  session_.RemoveAllPasswords();
  TDataCursor cursor(*directory_);
  cursor.SetTableName("Customer");
  EXPECT_EQ(CodeOf([&] { cursor.Open(); }), KALDOR_NOTSUFFTABLERIGHTS);
  EXPECT_FALSE(cursor.Active());
  // Adding the password to the session is enough for the same cursor to open the table.
  session_.AddPassword("secret");
  cursor.Open();
  EXPECT_EQ(cursor.FieldCount(), 3);
  EXPECT_EQ(cursor.FieldDef(3).FieldName, "Notes");
}

TEST_F(CreateTableTest, ATableWithoutBlobFieldsHasNoBlobFile) {
  TNewTable table = Customer();
  // Removes Notes, the only BLOB field.
  table.Fields.pop_back();
  Create(table);
  EXPECT_TRUE(std::filesystem::exists(native_ / "Customer.idx"));
  EXPECT_FALSE(std::filesystem::exists(native_ / "Customer.blb"));
  // Two field definitions, by the same 512 + 768 per field rule.
  EXPECT_EQ(std::filesystem::file_size(native_ / "Customer.dat"), 512u + 768u * 2u);
}

TEST_F(CreateTableTest, AnExistingTableIsReplacedOnlyWhenAsked) {
  TNewTable first = Customer();
  Create(first);
  TNewTable second = Customer();
  second.Fields.pop_back();
  // The existing table is not replaced without ReplaceExisting.
  EXPECT_EQ(CodeOf([&] { Create(second); }), KALDOR_TABLEEXISTS);
  // The first table's BLOB file is still present, so the refused call left it intact.
  EXPECT_TRUE(std::filesystem::exists(native_ / "Customer.blb"));
  second.Options.ReplaceExisting = true;
  Create(second);
  TDataCursor cursor(*directory_);
  cursor.SetTableName("Customer");
  cursor.Open();
  // Two fields, which shows that the second definition replaced the first.
  EXPECT_EQ(cursor.FieldCount(), 2);
}

// A table of every field type and index option, with records, reads back
// the same in another process: properties, definitions and record bytes.
TEST_F(CreateTableTest, ATableOfEveryKindReadsBackTheSameInAnotherProcess) {
  TNewTable table;
  table.Options.IndexPageSize = 2048;
  table.Options.BlobBlockSize = 256;
  table.Options.LocaleID = 1031;  // German
  table.Options.Description = "Every kind";
  table.Options.UserMajorVersion = 2;
  table.Options.UserMinorVersion = 9;
  // Defaults give every non-BLOB field a value of its own kind.
  const std::map<std::string, std::string, std::less<>> defaults = {{"VARCHAR",
                                                                     "Gr\xFC\xDF"
                                                                     "e"},
                                                                    {"CHAR", "fix"},
                                                                    {"WIDECHAR", "wide"},
                                                                    {"DATE", "2009-03-15"},
                                                                    {"BOOLEAN", "TRUE"},
                                                                    {"SMALLINT", "-7"},
                                                                    {"FLOAT", "2.5"},
                                                                    {"MONEY", "19.99"},
                                                                    {"DECIMAL", "3.1416"},
                                                                    {"BYTES", "raw"},
                                                                    {"TIME", "13:45:10"},
                                                                    {"TIMESTAMP", "2009-03-15 08:00"},
                                                                    {"WORD", "65535"},
                                                                    {"VARBYTES", "var"},
                                                                    {"LARGEINT", "-9000000000"}};
  // Types missing from the defaults map, such as the BLOB kinds, get no default. The map's
  // std::less<> lets it be searched with type.Name directly.
  for (const TFieldTypeInfo& type : kFieldTypes) {
    TFieldDefinition field = Field(std::string(type.Name), type.DataType, type.SubType, 10);
    if (const auto it = defaults.find(type.Name); it != defaults.end()) field.DefaultValue = it->second;
    table.Fields.push_back(field);
  }
  table.Fields[0].Required = true;
  table.Indexes[0] = Index("", {11});          // INTEGER: the primary index
  table.Indexes[1] = Index("ByName", {1, 5});  // VARCHAR, DATE
  table.Indexes[1].CaseInsensitive = true;
  table.Indexes[1].Descending = true;
  table.Indexes[1].FieldDescending = {1, 1};
  // Field descending flags and key compression 3 are stored per index and read back in Describe's
  // output.
  table.Indexes[2] = Index("Mixed", {21, 2, 13});  // LARGEINT, CHAR, FLOAT
  table.Indexes[2].FieldDescending = {0, 1, 0};
  table.Indexes[2].Compression = 3;
  table.Indexes[3] = Index("ByStamp", {18}, true);    // TIMESTAMP, unique
  table.Indexes[kTextIndexSlot] = Index("", {1, 7});  // VARCHAR, MEMO
  table.SecondaryIndexCount = 3;
  Create(table);

  {
    // Scoped so this cursor is closed before Describe opens its own.
    TDataCursor cursor(*directory_);
    cursor.SetTableName("Customer");
    cursor.Open();
    // Keys 1 to 5 for the INTEGER primary index, with timestamps 1000 apart so the unique ByStamp
    // index accepts every record.
    for (std::int32_t n = 1; n <= 5; ++n) {
      std::vector<std::uint8_t> record(cursor.RecordSize());
      cursor.InitRecord(record);
      // Field values are passed as raw bytes: the 4 bytes of n and, below, the 8 bytes of the
      // double.
      SetField(cursor.FieldDef(11), record, cursor.LocaleID(), {reinterpret_cast<const std::uint8_t*>(&n), 4});
      const double stamp = 63400000000000.0 + n * 1000.0;
      SetField(cursor.FieldDef(18), record, cursor.LocaleID(), {reinterpret_cast<const std::uint8_t*>(&stamp), 8});
      // Record 3 has field 9 set to null, so the record bytes differ.
      if (n == 3) SetFieldNull(cursor.FieldDef(9), record);  // a null BOOLEAN
      cursor.InsertRecord(record);
    }
  }
  const std::string here = Describe(*directory_);
  EXPECT_NE(here.find("Every kind;1031;2.9;2048;256;"), std::string::npos) << here;
  EXPECT_NE(here.find("1 ByName key"), std::string::npos) << here;
  EXPECT_NE(here.find("fields 21+ 2- 13+"), std::string::npos) << here;

  // Starts a child process running table_describer, which prints Describe from a separate engine.
  test::TChildProcess reader("table_describer");
  std::string there;
  // Reads until the "end" line, or until ReadLine returns nothing once the child's output runs
  // out.
  for (std::optional<std::string> line; (line = reader.ReadLine()) && *line != "end";) there += *line + "\n";
  EXPECT_EQ(reader.Wait(), 0);
  EXPECT_EQ(there, here);
  // One properties line, 21 field lines, 5 index lines and 5 record lines.
  EXPECT_EQ(std::count(here.begin(), here.end(), '\n'), 1 + 21 + 5 + 5);
}

// The index file of a new table holds the text-index parameters in a chain
// of raw pages from page 1: the engine's defaults, or the caller's words and
// sets over as many pages as they need.
TEST_F(CreateTableTest, TheIndexFileHoldsTheTextIndexParameters) {
  struct TCase {
    const char* What;
    // std::nullopt asks for the engine's default stop words, while an empty vector asks for none.
    std::optional<std::vector<std::string>> Words;
    std::int32_t Pages;
  };
  const std::vector<std::string> many(300, std::string(300, 'w'));  // cut to 255
  for (const TCase& c : {TCase{"defaults", std::nullopt, 1}, TCase{"none", std::vector<std::string>{}, 1},
                         // 4 + 300 x (4 + 255) + 72 bytes in areas of 1011,
                         // no length or word split: 100 pages.
                         TCase{"many", many, 100}}) {
    SCOPED_TRACE(c.What);
    TNewTable table = Customer();
    // Each case stores its own stop word list, or none to get the defaults.
    table.Options.TextIndexStopWords = c.Words;
    table.Options.TextIndexSpaceChars[4] = 1;  // ' ' alone is a space
    // Every case recreates the same table over the one before.
    table.Options.ReplaceExisting = true;
    Create(table);
    cursor_ = OpenCursor(*directory_, "Customer");
    TIndexFile& index = cursor_->Table().IndexFile();
    // The text-index parameters start at page 1, the first page after the file's buffer offset.
    EXPECT_EQ(index.AuxPage(kTextIndexSlot), 1);
    // The chain takes pages 1 to Pages, so the next free page is one past it. For the "many" case
    // that is page 101.
    EXPECT_EQ(index.NextPageSlot(), c.Pages + 1);
    // Page n starts at FirstBufferOffset + (n - 1) * 1024, so the file ends right after the chain.
    EXPECT_EQ(std::filesystem::file_size(native_ / "Customer.idx"),
              static_cast<std::uintmax_t>(index.FirstBufferOffset() + c.Pages * 1024));
    const TTextIndexParams expected = MakeTextIndexParams(c.Words, table.Options.TextIndexSpaceChars, {});
    const TTextIndexParams stored = ReadTextIndexParams(index);
    EXPECT_EQ(stored.StopWords, expected.StopWords);
    // With nothing given, the defaults hold 22 stop words.
    EXPECT_EQ(stored.StopWords.size(), c.Words ? c.Words->size() : 22u);
    EXPECT_EQ(stored.SpaceChars, table.Options.TextIndexSpaceChars);
    EXPECT_EQ(stored.IncludeChars, expected.IncludeChars);
    // The cursor is released before the next case replaces the table.
    cursor_.reset();
  }
  // A chain page of another type is damage.
  {
    std::fstream file(native_ / "Customer.idx", std::ios::in | std::ios::out | std::ios::binary);
    cursor_ = OpenCursor(*directory_, "Customer");
    // The last case left a 100-page chain, so page 2 is part of it.
    file.seekp(cursor_->Table().IndexFile().FirstBufferOffset() + 1024);  // page 2
    // The cursor was needed only for the offset. It is released before the byte is written through
    // the stream.
    cursor_.reset();
    // Overwrites the first byte of page 2 with the leaf page type.
    file.put(static_cast<char>(kLeafPage));
  }
  cursor_ = OpenCursor(*directory_, "Customer");
  // Reading the chain reports the table's index as corrupt instead of returning parameters.
  EXPECT_EQ(CodeOf([&] { ReadTextIndexParams(cursor_->Table().IndexFile()); }), KALDOR_INDEXCORRUPT);
}

}  // namespace
}  // namespace orn::engine
