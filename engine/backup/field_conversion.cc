/*
 * Converts one field's stored bytes into another field's type by routing on the source type: text
 * to text copies characters, a string parses as a literal into numbers, dates and times, numbers
 * pass through TNumber into number or string targets, and date and timestamp values go through
 * WriteMoment. Each path writes into a zeroed buffer of the target's size. Only a conversion that
 * succeeds reaches SetField, so a failed one leaves the record as it was. Numeric targets take a
 * value only when it fits exactly.
 */
#include "engine/backup/field_conversion.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/packed_bytes.h"
#include "engine/storage/field_literal.h"
#include "engine/storage/field_value.h"
#include "engine/storage/record_fields.h"

namespace orn::engine {
namespace {

// The source and target types handled through TNumber; DATE, TIME and TIMESTAMP are left to
// WriteMoment and WriteLiteral.
bool IsNumber(std::uint8_t type) {
  switch (type) {
    case kFieldTypeBoolean:
    case kFieldTypeSmallInt:
    case kFieldTypeInteger:
    case kFieldTypeWord:
    case kFieldTypeLargeInt:
    case kFieldTypeFloat:
    case kFieldTypeDecimal: return true;
    default: return false;
  }
}

// Types with a declared size count as text, so their bytes are copied rather than read as a
// fixed-width value.
bool IsText(std::uint8_t type) { return HasDeclaredSize(type); }

// A number read from a field: Whole when it is an exact integer, else Real.
struct TNumber {
  std::optional<std::int64_t> Whole;
  double Real = 0;
};

// Reads the little-endian value at p. The integer types always give Whole, so only FLOAT, DECIMAL
// or an unhandled type can fail. BOOLEAN is read as 16 bits, like WORD.
std::optional<TNumber> ReadNumber(std::uint8_t type, const std::uint8_t* p) {
  switch (type) {
    case kFieldTypeBoolean:
    case kFieldTypeWord: return TNumber{.Whole = LoadLE<std::uint16_t>(p)};
    case kFieldTypeSmallInt: return TNumber{.Whole = LoadLE<std::int16_t>(p)};
    case kFieldTypeInteger: return TNumber{.Whole = LoadLE<std::int32_t>(p)};
    case kFieldTypeLargeInt: return TNumber{.Whole = LoadLE<std::int64_t>(p)};
    case kFieldTypeFloat: {
      const double real = LoadLE<double>(p);
      // NaN and infinities fit no target, so they fail the conversion.
      if (!std::isfinite(real)) return std::nullopt;
      // Within ±2^62 a whole double is an exact int64.
      if (real == std::trunc(real) && std::fabs(real) < 0x1p62) {
        // For example, 3.0 gives Whole 3 and goes into any integer type that holds 3, while 3.5
        // keeps only Real and so goes only into FLOAT, DECIMAL or a string.
        return TNumber{.Whole = static_cast<std::int64_t>(real), .Real = real};
      }
      return TNumber{.Real = real};
    }
    case kFieldTypeDecimal: {
      const auto fixed = DecodeDecimal(std::span<const std::uint8_t, kDecimalPhysicalSize>(p, kDecimalPhysicalSize));
      if (!fixed) return std::nullopt;
      TNumber number{.Real = static_cast<double>(*fixed) / static_cast<double>(kFixedPointScale)};
      // Whole only when the fixed-point value has no fraction, so a decimal goes into an integer
      // field only when it is a whole number.
      if (*fixed % kFixedPointScale == 0) number.Whole = *fixed / kFixedPointScale;
      return number;
    }
    default: return std::nullopt;
  }
}

template <typename T>
bool StoreWhole(std::int64_t value, std::int64_t low, std::int64_t high, std::uint8_t* out) {
  // The range is checked in int64 before the narrowing cast, so an out-of-range value is refused
  // instead of wrapping: 40000 into SMALLINT fails rather than storing a negative number.
  if (value < low || value > high) return false;
  StoreLE(out, static_cast<T>(value));
  return true;
}

// Stores a whole number in an integer-like field of `type`; false when it
// does not fit.
bool StoreInteger(std::uint8_t type, std::int64_t value, std::uint8_t* out) {
  switch (type) {
    // BOOLEAN takes only 0 or 1, so 2 fails.
    case kFieldTypeBoolean: return StoreWhole<std::uint16_t>(value, 0, 1, out);
    case kFieldTypeWord: return StoreWhole<std::uint16_t>(value, 0, std::numeric_limits<std::uint16_t>::max(), out);
    case kFieldTypeSmallInt:
      return StoreWhole<std::int16_t>(value, std::numeric_limits<std::int16_t>::min(),
                                      std::numeric_limits<std::int16_t>::max(), out);
    case kFieldTypeInteger:
    // DATE and TIME are stored as 32-bit integers, which lets WriteMoment and WriteLiteral reuse
    // this range check.
    case kFieldTypeDate:
    case kFieldTypeTime:
      return StoreWhole<std::int32_t>(value, std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::int32_t>::max(), out);
    case kFieldTypeLargeInt: StoreLE(out, value); return true;
    default: return false;
  }
}

bool StoreDecimal(const TFieldDefinition& to, std::int64_t fixed, std::uint8_t* out) {
  return EncodeDecimal(fixed, to.PhysicalDecimals,
                       std::span<std::uint8_t, kDecimalPhysicalSize>(out, kDecimalPhysicalSize));
}

bool WriteNumber(const TFieldDefinition& to, const TNumber& number, std::uint8_t* out) {
  switch (to.DataType) {
    // A whole number is converted from its integer; a LARGEINT beyond 2^53 rounds to the nearest
    // double.
    case kFieldTypeFloat: StoreLE(out, number.Whole ? static_cast<double>(*number.Whole) : number.Real); return true;
    case kFieldTypeDecimal: {
      // The largest whole number whose scaled value cannot overflow int64, so the multiplication
      // below stays exact.
      constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / kFixedPointScale;
      if (number.Whole) {
        return *number.Whole >= -kLimit && *number.Whole <= kLimit &&
               StoreDecimal(to, *number.Whole * kFixedPointScale, out);
      }
      // A fractional value is rounded to the nearest fixed-point step; the 2^62 bound keeps the
      // cast to int64 defined.
      const double fixed = std::round(number.Real * static_cast<double>(kFixedPointScale));
      return std::fabs(fixed) < 0x1p62 && StoreDecimal(to, static_cast<std::int64_t>(fixed), out);
    }
    // Integer targets need Whole, so 2.5 into INTEGER fails.
    default: return number.Whole && StoreInteger(to.DataType, *number.Whole, out);
  }
}

// The characters of a text or byte value: a string up to its first zero
// byte, byte values whole.
std::string TextOf(std::uint8_t type, std::span<const std::uint8_t> value) {
  std::string text(reinterpret_cast<const char*>(value.data()), value.size());
  // Only a string stops at its first zero byte; a byte value keeps embedded zeros.
  if (type == kFieldTypeString) text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  return text;
}

// A number in the literal form, or nothing when it has none.
std::optional<std::string> NumberText(const TNumber& number) {
  if (number.Whole) return std::to_string(*number.Whole);
  char digits[32];
  // to_chars with no format gives the shortest text that reads back as the same double.
  const auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), number.Real);
  if (error != std::errc()) return std::nullopt;
  return std::string(digits, end);
}

// A string parsed into a number, date or time field.
bool WriteLiteral(const TFieldDefinition& to, const std::string& text, std::uint8_t* out) {
  const std::optional<TFieldLiteral> literal = ParseFieldLiteral(to.DataType, text);
  // Text that does not parse for the target type is refused, and so is a literal that names a
  // current value rather than a fixed one.
  if (!literal || literal->Current != TCurrentValue::kNone) return false;
  // FLOAT and TIMESTAMP take the parsed double; every other target takes the parsed integer.
  switch (to.DataType) {
    case kFieldTypeFloat:
    case kFieldTypeTimeStamp: StoreLE(out, literal->Real); return true;
    case kFieldTypeDecimal: return StoreDecimal(to, literal->Integer, out);
    default: return StoreInteger(to.DataType, literal->Integer, out);
  }
}

// The date and time conversions.
bool WriteMoment(const TFieldDefinition& from, const std::uint8_t* p, const TFieldDefinition& to, std::uint8_t* out) {
  if (from.DataType == kFieldTypeDate && to.DataType == kFieldTypeTimeStamp) {
    // A date becomes the timestamp at time zero of that day.
    StoreLE(out, TimeStampOf(LoadLE<std::int32_t>(p), 0));
    return true;
  }
  if (from.DataType != kFieldTypeTimeStamp) return false;
  const double stamp = LoadLE<double>(p);
  // Within 0 to 2^52 llround is exact and the count is non-negative, so division and remainder
  // give the day and the time of day.
  if (!std::isfinite(stamp) || stamp < 0 || stamp > 0x1p52) return false;
  const auto milliseconds = static_cast<std::int64_t>(std::llround(stamp));
  if (to.DataType == kFieldTypeDate) return StoreInteger(to.DataType, milliseconds / kMillisecondsPerDay, out);
  if (to.DataType == kFieldTypeTime) return StoreInteger(to.DataType, milliseconds % kMillisecondsPerDay, out);
  return false;
}

}  // namespace

bool ConvertFieldValue(const TFieldDefinition& from, std::span<const std::uint8_t> value, const TFieldDefinition& to,
                       std::span<std::uint8_t> record, std::uint32_t locale_id) {
  // BLOBs never convert, and a value shorter than its definition cannot be read.
  if (from.IsBlob() || to.IsBlob() || value.size() < from.PhysicalSize) return false;
  // A type of fixed size read from a definition that declares fewer bytes
  // (a damaged stream) has no value to read.
  if (!IsText(from.DataType)) {
    const std::optional<std::uint16_t> fixed = PhysicalSizeOf(from.DataType, from.SubType, 0);
    if (!fixed || from.PhysicalSize < *fixed) return false;
  }
  std::vector<std::uint8_t> out(to.PhysicalSize, 0);
  bool converted = false;
  if (IsText(from.DataType) && IsText(to.DataType)) {
    const std::string text = TextOf(from.DataType, value);
    if (to.IsString()) {
      // A string target takes the whole text; the zero added below ends it.
      out.assign(text.begin(), text.end());
    } else {
      // A byte target gets at most its own size, with the rest left zero.
      std::copy_n(text.begin(), std::min(text.size(), out.size()), out.begin());
    }
    converted = true;
  } else if (IsText(from.DataType)) {
    // Only a string source parses, so a byte value into a number fails.
    converted = from.DataType == kFieldTypeString && WriteLiteral(to, TextOf(from.DataType, value), out.data());
  } else if (IsNumber(from.DataType)) {
    const std::optional<TNumber> number = ReadNumber(from.DataType, value.data());
    if (number && IsNumber(to.DataType)) {
      converted = WriteNumber(to, *number, out.data());
    } else if (number && to.IsString()) {
      const std::optional<std::string> text = NumberText(*number);
      // Strictly less than the target size, leaving room for the ending zero added below.
      converted = text && text->size() < to.PhysicalSize;
      if (converted) out.assign(text->begin(), text->end());
    }
  } else {
    converted = WriteMoment(from, value.data(), to, out.data());
  }
  if (!converted) return false;
  if (to.IsString()) out.push_back(0);
  SetField(to, record, locale_id, out);
  return true;
}

}  // namespace orn::engine
