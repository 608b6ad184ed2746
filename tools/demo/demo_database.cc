/*
 * Builds a demo database of business sites the first time it is needed. PrepareDemoDatabase makes
 * the data and backup folders, then stops if the table's data file already exists. Otherwise it
 * starts a data engine, opens a session directory, creates the table and fills it from the
 * constant kLocations rows. The field-number enum follows the order of LocationFields, so the
 * index definitions and the SetField calls address the same columns. DemoLocationCount reports how
 * many rows that constant table holds.
 */
#include "tools/demo/demo_database.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/table_creation.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "engine/storage/field_definition.h"
#include "engine/storage/field_value.h"
#include "engine/storage/index_definition.h"
#include "engine/storage/record_fields.h"
#include "platform/env.h"

namespace orn::tools {
namespace {

using namespace orn::engine;

// One setup location: a site of the business whose setup data the
// application keeps.
struct TLocation {
  // Written into the Code field, which is declared 8 long, required, upper case and unique through
  // the ByCode index, so two rows must not share a code.
  const char* Code;
  const char* Name;
  const char* Kind;
  const char* Street;
  const char* City;
  const char* PostalCode;
  const char* Country;
  const char* Phone;
  std::int32_t Capacity;  // pallet places; 0 for offices
  // Stored as a 16-bit 1 or 0 in the boolean IsActive field.
  bool Active;
  // Turned into a day number by DayNumberOf at insert time.
  int Opened[3];  // year, month, day
};

// Kept as a table: one location a pair of rows.
// clang-format off
constexpr TLocation kLocations[] = {
    {"HQ-LON", "Head Office London", "Office", "14 Finsbury Square", "London", "EC2A 1BR", "United Kingdom",
     "+44 20 7946 0321", 0, true, {1998, 3, 2}},
    {"WH-BHM", "Birmingham Central Warehouse", "Warehouse", "Unit 7, Tyseley Industrial Estate", "Birmingham",
     "B11 2AA", "United Kingdom", "+44 121 496 0750", 4200, true, {2001, 6, 18}},
    {"WH-MAN", "Manchester Trafford Park", "Warehouse", "Westinghouse Road", "Manchester", "M17 1PY",
     "United Kingdom", "+44 161 496 0119", 3600, true, {2003, 9, 1}},
    {"DP-LDS", "Leeds Depot", "Depot", "Cross Green Industrial Park", "Leeds", "LS9 0SG", "United Kingdom",
     "+44 113 496 0844", 900, true, {2005, 4, 11}},
    {"DP-GLA", "Glasgow Depot", "Depot", "Hillington Park, Mossland Road", "Glasgow", "G52 4XZ",
     "United Kingdom", "+44 141 496 0277", 750, true, {2006, 2, 20}},
    {"DP-BRS", "Bristol Avonmouth Depot", "Depot", "Kings Weston Lane", "Bristol", "BS11 8HT", "United Kingdom",
     "+44 117 496 0630", 820, false, {2004, 10, 4}},
    {"ST-CAM", "Cambridge Trade Counter", "Store", "Cowley Road", "Cambridge", "CB4 0DL", "United Kingdom",
     "+44 1223 496 012", 120, true, {2007, 5, 14}},
    {"OF-DUB", "Dublin Sales Office", "Office", "28 Fitzwilliam Place", "Dublin", "D02 P283", "Ireland",
     "+353 1 555 0147", 0, true, {2002, 1, 7}},
    {"WH-DUB", "Dublin North Warehouse", "Warehouse", "Northwest Business Park", "Dublin", "D15 YC53", "Ireland",
     "+353 1 555 0199", 1800, true, {2004, 8, 23}},
    {"OF-PAR", "Paris Office", "Office", "17 rue de la Paix", "Paris", "75002", "France", "+33 1 55 50 12 34", 0,
     true, {2000, 11, 6}},
    {"WH-LYS", "Lyon Saint-Priest Warehouse", "Warehouse", "Rue du Dauphine", "Saint-Priest", "69800", "France",
     "+33 4 55 50 77 10", 3100, true, {2005, 3, 29}},
    {"DP-LIL", "Lille Depot", "Depot", "Parc d'activites de la Haute Borne", "Villeneuve-d'Ascq", "59650",
     "France", "+33 3 55 50 40 22", 640, true, {2008, 1, 15}},
    {"OF-FRA", "Frankfurt Office", "Office", "Mainzer Landstrasse 50", "Frankfurt am Main", "60325", "Germany",
     "+49 69 5550 2210", 0, true, {2001, 4, 2}},
    {"WH-HAM", "Hamburg Port Warehouse", "Warehouse", "Am Ballinkai 1", "Hamburg", "21129", "Germany",
     "+49 40 5550 6620", 5200, true, {1999, 7, 12}},
    {"WH-MUC", "Munich East Warehouse", "Warehouse", "Riemer Strasse 300", "Munich", "81829", "Germany",
     "+49 89 5550 1190", 2800, true, {2006, 9, 25}},
    {"DP-KOE", "Cologne Depot", "Depot", "Industriestrasse 131", "Cologne", "50996", "Germany",
     "+49 221 5550 870", 700, true, {2007, 11, 5}},
    {"OF-AMS", "Amsterdam Office", "Office", "Herengracht 420", "Amsterdam", "1017 BZ", "Netherlands",
     "+31 20 555 0163", 0, true, {2002, 5, 21}},
    {"WH-RTM", "Rotterdam Maasvlakte Warehouse", "Warehouse", "Europaweg 875", "Rotterdam", "3199 LD",
     "Netherlands", "+31 10 555 0412", 6400, true, {2000, 2, 14}},
    {"DP-ANR", "Antwerp Depot", "Depot", "Noorderlaan 147", "Antwerp", "2030", "Belgium", "+32 3 555 01 88", 980,
     true, {2003, 6, 30}},
    {"OF-MAD", "Madrid Office", "Office", "Paseo de la Castellana 95", "Madrid", "28046", "Spain",
     "+34 91 555 0134", 0, true, {2004, 2, 9}},
    {"WH-BCN", "Barcelona Zona Franca Warehouse", "Warehouse", "Carrer 60, 19", "Barcelona", "08040", "Spain",
     "+34 93 555 0276", 3300, true, {2005, 10, 17}},
    {"OF-MIL", "Milan Office", "Office", "Via Monte Napoleone 8", "Milan", "20121", "Italy", "+39 02 5550 3318",
     0, true, {2003, 3, 3}},
    {"WH-BLQ", "Bologna Interporto Warehouse", "Warehouse", "Interporto Blocco 8", "Bentivoglio", "40010",
     "Italy", "+39 051 555 0642", 2500, false, {2006, 12, 4}},
    {"OF-CPH", "Copenhagen Office", "Office", "Amaliegade 10", "Copenhagen", "1256", "Denmark", "+45 55 50 12 30",
     0, true, {2007, 8, 20}},
    {"WH-GOT", "Gothenburg Warehouse", "Warehouse", "Arendal Skans 2", "Gothenburg", "418 34", "Sweden",
     "+46 31 555 0190", 2100, true, {2008, 4, 7}},
    {"OF-WAW", "Warsaw Office", "Office", "ul. Marszalkowska 142", "Warsaw", "00-061", "Poland",
     "+48 22 555 0147", 0, true, {2008, 9, 1}},
    {"OF-NYC", "New York Office", "Office", "350 Fifth Avenue, Suite 4810", "New York", "10118", "United States",
     "+1 212 555 0184", 0, true, {2001, 10, 8}},
    {"WH-EWR", "Newark Port Warehouse", "Warehouse", "1210 Corbin Street", "Elizabeth", "07201", "United States",
     "+1 908 555 0127", 4800, true, {2002, 3, 25}},
    {"DP-CHI", "Chicago Depot", "Depot", "4400 W 45th Street", "Chicago", "60632", "United States",
     "+1 773 555 0161", 1200, true, {2006, 5, 15}},
    {"OF-TOR", "Toronto Office", "Office", "100 King Street West", "Toronto", "M5X 1A9", "Canada",
     "+1 416 555 0109", 0, true, {2009, 1, 12}},
    {"ST-SYD", "Sydney Trade Counter", "Store", "12 Parramatta Road", "Sydney", "2050", "Australia",
     "+61 2 5550 1234", 150, true, {2009, 6, 1}},
    {"WH-SIN", "Singapore Tuas Warehouse", "Warehouse", "21 Tuas Avenue 3", "Singapore", "639420", "Singapore",
     "+65 6555 0102", 3900, true, {2007, 2, 26}},
};
// clang-format on

TFieldDefinition Field(const char* name, std::uint8_t type, std::uint16_t size = 0, std::uint8_t sub_type = 0) {
  // Size is left at 0 for non-string types, and sub_type is only passed for the auto-increment
  // key.
  TFieldDefinition field;
  field.FieldName = name;
  field.DataType = type;
  field.SubType = sub_type;
  field.Size = size;
  return field;
}

// Field numbers of the table, in order.
enum : std::int16_t {
  // Numbering starts at 1, so a field's vector slot is its number minus one, and a new field must
  // take the same position here and in LocationFields.
  kLocationID = 1,
  kCode,
  kName,
  kKind,
  kStreet,
  kCity,
  kPostalCode,
  kCountry,
  kPhone,
  kCapacity,
  kIsActive,
  kOpenedOn
};

// The order of this list must match the enum above, because later lines index it by field number
// minus one.
std::vector<TFieldDefinition> LocationFields() {
  std::vector<TFieldDefinition> fields = {
      Field("LocationID", kFieldTypeInteger, 0, kSubTypeAutoInc),
      Field("Code", kFieldTypeString, 8),
      Field("Name", kFieldTypeString, 40),
      Field("Kind", kFieldTypeString, 12),
      Field("Street", kFieldTypeString, 50),
      Field("City", kFieldTypeString, 30),
      Field("PostalCode", kFieldTypeString, 10),
      Field("Country", kFieldTypeString, 30),
      Field("Phone", kFieldTypeString, 20),
      Field("Capacity", kFieldTypeInteger),
      Field("IsActive", kFieldTypeBoolean),
      Field("OpenedOn", kFieldTypeDate),
  };
  // With kCode equal to 2, this touches fields[1], the Code entry.
  fields[kCode - 1].Required = true;
  fields[kCode - 1].CharCase = kCharCaseUpper;
  fields[kName - 1].Required = true;
  // The minimum is given as the one-character text "0", which forbids negative capacities. Offices
  // store 0, which stays allowed.
  fields[kCapacity - 1].MinValue = std::string(1, '0');
  // Takes effect for any row that does not set IsActive, while InsertLocations always sets it.
  fields[kIsActive - 1].DefaultValue = std::string("TRUE");
  return fields;
}

// Field numbers are copied in list order, so {kCountry, kCity, kName} sorts by country, then city,
// then name. Unused slots keep their default values.
TIndexDefinition Index(const char* name, std::initializer_list<std::int16_t> fields, bool unique) {
  TIndexDefinition index;
  index.IndexName = name;
  index.Unique = unique;
  int i = 0;
  for (std::int16_t field : fields) index.IndexFields[i++] = field;
  return index;
}

// Only views the caller's bytes, so the value must stay alive until SetField has read it.
std::span<const std::uint8_t> Bytes(const void* value, std::size_t size) {
  return {static_cast<const std::uint8_t*>(value), size};
}

void SetText(const TDataCursor& cursor, std::int16_t field, std::span<std::uint8_t> record, const char* text) {
  // The length plus one takes in the terminating zero, so "Leeds" is passed as 6 bytes.
  SetField(cursor.FieldDef(field), record, cursor.LocaleID(), Bytes(text, std::strlen(text) + 1));
}

void CreateTable(TDataDirectory& directory) {
  // Opened exclusively, so no other cursor uses the table while it is being defined.
  TDataCursor creator(directory);
  creator.SetTableName(kDemoTableName);
  creator.Exclusive = true;
  TTableCreateOptions options;
  options.Description = "Sites whose setup data the application keeps";
  std::vector<TFieldDefinition> fields = LocationFields();
  // Value-initialized, so every slot not filled below stays an empty definition.
  std::array<TIndexDefinition, kIndexSlotCount> indexes{};
  // The primary index has no name and is unique on the auto-increment LocationID.
  indexes[kPrimaryIndexSlot] = Index("", {kLocationID}, true);
  indexes[1] = Index("ByCode", {kCode}, true);
  // Not unique, because several sites can share a country and city, as the two Dublin rows do.
  indexes[2] = Index("ByCity", {kCountry, kCity, kName}, false);
  indexes[2].CaseInsensitive = true;
  creator.CreateTable(options, fields, indexes, 2);
}

void InsertLocations(TDataDirectory& directory) {
  TDataCursor cursor(directory);
  cursor.SetTableName(kDemoTableName);
  cursor.Open();
  // One buffer of the table's record size is reused for every row.
  std::vector<std::uint8_t> record(cursor.RecordSize());
  for (const TLocation& location : kLocations) {
    // Resets the buffer for each location, so no value from the previous row carries over.
    // LocationID is never set here and is left to its auto-increment definition.
    cursor.InitRecord(record);
    SetText(cursor, kCode, record, location.Code);
    SetText(cursor, kName, record, location.Name);
    SetText(cursor, kKind, record, location.Kind);
    SetText(cursor, kStreet, record, location.Street);
    SetText(cursor, kCity, record, location.City);
    SetText(cursor, kPostalCode, record, location.PostalCode);
    SetText(cursor, kCountry, record, location.Country);
    SetText(cursor, kPhone, record, location.Phone);
    // Capacity is an int32_t, so exactly its 4 bytes are passed.
    SetField(cursor.FieldDef(kCapacity), record, cursor.LocaleID(), Bytes(&location.Capacity, 4));
    const std::uint16_t active = location.Active ? 1 : 0;
    // The flag is widened to a 2-byte value first, because the boolean field is filled from 2
    // bytes.
    SetField(cursor.FieldDef(kIsActive), record, cursor.LocaleID(), Bytes(&active, 2));
    // Converts year, month and day into a single day number, and stores its 4 bytes as the
    // OpenedOn date.
    const std::int32_t opened = *DayNumberOf(location.Opened[0], location.Opened[1], location.Opened[2]);
    SetField(cursor.FieldDef(kOpenedOn), record, cursor.LocaleID(), Bytes(&opened, 4));
    // Reposition is false, so the cursor is not moved to each new row, which a straight bulk load
    // does not need.
    cursor.InsertRecord(record, {.Reposition = false});
  }
  // Closes the table once every row has been inserted.
  cursor.Close(true);
}

// Makes `path` and any missing folder above it, up to the drive's root.
void MakeFolder(platform::Env& env, const std::string& path) {
  platform::FileAttributes attributes;
  if (env.GetFileAttributes(path, &attributes) == platform::kErrorSuccess && attributes.directory) return;
  // Requiring slash > 2 stops at the drive root. For example, "C:\Data\Demo" recurses on
  // "C:\Data", whose slash at index 2 ends the recursion, so "C:\Data" is created and then
  // "C:\Data\Demo".
  if (const auto slash = path.find_last_of('\\'); slash != std::string::npos && slash > 2) {
    MakeFolder(env, path.substr(0, slash));
  }
  const platform::ErrorCode made = env.CreateDirectory(path);
  // An already-existing result is accepted, so a folder that appeared after the attribute check
  // does not count as an error.
  if (made != platform::kErrorSuccess && made != platform::kErrorAlreadyExists) {
    std::string message = "Cannot create the folder ";
    message += path;
    message += ": ";
    message += platform::ErrorName(made);
    throw std::runtime_error(message);
  }
}

}  // namespace

int DemoLocationCount() { return static_cast<int>(std::size(kLocations)); }

// Returns false without changing anything when the data file is already there. It returns true
// after creating and filling the table, and any failure in the steps propagates as an exception.
bool PrepareDemoDatabase() {
  platform::Env& env = *platform::Env::Default();
  // Both folders are made before the existence check, so they exist even when the database is
  // already in place.
  MakeFolder(env, kDemoDataFolder);
  MakeFolder(env, kDemoBackupFolder);
  std::string data_file = kDemoDataFolder;
  data_file += '\\';
  data_file += kDemoTableName;
  data_file += ".dat";
  platform::FileAttributes attributes;
  // Any successful attribute read counts as "already prepared", whatever the entry's type.
  if (env.GetFileAttributes(data_file, &attributes) == platform::kErrorSuccess) return false;
  TDataEngine engine;
  // The engine must be started before the session and directory are opened on it.
  engine.Start("kaldor.lck");
  TDataSession session(engine);
  // The session frees the database it opened, also when a step raises.
  TDataDirectory& directory = session.OpenDirectory("ORNDB", kDemoDataFolder, false);
  // The table is created first, because InsertLocations opens it by name and needs its record
  // layout.
  CreateTable(directory);
  InsertLocations(directory);
  return true;
}

}  // namespace orn::tools
