// The table component's extended definitions: besides the dataset's plain
// field and index definitions, a table lists what the engine keeps of each
// field (default, limits, description, case mapping, BLOB compression) and
// of each index (its key compression). The table fills both lists from its
// cursor whenever it fills the dataset's plain lists. Used with their table,
// one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "engine/storage/index_definition.h"
#include "framework/def_collection.h"
#include "framework/enum_set.h"
#include "framework/field_defs.h"
#include "framework/index_defs.h"

namespace orn::components {

// How a string field's values are case-mapped when stored.
enum class TFieldCharCase { fcNoChange, fcLowerCase, fcUpperCase };

enum class TFieldAttribute : std::uint8_t {
  faHiddenCol = 1 << 0,
  faReadonly = 1 << 1,
  faRequired = 1 << 2,
  faLink = 1 << 3,
  faUnNamed = 1 << 4,
  faFixed = 1 << 5,
};

using TFieldAttributes = framework::TEnumSet<TFieldAttribute>;

class TKALDORFieldDef {
 public:
  TKALDORFieldDef(std::u16string name, int field_no) : name_(std::move(name)), field_no_(field_no) {}

  const std::u16string& Name() const { return name_; }
  // The field's number in the table, 1 for the first.
  int FieldNo() const { return field_no_; }

  framework::TFieldType DataType() const { return data_type_; }
  void SetDataType(framework::TFieldType value) { data_type_ = value; }

  // Stores `value`, then, for a set DataType and a non-zero size, raises
  // "Invalid field size" unless it is 1 to 512 for the text and byte types,
  // at most 32 for ftBCD, and 0 for every other type (the value stays
  // stored).
  int Size() const { return size_; }
  void SetSize(int value);

  TFieldAttributes Attributes() const { return attributes_; }
  void SetAttributes(TFieldAttributes value) { attributes_ = value; }

  // The engine's texts of the field: default value, limits, description.
  const std::u16string& DefaultValue() const { return default_value_; }
  void SetDefaultValue(std::u16string value) { default_value_ = std::move(value); }
  const std::u16string& MinValue() const { return min_value_; }
  void SetMinValue(std::u16string value) { min_value_ = std::move(value); }
  const std::u16string& MaxValue() const { return max_value_; }
  void SetMaxValue(std::u16string value) { max_value_ = std::move(value); }
  const std::u16string& Description() const { return description_; }
  void SetDescription(std::u16string value) { description_ = std::move(value); }

  TFieldCharCase CharCase() const { return char_case_; }
  void SetCharCase(TFieldCharCase value) { char_case_ = value; }

  // The zlib level of a BLOB field's values, 0 for none.
  std::uint8_t Compression() const { return compression_; }
  void SetCompression(std::uint8_t value) { compression_ = value; }

 private:
  std::u16string name_;
  int field_no_;
  framework::TFieldType data_type_ = framework::TFieldType::ftUnknown;
  int size_ = 0;
  TFieldAttributes attributes_;
  std::u16string default_value_;
  std::u16string min_value_;
  std::u16string max_value_;
  std::u16string description_;
  TFieldCharCase char_case_ = TFieldCharCase::fcNoChange;
  std::uint8_t compression_ = 0;
};

class TKALDORFieldDefs : public framework::TDefCollection<TKALDORFieldDef> {
 public:
  explicit TKALDORFieldDefs(framework::TDataSet& dataset) : TDefCollection(dataset, u"TKALDORFieldDefs") {}

  // Appends an empty definition; a `field_no` of 0 numbers it by its
  // position. Raises "Duplicate name '<name>' in TKALDORFieldDefs" when the
  // list has a field of that name.
  TKALDORFieldDef& Add(std::u16string name, int field_no = 0);

  // Unless both this list and the dataset's plain one are up to date, has
  // the table read its definitions into both again; errors pass on.
  void Update();
};

class TKALDORIndexDef : public framework::TIndexDef {
 public:
  TKALDORIndexDef(std::u16string name, std::u16string fields, framework::TIndexOptions options,
                  std::u16string desc_fields, engine::TIndexCompression compression)
      : TIndexDef(std::move(name), std::move(fields), options, std::move(desc_fields)), compression_(compression) {}

  // How the index's leaf pages compress their keys.
  engine::TIndexCompression Compression() const { return compression_; }

 private:
  engine::TIndexCompression compression_;
};

class TKALDORIndexDefs : public framework::TDefCollection<TKALDORIndexDef> {
 public:
  explicit TKALDORIndexDefs(framework::TDataSet& dataset) : TDefCollection(dataset, u"TKALDORIndexDefs") {}

  // Appends a definition. Raises "Duplicate name '<name>' in
  // TKALDORIndexDefs" when the list has an index of that (non-empty) name.
  TKALDORIndexDef& Add(TKALDORIndexDef definition);

  // Unless both this list and the dataset's plain one are up to date, has
  // the table read its indexes into both again; errors pass on.
  void Update();
};

}  // namespace orn::components
