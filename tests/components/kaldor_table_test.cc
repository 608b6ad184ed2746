// The table component: its property checks, opening through a database that
// connects on demand (as a data module does at start-up), the fields of every
// engine field type, navigation, record numbers, bookmarks and index
// switching, writes through the cursor, and tables that are missing or
// damaged.
#include "components/kaldor_table.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/component_layer.h"
#include "components/field_mapping.h"
#include "components/kaldor_database.h"
#include "components/kaldor_engine.h"
#include "components/kaldor_session.h"
#include "engine/base/engine_error.h"
#include "engine/base/error_codes.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table_creation.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "engine/database/data_table.h"
#include "engine/storage/record_fields.h"
#include "framework/form_loader.h"
#include "tests/components/component_test_support.h"
#include "tests/engine/customer_fields.h"
#include "tests/support/child_process.h"
#include "tests/support/engine_error_code.h"
#include "tests/support/test_env.h"

// Another process on the table "Locations" of C:\TableComp\Data: "open"
// tries to open it and answers "opened" or the engine error's code; "lock"
// takes its write lock and answers "locked"; "unlock" lets it go.
ORN_CHILD_MAIN(locations_user) {
  using namespace orn::engine;
  // The child process runs its own engine, session and directory on the same data directory as the
  // test, so the test's table is seen from another process.
  TDataEngine engine;
  engine.Start("kaldor.lck");
  TDataSession session(engine);
  TDataDirectory& directory = session.OpenDirectory("DB", "C:\\TableComp\\Data", false);
  // Set by "lock" and used again by "unlock", so it has to outlive the single command.
  TDataTable* table = nullptr;
  std::string line;
  // Reads one command per line until its input ends, and answers each command with one line.
  while (std::getline(std::cin, line)) {
    try {
      if (line == "open") {
        // The cursor lives only for this command, so "open" only checks whether the table can be
        // opened right now.
        TDataCursor cursor(directory);
        cursor.SetTableName("Locations");
        cursor.Open();
        std::cout << "opened" << std::endl;
      } else if (line == "lock") {
        table = &directory.OpenTable("Locations", {.Verify = true});
        table->WriteLock();
        std::cout << "locked" << std::endl;
      } else if (line == "unlock") {
        table->WriteUnlock();
        directory.CloseTable(*table);
        std::cout << "unlocked" << std::endl;
      }
    } catch (const std::exception& error) {
      std::cout << ErrorCodeOf(error) << std::endl;
    }
  }
  // The exit code that the parent's Wait expects once the input ends.
  return 0;
}

namespace orn::components::test {
namespace {

namespace fs = std::filesystem;
namespace e = engine;
using e::test_table::Field;
using framework::TFieldType;

// The rows of the test table "Locations": Code, Name, Region.
struct TLocation {
  const char* Code;
  const char* Name;
  const char* Region;
};

// The regions cycle North, South, East, West. North therefore has 7 rows (L01, L05 … L25) and each
// other region has 6. Union Hall is the only name with a blank.
constexpr std::array<TLocation, 25> kLocations{{
    {"L01", "Harbour", "North"}, {"L02", "Airport", "South"},   {"L03", "Quarry", "East"},
    {"L04", "Depot", "West"},    {"L05", "Mill", "North"},      {"L06", "Bridge", "South"},
    {"L07", "Yard", "East"},     {"L08", "Station", "West"},    {"L09", "Farm", "North"},
    {"L10", "Kiln", "South"},    {"L11", "Lighthouse", "East"}, {"L12", "Market", "West"},
    {"L13", "Nursery", "North"}, {"L14", "Orchard", "South"},   {"L15", "Pier", "East"},
    {"L16", "Granary", "West"},  {"L17", "Tannery", "North"},   {"L18", "Union Hall", "South"},
    {"L19", "Vineyard", "East"}, {"L20", "Wharf", "West"},      {"L21", "Exchange", "North"},
    {"L22", "Forge", "South"},   {"L23", "Dock", "East"},       {"L24", "Cannery", "West"},
    {"L25", "Bakery", "North"},
}};

// Copies the field numbers into the definition's IndexFields slots in order. The numbers count
// fields from 1, as the calls in CreateLocations show: ID is 1, Name is 3, Region is 4. Slots past
// the list keep their default.
e::TIndexDefinition Index(std::string name, std::vector<std::int16_t> fields, bool unique = false) {
  e::TIndexDefinition index;
  index.IndexName = std::move(name);
  index.Unique = unique;
  for (std::size_t i = 0; i < fields.size(); ++i) index.IndexFields[i] = fields[i];
  return index;
}

// Creates the table through an exclusive engine cursor with 1024-byte index pages.
// secondary_index_count tells how many of the filled index slots after slot 0 are secondary
// indexes: 2 for Locations, 0 for a table without indexes.
void CreateTable(e::TDataDirectory& directory, const std::string& name, std::vector<e::TFieldDefinition> fields,
                 std::array<e::TIndexDefinition, e::kIndexSlotCount> indexes, int secondary_index_count) {
  e::TTableCreateOptions options;
  options.IndexPageSize = 1024;
  e::TDataCursor cursor(directory);
  cursor.SetTableName(name);
  cursor.Exclusive = true;
  cursor.CreateTable(options, fields, indexes, secondary_index_count);
}

// The engine field receives the text's bytes with a terminating NUL appended.
void SetText(const e::TFieldDefinition& field, std::vector<std::uint8_t>& record, std::string_view text) {
  std::vector<std::uint8_t> value(text.begin(), text.end());
  value.push_back(0);
  e::SetField(field, record, 0, value);
}

class KALDORTableTest : public ::testing::Test {
 protected:
  // The data directory is wiped and made again, so each test starts with no tables. database_ is
  // named and pointed at the directory but is not connected.
  void SetUp() override {
    fs::remove_all(Native());
    fs::create_directories(Native());
    database_.SetDatabaseName(u"ORNDB");
    database_.SetDirectory(u"C:\\TableComp\\Data");
  }

  // The host folder that stands behind C:\TableComp\Data under the test drives root.
  static fs::path Native() { return orn::test::DrivesRoot() / "c" / "TableComp" / "Data"; }

  // Creates the table `name` with the first `rows` of kLocations, written through
  // an engine cursor; the database is left as it was. Fields: ID AUTOINC,
  // Code VARCHAR(8) required ("Location code"), Name VARCHAR(40)
  // ("Location name"), Region VARCHAR(20), Capacity INTEGER default 10.
  // Indexes: primary on ID, ByName on Name, ByRegionName on Region;Name
  // (without regard to case).
  void CreateLocations(std::size_t rows, const std::string& name = "Locations") {
    // Records whether the database was connected, so the function can restore that state at its
    // end.
    const bool connected = database_.Connected();
    database_.Open();
    std::vector<e::TFieldDefinition> fields = {
        Field("ID", e::kFieldTypeInteger, e::kSubTypeAutoInc),
        Field("Code", e::kFieldTypeString, 0, 8),
        Field("Name", e::kFieldTypeString, 0, 40),
        Field("Region", e::kFieldTypeString, 0, 20),
        Field("Capacity", e::kFieldTypeInteger),
    };
    // fields[1] is Code. It is required and has a description, which the display label and
    // definition tests read back.
    fields[1].Required = true;
    fields[1].Description = "Location code";
    fields[2].Description = "Location name";
    // Capacity's default of 10 is what a new record shows before anything is written to it.
    fields[4].DefaultValue = "10";
    std::array<e::TIndexDefinition, e::kIndexSlotCount> indexes{};
    // Slot 0 is the unique primary index on field 1, ID. Slots 1 and 2 are the two secondary
    // indexes.
    indexes[0] = Index("", {1}, true);
    indexes[1] = Index("ByName", {3});
    indexes[2] = Index("ByRegionName", {4, 3});
    indexes[2].CaseInsensitive = true;
    CreateTable(*database_.Handle(), name, fields, indexes, 2);

    e::TDataCursor cursor(*database_.Handle());
    cursor.SetTableName(name);
    cursor.Open();
    for (std::size_t i = 0; i < rows; ++i) {
      // The record buffer is sized by the cursor, and InitRecord fills it before the three text
      // fields are written. ID is left for the engine to number, and Capacity keeps its default.
      std::vector<std::uint8_t> record(cursor.RecordSize());
      cursor.InitRecord(record);
      // FieldDef numbers fields from 1, so 2, 3 and 4 are Code, Name and Region.
      SetText(cursor.FieldDef(2), record, kLocations[i].Code);
      SetText(cursor.FieldDef(3), record, kLocations[i].Name);
      SetText(cursor.FieldDef(4), record, kLocations[i].Region);
      cursor.InsertRecord(record);
    }
    cursor.Close();
    if (!connected) database_.Close();
  }

  // Each table is owned by owner_ and reaches the fixture's database through the name ORNDB.
  TKALDORTable& NewTable(std::u16string_view table_name = u"Locations") {
    auto* table = framework::Create<TKALDORTable>(owner_);
    table->SetDatabaseName(u"ORNDB");
    table->SetTableName(table_name);
    return *table;
  }

  // The Code of each record from the current one to the end.
  static std::vector<std::string> CodesFromHere(TKALDORTable& table) {
    // Stops at Eof, so the table is left past its last record.
    std::vector<std::string> codes;
    for (; !table.Eof(); table.Next()) codes.push_back(Utf8(table.FieldByName(u"Code").AsString()));
    return codes;
  }

  static std::string Code(TKALDORTable& table) { return Utf8(table.FieldByName(u"Code").AsString()); }

  TComponentLayerScope layer_;
  framework::TComponent owner_{nullptr};
  // Created after owner_ and owned by it, so it is destroyed along with owner_ before layer_ goes.
  TKALDORDatabase& database_ = *framework::Create<TKALDORDatabase>(owner_);
};

// The data module of the application: the table stored first, the database
// after it.
framework::TStoredForm<framework::TComponent> DataModule(std::u16string table_name, int* connects) {
  // The table is stored first and the database after it. The table's recorded Active must still
  // open through the database that is read later.
  framework::TStoredForm<framework::TComponent> form(u"DataModule1");
  form.Add<TKALDORTable>(u"SetupLocations", [table_name](TKALDORTable& t) {
    t.SetActive(true);
    EXPECT_FALSE(t.Active());  // only recorded while reading
    t.SetAutoDisplayLabels(false);
    t.SetCopyOnAppend(false);
    t.SetDatabaseName(u"ORNDB");
    // The same value as the built-in engine version, so reading it back proves nothing was
    // refused.
    t.SetEngineVersion(u"4.27 Build 4");
    t.SetTableName(table_name);
  });
  form.Add<TKALDORDatabase>(u"ORNDB", [connects](TKALDORDatabase& d) {
    // The database is also stored with Connected set. BeforeConnect counts how often it really
    // connects.
    d.SetConnected(true);
    d.SetDatabaseName(u"ORNDB");
    d.SetDirectory(u"C:\\TableComp\\Data");
    d.SetBeforeConnect([connects](framework::TComponent*) { ++*connects; });
  });
  return form;
}

// The module's table opens through the module's database, which connects only once and holds the
// single reference. The data file must already exist under the table's name.
TEST_F(KALDORTableTest, ADataModuleOpensItsTableWhichConnectsTheDatabaseStoredAfterIt) {
  CreateLocations(3, "SetupLocations");
  database_.SetDatabaseName(u"Maker");  // the module's database takes the name
  int connects = 0;
  std::unique_ptr<framework::TComponent> module = framework::LoadForm(DataModule(u"SetupLocations", &connects));
  auto& table = static_cast<TKALDORTable&>(*module->Components(0));
  auto& database = static_cast<TKALDORDatabase&>(*module->Components(1));
  ASSERT_TRUE(table.Active());
  EXPECT_TRUE(database.Connected());
  // Together with the count of one reference below, this shows the table was the only user of the
  // database.
  EXPECT_EQ(connects, 1);  // the database's own stored Connected found it connected
  EXPECT_EQ(table.Database(), &database);
  EXPECT_EQ(database.RefCount(), 1);
  EXPECT_EQ(database.DataSetCount(), 1);
  EXPECT_EQ(Utf8(table.EngineVersion()), "4.27 Build 4");
  EXPECT_EQ(table.RecordCount(), 3);
  EXPECT_EQ(Code(table), "L01");

  // Destroying the module disconnects the database, closing the table first.
  module.reset();
  EXPECT_TRUE(DefaultSession()->EngineSession()->Directories().empty());
}

// Whether the data file alone or the whole directory is gone, the load fails with the same engine
// error naming the .dat file, and nothing remains open afterwards.
TEST_F(KALDORTableTest, ADataModuleWhoseTableCannotOpenFailsToLoadWithTheEngineError) {
  CreateLocations(1, "SetupLocations");
  database_.SetDatabaseName(u"Maker");
  struct TCase {
    const char* what;
    std::function<void()> prepare;
  };
  const std::vector<TCase> cases = {
      {"no table", [] { fs::remove(Native() / "SetupLocations.dat"); }},
      {"no directory", [] { fs::remove_all(Native()); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The removals build on each other. The second case removes what remains after the first one.
    c.prepare();
    int connects = 0;
    try {
      framework::LoadForm(DataModule(u"SetupLocations", &connects));
      ADD_FAILURE() << "the module loaded";
    } catch (const framework::Exception& error) {
      EXPECT_EQ(std::u16string(error.ClassName()), u"EKALDOREngineError");
      EXPECT_STREQ(
          error.what(),
          "KALDOR Engine Error # 11010 Table or backup file 'C:\\TableComp\\Data\\SetupLocations.dat' does not "
          "exist");
    }
    EXPECT_TRUE(DefaultSession()->EngineSession()->Directories().empty());
  }
}

// The stored database names session S2, but it is created in the default session. The test expects
// it to be in S2 before the stored table opens through DB2.
TEST_F(KALDORTableTest, ADatabaseStoredForAnotherSessionJoinsItBeforeTheTableOpensThroughIt) {
  CreateLocations(2);
  database_.SetDatabaseName(u"Maker");
  framework::TStoredForm<framework::TComponent> form(u"Module");
  form.Add<TKALDORSession>(u"Session2", [](TKALDORSession& s) { s.SetSessionName(u"S2"); });
  form.Add<TKALDORTable>(u"Table1", [](TKALDORTable& t) {
    t.SetSessionName(u"S2");
    t.SetDatabaseName(u"DB2");
    t.SetTableName(u"Locations");
    t.SetActive(true);
  });
  // Made in the default session; it would join S2 only when Loaded, after the table.
  form.Add<TKALDORDatabase>(u"Database2", [](TKALDORDatabase& d) {
    d.SetSessionName(u"S2");
    d.SetDatabaseName(u"DB2");
    d.SetDirectory(u"C:\\TableComp\\Data");
  });
  std::unique_ptr<framework::TComponent> module = framework::LoadForm(form);
  auto& session = static_cast<TKALDORSession&>(*module->Components(0));
  auto& table = static_cast<TKALDORTable&>(*module->Components(1));
  auto& database = static_cast<TKALDORDatabase&>(*module->Components(2));
  ASSERT_TRUE(table.Active());
  EXPECT_EQ(table.Database(), &database);
  EXPECT_EQ(database.Session(), &session);
  EXPECT_EQ(session.Databases().size(), 1u);
  EXPECT_EQ(table.RecordCount(), 2);
}

// A form whose session has an auto name. The database and table in it name no session and still
// open through that session, under its generated name.
TEST_F(KALDORTableTest, ATableOfAFormWithAnAutoNamedSessionOpensThroughThatSession) {
  CreateLocations(2);
  database_.SetDatabaseName(u"Maker");
  framework::TStoredForm<framework::TComponent> form(u"Form1");
  form.Add<TKALDORSession>(u"Session1", [](TKALDORSession& s) { s.SetAutoSessionName(true); });
  form.Add<TKALDORDatabase>(u"Database1", [](TKALDORDatabase& d) {
    d.SetDatabaseName(u"FormDB");
    d.SetDirectory(u"C:\\TableComp\\Data");
  });
  form.Add<TKALDORTable>(u"Table1", [](TKALDORTable& t) {
    t.SetDatabaseName(u"FormDB");
    t.SetTableName(u"Locations");
    t.SetActive(true);
  });
  std::unique_ptr<framework::TComponent> root = framework::LoadForm(form);
  auto& session = static_cast<TKALDORSession&>(*root->Components(0));
  auto& database = static_cast<TKALDORDatabase&>(*root->Components(1));
  auto& table = static_cast<TKALDORTable&>(*root->Components(2));
  EXPECT_EQ(table.SessionName(), u"Session1_1");
  ASSERT_TRUE(table.Active());
  EXPECT_EQ(table.Database(), &database);
  EXPECT_EQ(database.Session(), &session);
  EXPECT_EQ(table.RecordCount(), 2);

  // Datasets made later, and renaming the session, follow it too.
  session.SetActive(false);
  EXPECT_FALSE(table.Active());
  // Created after loading, it takes the auto name at once.
  auto* later = framework::Create<TKALDORTable>(*root);
  EXPECT_EQ(later->SessionName(), u"Session1_1");
  session.SetName(u"Renamed");
  EXPECT_EQ(table.SessionName(), u"Renamed_1");
  EXPECT_EQ(later->SessionName(), u"Renamed_1");
}

// Opening a closed table connects its database on demand and adds one reference. Closing removes
// the reference and detaches the table from the database. The database stays connected only when
// KeepConnection is set.
TEST_F(KALDORTableTest, OpeningConnectsTheDatabaseOnDemandAndClosingGivesItBack) {
  CreateLocations(2);
  TKALDORTable& table = NewTable();
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "KeepConnection" : "no KeepConnection");
    database_.SetKeepConnection(keep);
    ASSERT_FALSE(database_.Connected());
    table.Open();
    EXPECT_TRUE(database_.Connected());
    EXPECT_EQ(database_.RefCount(), 1);
    table.Close();
    EXPECT_EQ(database_.RefCount(), 0);
    EXPECT_EQ(database_.DataSetCount(), 0);
    EXPECT_EQ(table.Database(), nullptr);
    EXPECT_EQ(database_.Connected(), keep);
    // Disconnects explicitly so that the next round starts disconnected whatever KeepConnection
    // was.
    database_.Close();
  }
}

// Closing the database closes both tables and disconnects only once. Destroying the database also
// closes the table that is open on it.
TEST_F(KALDORTableTest, ADatabaseThatDisconnectsOrGoesClosesItsTablesFirst) {
  CreateLocations(2);
  TKALDORTable& first = NewTable();
  TKALDORTable& second = NewTable();
  int disconnects = 0;
  database_.SetAfterDisconnect([&](framework::TComponent*) { ++disconnects; });
  database_.SetKeepConnection(false);  // the tables' closing must not disconnect it again
  first.Open();
  second.Open();
  EXPECT_EQ(database_.RefCount(), 2);
  database_.Close();
  EXPECT_FALSE(first.Active());
  EXPECT_FALSE(second.Active());
  EXPECT_EQ(first.Database(), nullptr);
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(database_.RefCount(), 0);

  first.Open();
  delete &database_;
  EXPECT_FALSE(first.Active());
  EXPECT_EQ(first.Database(), nullptr);
}

// With KeepConnections off, the temporary database made for the path is destroyed when the table
// closes.
TEST_F(KALDORTableTest, ATablePathOpensThroughATemporaryDatabaseOfTheSession) {
  CreateLocations(2);
  TKALDORSession& session = *DefaultSession();
  session.SetKeepConnections(false);
  auto* table = framework::Create<TKALDORTable>(owner_);
  table->SetTableName(u"C:/TableComp/Data/Locations");
  // A table name with a directory is split: the directory goes to DatabaseName with a trailing
  // backslash, and the bare name stays.
  EXPECT_EQ(Utf8(table->DatabaseName()), "C:\\TableComp\\Data\\");
  EXPECT_EQ(Utf8(table->TableName()), "Locations");
  table->Open();
  ASSERT_NE(table->Database(), nullptr);
  EXPECT_TRUE(table->Database()->Temporary());
  EXPECT_EQ(table->RecordCount(), 2);
  table->Close();
  EXPECT_EQ(session.Databases().size(), 1u);  // only the fixture's database is left
}

// An open table refuses changes to its table, database, session, exclusive or read-only settings,
// but accepts its current values. The engine version is accepted and ignored. Opening fails, and
// leaves no reference on the database, when the table name is empty or the session name is
// unknown.
TEST_F(KALDORTableTest, PropertiesChangeOnlyWhereTheirChecksAllow) {
  CreateLocations(1);
  TKALDORTable& table = NewTable();
  struct TCase {
    const char* what;
    std::function<void()> change;
    const char* message;
  };
  const std::vector<TCase> while_open = {
      {"other table", [&] { table.SetTableName(u"Other"); }, "Cannot perform this operation on an open dataset"},
      {"other database", [&] { table.SetDatabaseName(u"Other"); }, "Cannot perform this operation on an open dataset"},
      {"session", [&] { table.SetSessionName(u"Default"); }, "Cannot perform this operation on an open dataset"},
      {"exclusive", [&] { table.SetExclusive(true); }, "Cannot perform this operation on an open dataset"},
      {"read-only", [&] { table.SetReadOnly(true); }, "Cannot perform this operation on an open dataset"},
      {"same table", [&] { table.SetTableName(u"Locations"); }, "(none)"},
      {"same database", [&] { table.SetDatabaseName(u"ORNDB"); }, "(none)"},
      {"same exclusive", [&] { table.SetExclusive(false); }, "(none)"},
      {"engine version", [&] { table.SetEngineVersion(u"1.0"); }, "(none)"},
  };
  table.Open();
  for (const TCase& c : while_open) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ErrorOf(c.change), c.message);
    EXPECT_TRUE(table.Active());
  }
  EXPECT_EQ(Utf8(table.TableName()), "Locations");
  EXPECT_EQ(Utf8(table.DatabaseName()), "ORNDB");
  EXPECT_EQ(Utf8(table.EngineVersion()), "4.27 Build 4");
  table.Close();

  // A closed table that still holds its database keeps its DatabaseName.
  table.SetDatabaseUse(TDatabaseUse::dbfProvider, true);
  EXPECT_EQ(ErrorOf([&] { table.SetDatabaseName(u"Other"); }), "Cannot perform this operation on an open database");
  table.SetDatabaseUse(TDatabaseUse::dbfProvider, false);
  EXPECT_EQ(database_.RefCount(), 0);

  // Failed opens leave the table closed and the database without a user.
  const std::vector<TCase> opening = {
      {"no table name", [&] { table.SetTableName(u""); }, "Missing table name"},
      {"no session", [&] { table.SetSessionName(u"Nope"); }, "Session name 'Nope' is not valid"},
  };
  for (const TCase& c : opening) {
    SCOPED_TRACE(c.what);
    c.change();
    EXPECT_EQ(ErrorOf([&] { table.Open(); }), c.message);
    EXPECT_FALSE(table.Active());
    EXPECT_EQ(table.Database(), nullptr);
    EXPECT_EQ(database_.RefCount(), 0);
  }
}

// A directory in the table name moves to DatabaseName. Slashes become backslashes and a trailing
// backslash is added, but a bare drive such as "C:" stays as it is. A name without a directory
// leaves DatabaseName as it was.
TEST_F(KALDORTableTest, ATableNameWithADirectorySetsTheDatabaseName) {
  struct TCase {
    const char16_t* value;
    const char* database_name;
    const char* table_name;
  };
  const std::vector<TCase> cases = {
      {u"C:\\Data\\Orders", "C:\\Data\\", "Orders"},
      {u"C:/Data/Orders", "C:\\Data\\", "Orders"},
      {u"C:Orders", "C:", "Orders"},
      {u"Orders", "ORNDB", "Orders"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8(c.value));
    // A fresh table for each case, so that no earlier split shows through.
    TKALDORTable& table = NewTable(u"Start");
    table.SetTableName(c.value);
    EXPECT_EQ(Utf8(table.DatabaseName()), c.database_name);
    EXPECT_EQ(Utf8(table.TableName()), c.table_name);
  }

  // A stored form's values are kept as they were read.
  framework::TStoredForm<framework::TComponent> form(u"Module");
  form.Add<TKALDORTable>(u"Table1", [](TKALDORTable& t) {
    t.SetTableName(u"C:/Data/Orders");
    t.SetDatabaseName(u"D:/Db");
  });
  std::unique_ptr<framework::TComponent> module = framework::LoadForm(form);
  const auto& stored = static_cast<const TKALDORTable&>(*module->Components(0));
  EXPECT_EQ(Utf8(stored.TableName()), "C:/Data/Orders");
  EXPECT_EQ(Utf8(stored.DatabaseName()), "D:/Db");
}

// Engine types and subtypes map to dataset field types as the table below lists; nullopt means the
// type has no dataset field. String-like types keep Size 16. Subtypes 31, 32 and 50 on types 1, 9
// and 15 choose fixed char, wide string and GUID, while other subtypes of type 1 stay ftString.
// Type 8 becomes ftBCD with the Decimals value 4 as its size.
TEST(DataSetFieldTypeTest, EveryEngineTypeAndSubtypeMapsAsTheTableSays) {
  struct TCase {
    std::uint8_t type;
    std::uint8_t sub_type;
    std::optional<TFieldType> expected;
    int size;  // of the dataset's definition; engine Size 16, Decimals 4
  };
  using enum TFieldType;
  const std::vector<TCase> cases = {
      {0, 0, std::nullopt, 0},   {1, 0, ftString, 16},       {1, 31, ftFixedChar, 16}, {1, 32, ftWideString, 16},
      {1, 50, ftGuid, 16},       {1, 7, ftString, 16},       {2, 0, ftDate, 0},        {3, 0, ftBlob, 0},
      {3, 22, ftMemo, 0},        {3, 24, ftMemo, 0},         {3, 33, ftMemo, 0},       {3, 26, ftGraphic, 0},
      {3, 23, ftBlob, 0},        {3, 25, ftBlob, 0},         {3, 27, ftBlob, 0},       {3, 32, ftBlob, 0},
      {3, 34, ftBlob, 0},        {3, 36, ftBlob, 0},         {3, 99, ftBlob, 0},       {4, 0, ftBoolean, 0},
      {5, 0, ftSmallint, 0},     {6, 0, ftInteger, 0},       {6, 29, ftAutoInc, 0},    {7, 0, ftFloat, 0},
      {7, 21, ftCurrency, 0},    {8, 0, ftBCD, 4},           {9, 0, ftBytes, 16},      {9, 31, ftFixedChar, 16},
      {9, 32, ftWideString, 16}, {9, 50, ftGuid, 16},        {10, 0, ftTime, 0},       {11, 0, ftDateTime, 0},
      {12, 0, ftWord, 0},        {13, 0, ftInteger, 0},      {14, 0, std::nullopt, 0}, {15, 0, ftVarBytes, 16},
      {15, 31, ftFixedChar, 16}, {15, 32, ftWideString, 16}, {15, 50, ftGuid, 16},     {16, 0, std::nullopt, 0},
      {17, 0, std::nullopt, 0},  {18, 0, ftLargeint, 0},     {19, 0, ftLargeint, 0},   {20, 0, ftADT, 0},
      {21, 0, ftArray, 0},       {22, 0, ftReference, 0},    {23, 0, ftDataSet, 0},    {24, 0, std::nullopt, 0},
      {255, 0, std::nullopt, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.sub_type));
    e::TFieldDefinition field = Field("F", c.type, c.sub_type, 16);
    field.Decimals = 4;
    const std::optional<TDataSetFieldType> mapped = DataSetFieldTypeOf(field);
    ASSERT_EQ(mapped.has_value(), c.expected.has_value());
    // A type without a mapping has nothing further to compare.
    if (!mapped) continue;
    EXPECT_EQ(mapped->Type, *c.expected);
    EXPECT_EQ(mapped->Size, c.size);
  }
}

// SetSize keeps the new size even when it then raises "Invalid field size". Strings and variable
// bytes allow up to 512, BCD up to 32, and integers only 0. ftBytes at 600 and memos at 1 are
// refused, and ftUnknown takes any size.
TEST(KALDORFieldDefTest, SizeIsStoredThenCheckedAgainstTheType) {
  struct TCase {
    TFieldType type;
    int size;
    bool valid;
  };
  using enum TFieldType;
  const std::vector<TCase> cases = {
      {ftString, 1, true},       {ftString, 512, true}, {ftString, 513, false},  {ftString, -1, false},
      {ftWideString, 512, true}, {ftGuid, 38, true},    {ftBytes, 600, false},   {ftVarBytes, 512, true},
      {ftFixedChar, 0, true},    {ftBCD, 32, true},     {ftBCD, 33, false},      {ftInteger, 0, true},
      {ftInteger, 4, false},     {ftMemo, 1, false},    {ftUnknown, 9999, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.type)) + " " + std::to_string(c.size));
    TKALDORFieldDef def(u"F", 1);
    def.SetDataType(c.type);
    EXPECT_EQ(ErrorOf([&] { def.SetSize(c.size); }), c.valid ? "(none)" : "Invalid field size");
    EXPECT_EQ(def.Size(), c.size);
  }
}

// One field of every engine type; the values written and read back through
// the dataset's fields.
TEST_F(KALDORTableTest, EveryEngineFieldTypeBecomesAFieldWhoseValuesRoundTrip) {
  // Connects first, because the table is created directly through the database's engine handle.
  database_.Open();
  std::vector<e::TFieldDefinition> fields;
  // One field per entry of kFieldTypes, in that order. GUID fields get size 38 and the others 10.
  // The cases below are matched to the fields by position, so they must follow the same order.
  for (const e::TFieldTypeInfo& type : e::kFieldTypes) {
    fields.push_back(
        Field(std::string(type.Name), type.DataType, type.SubType, type.SubType == e::kSubTypeGuid ? 38 : 10));
  }
  fields[0].Required = true;   // VARCHAR
  fields[11].Required = true;  // AUTOINC: never required in the dataset
  fields[14].Decimals = 2;     // DECIMAL
  std::array<e::TIndexDefinition, e::kIndexSlotCount> indexes{};
  CreateTable(*database_.Handle(), "Types", fields, indexes, 0);

  struct TCase {
    const char* name;
    TFieldType type;
    int size;
    std::function<void(framework::TField&)> write;  // nothing: left null
    std::u16string read;                            // AsString afterwards, unless empty
  };
  using enum TFieldType;
  const double kDate = 45'000;  // 15 March 2023
  // VARCHAR drops trailing blanks on reading, while CHAR keeps them. WIDECHAR text longer than the
  // field reads back shorter. DECIMAL with 2 decimals rounds 1234.5678 to 1234.57, and AUTOINC
  // gets its number 1 when the record is posted.
  const std::vector<TCase> cases = {
      {"VARCHAR", ftString, 10, [](auto& f) { f.SetAsString(u"Harbour  "); }, u"Harbour"},
      {"CHAR", ftFixedChar, 10, [](auto& f) { f.SetAsString(u"ab "); }, u"ab "},
      {"WIDECHAR", ftWideString, 10, [](auto& f) { f.SetAsString(u"Zürich Ω€ and more"); }, u"Zürich Ω€"},
      {"GUID", ftGuid, 38, [](auto& f) { f.SetAsString(u"{00000000-0000-0000-0000-000000000001}"); },
       u"{00000000-0000-0000-0000-000000000001}"},
      {"DATE", ftDate, 0, [&](auto& f) { f.SetAsDateTime(kDate); }, u""},
      {"BLOB", ftBlob, 0, nullptr, u""},
      {"MEMO", ftMemo, 0, nullptr, u""},
      {"GRAPHIC", ftGraphic, 0, nullptr, u""},
      {"BOOLEAN", ftBoolean, 0, [](auto& f) { f.SetAsBoolean(true); }, u"True"},
      {"SMALLINT", ftSmallint, 0, [](auto& f) { f.SetAsInteger(-123); }, u"-123"},
      {"INTEGER", ftInteger, 0, [](auto& f) { f.SetAsInteger(123456); }, u"123456"},
      {"AUTOINC", ftAutoInc, 0, nullptr, u"1"},
      {"FLOAT", ftFloat, 0, [](auto& f) { f.SetAsFloat(3.25); }, u"3.25"},
      {"MONEY", ftCurrency, 0, [](auto& f) { f.SetAsFloat(12.5); }, u"12.5"},
      {"DECIMAL", ftBCD, 2, [](auto& f) { f.SetAsFloat(1234.5678); }, u"1234.57"},
      {"BYTES", ftBytes, 10, [](auto& f) { f.SetAsString(u"ABCDEFGHIJ"); }, u"ABCDEFGHIJ"},
      {"TIME", ftTime, 0, [](auto& f) { f.SetAsDateTime(0.5); }, u"12:00:00"},
      {"TIMESTAMP", ftDateTime, 0, [&](auto& f) { f.SetAsDateTime(kDate + 0.25); }, u""},
      {"WORD", ftWord, 0, [](auto& f) { f.SetAsInteger(65000); }, u"65000"},
      {"VARBYTES", ftVarBytes, 10, [](auto& f) { f.SetAsString(u"0123456789"); }, u"0123456789"},
      {"LARGEINT", ftLargeint, 0, [](auto& f) { f.SetAsLargeInt(std::int64_t{1} << 40); }, u"1099511627776"},
  };
  TKALDORTable& table = NewTable(u"Types");
  table.Open();
  ASSERT_EQ(table.FieldCount(), static_cast<int>(cases.size()));
  table.Append();
  for (const TCase& c : cases) {
    // Field names are looked up in UTF-16, converted from the narrow names of the cases.
    if (c.write) c.write(table.FieldByName(platform::AnsiToUtf16(c.name)));
  }
  // Closing and reopening makes the values below come from the stored record, not from the edit
  // buffer.
  table.Post();
  table.Close();
  table.Open();
  ASSERT_EQ(table.RecordCount(), 1);
  for (int i = 0; i < table.FieldCount(); ++i) {
    const TCase& c = cases[static_cast<std::size_t>(i)];
    SCOPED_TRACE(c.name);
    framework::TField& field = table.Fields(i);
    EXPECT_EQ(Utf8(field.FieldName()), c.name);
    EXPECT_EQ(field.FieldNo(), i + 1);
    EXPECT_EQ(field.DataType(), c.type);
    EXPECT_EQ(field.Size(), c.size);
    // Only VARCHAR is required. AUTOINC was made required in the engine but is not required as a
    // dataset field.
    EXPECT_EQ(field.Required(), i == 0);
    // A field is null exactly when nothing was written to it, except AUTOINC, which the engine
    // fills.
    EXPECT_EQ(field.IsNull(), !c.write && c.type != ftAutoInc);
    if (!c.read.empty()) {
      EXPECT_TRUE(field.AsString() == c.read) << Utf8(field.AsString());
    }
  }
  EXPECT_EQ(table.FieldByName(u"DATE").AsDateTime(), kDate);
  EXPECT_EQ(table.FieldByName(u"TIMESTAMP").AsDateTime(), kDate + 0.25);

  // BLOB values are not written through fields.
  table.Edit();
  EXPECT_EQ(ErrorOf([&] { table.FieldByName(u"MEMO").Clear(); }), "Field 'MEMO' cannot be modified");
  table.Cancel();
}

TEST_F(KALDORTableTest, NavigationCountsAndRecordNumbersFollowTheCursor) {
  CreateLocations(kLocations.size());
  TKALDORTable& table = NewTable();
  table.Open();
  EXPECT_EQ(table.RecordCount(), 25);
  // A freshly opened table is on its first record, with Bof set and RecNo 1.
  EXPECT_TRUE(table.Bof());
  EXPECT_EQ(table.RecNo(), 1);
  const std::vector<std::string> codes = CodesFromHere(table);
  ASSERT_EQ(codes.size(), 25u);
  for (std::size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(codes[i], kLocations[i].Code);

  // Reading past the last record only sets Eof.
  EXPECT_TRUE(table.Eof());
  EXPECT_EQ(Code(table), "L25");
  EXPECT_EQ(table.RecNo(), 25);
  table.Prior();
  EXPECT_EQ(Code(table), "L24");
  // From L24, the 24th record, a move of 30 back stops after 23 steps at record 1. MoveBy returns
  // the number of steps actually made.
  EXPECT_EQ(table.MoveBy(-30), -23);
  EXPECT_TRUE(table.Bof());
  EXPECT_EQ(Code(table), "L01");
  table.Last();
  EXPECT_EQ(Code(table), "L25");
  EXPECT_TRUE(table.Eof());

  // SetRecNo counts from 1 in the current order.
  table.SetRecNo(10);
  EXPECT_EQ(Code(table), "L10");
  EXPECT_EQ(table.RecNo(), 10);
  table.SetRecNo(26);  // no such record: nothing changes
  EXPECT_EQ(Code(table), "L10");
  table.Next();
  EXPECT_EQ(Code(table), "L11");
}

TEST_F(KALDORTableTest, BookmarksFindTheirRecordsAgain) {
  CreateLocations(kLocations.size());
  TKALDORTable& table = NewTable();
  table.Open();
  table.SetRecNo(5);
  const framework::TBookmark fifth = table.GetBookmark();
  table.SetRecNo(12);
  const framework::TBookmark twelfth = table.GetBookmark();
  // Each bookmark is BookmarkSize bytes long.
  EXPECT_EQ(fifth.size(), table.BookmarkSize());
  // Bookmarks compare in record order: the fifth comes before the twelfth.
  EXPECT_LT(table.CompareBookmarks(fifth, twelfth), 0);
  EXPECT_GT(table.CompareBookmarks(twelfth, fifth), 0);
  EXPECT_EQ(table.CompareBookmarks(fifth, fifth), 0);

  // Asking whether a bookmark is valid leaves the dataset where it was.
  EXPECT_TRUE(table.BookmarkValid(fifth));
  EXPECT_FALSE(table.BookmarkValid(framework::TBookmark{1, 2}));
  // Still on L12, so Next reaches L13.
  table.Next();
  EXPECT_EQ(Code(table), "L13");

  table.GotoBookmark(fifth);
  EXPECT_EQ(Code(table), "L05");
  EXPECT_EQ(table.RecNo(), 5);
  // A one-byte bookmark finds no record, and the position stays on L05.
  EXPECT_EQ(ErrorOf([&] { table.GotoBookmark(framework::TBookmark{1}); }), "Record not found");
  EXPECT_EQ(Code(table), "L05");
}

// Switching the index keeps the current record and moves RecNo to its place in the new order.
// IndexName and IndexFieldNames clear each other. A request for an index the table does not have
// is refused and leaves the order and position alone.
TEST_F(KALDORTableTest, TheIndexChosenByNameOrByFieldsOrdersTheRowsFromTheCurrentRecordOn) {
  CreateLocations(kLocations.size());
  TKALDORTable& table = NewTable();
  table.SetIndexName(u"ByName");
  table.Open();
  EXPECT_EQ(Utf8(table.FieldByName(u"Name").AsString()), "Airport");

  table.SetIndexName(u"");
  table.SetRecNo(10);  // L10 Kiln
  // Region;Name matches the fields of ByRegionName, which is chosen without being named.
  table.SetIndexFieldNames(u"Region;Name");
  EXPECT_TRUE(table.IndexName().empty());
  EXPECT_EQ(Code(table), "L10");
  // After East (6) and North (7) comes South: Airport, Bridge, Forge, Kiln.
  EXPECT_EQ(table.RecNo(), 6 + 7 + 4);
  table.SetIndexName(u"ByName");
  EXPECT_TRUE(table.IndexFieldNames().empty());
  EXPECT_EQ(Code(table), "L10");
  // In name order, the records from Kiln on are Kiln, Lighthouse, Market, Mill, Nursery, Orchard,
  // Pier, Quarry, Station, Tannery, Union Hall, Vineyard, Wharf and Yard, which is 14 codes.
  EXPECT_EQ(CodesFromHere(table), (std::vector<std::string>{"L10", "L11", "L12", "L05", "L13", "L14", "L15", "L03",
                                                            "L08", "L17", "L18", "L19", "L20", "L07"}));

  // An index the table does not have leaves the order as it was.
  table.First();
  EXPECT_EQ(ErrorOf([&] { table.SetIndexName(u"Nope"); }),
            "KALDOR Engine Error # 10022 Invalid secondary index name 'Nope' specified for the table 'Locations'");
  EXPECT_EQ(Utf8(table.IndexName()), "ByName");
  // No index starts with Capacity, so the order stays ByName and the table stays on its first
  // record, Airport.
  EXPECT_EQ(ErrorOf([&] { table.SetIndexFieldNames(u"Capacity"); }), "No index for fields 'Capacity'");
  EXPECT_EQ(Utf8(table.IndexName()), "ByName");
  EXPECT_EQ(Utf8(table.FieldByName(u"Name").AsString()), "Airport");
  EXPECT_EQ(table.RecordCount(), 25);
}

TEST_F(KALDORTableTest, AnEmptyTableIsBothAtItsBeginningAndItsEnd) {
  CreateLocations(0);
  TKALDORTable& table = NewTable();
  table.Open();
  EXPECT_TRUE(table.IsEmpty());
  EXPECT_TRUE(table.Bof());
  EXPECT_TRUE(table.Eof());
  EXPECT_EQ(table.RecordCount(), 0);
  // With no records, RecNo is 0, there is no bookmark, and every field reads as null.
  EXPECT_EQ(table.RecNo(), 0);
  EXPECT_TRUE(table.GetBookmark().empty());
  EXPECT_TRUE(table.FieldByName(u"Code").IsNull());
}

TEST_F(KALDORTableTest, InsertsEditsAndDeletesGoThroughTheCursor) {
  CreateLocations(3);
  TKALDORTable& table = NewTable();
  table.Open();

  // A new record starts with the table's defaults and gets its number on posting.
  table.Append();
  // The default 10 comes from the table definition. ID stays null and RecNo 0 until the record is
  // posted.
  EXPECT_EQ(table.FieldByName(u"Capacity").AsInteger(), 10);
  EXPECT_TRUE(table.FieldByName(u"ID").IsNull());
  EXPECT_EQ(table.RecNo(), 0);
  // The post is refused while the required Code is empty, and the record stays in the edit buffer.
  EXPECT_EQ(ErrorOf([&] { table.Post(); }), "Field 'Code' must have a value");
  table.FieldByName(u"Code").SetAsString(u"L04");
  table.FieldByName(u"Name").SetAsString(u"Depot");
  table.Post();
  EXPECT_EQ(table.RecordCount(), 4);
  // After three rows, the new record gets ID 4 and becomes record 4.
  EXPECT_EQ(table.FieldByName(u"ID").AsInteger(), 4);
  EXPECT_EQ(table.RecNo(), 4);

  // Copying the current record.
  table.SetCopyOnAppend(true);
  table.Append();
  EXPECT_EQ(Utf8(table.FieldByName(u"Name").AsString()), "Depot");
  table.Cancel();
  EXPECT_EQ(Code(table), "L04");

  table.First();
  table.Edit();
  table.FieldByName(u"Name").SetAsString(u"Old Harbour");
  table.Post();
  table.Next();
  // This deletes L02. The table then stands on the record that followed it, L03.
  table.Delete();
  EXPECT_EQ(Code(table), "L03");
  EXPECT_EQ(table.RecordCount(), 3);

  // The edit and the delete were written through the cursor, so reopening shows them.
  table.Close();
  table.Open();
  EXPECT_EQ(CodesFromHere(table), (std::vector<std::string>{"L01", "L03", "L04"}));
  table.First();
  EXPECT_EQ(Utf8(table.FieldByName(u"Name").AsString()), "Old Harbour");
}

// An edit holds the record until Post or Cancel. A table whose buffer still shows the record as it
// was before another table posted a change cannot start an edit, and stays in browse.
TEST_F(KALDORTableTest, AnEditHoldsTheRecordAgainstOtherTablesUntilItEnds) {
  CreateLocations(2);
  TKALDORTable& first = NewTable();
  TKALDORTable& second = NewTable();
  first.Open();
  second.Open();

  first.Edit();
  // Without this Cancel, the second table's Edit would meet the first table's lock.
  first.Cancel();  // gives the record lock back
  second.Edit();
  second.FieldByName(u"Name").SetAsString(u"Changed");
  second.Post();

  // The first table still shows the record as it was before the change.
  EXPECT_EQ(ErrorOf([&] { first.Edit(); }),
            "KALDOR Engine Error # 8708 Record has been changed or deleted by another user, session, or table "
            "cursor in the table 'Locations'");
  EXPECT_EQ(first.State(), framework::TDataSetState::dsBrowse);
}

TEST_F(KALDORTableTest, AReadOnlyTableRefusesChanges) {
  CreateLocations(2);
  TKALDORTable& table = NewTable();
  table.SetReadOnly(true);
  table.Open();
  EXPECT_FALSE(table.CanModify());
  EXPECT_EQ(ErrorOf([&] { table.Edit(); }), "Cannot modify a read-only dataset");
  table.Close();
  table.SetReadOnly(false);

  // Files that cannot be written open read-only whatever was asked.
  for (const char* extension : {".dat", ".idx"}) {
    fs::permissions(Native() / (std::string("Locations") + extension), fs::perms::owner_write,
                    fs::perm_options::remove);
  }
  table.Open();
  EXPECT_TRUE(table.ReadOnly());
  EXPECT_FALSE(table.CanModify());
  EXPECT_EQ(table.RecordCount(), 2);
}

// Labels come from the field descriptions only while AutoDisplayLabels is set. A field without a
// description shows its name. Origin is the table name and the field name, joined by a dot.
TEST_F(KALDORTableTest, DisplayLabelsComeFromTheFieldDescriptionsWhenAsked) {
  CreateLocations(1);
  TKALDORTable& table = NewTable();
  table.Open();
  framework::TField& code = table.FieldByName(u"Code");
  framework::TField& region = table.FieldByName(u"Region");
  EXPECT_EQ(Utf8(code.DisplayLabel()), "Code");
  EXPECT_EQ(Utf8(code.Origin()), "Locations.Code");
  table.SetAutoDisplayLabels(true);
  EXPECT_EQ(Utf8(code.DisplayLabel()), "Location code");
  EXPECT_EQ(Utf8(region.DisplayLabel()), "Region");
  table.SetAutoDisplayLabels(false);
  EXPECT_EQ(Utf8(code.DisplayLabel()), "Code");

  table.Close();
  // Set before opening, the flag applies to the new fields as they are made.
  table.SetAutoDisplayLabels(true);
  table.Open();
  EXPECT_EQ(Utf8(table.FieldByName(u"Name").DisplayLabel()), "Location name");
}

TEST_F(KALDORTableTest, AClosedTableReadsItsDefinitionsThroughACursorOfItsOwn) {
  CreateLocations(1);
  TKALDORTable& table = NewTable();
  TKALDORFieldDefs& fields = table.FieldDefs();
  // Update on a closed table reads the definitions through a cursor of its own, which connects the
  // database on demand. It holds no reference afterwards, so RefCount is 0 while the database
  // stays connected.
  fields.Update();
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(database_.RefCount(), 0);
  EXPECT_TRUE(database_.Connected());  // connected on demand and kept
  ASSERT_EQ(fields.Count(), 5);
  EXPECT_EQ(table.TDataSet::FieldDefs().Count(), 5);
  // Items counts from 0, while FieldNo counts from 1: Items(1) is Code, field 2.
  const TKALDORFieldDef& code = fields.Items(1);
  EXPECT_EQ(Utf8(code.Name()), "Code");
  EXPECT_EQ(code.FieldNo(), 2);
  EXPECT_EQ(code.DataType(), TFieldType::ftString);
  EXPECT_EQ(code.Size(), 8);
  EXPECT_TRUE(code.Attributes().Contains(TFieldAttribute::faRequired));
  EXPECT_EQ(Utf8(code.Description()), "Location code");
  EXPECT_EQ(Utf8(fields.Items(4).DefaultValue()), "10");
  EXPECT_EQ(fields.Items(0).DataType(), TFieldType::ftAutoInc);
  // The AUTOINC ID field has no required attribute.
  EXPECT_FALSE(fields.Items(0).Attributes().Contains(TFieldAttribute::faRequired));

  TKALDORIndexDefs& indexes = table.IndexDefs();
  indexes.Update();
  // The three indexes made by CreateLocations, primary first.
  ASSERT_EQ(indexes.Count(), 3);
  EXPECT_EQ(Utf8(indexes.Items(0).Fields()), "ID");
  EXPECT_TRUE(indexes.Items(0).Options().Contains(framework::TIndexOption::ixPrimary));
  EXPECT_TRUE(indexes.Items(0).Options().Contains(framework::TIndexOption::ixUnique));
  EXPECT_EQ(Utf8(indexes.Items(1).Name()), "ByName");
  EXPECT_EQ(Utf8(indexes.Items(2).Fields()), "Region;Name");
  EXPECT_TRUE(indexes.Items(2).Options().Contains(framework::TIndexOption::ixCaseInsensitive));
  EXPECT_EQ(indexes.Items(2).Compression(), e::TIndexCompression::icNone);

  // Another table name makes the lists out of date.
  table.SetTableName(u"Missing");
  EXPECT_EQ(ErrorOf([&] { fields.Update(); }),
            "KALDOR Engine Error # 11010 Table or backup file 'C:\\TableComp\\Data\\Missing.dat' does not exist");
  table.SetTableName(u"");
  EXPECT_EQ(ErrorOf([&] { indexes.Update(); }), "Missing table name");
  EXPECT_EQ(database_.RefCount(), 0);
}

TEST_F(KALDORTableTest, AMissingOrDamagedTableLeavesTheTableClosedWithTheEngineError) {
  CreateLocations(2);
  // The damaged table starts as a copy of Locations, with 64 bytes overwritten from offset 16.
  fs::copy_file(Native() / "Locations.dat", Native() / "Broken.dat");
  {
    std::fstream data(Native() / "Broken.dat", std::ios::in | std::ios::out | std::ios::binary);
    data.seekp(16);
    const std::string garbage(64, '\x5A');
    data.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  TKALDORTable& missing = NewTable(u"Missing");
  EXPECT_EQ(ErrorOf([&] { missing.Open(); }),
            "KALDOR Engine Error # 11010 Table or backup file 'C:\\TableComp\\Data\\Missing.dat' does not exist");
  TKALDORTable& broken = NewTable(u"Broken");
  // Only the exception's class is checked here, since the engine's message for a damaged file is
  // not compared.
  try {
    broken.Open();
    ADD_FAILURE() << "the damaged table opened";
  } catch (const framework::Exception& error) {
    EXPECT_EQ(std::u16string(error.ClassName()), u"EKALDOREngineError");
  }
  // Both failed opens leave no database and no engine handle behind.
  for (TKALDORTable* table : {&missing, &broken}) {
    EXPECT_FALSE(table->Active());
    EXPECT_EQ(table->Database(), nullptr);
    EXPECT_EQ(table->Handle(), nullptr);
  }
  EXPECT_EQ(database_.RefCount(), 0);
}

TEST_F(KALDORTableTest, RollbackDropsTheTransactionsChangesAndCommitKeepsThemAcrossAReopen) {
  CreateLocations(2);
  TKALDORTable& table = NewTable();
  table.Open();
  const auto append = [&](std::u16string_view code) {
    table.Append();
    table.FieldByName(u"Code").SetAsString(code);
    table.Post();
  };
  // Inside the transaction, an append and an edit are both visible, and the count rises to 3.
  database_.StartTransaction(nullptr);
  append(u"T01");
  table.First();
  table.Edit();
  table.FieldByName(u"Name").SetAsString(u"Changed");
  table.Post();
  EXPECT_EQ(table.RecordCount(), 3);
  // After the rollback and a reopen, the appended row is gone and the first row has its old name
  // again.
  database_.Rollback();
  table.Close();
  table.Open();
  EXPECT_EQ(table.RecordCount(), 2);
  EXPECT_EQ(table.FieldByName(u"Name").AsString(), u"Harbour");

  // Committed, then disconnected and reconnected, the appended T02 is still there as the last row.
  database_.StartTransaction(nullptr);
  append(u"T02");
  database_.Commit(true);
  database_.Close();  // closes the table too
  database_.Open();
  table.Open();
  EXPECT_EQ(table.RecordCount(), 3);
  table.Last();
  EXPECT_EQ(Code(table), "T02");
}

// While the table is open exclusively, the other process's open fails with this code. Once the
// table closes, the same open succeeds.
TEST_F(KALDORTableTest, AnExclusiveTableRefusesAnotherProcessUntilItCloses) {
  CreateLocations(1);
  TKALDORTable& table = NewTable();
  table.SetExclusive(true);
  table.Open();
  // Starts the child process locations_user defined at the top of the file. Ask sends one command
  // line and returns the line it answers.
  orn::test::TChildProcess other("locations_user");
  EXPECT_EQ(other.Ask("open"), std::to_string(e::KALDOR_OSEACCES));
  table.Close();
  EXPECT_EQ(other.Ask("open"), "opened");
  // The child's main returns 0 once its input ends.
  EXPECT_EQ(other.Wait(), 0);
}

TEST_F(KALDORTableTest, AReadFailingWithAnotherEngineErrorReachesTheCaller) {
  // The engine's read-lock retry settings are changed only while it is inactive. Two retries one
  // unit apart make the blocked read give up quickly.
  Engine()->SetActive(false);
  Engine()->SetTableReadLockRetryCount(2);
  Engine()->SetTableReadLockWaitTime(1);
  CreateLocations(3);
  DefaultSession()->SetStrictChangeDetection(true);  // every read takes the table's read lock
  TKALDORTable& table = NewTable();
  table.Open();
  orn::test::TChildProcess other("locations_user");
  // The other process now holds the table's write lock.
  ASSERT_EQ(other.Ask("lock"), "locked");
  try {
    // The read-lock error reaches the caller as it is, and the table stays open.
    table.Next();
    ADD_FAILURE() << "the read went through";
  } catch (const std::exception& error) {
    EXPECT_EQ(e::ErrorCodeOf(error), e::KALDOR_READLOCK);
  }
  EXPECT_TRUE(table.Active());
  // Once the lock is released, the same Next succeeds and reads L02.
  ASSERT_EQ(other.Ask("unlock"), "unlocked");
  table.Next();
  EXPECT_EQ(Code(table), "L02");
  EXPECT_EQ(other.Wait(), 0);
}

// Calculated fields, refresh events and the post error event all run on a table. A refresh shows a
// change made through another session's database on the same directory. A post error handler that
// changes the key and asks for a retry gets the record in.
TEST_F(KALDORTableTest, TheFormsDataSetEventsRunOnATable) {
  CreateLocations(3);
  TKALDORTable& table = NewTable();
  // A 60-character calculated field, filled by OnCalcFields from Code and Name.
  table.AddCalculatedField(u"Label", TFieldType::ftString, 60);
  table.SetOnCalcFields([](framework::TDataSet* d) {
    d->FieldByName(u"Label").SetAsString(d->FieldByName(u"Code").AsString() + u" " +
                                         d->FieldByName(u"Name").AsString());
  });
  std::vector<std::string> refreshes;
  table.SetBeforeRefresh([&](framework::TDataSet*) { refreshes.push_back("before"); });
  table.SetAfterRefresh([&](framework::TDataSet*) { refreshes.push_back("after " + Code(table)); });
  table.SetAutoDisplayLabels(true);
  table.Open();
  EXPECT_EQ(Utf8(table.FieldByName(u"Label").AsString()), "L01 Harbour");
  // A calculated field comes from no table field, so its Origin is empty.
  EXPECT_EQ(table.FieldByName(u"Label").Origin(), u"");
  EXPECT_EQ(table.FieldByName(u"Name").DisplayLabel(), u"Location name");

  // Another session changes the record: a refresh shows it.
  TKALDORSession& other = *framework::Create<TKALDORSession>(owner_);
  other.SetSessionName(u"Other");
  TKALDORDatabase& other_database = *framework::Create<TKALDORDatabase>(other);
  other_database.SetDatabaseName(u"OtherDB");
  other_database.SetDirectory(u"C:\\TableComp\\Data");
  TKALDORTable& writer = NewTable();
  writer.SetSessionName(u"Other");
  writer.SetDatabaseName(u"OtherDB");
  writer.Open();
  writer.Edit();
  writer.FieldByName(u"Name").SetAsString(u"Old Harbour");
  writer.Post();
  // Refresh runs BeforeRefresh and AfterRefresh around reading the record again. AfterRefresh
  // still sees L01, and the calculated field shows the new name.
  table.Refresh();
  EXPECT_EQ(refreshes, (std::vector<std::string>{"before", "after L01"}));
  EXPECT_EQ(Utf8(table.FieldByName(u"Label").AsString()), "L01 Old Harbour");

  // A duplicate key: the post error event mends the record and retries.
  CreateLocations(0, "Unique");
  std::vector<std::uint16_t> codes;
  table.Close();
  table.SetTableName(u"Unique");
  // The handler records the error's code, gives the record ID 100 and asks for the post to be
  // tried again.
  table.SetOnPostError([&](framework::TDataSet* d, const framework::EDatabaseError& error, TDataAction& action) {
    codes.push_back(e::ErrorCodeOf(error));
    d->FieldByName(u"ID").SetAsInteger(100);
    action = TDataAction::daRetry;
  });
  table.Open();
  // The first row's ID 1 goes in. The second row's ID 1 violates the key once, and the retry posts
  // it as 100.
  for (int i = 0; i < 2; ++i) {
    table.Append();
    table.FieldByName(u"ID").SetAsInteger(1);
    table.FieldByName(u"Code").SetAsString(i == 0 ? u"U1" : u"U2");
    table.Post();
  }
  EXPECT_EQ(codes, std::vector<std::uint16_t>{e::KALDOR_KEYVIOL});
  EXPECT_EQ(table.RecordCount(), 2);
  table.Last();
  EXPECT_EQ(table.FieldByName(u"ID").AsInteger(), 100);
}

TEST_F(KALDORTableTest, ARangeCountsItsOwnRecordsAndAFilteredCursorTheTablesWithoutFilterRecordCounts) {
  CreateLocations(25);
  TKALDORTable& table = NewTable();
  table.SetIndexName(u"ByName");
  table.Open();
  // Names from "B" to "D": Bakery, Bridge, Cannery, Depot, Dock.
  const std::vector<std::uint8_t> from = {1, 'B'};
  const std::vector<std::uint8_t> to = {1, 'D'};
  // The counts are the same whichever way the engine's FilterRecordCounts is set.
  for (bool filter_counts : {true, false}) {
    SCOPED_TRACE(filter_counts);
    Engine()->SetFilterRecordCounts(filter_counts);
    table.Handle()->SetIndex("ByName");
    table.Handle()->SetRange(from, from.size(), to, to.size());
    EXPECT_EQ(table.RecordCount(), 5);                   // a range is no filter
    table.Handle()->SetIndexSlot(e::kNaturalOrderSlot);  // natural order counts as filtered
    EXPECT_TRUE(table.Handle()->Filtered());
    EXPECT_EQ(table.RecordCount(), 25);
  }
}

// A temporary table goes to the session's private directory, unless the engine is set to create
// temporary tables in the database directory. The checks look for the file in one place and its
// absence in the other.
TEST_F(KALDORTableTest, TemporaryTablesGoToThePrivateDirectoryUnlessTheEngineKeepsThemInTheDatabase) {
  const fs::path private_dir = orn::test::DrivesRoot() / "c" / "Private";
  fs::create_directories(private_dir);
  DefaultSession()->SetPrivateDir(u"C:\\Private");
  for (bool in_database : {false, true}) {
    SCOPED_TRACE(in_database);
    // The engine setting is changed only while the engine is inactive.
    Engine()->SetActive(false);
    Engine()->SetCreateTempTablesInDatabase(in_database);
    database_.Open();
    std::vector<e::TFieldDefinition> fields = {Field("Value", e::kFieldTypeInteger)};
    std::array<e::TIndexDefinition, e::kIndexSlotCount> indexes{};
    e::TTableCreateOptions options;
    e::TDataCursor cursor(*database_.Handle());
    cursor.SetTableName("Scratch");
    cursor.Exclusive = true;
    cursor.Temporary = true;
    cursor.CreateTable(options, fields, indexes, 0);
    const fs::path made = in_database ? Native() : private_dir;
    const fs::path other = in_database ? private_dir : Native();
    EXPECT_TRUE(fs::exists(made / "Scratch.dat"));
    EXPECT_FALSE(fs::exists(other / "Scratch.dat"));
    cursor.Open();
    EXPECT_EQ(cursor.RecordCount(), 0);
    cursor.Close();
    // The files are removed so that the next round creates Scratch anew.
    fs::remove(made / "Scratch.dat");
    fs::remove(made / "Scratch.idx");
  }
}

// Table maintenance through the component: each operation on the closed
// table, its events, and the definitions read anew afterwards.
TEST_F(KALDORTableTest, MaintenanceRunsOnTheClosedTableWithItsEvents) {
  CreateLocations(25);
  TKALDORTable& table = NewTable();
  std::vector<std::string> steps;
  // Records each step name reported during verification. The last step must be "Verifying".
  table.SetOnVerifyProgress(
      [&](TKALDORTable*, const std::u16string& step, std::uint16_t) { steps.push_back(Utf8(step)); });
  EXPECT_TRUE(table.VerifyTable());
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back(), "Verifying");

  int index_progress = 0;
  table.SetOnIndexProgress([&](TKALDORTable*, std::uint16_t percent) { index_progress = percent; });
  // The index is built on the closed table, and its progress handler ends at 100.
  table.AddIndex(u"ByCode", u"Code", {framework::TIndexOption::ixUnique});
  EXPECT_EQ(index_progress, 100);
  // The list is read anew, since it was not updated by AddIndex.
  table.IndexDefs().Update();
  EXPECT_GE(table.IndexDefs().IndexOf(u"ByCode"), 0);

  table.Open();
  // Optimizing is refused while the table is open and runs once it is closed.
  EXPECT_EQ(ErrorOf([&] { table.OptimizeTable(); }), "Cannot perform this operation on an open dataset");
  table.Close();
  table.OptimizeTable();

  // A new field through the definitions; every row keeps its values.
  table.FieldDefs().Update();
  table.FieldDefs().Add(u"Rating").SetDataType(TFieldType::ftSmallint);
  table.AlterTable();
  table.Open();
  EXPECT_EQ(table.RecordCount(), 25);
  EXPECT_TRUE(table.FieldByName(u"Rating").IsNull());
  table.SetIndexName(u"ByCode");
  table.First();
  EXPECT_EQ(CodesFromHere(table).front(), "L01");
  table.Close();

  // The copy lands in the same database under the name Copy. EmptyTable clears its rows without
  // removing the table.
  table.CopyTable(u"Copy");
  TKALDORTable& copy = NewTable(u"Copy");
  copy.Open();
  EXPECT_EQ(copy.RecordCount(), 25);
  copy.Close();
  copy.EmptyTable();
  copy.Open();
  EXPECT_EQ(copy.RecordCount(), 0);
  copy.Close();

  std::vector<std::string> log;
  table.SetOnRepairLog([&](TKALDORTable*, const std::u16string& line) { log.push_back(Utf8(line)); });
  // A sound table repairs with true and writes no log line.
  EXPECT_TRUE(table.RepairTable());
  EXPECT_TRUE(log.empty());
  table.DeleteIndex(u"ByCode");
  table.IndexDefs().Update();
  EXPECT_LT(table.IndexDefs().IndexOf(u"ByCode"), 0);
}

// Export to a text file and import from one; a bad line names itself and
// leaves the table as it was.
TEST_F(KALDORTableTest, ImportAndExportOfTextFiles) {
  CreateLocations(25);
  TKALDORTable& table = NewTable();
  const e::TCsvFormat csv;
  int exported = 0;
  table.SetOnExportProgress([&](TKALDORTable*, std::uint16_t percent) { exported = percent; });
  // ExportTable returns the number of rows written, and the progress handler ends at 100.
  EXPECT_EQ(table.ExportTable(u"C:\\TableComp\\Data\\locations.csv", &csv), 25);
  EXPECT_EQ(exported, 100);
  table.CopyTable(u"Copy");
  TKALDORTable& copy = NewTable(u"Copy");
  // The copy is emptied before the import, so the import's 25 rows are the only ones in it.
  copy.EmptyTable();
  int imported = 0;
  copy.SetOnImportProgress([&](TKALDORTable*, std::uint16_t percent) { imported = percent; });
  EXPECT_EQ(copy.ImportTable(u"C:\\TableComp\\Data\\locations.csv", &csv), 25);
  EXPECT_EQ(imported, 100);
  copy.Open();
  EXPECT_EQ(CodesFromHere(copy).size(), 25u);
  copy.Close();

  std::ofstream(Native() / "bad.jsonl") << "{\"Code\":\"N1\"}\n{\"Code\":\"N2\",\"Capacity\":\"many\"}\n";
  // No format is given, and the error names the bad line and field.
  const std::string error = ErrorOf([&] { copy.ImportTable(u"C:\\TableComp\\Data\\bad.jsonl"); });
  EXPECT_NE(error.find("# 11309"), std::string::npos) << error;
  EXPECT_NE(error.find("line 2: field Capacity"), std::string::npos) << error;
  copy.Open();
  // Still 25 rows: N1 from the good first line was not kept either.
  EXPECT_EQ(CodesFromHere(copy).size(), 25u);
}

}  // namespace
}  // namespace orn::components::test
