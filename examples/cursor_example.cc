// Creates the table "Fruit" (ID, Name, Price; the primary index on ID) in a
// database folder, inserts three rows through a cursor, and reads them back
// in key order, one line a row.
//
// Usage: kaldor-example-cursor FOLDER (an existing folder)
#include <kaldor/engine.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <span>
#include <string>
#include <vector>

using namespace orn::engine;

namespace {

TFieldDefinition Field(const char* name, std::uint8_t type, std::uint16_t size = 0) {
  TFieldDefinition field;
  field.FieldName = name;
  field.DataType = type;
  field.Size = size;
  return field;
}

template <typename T>
std::span<const std::uint8_t> BytesOf(const T& value) {
  return {reinterpret_cast<const std::uint8_t*>(&value), sizeof value};
}

void CreateFruit(TDataDirectory& folder) {
  std::vector<TFieldDefinition> fields = {Field("ID", kFieldTypeInteger), Field("Name", kFieldTypeString, 20),
                                          Field("Price", kFieldTypeFloat)};
  std::array<TIndexDefinition, kIndexSlotCount> indexes{};
  indexes[kPrimaryIndexSlot].IndexFields[0] = 1;  // the primary key: field 1
  TTableCreateOptions options;
  options.ReplaceExisting = true;
  TDataCursor creator(folder);
  creator.SetTableName("Fruit");
  creator.Exclusive = true;  // creating a table takes it for itself
  creator.CreateTable(options, fields, indexes, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kaldor-example-cursor FOLDER\n";
    return 2;
  }
  try {
    TDataEngine engine;
    engine.Start("kaldor.lck");
    TDataSession session(engine);
    TDataDirectory& folder = session.OpenDirectory("Example", argv[1], false);
    CreateFruit(folder);

    TDataCursor cursor(folder);
    cursor.SetTableName("Fruit");
    cursor.Open();
    std::vector<std::uint8_t> record(cursor.RecordSize());
    const struct {
      std::int32_t id;
      const char* name;
      double price;
    } rows[] = {{3, "Quince", 2.75}, {1, "Apple", 0.5}, {2, "Pear", 0.8}};
    // Three rows in one transaction: all of them or none reach the table.
    folder.StartTransaction();
    for (const auto& row : rows) {
      std::fill(record.begin(), record.end(), std::uint8_t{0});
      SetField(cursor.FieldDef(1), record, cursor.LocaleID(), BytesOf(row.id));
      StoreFieldText(cursor.FieldDef(2), record, cursor.LocaleID(), row.name);
      SetField(cursor.FieldDef(3), record, cursor.LocaleID(), BytesOf(row.price));
      cursor.InsertRecord(record);
    }
    folder.Commit();

    cursor.First();
    while (cursor.Next(record) == 0) {
      std::int32_t id = 0;
      double price = 0;
      std::memcpy(&id, FieldBytes(cursor.FieldDef(1), record).data(), sizeof id);
      const std::span<const std::uint8_t> name = FieldBytes(cursor.FieldDef(2), record);
      std::memcpy(&price, FieldBytes(cursor.FieldDef(3), record).data(), sizeof price);
      std::cout << id << ' ' << reinterpret_cast<const char*>(name.data()) << ' ' << price << '\n';
    }
    cursor.Close();
    session.CloseDirectory(&folder);
  } catch (const EKALDOREngineError& error) {
    std::cerr << "kaldor-example-cursor: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
