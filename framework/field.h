// Fields: the columns of an open dataset. When a dataset opens it makes one
// field for each of its field definitions (CreateField picks the class by
// the type) and it destroys them when it closes. A field reads and writes
// the dataset's current record through the dataset, in its type's native
// form (host byte order):
//   ftString, ftFixedChar, ftGuid  Size code-page bytes and a 0 byte
//   ftWideString                   Size UTF-16 units and a 0 unit
//   ftSmallint int16, ftWord uint16, ftInteger and ftAutoInc int32,
//   ftLargeint int64
//   ftBoolean                      uint16, 0 false, anything else true
//   ftFloat, ftCurrency            double
//   ftBCD                          int64 count of ten-thousandths
//   ftDate                         int32 day number, 0001-01-01 = day 1
//   ftTime                         int32 milliseconds since midnight
//   ftDateTime                     double: day number x 86,400,000 +
//                                  milliseconds since midnight
//   ftBytes                        Size bytes
//   ftVarBytes                     uint16 length, then Size bytes
//   ftBlob, ftMemo, ftGraphic      nothing: only whether there is a value
// Without a current record every field is null. A conversion a field's
// class does not offer raises "Cannot access field '<name>' as type
// <type>". Used with its dataset, one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "framework/field_defs.h"

namespace orn::framework {

class TDataSet;

// Where a field's values come from: the dataset's source (fkData), or the
// dataset's OnCalcFields event (fkCalculated), which alone may set them.
enum class TFieldKind { fkData, fkCalculated };

class TField {
 public:
  TField(TDataSet& dataset, const TFieldDef& def);
  virtual ~TField() = default;

  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TDataSet& DataSet() const { return dataset_; }
  const std::u16string& FieldName() const { return def_.Name(); }
  TFieldType DataType() const { return def_.DataType(); }
  int Size() const { return def_.Size(); }
  bool Required() const { return def_.Required(); }
  // The field's number in the source; 0 for a calculated field.
  int FieldNo() const { return def_.FieldNo(); }
  TFieldKind FieldKind() const { return kind_; }

  // The field's caption: the field name until set.
  const std::u16string& DisplayLabel() const { return display_label_.empty() ? FieldName() : display_label_; }
  void SetDisplayLabel(std::u16string_view value) { display_label_ = value; }

  // Where the values come from ("TABLE.FIELD"); empty until set.
  const std::u16string& Origin() const { return origin_; }
  void SetOrigin(std::u16string_view value) { origin_ = value; }

  // The length of the native form; 0 for BLOB fields.
  virtual std::size_t DataSize() const = 0;

  bool IsNull() const;

  // Makes the value null; raises as the setters do.
  void Clear();

  // The value of the current record converted; a null value gives "", 0,
  // 0.0, false or 0.0. AsDateTime gives a date-time value
  // (platform/date_time.h); AsInteger raises for a value outside 32 bits.
  virtual std::u16string AsString() const;
  virtual std::int32_t AsInteger() const;
  virtual std::int64_t AsLargeInt() const;
  virtual double AsFloat() const;
  virtual bool AsBoolean() const;
  virtual double AsDateTime() const;

  // Set the value of the current record, which must be in edit or insert
  // mode ("Dataset not in edit or insert mode"). Text too long for the
  // field is cut; an empty text makes a number or a Boolean null; a number
  // outside the field's range raises "<value> is not a valid value for
  // field '<name>'. The allowed range is <min> to <max>".
  virtual void SetAsString(std::u16string_view value);
  virtual void SetAsInteger(std::int32_t value);
  virtual void SetAsLargeInt(std::int64_t value);
  virtual void SetAsFloat(double value);
  virtual void SetAsBoolean(bool value);
  virtual void SetAsDateTime(double value);

 protected:
  // Reads the native form into `data` (DataSize() bytes, or none to learn
  // only whether there is a value); false for null.
  bool GetData(std::span<std::uint8_t> data) const;

  // Writes the native form (DataSize() bytes); no bytes make it null.
  void SetData(std::span<const std::uint8_t> data);

  // Raises "Cannot access field '<name>' as type <type>".
  [[noreturn]] void AccessError(std::u16string_view type) const;

 private:
  friend class TDataSet;

  TDataSet& dataset_;
  TFieldDef def_;
  TFieldKind kind_ = TFieldKind::fkData;
  // A calculated field's place in the record buffer: a null flag (0 null)
  // and DataSize() bytes.
  std::size_t calc_at_ = 0;
  std::u16string display_label_;
  std::u16string origin_;
};

// ftString, ftFixedChar, ftGuid: code-page text.
class TStringField : public TField {
 public:
  using TField::TField;
  std::size_t DataSize() const override;
  std::u16string AsString() const override;
  void SetAsString(std::u16string_view value) override;
};

// ftWideString: UTF-16 text.
class TWideStringField : public TField {
 public:
  using TField::TField;
  std::size_t DataSize() const override;
  std::u16string AsString() const override;
  void SetAsString(std::u16string_view value) override;
};

// ftSmallint, ftWord, ftInteger, ftAutoInc, ftLargeint.
class TIntegerField : public TField {
 public:
  using TField::TField;
  std::size_t DataSize() const override;
  std::u16string AsString() const override;
  std::int32_t AsInteger() const override;
  std::int64_t AsLargeInt() const override;
  double AsFloat() const override;
  void SetAsString(std::u16string_view value) override;
  void SetAsInteger(std::int32_t value) override { SetAsLargeInt(value); }
  void SetAsLargeInt(std::int64_t value) override;

 private:
  // Sets `value`; false for null.
  bool Read(std::int64_t* value) const;
};

// ftFloat, ftCurrency, ftBCD (the value rounded to 4 decimal places).
class TFloatField : public TField {
 public:
  using TField::TField;
  std::size_t DataSize() const override;
  std::u16string AsString() const override;
  double AsFloat() const override;
  void SetAsString(std::u16string_view value) override;
  void SetAsFloat(double value) override;
};

// ftBoolean; as text "True" and "False".
class TBooleanField : public TField {
 public:
  using TField::TField;
  std::size_t DataSize() const override { return 2; }
  std::u16string AsString() const override;
  bool AsBoolean() const override;
  void SetAsString(std::u16string_view value) override;
  void SetAsBoolean(bool value) override;
};

// ftDate, ftTime, ftDateTime. As text: the date in the user's short date
// picture, the time as hh:mm:ss; a date-time shows both, separated by a
// blank. A date-time value outside the years 1 to 9999 raises "Invalid
// date-time value for field '<name>'".
class TDateTimeField : public TField {
 public:
  using TField::TField;
  std::size_t DataSize() const override;
  std::u16string AsString() const override;
  double AsDateTime() const override;
  void SetAsDateTime(double value) override;

 private:
  // Sets `value` to the date-time value; false for null.
  bool Read(double* value) const;
};

// ftBytes, ftVarBytes; as text each byte is one code-page character.
class TBinaryField : public TField {
 public:
  using TField::TField;
  std::size_t DataSize() const override;
  std::u16string AsString() const override;
  void SetAsString(std::u16string_view value) override;
};

// ftBlob, ftMemo, ftGraphic: only whether there is a value.
class TBlobField : public TField {
 public:
  using TField::TField;
  std::size_t DataSize() const override { return 0; }
};

// The field for `def` of `dataset`. Raises "Field '<name>' is of an unknown
// type" for a type without field class (ftUnknown, ftADT and on) and
// "Invalid field size" unless Size is 1 to 8192 for text and byte types,
// 0 to 32 for ftBCD and 0 for the others.
std::unique_ptr<TField> CreateField(TDataSet& dataset, const TFieldDef& def);

}  // namespace orn::framework
