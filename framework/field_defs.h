// Field definitions: what a dataset says its records hold, one definition a
// column (name, type, size, whether a value is required, field number). A
// dataset fills its TFieldDefs from its source (TDataSet::InitFieldDefs) and
// makes its fields from them when it opens. Used with its dataset, one
// thread at a time.
#pragma once

#include <string>
#include <utility>

#include "framework/def_collection.h"

namespace orn::framework {

// The type of a field's values. The types from ftADT on describe structured
// values that have no field class here.
enum class TFieldType {
  ftUnknown,
  ftString,    // code-page text of at most Size characters
  ftSmallint,  // signed 16-bit integer
  ftInteger,   // signed 32-bit integer
  ftWord,      // unsigned 16-bit integer
  ftBoolean,
  ftFloat,     // double
  ftCurrency,  // double shown as money
  ftBCD,       // fixed-point decimal with 4 places; Size is its decimals
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,     // Size raw bytes
  ftVarBytes,  // up to Size raw bytes
  ftAutoInc,   // 32-bit integer the source numbers itself
  ftBlob,
  ftMemo,        // BLOB of text
  ftGraphic,     // BLOB of a picture
  ftFixedChar,   // code-page text of Size characters
  ftWideString,  // UTF-16 text of at most Size characters
  ftLargeint,    // signed 64-bit integer
  ftGuid,        // a GUID as text
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
};

class TFieldDef {
 public:
  TFieldDef(std::u16string name, TFieldType data_type, int size, bool required, int field_no)
      : name_(std::move(name)), data_type_(data_type), size_(size), required_(required), field_no_(field_no) {}

  const std::u16string& Name() const { return name_; }
  TFieldType DataType() const { return data_type_; }
  // Characters, bytes or decimals as the type says; 0 for the other types.
  int Size() const { return size_; }
  // Posting a record with no value in this field is refused.
  bool Required() const { return required_; }
  // The field's number in the source, 1 for the first.
  int FieldNo() const { return field_no_; }

 private:
  std::u16string name_;
  TFieldType data_type_;
  int size_;
  bool required_;
  int field_no_;
};

class TFieldDefs : public TDefCollection<TFieldDef> {
 public:
  explicit TFieldDefs(TDataSet& dataset) : TDefCollection(dataset, u"TFieldDefs") {}

  // Appends a definition and returns it. A `field_no` of 0 numbers it by
  // its position (1 for the first). Raises "Duplicate name '<name>' in
  // TFieldDefs" when the list has a field of that name. Sizes are checked
  // when fields are made from the definitions.
  TFieldDef& Add(std::u16string name, TFieldType data_type, int size = 0, bool required = false, int field_no = 0);

  // Unless the list is up to date, has the dataset fill it
  // (TDataSet::InitFieldDefs, open or closed) and marks it up to date. What
  // the dataset raises passes on; the list then stays out of date.
  void Update();
};

}  // namespace orn::framework
