// Shared by the table tests: the two fields of the test table "Customer",
// Name VARCHAR(20) and Amount INTEGER, laid out as a data file stores them,
// the table made of them, and a field as a table's creator declares it
// (number, offset and physical size left to table creation).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/database/data_table.h"
#include "engine/storage/field_definition.h"
#include "engine/storage/index_definition.h"

namespace orn::engine::test_table {

inline TFieldDefinition Field(std::string name, std::uint8_t type, std::uint8_t sub_type = 0, std::uint16_t size = 0) {
  TFieldDefinition field;
  field.FieldName = std::move(name);
  field.DataType = type;
  field.SubType = sub_type;
  field.Size = size;
  return field;
}

// The index slots of a new table whose first field is a name: the default
// primary index, "ByName" (unique) on field 1 and, with `by_amount`,
// "ByAmount" on field 2.
inline std::array<TIndexDefinition, kIndexSlotCount> NameIndexes(bool by_amount) {
  std::array<TIndexDefinition, kIndexSlotCount> indexes{};
  indexes[1].IndexName = "ByName";
  indexes[1].Unique = true;
  indexes[1].IndexFields[0] = 1;
  if (by_amount) {
    indexes[2].IndexName = "ByAmount";
    indexes[2].IndexFields[0] = 2;
  }
  return indexes;
}

inline std::vector<TFieldDefinition> CustomerFields() {
  TFieldDefinition name;
  name.FieldNumber = 1;
  name.FieldName = "Name";
  name.DataType = kFieldTypeString;
  name.Size = 20;
  name.PhysicalSize = 21;
  name.Offset = 25;
  TFieldDefinition amount;
  amount.FieldNumber = 2;
  amount.FieldName = "Amount";
  amount.DataType = kFieldTypeInteger;
  amount.PhysicalSize = 4;
  amount.Offset = 47;
  return {name, amount};
}

// "Customer": CustomerFields, the default primary index (RecordID) and the
// secondary index "ByName" (unique with `unique_name`); 1024-byte pages.
inline TTableDefinition CustomerTable(bool unique_name) {
  TIndexDefinition by_name;
  by_name.IndexName = "ByName";
  by_name.Unique = unique_name;
  by_name.IndexFieldCount = 1;
  by_name.IndexFields[0] = 1;
  TTableDefinition definition;
  definition.Properties.IndexPageSize = 1024;
  definition.Properties.BlobBlockSize = 512;
  definition.Fields = CustomerFields();
  definition.Indexes = {DefaultPrimaryIndex(), by_name};
  return definition;
}

}  // namespace orn::engine::test_table
