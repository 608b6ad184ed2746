/*
 * Converts between the bytes of record fields and the JSON values or CSV cell text that row import
 * and export use. ReadValue decodes a field by its type, and AppendCellText formats the common
 * scalar types straight from the bytes, falling back to ReadValue and CellText for the rest.
 * WriteValue routes by the JSON value's kind and hands every string to WriteText, which sends it
 * to the BLOB, string, bytes or literal writer for the field. Any value a field cannot hold ends
 * in Refuse, which throws ERowError naming the field. BLOB values are read and written through the
 * cursor's open-BLOB calls, not in the record bytes.
 */
#include "engine/exchange/field_values.h"

#include <nettle/base64.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "engine/exchange/exchange_error.h"
#include "engine/storage/blob_list.h"
#include "engine/storage/field_literal.h"
#include "engine/storage/field_value.h"
#include "engine/storage/record_fields.h"
#include "engine/storage/value_text.h"
#include "platform/codepage.h"
#include "platform/date_time.h"

namespace orn::engine {
namespace {

using nlohmann::json;

// memcpy reads without alignment or aliasing concerns. `bytes` must hold at least sizeof(T) bytes.
template <typename T>
T Load(std::span<const std::uint8_t> bytes) {
  T value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

// The span views `value` itself, so it is valid only while `value` lives. The callers pass
// temporaries that last to the end of the SetField call.
template <typename T>
std::span<const std::uint8_t> BytesOf(const T& value) {
  return {reinterpret_cast<const std::uint8_t*>(&value), sizeof value};
}

[[noreturn]] void Refuse(const TFieldDefinition& field, std::string_view problem) {
  std::string message = "field ";
  // Field names are kept in the table's code page. They are converted because ERowError messages
  // are UTF-8.
  message += platform::AnsiToUtf8(field.FieldName);
  message += ": ";
  message += problem;
  throw ERowError(message);
}

// The text of a scalar JSON value as a literal of the field's type.
std::string ScalarText(const TFieldDefinition& field, const json& value) {
  if (value.is_string()) return value.get<std::string>();
  // TRUE and FALSE are spelled as WriteLiteral expects, and numbers use dump's text, for example
  // 42 gives "42". Arrays and objects are refused.
  if (value.is_boolean()) return value.get<bool>() ? "TRUE" : "FALSE";
  if (value.is_number()) return value.dump();
  Refuse(field, "expected a single value, not " + value.dump());
}

// The bytes of the base64 text `text`; ERowError naming the field otherwise
// (`shown`: the value as the message shows it).
std::vector<std::uint8_t> DecodeOrRefuse(const TFieldDefinition& field, std::string_view text, std::string_view shown) {
  std::vector<std::uint8_t> bytes;
  if (!DecodeBase64(text, &bytes)) Refuse(field, "expected base64 text, not " + std::string(shown));
  return bytes;
}

std::string AnsiOrRefuse(const TFieldDefinition& field, std::string_view utf8) {
  bool lossless = true;
  // `lossless` turns false when a character has no equivalent in the code page. The value is
  // refused instead of being stored altered.
  std::string text = platform::Utf8ToAnsi(utf8, &lossless);
  if (!lossless) Refuse(field, "\"" + std::string(utf8) + "\" has characters the table's code page lacks");
  return text;
}

void WriteString(TDataCursor& cursor, const TFieldDefinition& field, std::span<std::uint8_t> record,
                 std::string_view utf8) {
  const TTextFit fit = StoreFieldText(field, record, cursor.LocaleID(), utf8);
  // Any fit other than kStored is refused with TextFitProblem's wording.
  if (fit != TTextFit::kStored) Refuse(field, TextFitProblem(fit, field, "\"" + std::string(utf8) + "\""));
}

// Stores `bytes` as the BLOB value of field `position` (none: null).
void WriteBlob(TDataCursor& cursor, std::int32_t position, std::span<std::uint8_t> record,
               std::span<const std::uint8_t> bytes) {
  cursor.OpenBlob(position, record);
  // Truncating to 0 first keeps a shorter new value from leaving old bytes after it.
  cursor.TruncateBlob(position, record, 0);
  if (!bytes.empty()) cursor.PutBlob(position, record, 0, bytes);
}

// A BLOB value given as text: a memo's text, the base64 text of the others.
void WriteBlobText(TDataCursor& cursor, std::int32_t position, const TFieldDefinition& field,
                   std::span<std::uint8_t> record, std::string_view text) {
  // Memo text is stored in the table's code page. Other BLOBs are decoded from base64, and an
  // error shows the text quoted as JSON.
  if (field.SubType == kSubTypeMemo) {
    const std::string ansi = AnsiOrRefuse(field, text);
    WriteBlob(cursor, position, record, {reinterpret_cast<const std::uint8_t*>(ansi.data()), ansi.size()});
  } else {
    WriteBlob(cursor, position, record, DecodeOrRefuse(field, text, JsonLine(std::string(text))));
  }
}

void WriteBytes(TDataCursor& cursor, const TFieldDefinition& field, std::span<std::uint8_t> record,
                std::vector<std::uint8_t> bytes) {
  // Longer input is refused, and shorter input is padded with zeros. For example, 3 bytes for an
  // 8-byte field are stored as the 3 bytes and then 5 zeros.
  if (bytes.size() > field.PhysicalSize) {
    Refuse(field, std::to_string(bytes.size()) + " bytes do not fit in " + std::to_string(field.PhysicalSize));
  }
  bytes.resize(field.PhysicalSize, 0);
  SetField(field, record, cursor.LocaleID(), bytes);
}

// Every other type: a literal of the type, given as text.
void WriteLiteral(TDataCursor& cursor, const TFieldDefinition& field, std::span<std::uint8_t> record,
                  std::string_view given) {
  const std::uint32_t locale = cursor.LocaleID();
  std::string changed;
  std::string_view text = given;
  // Uppercasing lets "true" parse like "TRUE". For dates and timestamps each 'T' becomes a space,
  // so "2009-03-15T14:30:05" parses as "2009-03-15 14:30:05".
  if (field.DataType == kFieldTypeBoolean) {
    changed = platform::AnsiUpper(text);
    text = changed;
  } else if ((field.DataType == kFieldTypeDate || field.DataType == kFieldTypeTimeStamp) &&
             text.find('T') != std::string_view::npos) {
    changed = text;
    std::replace(changed.begin(), changed.end(), 'T', ' ');
    text = changed;
  }
  const std::optional<TFieldLiteral> literal = ParseFieldLiteral(field.DataType, text);
  // Also refused is a literal that stands for a current value rather than a fixed one.
  if (!literal || literal->Current != TCurrentValue::kNone) {
    Refuse(field, "\"" + std::string(given) + "\" is not a valid " + std::string(field.TypeName()) + " value");
  }
  // Storage width by type: BOOLEAN, SMALLINT and WORD take 16 bits; DATE, TIME and INTEGER take 32
  // bits; LARGEINT takes the full 64 bits; FLOAT and TIMESTAMP take a double.
  switch (field.DataType) {
    case kFieldTypeBoolean:
    case kFieldTypeSmallInt:
    case kFieldTypeWord: SetField(field, record, locale, BytesOf(static_cast<std::int16_t>(literal->Integer))); break;
    case kFieldTypeDate:
    case kFieldTypeTime:
    case kFieldTypeInteger:
      SetField(field, record, locale, BytesOf(static_cast<std::int32_t>(literal->Integer)));
      break;
    case kFieldTypeLargeInt: SetField(field, record, locale, BytesOf(literal->Integer)); break;
    case kFieldTypeFloat:
    case kFieldTypeTimeStamp: SetField(field, record, locale, BytesOf(literal->Real)); break;
    case kFieldTypeDecimal: {
      std::array<std::uint8_t, kDecimalPhysicalSize> packed{};
      // EncodeDecimal fails when the integer does not pack with the field's decimal places, and
      // the value is refused.
      if (!EncodeDecimal(literal->Integer, field.Decimals, packed)) {
        Refuse(field, "\"" + std::string(text) + "\" does not fit");
      }
      SetField(field, record, locale, packed);
      break;
    }
    // Types without a literal form end here.
    default: Refuse(field, "values of type " + std::string(field.TypeName()) + " cannot be written");
  }
}

}  // namespace

std::string EncodeBase64(std::span<const std::uint8_t> bytes) {
  // BASE64_ENCODE_RAW_LENGTH gives the padded output length exactly, so the string needs no
  // trimming.
  std::string text(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
  base64_encode_raw(text.data(), bytes.size(), bytes.data());
  return text;
}

bool DecodeBase64(std::string_view text, std::vector<std::uint8_t>* bytes) {
  base64_decode_ctx context;
  base64_decode_init(&context);
  // The buffer is sized to the decode upper bound. `length` goes in as the capacity and comes out
  // as the byte count, which sets the final size. On failure `*bytes` keeps the bound-sized
  // contents.
  bytes->resize(BASE64_DECODE_LENGTH(text.size()));
  std::size_t length = bytes->size();
  if (!base64_decode_update(&context, &length, bytes->data(), text.size(), text.data()) ||
      !base64_decode_final(&context)) {
    return false;
  }
  bytes->resize(length);
  return true;
}

// to_chars in scientific form gives the shortest round-trip digits. For example, 1234.5 gives
// "1.2345e+03": digits "12345", exponent 3 and point 4, which takes the second branch and yields
// "1234.5".
std::string FloatText(double value) {
  if (!std::isfinite(value)) return "null";
  // Handled apart so that the sign of a negative zero shows.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // The shortest digits that read back as `value`, and where the decimal
  // point goes: `point` digits from the left.
  char scientific[32];
  const char* const end =
      std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific).ptr;
  const char* at = scientific;
  std::string text;
  if (*at == '-') {
    text += '-';
    ++at;
  }
  std::string digits;
  for (; at != end && *at != 'e'; ++at) {
    if (*at != '.') digits += *at;
  }
  int exponent = 0;
  // Skips the 'e' and any '+', while from_chars reads a '-' itself. For example, "e-07" yields -7.
  std::from_chars(at + 1 + (at[1] == '+' ? 1 : 0), end, exponent);
  const int count = static_cast<int>(digits.size());
  const int point = exponent + 1;
  constexpr int kMaxPoint = 15;  // beyond: exponent notation
  constexpr int kMinPoint = -4;
  // Whole numbers are padded with zeros. For example, 2.0 has digits "2" and point 1, giving
  // "2.0". 1e14 has point 15 and still passes, while 1e15 has point 16 and takes the exponent
  // branch, giving "1e+15".
  if (count <= point && point <= kMaxPoint) {
    text += digits;
    text.append(static_cast<std::size_t>(point - count), '0');
    text += ".0";
  } else if (0 < point && point <= kMaxPoint) {
    text.append(digits, 0, static_cast<std::size_t>(point));
    text += '.';
    text.append(digits, static_cast<std::size_t>(point));
  } else if (kMinPoint < point && point <= 0) {
    text += "0.";
    text.append(static_cast<std::size_t>(-point), '0');
    text += digits;
  } else {
    text += digits[0];
    if (count > 1) {
      text += '.';
      text.append(digits, 1);
    }
    text += exponent < 0 ? "e-" : "e+";
    const int magnitude = std::abs(exponent);
    // Exponents are written with at least two digits, for example "1.5e-07".
    if (magnitude < 10) text += '0';
    text += std::to_string(magnitude);
  }
  return text;
}

std::string JsonLine(const nlohmann::json& value) {
  if (value.is_number_float()) return FloatText(value.get<double>());
  // The replace handler keeps invalid UTF-8 from throwing. Floats go through FloatText so that
  // JSON and CSV agree.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string CellText(const nlohmann::json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return JsonLine(value);
}

bool AppendCellText(TDataCursor& cursor, std::int32_t position, std::span<const std::uint8_t> record,
                    std::string& out) {
  const TFieldDefinition& field = cursor.FieldDef(position);
  TFieldValueBuffer buffer(field);
  const std::span<std::uint8_t> value = buffer.Span();
  // 24 chars hold any int64 with its sign.
  auto integer = [&out](std::int64_t number) {
    char text[24];
    out.append(text, static_cast<std::size_t>(std::to_chars(text, text + sizeof text, number).ptr - text));
  };
  switch (field.DataType) {
    case kFieldTypeString:
    case kFieldTypeBoolean:
    case kFieldTypeSmallInt:
    case kFieldTypeWord:
    case kFieldTypeInteger:
    case kFieldTypeLargeInt:
    case kFieldTypeFloat:
    // The listed types are formatted from the bytes directly. Every other type builds its JSON
    // value through ReadValue, and a null appends nothing.
    case kFieldTypeDate: break;
    default: {
      const json other = ReadValue(cursor, position, record);
      if (other.is_null()) return false;
      out += CellText(other);
      return true;
    }
  }
  // A true result from GetField means the field is null, as in ReadValue.
  if (GetField(field, record, value)) return false;
  switch (field.DataType) {
    case kFieldTypeString: {
      const auto* chars = reinterpret_cast<const char*>(value.data());
      // The text ends at the first NUL or at the end of the buffer.
      const std::string_view text(chars,
                                  static_cast<std::size_t>(std::find(value.begin(), value.end(), 0) - value.begin()));
      // Text of kSubTypeWideChar is appended as it stands. Other strings are converted from the
      // code page.
      if (field.SubType == kSubTypeWideChar) {
        out += text;
      } else {
        out += platform::AnsiToUtf8(text);
      }
      break;
    }
    case kFieldTypeBoolean: out += Load<std::uint16_t>(value) != 0 ? "true" : "false"; break;
    case kFieldTypeSmallInt: integer(Load<std::int16_t>(value)); break;
    case kFieldTypeWord: integer(Load<std::uint16_t>(value)); break;
    case kFieldTypeInteger: integer(Load<std::int32_t>(value)); break;
    case kFieldTypeLargeInt: integer(Load<std::int64_t>(value)); break;
    case kFieldTypeFloat: out += FloatText(Load<double>(value)); break;
    default:  // kFieldTypeDate, the last of the types above
      out += DateText(Load<std::int32_t>(value));
      break;
  }
  return true;
}

nlohmann::json ReadValue(TDataCursor& cursor, std::int32_t position, std::span<const std::uint8_t> record) {
  const TFieldDefinition& field = cursor.FieldDef(position);
  // At least 8 bytes, so the 64-bit Loads never read past the buffer, even for a shorter field.
  std::vector<std::uint8_t> value(std::max<std::size_t>(field.PhysicalSize, 8), 0);
  if (GetField(field, record, value)) return nullptr;
  switch (field.DataType) {
    case kFieldTypeString: {
      const std::string text(value.begin(), std::find(value.begin(), value.end(), 0));
      return field.SubType == kSubTypeWideChar ? text : platform::AnsiToUtf8(text);
    }
    case kFieldTypeBlob: {
      // The BLOB is read through a copy because `record` is const. FreeBlob releases what OpenBlob
      // opened on the copy.
      std::vector<std::uint8_t> copy(record.begin(), record.end());
      const std::int64_t size = cursor.OpenBlob(position, copy, TBlobOpenMode::kRead);
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
      cursor.GetBlob(position, copy, 0, bytes);
      cursor.FreeBlob(position, copy);
      if (field.SubType == kSubTypeMemo) return platform::AnsiToUtf8(std::string(bytes.begin(), bytes.end()));
      return EncodeBase64(bytes);
    }
    case kFieldTypeBoolean: return Load<std::uint16_t>(value) != 0;
    case kFieldTypeSmallInt: return Load<std::int16_t>(value);
    case kFieldTypeWord: return Load<std::uint16_t>(value);
    case kFieldTypeInteger: return Load<std::int32_t>(value);
    case kFieldTypeLargeInt: return Load<std::int64_t>(value);
    case kFieldTypeFloat: return Load<double>(value);
    case kFieldTypeDecimal: {
      const auto decoded =
          DecodeDecimal(std::span<const std::uint8_t, kDecimalPhysicalSize>(value.data(), kDecimalPhysicalSize));
      // A DECIMAL whose bytes do not decode reads as the string "invalid" instead of throwing.
      if (!decoded) return "invalid";
      return DecimalText(*decoded, field.Decimals);
    }
    case kFieldTypeDate: return DateText(Load<std::int32_t>(value));
    case kFieldTypeTime: return TimeText(Load<std::int32_t>(value));
    case kFieldTypeTimeStamp: return TimeStampText(Load<double>(value));
    case kFieldTypeBytes:
    // Only the field's PhysicalSize bytes are encoded, since the buffer may be padded to 8.
    case kFieldTypeVarBytes: return EncodeBase64(std::span(value).first(field.PhysicalSize));
    default: return nullptr;
  }
}

void WriteValue(TDataCursor& cursor, std::int32_t position, std::span<std::uint8_t> record,
                const nlohmann::json& value) {
  // Strings go to WriteText whatever the field's type, so "42" and 42 both reach an INTEGER field.
  if (value.is_string()) {
    WriteText(cursor, position, record, value.get_ref<const std::string&>());
    return;
  }
  const TFieldDefinition& field = cursor.FieldDef(position);
  if (field.IsBlob()) {
    // A BLOB takes only text, handled above, or null, which empties it.
    if (!value.is_null()) {
      Refuse(field, std::string(field.SubType == kSubTypeMemo ? "expected text, not " : "expected base64 text, not ") +
                        JsonLine(value));
    }
    WriteBlob(cursor, position, record, {});
  } else if (value.is_null()) {
    SetFieldNull(field, record);
  } else if (field.IsString()) {
    WriteString(cursor, field, record, ScalarText(field, value));
  } else if (field.DataType == kFieldTypeBytes || field.DataType == kFieldTypeVarBytes) {
    Refuse(field, "expected base64 text, not " + JsonLine(value));
  } else if (field.DataType == kFieldTypeFloat && value.is_number()) {
    SetField(field, record, cursor.LocaleID(), BytesOf(value.get<double>()));
  } else {
    WriteLiteral(cursor, field, record, ScalarText(field, value));
  }
}

void WriteText(TDataCursor& cursor, std::int32_t position, std::span<std::uint8_t> record, std::string_view text) {
  const TFieldDefinition& field = cursor.FieldDef(position);
  if (field.IsBlob()) {
    WriteBlobText(cursor, position, field, record, text);
  } else if (field.IsString()) {
    WriteString(cursor, field, record, text);
  } else if (field.DataType == kFieldTypeBytes || field.DataType == kFieldTypeVarBytes) {
    WriteBytes(cursor, field, record, DecodeOrRefuse(field, text, JsonLine(std::string(text))));
  } else {
    WriteLiteral(cursor, field, record, text);
  }
}

}  // namespace orn::engine
