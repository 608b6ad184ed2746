/*
 * Converts values between stored record fields and SQLite in both directions. ResultField reads
 * one field of a record buffer into an SQLite function result: integer types and floats as
 * numbers, code-page text as UTF-8, and decimals, dates and times as text. Blobs and byte fields
 * come out as BLOBs, memos as text, and an empty field as NULL. StoreField writes an SQLite value
 * into a record and refuses with ESqlValueError any value that does not convert or fit. ProbeField
 * writes a value as an index key and reports how that key relates to the value, with KeyUseOf and
 * EqualityIsExact telling which fields may be probed.
 */
#include "engine/sql/sql_values.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "engine/base/packed_bytes.h"
#include "engine/storage/blob_list.h"
#include "engine/storage/field_literal.h"
#include "engine/storage/field_value.h"
#include "engine/storage/record_fields.h"
#include "engine/storage/value_text.h"
#include "platform/codepage.h"
#include "platform/date_time.h"

namespace orn::engine {
namespace {

// Views a value's bytes in memory order for SetField. A temporary passed in lives to the end of
// the full expression, which covers the SetField call it appears in.
template <typename T>
std::span<const std::uint8_t> BytesOf(const T& value) {
  return {reinterpret_cast<const std::uint8_t*>(&value), sizeof value};
}

std::string FieldNameOf(const TFieldDefinition& field) { return platform::AnsiToUtf8(field.FieldName); }

// Every refusal names the field in UTF-8 before the problem, as in "field Amount: 'x' is not a
// valid ... value".
[[noreturn]] void Refuse(const TFieldDefinition& field, std::string_view problem) {
  std::string message = "field ";
  message += FieldNameOf(field);
  message += ": ";
  message += problem;
  throw ESqlValueError(message);
}

// A NULL value gives an empty view. sqlite3_value_text is called before sqlite3_value_bytes, so
// the byte count is that of the UTF-8 form.
std::string_view TextOf(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return text == nullptr ? std::string_view()
                         : std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

// sqlite3_value_blob comes before sqlite3_value_bytes, so the size is that of the blob form; a
// zero-length blob gives an empty span.
std::span<const std::uint8_t> BlobOf(sqlite3_value* value) {
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_value_blob(value));
  return bytes == nullptr ? std::span<const std::uint8_t>()
                          : std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

// Whether every character of `text` is below 128 (eight at a time).
bool IsAscii(std::string_view text) {
  // All bytes are ORed together and the high bit of every byte is tested at the end; tail bytes
  // land in the lowest byte, which the mask also checks. Example: a single byte 0xC3 anywhere in
  // the text makes the result false.
  std::uint64_t high = 0;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    high |= word;
  }
  for (; at < text.size(); ++at) high |= static_cast<unsigned char>(text[at]);
  return (high & 0x8080808080808080u) == 0;
}

// Sets the result to the text `text`, followed by its terminator (and no
// NUL before it). SQLite keeps the terminator with the value, so reading
// it back as C text (sqlite3_column_text) does not copy it again.
void ResultTerminatedText(sqlite3_context* context, std::string_view text, TTextResult how) {
  // Both modes need a NUL at text.data()[text.size()]. With kRegister, SQLITE_TRANSIENT makes
  // SQLite copy the text up to that NUL; the other mode hands SQLite a malloc'd copy with
  // std::free as its destructor.
  if (how == TTextResult::kRegister) {
    sqlite3_result_text(context, text.data(), -1, SQLITE_TRANSIENT);
    return;
  }
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) {
    // Running out of memory is reported as SQLite's own error on the result, not thrown.
    sqlite3_result_error_nomem(context);
    return;
  }
  std::memcpy(copy, text.data(), text.size() + 1);
  sqlite3_result_text(context, copy, -1, std::free);
}

// The value's text as it appears in an error message.
std::string Quoted(sqlite3_value* value) {
  // A BLOB shows only its size, since its bytes need not be text.
  if (sqlite3_value_type(value) == SQLITE_BLOB)
    return "a BLOB of " + std::to_string(sqlite3_value_bytes(value)) + " bytes";
  std::string quoted = "'";
  quoted.append(TextOf(value));
  quoted += '\'';
  return quoted;
}

// The range of the integer types.
struct TIntegerRange {
  std::int64_t Low;
  std::int64_t High;
};
// BOOLEAN spans 0 to 1 and WORD 0 to 65535; LARGEINT and any type not listed get the full int64
// range.
TIntegerRange RangeOf(const TFieldDefinition& field) {
  switch (field.DataType) {
    case kFieldTypeBoolean: return {0, 1};
    case kFieldTypeSmallInt:
      return {std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()};
    case kFieldTypeWord: return {0, std::numeric_limits<std::uint16_t>::max()};
    case kFieldTypeInteger: return {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
    default: return {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
  }
}

bool IsIntegerType(std::uint8_t type) {
  return type == kFieldTypeBoolean || type == kFieldTypeSmallInt || type == kFieldTypeWord ||
         type == kFieldTypeInteger || type == kFieldTypeLargeInt;
}

// BOOLEAN, SMALLINT and WORD take two bytes. The int16 cast keeps the low 16 bits, so WORD 65535
// is written as bytes FF FF. Both callers check the range before calling.
void SetInteger(const TFieldDefinition& field, std::span<std::uint8_t> record, std::uint32_t locale,
                std::int64_t value) {
  switch (field.DataType) {
    case kFieldTypeBoolean:
    case kFieldTypeSmallInt:
    case kFieldTypeWord: SetField(field, record, locale, BytesOf(static_cast<std::int16_t>(value))); break;
    case kFieldTypeInteger: SetField(field, record, locale, BytesOf(static_cast<std::int32_t>(value))); break;
    default: SetField(field, record, locale, BytesOf(value)); break;
  }
}

// The integer an SQL value stands for exactly, if any.
std::optional<std::int64_t> ExactInteger(sqlite3_value* value) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER: return sqlite3_value_int64(value);
    case SQLITE_FLOAT: {
      const double real = sqlite3_value_double(value);
      // Only whole reals convert, and only below 9.2e18 in magnitude, so the cast stays inside
      // int64. Examples: 3.0 gives 3, while 3.5 and 1e19 give nothing.
      if (std::nearbyint(real) != real || std::fabs(real) >= 9.2e18) return std::nullopt;
      return static_cast<std::int64_t>(real);
    }
    case SQLITE_TEXT: {
      // A text counts only when it parses as a LARGEINT literal.
      const std::optional<TFieldLiteral> literal = ParseFieldLiteral(kFieldTypeLargeInt, TextOf(value));
      if (!literal) return std::nullopt;
      return literal->Integer;
    }
    default: return std::nullopt;
  }
}

// The text of a date, time or timestamp value in the literal form.
std::string LiteralText(std::string_view text, std::uint8_t type) {
  std::string literal(text);
  // Every 'T' becomes a space, so a date and time joined by 'T' parse like ones joined by a space;
  // TIME texts are left as they are.
  if (type == kFieldTypeDate || type == kFieldTypeTimeStamp) std::replace(literal.begin(), literal.end(), 'T', ' ');
  return literal;
}

void StoreText(TDataCursor& cursor, const TFieldDefinition& field, std::span<std::uint8_t> record,
               sqlite3_value* value) {
  const std::string utf8(TextOf(value));
  const TTextFit fit = StoreFieldText(field, record, cursor.LocaleID(), utf8);
  // Any result from StoreFieldText other than kStored is refused, with the UTF-8 text quoted in
  // the message.
  if (fit != TTextFit::kStored) Refuse(field, TextFitProblem(fit, field, "'" + utf8 + "'"));
}

void StoreBlob(TDataCursor& cursor, std::int32_t position, const TFieldDefinition& field,
               std::span<std::uint8_t> record, sqlite3_value* value) {
  // Every path that is not refused rewrites the blob from the start: it is opened, cut to zero,
  // then filled, so a NULL leaves it empty. Memo fields take the text converted to the code page
  // and refuse it when characters would be lost; other blobs take the raw bytes.
  std::vector<std::uint8_t> bytes;
  if (sqlite3_value_type(value) == SQLITE_NULL) {
    // An empty value is a null field.
  } else if (field.SubType == kSubTypeMemo) {
    bool lossless = true;
    const std::string text = platform::Utf8ToAnsi(TextOf(value), &lossless);
    if (!lossless) Refuse(field, "the text has characters the table's code page lacks");
    bytes.assign(text.begin(), text.end());
  } else {
    const std::span<const std::uint8_t> given = BlobOf(value);
    bytes.assign(given.begin(), given.end());
  }
  cursor.OpenBlob(position, record);
  cursor.TruncateBlob(position, record, 0);
  if (!bytes.empty()) cursor.PutBlob(position, record, 0, bytes);
}

void StoreOther(TDataCursor& cursor, const TFieldDefinition& field, std::span<std::uint8_t> record,
                sqlite3_value* value) {
  const std::uint32_t locale = cursor.LocaleID();
  const int type = sqlite3_value_type(value);
  if (IsIntegerType(field.DataType)) {
    std::optional<std::int64_t> integer = ExactInteger(value);
    // A BOOLEAN also accepts the texts TRUE and FALSE in any case, tried only after the number
    // conversion fails.
    if (!integer && field.DataType == kFieldTypeBoolean && type == SQLITE_TEXT) {
      const std::string upper = platform::AnsiUpper(TextOf(value));
      if (upper == "TRUE" || upper == "FALSE") integer = upper == "TRUE" ? 1 : 0;
    }
    if (!integer) Refuse(field, Quoted(value) + " is not a valid " + std::string(field.TypeName()) + " value");
    const TIntegerRange range = RangeOf(field);
    // Example: 70000 for a SMALLINT exceeds 32767 and is refused, while 1 for a WORD is stored.
    if (*integer < range.Low || *integer > range.High) {
      Refuse(field, std::to_string(*integer) + " is out of the range of " + std::string(field.TypeName()));
    }
    SetInteger(field, record, locale, *integer);
    return;
  }
  // Integers and reals go straight into a FLOAT field as doubles; a text falls through to the
  // literal parser below.
  if (field.DataType == kFieldTypeFloat && (type == SQLITE_INTEGER || type == SQLITE_FLOAT)) {
    SetField(field, record, locale, BytesOf(sqlite3_value_double(value)));
    return;
  }
  if (field.DataType == kFieldTypeBytes || field.DataType == kFieldTypeVarBytes) {
    std::vector<std::uint8_t> bytes;
    if (type == SQLITE_BLOB) {
      const std::span<const std::uint8_t> given = BlobOf(value);
      bytes.assign(given.begin(), given.end());
    } else {
      const std::string_view text = TextOf(value);
      bytes.assign(text.begin(), text.end());
    }
    // Text goes in as its UTF-8 bytes. Shorter values are padded with zeros to the field's
    // physical size, and longer ones are refused.
    if (bytes.size() > field.PhysicalSize) {
      Refuse(field, std::to_string(bytes.size()) + " bytes do not fit in " + std::to_string(field.PhysicalSize));
    }
    bytes.resize(field.PhysicalSize, 0);
    SetField(field, record, locale, bytes);
    return;
  }
  if (type == SQLITE_BLOB) Refuse(field, "a BLOB is not a valid " + std::string(field.TypeName()) + " value");
  const std::string text = LiteralText(TextOf(value), field.DataType);
  const std::optional<TFieldLiteral> literal = ParseFieldLiteral(field.DataType, text);
  // A literal standing for a current value rather than a fixed one is refused, just like text that
  // does not parse.
  if (!literal || literal->Current != TCurrentValue::kNone) {
    Refuse(field, Quoted(value) + " is not a valid " + std::string(field.TypeName()) + " value");
  }
  switch (field.DataType) {
    case kFieldTypeDate:
    case kFieldTypeTime: SetField(field, record, locale, BytesOf(static_cast<std::int32_t>(literal->Integer))); break;
    case kFieldTypeFloat:
    case kFieldTypeTimeStamp: SetField(field, record, locale, BytesOf(literal->Real)); break;
    case kFieldTypeDecimal: {
      std::array<std::uint8_t, kDecimalPhysicalSize> packed{};
      // A false result from EncodeDecimal is refused with the field's Decimals as the only scale
      // tried.
      if (!EncodeDecimal(literal->Integer, field.Decimals, packed)) Refuse(field, Quoted(value) + " does not fit");
      SetField(field, record, locale, packed);
      break;
    }
    // Any type the branches above do not write is refused here.
    default: Refuse(field, "values of type " + std::string(field.TypeName()) + " cannot be written");
  }
}

// The canonical text of a date, time or timestamp stored in `bytes`.
std::string TemporalText(const TFieldDefinition& field, std::span<const std::uint8_t> bytes) {
  // DATE and TIME read a 4-byte integer; TIMESTAMP, the default case here, reads an 8-byte double,
  // both little-endian.
  switch (field.DataType) {
    case kFieldTypeDate: return DateText(LoadLE<std::int32_t>(bytes.data()));
    case kFieldTypeTime: return TimeText(LoadLE<std::int32_t>(bytes.data()));
    default: return TimeStampText(LoadLE<double>(bytes.data()));
  }
}

}  // namespace

// Memo blobs read as TEXT, other blobs and byte fields as BLOB, and every type not listed as
// INTEGER.
std::string_view SqlTypeOf(const TFieldDefinition& field) {
  switch (field.DataType) {
    case kFieldTypeString: return "TEXT";
    case kFieldTypeBlob: return field.SubType == kSubTypeMemo ? "TEXT" : "BLOB";
    case kFieldTypeBytes:
    case kFieldTypeVarBytes: return "BLOB";
    case kFieldTypeBoolean: return "BOOLEAN";
    case kFieldTypeFloat: return "REAL";
    case kFieldTypeDecimal: return "DECIMAL";
    case kFieldTypeDate: return "DATE";
    case kFieldTypeTime: return "TIME";
    case kFieldTypeTimeStamp: return "TIMESTAMP";
    default: return "INTEGER";
  }
}

void ResultField(sqlite3_context* context, TDataCursor& cursor, std::int32_t position,
                 std::span<const std::uint8_t> record, TTextResult texts) {
  // A position in range indexes the field list directly; any other position goes through FieldDef,
  // which is relied on to raise.
  const std::span<const TFieldDefinition> fields = cursor.Fields();
  const TFieldDefinition& field = position >= 1 && static_cast<std::size_t>(position) <= fields.size()
                                      ? fields[static_cast<std::size_t>(position) - 1]
                                      : cursor.FieldDef(position);  // raises
  const std::span<const std::uint8_t> value = FieldBytes(field, record);
  // FieldBytes giving no bytes means a null field.
  if (value.empty()) {
    sqlite3_result_null(context);
    return;
  }
  const std::uint8_t* bytes = value.data();
  switch (field.DataType) {
    case kFieldTypeString: {
      const auto* chars = reinterpret_cast<const char*>(bytes);
      const std::string_view text(chars, strnlen(chars, value.size()));
      // Text of the code page's first half reads the same in UTF-8.
      const bool ascii = IsAscii(text);
      // Only non-ASCII text of a code-page field is converted; ASCII text and wide-char text pass
      // as they are.
      if (!ascii && field.SubType != kSubTypeWideChar) {
        ResultTerminatedText(context, platform::AnsiToUtf8(text), texts);
      } else if (text.size() < value.size()) {
        ResultTerminatedText(context, text, texts);  // its terminator within the field
      } else {
        ResultTerminatedText(context, std::string(text), texts);
      }
      return;
    }
    case kFieldTypeBlob: {
      // The blob is opened on a copy of the record, leaving record itself untouched. OpenBlob's
      // returned size sizes the buffer that GetBlob fills, and FreeBlob releases the blob before
      // the result is set.
      std::vector<std::uint8_t> copy(record.begin(), record.end());
      const std::int64_t blob_size = cursor.OpenBlob(position, copy, TBlobOpenMode::kRead);
      std::vector<std::uint8_t> blob(static_cast<std::size_t>(blob_size));
      cursor.GetBlob(position, copy, 0, blob);
      cursor.FreeBlob(position, copy);
      if (field.SubType == kSubTypeMemo) {
        const std::string utf8 =
            platform::AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
        // Memo bytes are converted from the code page to UTF-8. SQLITE_TRANSIENT makes SQLite copy
        // both results, since utf8 and blob are destroyed on return.
        sqlite3_result_text(context, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
      } else {
        sqlite3_result_blob(context, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
      }
      return;
    }
    // A BOOLEAN reads as 1 for any nonzero stored value.
    case kFieldTypeBoolean: sqlite3_result_int(context, LoadLE<std::uint16_t>(bytes) != 0 ? 1 : 0); return;
    case kFieldTypeSmallInt: sqlite3_result_int(context, LoadLE<std::int16_t>(bytes)); return;
    case kFieldTypeWord: sqlite3_result_int(context, LoadLE<std::uint16_t>(bytes)); return;
    case kFieldTypeInteger: sqlite3_result_int(context, LoadLE<std::int32_t>(bytes)); return;
    case kFieldTypeLargeInt: sqlite3_result_int64(context, LoadLE<std::int64_t>(bytes)); return;
    case kFieldTypeFloat: sqlite3_result_double(context, LoadLE<double>(bytes)); return;
    case kFieldTypeDecimal: {
      const auto decoded =
          DecodeDecimal(std::span<const std::uint8_t, kDecimalPhysicalSize>(bytes, kDecimalPhysicalSize));
      // Bytes that do not decode give the text "invalid" rather than an error.
      ResultTerminatedText(context, decoded ? DecimalText(*decoded, field.Decimals) : "invalid", texts);
      return;
    }
    case kFieldTypeDate:
    case kFieldTypeTime:
    case kFieldTypeTimeStamp: {
      ResultTerminatedText(context, TemporalText(field, value), texts);
      return;
    }
    case kFieldTypeBytes:
    // Byte fields return all PhysicalSize bytes, zero padding included.
    case kFieldTypeVarBytes: sqlite3_result_blob(context, bytes, field.PhysicalSize, SQLITE_TRANSIENT); return;
    // Types without a case here read as NULL.
    default: sqlite3_result_null(context); return;
  }
}

// BLOB fields are tested first, so even a NULL goes through StoreBlob and empties the blob. Other
// fields take a NULL as a null field; strings take their text, and the rest go through
// StoreOther's conversions.
void StoreField(TDataCursor& cursor, std::int32_t position, std::span<std::uint8_t> record, sqlite3_value* value) {
  const TFieldDefinition& field = cursor.FieldDef(position);
  if (field.IsBlob()) {
    StoreBlob(cursor, position, field, record, value);
  } else if (sqlite3_value_type(value) == SQLITE_NULL) {
    SetFieldNull(field, record);
  } else if (field.IsString()) {
    StoreText(cursor, field, record, value);
  } else {
    StoreOther(cursor, field, record, value);
  }
}

// Strings are marked kEquality and the integer, float, date and time types kOrdered; other types,
// DECIMAL and BLOB among them, get kNone.
TKeyUse KeyUseOf(const TFieldDefinition& field) {
  switch (field.DataType) {
    case kFieldTypeString: return TKeyUse::kEquality;
    case kFieldTypeBoolean:
    case kFieldTypeSmallInt:
    case kFieldTypeWord:
    case kFieldTypeInteger:
    case kFieldTypeLargeInt:
    case kFieldTypeFloat:
    case kFieldTypeDate:
    case kFieldTypeTime:
    case kFieldTypeTimeStamp: return TKeyUse::kOrdered;
    default: return TKeyUse::kNone;
  }
}

// True only for SMALLINT, WORD and INTEGER; BOOLEAN and LARGEINT, although probed as integers,
// give false.
bool EqualityIsExact(const TFieldDefinition& field) {
  return field.DataType == kFieldTypeSmallInt || field.DataType == kFieldTypeWord ||
         field.DataType == kFieldTypeInteger;
}

// Writes value as the key of the field at position in record and reports how the two relate.
// kExact means the same value. kBetween means the value lies between two keys and the next higher
// one was written. kBelow or kAbove means the value is outside the field's range, and kUnknown
// means no key stands for it; in these three cases nothing is written.
TProbe ProbeField(TDataCursor& cursor, std::int32_t position, std::span<std::uint8_t> record, sqlite3_value* value) {
  const TFieldDefinition& field = cursor.FieldDef(position);
  const std::uint32_t locale = cursor.LocaleID();
  if (IsIntegerType(field.DataType)) {
    // SQL compares a number column with the value under numeric affinity.
    const int type = sqlite3_value_numeric_type(value);
    // Under numeric affinity a text such as '12' counts as 12, while 'abc' gives kUnknown.
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return TProbe::kUnknown;
    const TIntegerRange range = RangeOf(field);
    std::int64_t integer = 0;
    TProbe probe = TProbe::kExact;
    if (type == SQLITE_INTEGER) {
      integer = sqlite3_value_int64(value);
    } else {
      const double real = sqlite3_value_double(value);
      if (std::isnan(real)) return TProbe::kUnknown;
      // Reals outside the range report their side before any cast. Example: 2.5 for an INTEGER
      // field writes 3 and returns kBetween.
      if (real < static_cast<double>(range.Low)) return TProbe::kBelow;
      if (real > static_cast<double>(range.High)) return TProbe::kAbove;
      const double above = std::ceil(real);
      if (above != real) probe = TProbe::kBetween;
      // For LARGEINT the range checks above let values near 2^63 through, so this bound keeps the
      // cast to int64 defined.
      if (std::fabs(above) >= 9.2e18) return TProbe::kUnknown;
      integer = static_cast<std::int64_t>(above);
    }
    if (integer < range.Low) return TProbe::kBelow;
    if (integer > range.High) return TProbe::kAbove;
    SetInteger(field, record, locale, integer);
    return probe;
  }
  const int type = sqlite3_value_type(value);
  switch (field.DataType) {
    case kFieldTypeFloat: {
      if (type == SQLITE_INTEGER) {
        const std::int64_t integer = sqlite3_value_int64(value);
        // Integers beyond 2^53 in magnitude need not convert to a double exactly, so they give
        // kUnknown.
        if (integer > (std::int64_t{1} << 53) || integer < -(std::int64_t{1} << 53)) return TProbe::kUnknown;
      } else if (type != SQLITE_FLOAT || std::isnan(sqlite3_value_double(value))) {
        return TProbe::kUnknown;
      }
      SetField(field, record, locale, BytesOf(sqlite3_value_double(value)));
      return TProbe::kExact;
    }
    case kFieldTypeDate:
    case kFieldTypeTime:
    case kFieldTypeTimeStamp: {
      // Only the text a value of the field reads as compares with it as the
      // index orders it.
      if (type != SQLITE_TEXT) return TProbe::kUnknown;
      const std::string_view text = TextOf(value);
      const std::optional<TFieldLiteral> literal = ParseFieldLiteral(field.DataType, LiteralText(text, field.DataType));
      if (!literal || literal->Current != TCurrentValue::kNone) return TProbe::kUnknown;
      std::array<std::uint8_t, 8> bytes{};
      if (field.DataType == kFieldTypeTimeStamp) {
        StoreLE(bytes.data(), literal->Real);
      } else {
        StoreLE(bytes.data(), static_cast<std::int32_t>(literal->Integer));
      }
      // The parsed value is formatted back and must equal the given text; texts that parse but do
      // not read back the same give kUnknown.
      if (TemporalText(field, bytes) != text) return TProbe::kUnknown;
      // first(PhysicalSize) trims the 8-byte buffer to the field's own size.
      SetField(field, record, locale, std::span<const std::uint8_t>(bytes).first(field.PhysicalSize));
      return TProbe::kExact;
    }
    case kFieldTypeString: {
      if (type != SQLITE_TEXT) return TProbe::kUnknown;
      const std::string_view utf8 = TextOf(value);
      const bool wide = field.SubType == kSubTypeWideChar;
      bool lossless = true;
      std::string text = wide ? std::string(utf8) : platform::Utf8ToAnsi(utf8, &lossless);
      // Wide fields measure the UTF-8 bytes against PhysicalSize less one for the terminator;
      // code-page fields measure the converted text against Size. A lossy conversion, text that is
      // too long or an embedded NUL gives kUnknown.
      const std::size_t room = wide ? field.PhysicalSize - 1u : field.Size;
      if (!lossless || text.size() > room || text.find('\0') != std::string::npos) return TProbe::kUnknown;
      // The terminator is written together with the text.
      text.push_back('\0');
      SetField(field, record, locale,
               std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
      return TProbe::kExact;
    }
    default: return TProbe::kUnknown;
  }
}

}  // namespace orn::engine
