/*
 * Maps engine field definitions to dataset field types and moves single values between an engine
 * record and the dataset's native buffers. DataSetFieldTypeOf starts from PlainType's table and
 * refines the type by subtype. EngineFieldOf runs each stored engine type back through
 * DataSetFieldTypeOf and takes the first match, so the two mappings agree. ReadFieldValue and
 * WriteFieldValue pass through an intermediate buffer that the engine's GetField and SetField fill
 * or read. Only wide strings, decimals and var bytes are converted; other types are copied byte
 * for byte.
 */
#include "components/field_mapping.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "components/component_messages.h"
#include "components/engine_text.h"
#include "engine/storage/field_value.h"
#include "engine/storage/record_fields.h"
#include "platform/codepage.h"

namespace orn::components {
namespace {

using framework::TFieldType;
namespace e = engine;

// The string-like types' subtypes shared by engine types 1, 9 and 15.
std::optional<TFieldType> SizedSubType(std::uint8_t sub_type) {
  // An unlisted subtype gives nothing, and the caller then keeps the plain type through value_or;
  // for example, a string field with kSubTypeNone stays ftString.
  switch (sub_type) {
    case e::kSubTypeFixedChar: return TFieldType::ftFixedChar;
    case e::kSubTypeWideChar: return TFieldType::ftWideString;
    case e::kSubTypeGuid: return TFieldType::ftGuid;
    default: return std::nullopt;
  }
}

// Three subtype codes show as memos and the graphic subtype as a graphic; every other subtype,
// including none, is a plain blob.
TFieldType BlobType(std::uint8_t sub_type) {
  switch (sub_type) {
    case 22:
    case 24:
    case 33: return TFieldType::ftMemo;
    case e::kSubTypeGraphic: return TFieldType::ftGraphic;
    default: return TFieldType::ftBlob;
  }
}

// The dataset type of an engine type code without regard to subtypes and
// sizes; ftUnknown for codes the datasets do not show.
TFieldType PlainType(std::uint8_t data_type) {
  // Indexed by engine type code, so code 5 gives ftSmallint and codes 6 and 13 both give
  // ftInteger. Codes 0, 14, 16 and 17 map to ftUnknown.
  static constexpr std::array<TFieldType, 24> kTypes{
      TFieldType::ftUnknown, TFieldType::ftString,   TFieldType::ftDate,      TFieldType::ftBlob,
      TFieldType::ftBoolean, TFieldType::ftSmallint, TFieldType::ftInteger,   TFieldType::ftFloat,
      TFieldType::ftBCD,     TFieldType::ftBytes,    TFieldType::ftTime,      TFieldType::ftDateTime,
      TFieldType::ftWord,    TFieldType::ftInteger,  TFieldType::ftUnknown,   TFieldType::ftVarBytes,
      TFieldType::ftUnknown, TFieldType::ftUnknown,  TFieldType::ftLargeint,  TFieldType::ftLargeint,
      TFieldType::ftADT,     TFieldType::ftArray,    TFieldType::ftReference, TFieldType::ftDataSet,
  };
  // Codes of 24 and above fall outside the table and are unknown too.
  return data_type < kTypes.size() ? kTypes[data_type] : TFieldType::ftUnknown;
}

// UTF-16 `text` as UTF-8 of at most `capacity` bytes, cut at a character
// boundary; unpaired surrogates become U+FFFD.
std::string ToUtf8(std::u16string_view text, std::size_t capacity) {
  std::string out;
  // Converts the whole text first, then drops one unit per try (two across a surrogate pair) until
  // the UTF-8 fits. For example, "aé€" is 1+2+3 = 6 bytes; with capacity 4 the try at end 3 fails
  // and end 2 gives "aé" in 3 bytes.
  for (std::size_t end = text.size();; --end) {
    std::string utf8(3 * end + 1, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(utf8.data(), static_cast<int32_t>(utf8.size()), &length, text.data(), static_cast<int32_t>(end),
                       0xFFFD, nullptr, &status);
    if (U_SUCCESS(status) && static_cast<std::size_t>(length) <= capacity) {
      utf8.resize(static_cast<std::size_t>(length));
      return utf8;
    }
    if (end == 0) return out;
    // Never end between the two halves of a surrogate pair.
    if (end >= 2 && U16_IS_LEAD(text[end - 2]) && U16_IS_TRAIL(text[end - 1])) --end;
  }
}

}  // namespace

// A size is set only for string-like types (the field's Size) and for decimals (its Decimals); for
// example, a decimal with 2 decimals gives {ftBCD, 2}, and a bytes field with the GUID subtype
// gives ftGuid.
std::optional<TDataSetFieldType> DataSetFieldTypeOf(const e::TFieldDefinition& field) {
  TFieldType type = PlainType(field.DataType);
  int size = 0;
  switch (field.DataType) {
    case e::kFieldTypeString:
    case e::kFieldTypeBytes:
    case e::kFieldTypeVarBytes:
      type = SizedSubType(field.SubType).value_or(type);
      size = field.Size;
      break;
    case e::kFieldTypeBlob: type = BlobType(field.SubType); break;
    case e::kFieldTypeInteger:
      if (field.SubType == e::kSubTypeAutoInc) type = TFieldType::ftAutoInc;
      break;
    case e::kFieldTypeFloat:
      if (field.SubType == e::kSubTypeMoney) type = TFieldType::ftCurrency;
      break;
    case e::kFieldTypeDecimal: size = field.Decimals; break;
    default: break;
  }
  // A BLOB field never reaches this, because BlobType always names a type.
  if (type == TFieldType::ftUnknown) return std::nullopt;
  return TDataSetFieldType{type, size};
}

std::optional<e::TFieldDefinition> EngineFieldOf(TFieldType type, int size) {
  // Each type the engine stores, with its subtypes; the first whose dataset
  // type is `type` stands for it.
  static constexpr std::pair<std::uint8_t, std::uint8_t> kStored[] = {
      {e::kFieldTypeString, e::kSubTypeNone},     {e::kFieldTypeString, e::kSubTypeFixedChar},
      {e::kFieldTypeString, e::kSubTypeWideChar}, {e::kFieldTypeString, e::kSubTypeGuid},
      {e::kFieldTypeDate, e::kSubTypeNone},       {e::kFieldTypeBlob, e::kSubTypeNone},
      {e::kFieldTypeBlob, e::kSubTypeMemo},       {e::kFieldTypeBlob, e::kSubTypeGraphic},
      {e::kFieldTypeBoolean, e::kSubTypeNone},    {e::kFieldTypeSmallInt, e::kSubTypeNone},
      {e::kFieldTypeInteger, e::kSubTypeNone},    {e::kFieldTypeInteger, e::kSubTypeAutoInc},
      {e::kFieldTypeFloat, e::kSubTypeNone},      {e::kFieldTypeFloat, e::kSubTypeMoney},
      {e::kFieldTypeDecimal, e::kSubTypeNone},    {e::kFieldTypeBytes, e::kSubTypeNone},
      {e::kFieldTypeTime, e::kSubTypeNone},       {e::kFieldTypeTimeStamp, e::kSubTypeNone},
      {e::kFieldTypeWord, e::kSubTypeNone},       {e::kFieldTypeVarBytes, e::kSubTypeNone},
      {e::kFieldTypeLargeInt, e::kSubTypeNone},
  };
  // Each candidate is tried with a default definition, and the first whose shown type matches
  // wins. A dataset type that only unlisted engine codes produce finds no entry and gives nothing.
  for (const auto& [data_type, sub_type] : kStored) {
    e::TFieldDefinition field;
    field.DataType = data_type;
    field.SubType = sub_type;
    const std::optional<TDataSetFieldType> shown = DataSetFieldTypeOf(field);
    if (!shown || shown->Type != type) continue;
    // `size` is cut to the width of the engine member; all other fields keep their default sizes.
    if (data_type == e::kFieldTypeDecimal) {
      field.Decimals = static_cast<std::uint8_t>(size);
    } else if (data_type == e::kFieldTypeString || data_type == e::kFieldTypeBytes ||
               data_type == e::kFieldTypeVarBytes) {
      field.Size = static_cast<std::uint16_t>(size);
    }
    return field;
  }
  return std::nullopt;
}

bool ReadFieldValue(const e::TFieldDefinition& field, TFieldType type, std::span<const std::uint8_t> record,
                    std::span<std::uint8_t> data) {
  std::vector<std::uint8_t> value(std::max<std::size_t>(field.PhysicalSize, 4));
  // A true answer from GetField is the null case, so `data` stays untouched.
  if (e::GetField(field, record, value)) return false;
  // An empty `data` asks only whether a value exists.
  if (data.empty()) return true;
  // Zeroing first leaves shorter values zero-padded, which also terminates strings.
  std::fill(data.begin(), data.end(), 0);
  switch (type) {
    case TFieldType::ftWideString: {
      const auto end = std::find(value.begin(), value.end(), 0);
      const std::u16string text = Utf16Of(std::string(value.begin(), end));
      // One UTF-16 unit is kept for the terminating zero; for example, 10 bytes of `data` hold 4
      // units plus the zero.
      const std::size_t units = std::min(text.size(), data.size() / 2 - 1);
      std::memcpy(data.data(), text.data(), units * sizeof(char16_t));
      break;
    }
    case TFieldType::ftBCD: {
      // The decoded value is in ten-thousandths, and a value that cannot be decoded reads as 0.
      const std::int64_t scaled = e::DecodeDecimal(std::span<const std::uint8_t, e::kDecimalPhysicalSize>(
                                                       value.data(), e::kDecimalPhysicalSize))
                                      .value_or(0);
      std::memcpy(data.data(), &scaled, sizeof scaled);
      break;
    }
    case TFieldType::ftVarBytes: {
      // The length prefix is always the field's PhysicalSize, whatever the stored bytes hold.
      const auto length = static_cast<std::uint16_t>(field.PhysicalSize);
      std::memcpy(data.data(), &length, sizeof length);
      std::copy_n(value.begin(), std::min<std::size_t>(length, data.size() - sizeof length),
                  data.begin() + sizeof length);
      break;
    }
    // Copies as many bytes as the shorter buffer holds.
    default: std::copy_n(value.begin(), std::min(value.size(), data.size()), data.begin()); break;
  }
  return true;
}

void WriteFieldValue(const e::TFieldDefinition& field, TFieldType type, std::span<std::uint8_t> record,
                     std::uint32_t locale_id, std::span<const std::uint8_t> data) {
  if (data.empty()) {
    e::SetFieldNull(field, record);
    return;
  }
  // One byte beyond PhysicalSize stays zero, so a string that fills the field still ends in a zero
  // for SetField.
  std::vector<std::uint8_t> value(field.PhysicalSize + 1u, 0);
  switch (type) {
    case TFieldType::ftWideString: {
      // The UTF-16 text is read up to its first zero unit; an odd trailing byte is ignored.
      std::u16string text(data.size() / 2, u'\0');
      std::memcpy(text.data(), data.data(), text.size() * sizeof(char16_t));
      text.resize(std::char_traits<char16_t>::length(text.c_str()));
      // A string keeps room for its terminating zero; bytes fill the field.
      const std::string utf8 = ToUtf8(text, field.IsString() ? field.PhysicalSize - 1u : field.PhysicalSize);
      std::copy(utf8.begin(), utf8.end(), value.begin());
      break;
    }
    case TFieldType::ftBCD: {
      std::int64_t scaled = 0;
      std::memcpy(&scaled, data.data(), sizeof scaled);
      // Encoding fails when the value does not fit the field's decimals. The message shows whole
      // units, so 123456789 reports as 12345.
      if (!e::EncodeDecimal(scaled, field.Decimals,
                            std::span<std::uint8_t, e::kDecimalPhysicalSize>(value.data(), e::kDecimalPhysicalSize))) {
        RaiseComponentError(
            TComponentMessage::kInvalidFieldValue,
            {platform::AnsiToUtf16(std::to_string(scaled / 10'000)), platform::AnsiToUtf16(field.FieldName)});
      }
      break;
    }
    case TFieldType::ftVarBytes: {
      std::uint16_t length = 0;
      std::memcpy(&length, data.data(), sizeof length);
      // The least of the stated length, the bytes after the prefix and the field size; for
      // example, a length of 20 in 12 bytes of `data` for a 16-byte field copies 10 bytes.
      const std::size_t count = std::min({static_cast<std::size_t>(length), data.size() - sizeof length,
                                          static_cast<std::size_t>(field.PhysicalSize)});
      std::copy_n(data.begin() + sizeof length, count, value.begin());
      break;
    }
    // At most PhysicalSize bytes are copied, so the final zero byte is kept.
    default: std::copy_n(data.begin(), std::min(data.size(), value.size() - 1), value.begin()); break;
  }
  e::SetField(field, record, locale_id, value);
}

}  // namespace orn::components
