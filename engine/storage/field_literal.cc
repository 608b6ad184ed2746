/*
 * Turns the literal texts of defaults and constraints into TFieldLiteral values, with one rule per
 * data type. ParseFieldLiteral is the entry point. String and byte types keep their text
 * untouched. Every other type is trimmed, tested for its CURRENT_ words and then handed to the
 * parser for its form. The date and time parsers consume a string_view from the front through
 * TakeNumber and TakeChar, which advance the caller's view, and they fail unless the whole text is
 * used up. Small wrappers turn an empty optional into an empty result, so each switch case stays a
 * single return.
 */
#include "engine/storage/field_literal.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "engine/base/names.h"
#include "engine/storage/field_definition.h"
#include "engine/storage/field_value.h"

namespace orn::engine {
namespace {

// Reads 1..`max_digits` decimal digits from the front of `text`.
std::optional<int> TakeNumber(std::string_view& text, int max_digits) {
  int value = 0, digits = 0;
  // Callers pass at most 4 digits, so value cannot overflow. For "2009-03" with 4 the result is
  // 2009, and "-03" is left in text.
  while (digits < max_digits && !text.empty() && text.front() >= '0' && text.front() <= '9') {
    value = value * 10 + (text.front() - '0');
    text.remove_prefix(1);
    ++digits;
  }
  // When the first character is not a digit, nothing is consumed and the view is unchanged.
  if (digits == 0) return std::nullopt;
  return value;
}

bool TakeChar(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// year-month-day, the whole text.
std::optional<std::int32_t> ParseDate(std::string_view text) {
  const auto year = TakeNumber(text, 4);
  // Widths are upper bounds only, so "2009-3-5" is accepted. No range check of month or day
  // happens here; the numbers go to DayNumberOf exactly as read.
  if (!year || !TakeChar(text, '-')) return std::nullopt;
  const auto month = TakeNumber(text, 2);
  if (!month || !TakeChar(text, '-')) return std::nullopt;
  const auto day = TakeNumber(text, 2);
  if (!day || !text.empty()) return std::nullopt;
  return DayNumberOf(*year, *month, *day);
}

// hours:minutes[:seconds[.fraction]][ ][AM|PM], the whole text, in
// milliseconds since midnight. The fraction counts tenths, hundredths and
// thousandths of a second; further digits are ignored.
std::optional<std::int32_t> ParseTime(std::string_view text) {
  auto hour = TakeNumber(text, 2);
  if (!hour || !TakeChar(text, ':')) return std::nullopt;
  const auto minute = TakeNumber(text, 2);
  if (!minute) return std::nullopt;
  int second = 0, millisecond = 0;
  if (TakeChar(text, ':')) {
    const auto s = TakeNumber(text, 2);
    if (!s) return std::nullopt;
    second = *s;
    if (TakeChar(text, '.')) {
      // Each digit is weighted by a falling scale: ".5" gives 500, ".25" gives 250, and ".1234"
      // gives 100 + 20 + 3 + 0 = 123, because scale has reached 0 by the fourth digit.
      int scale = 100, digits = 0;
      for (; !text.empty() && text.front() >= '0' && text.front() <= '9'; text.remove_prefix(1), ++digits) {
        millisecond += (text.front() - '0') * scale;
        scale /= 10;
      }
      if (digits == 0) return std::nullopt;
    }
  }
  // Trimming first lets both "10:30 PM" and "10:30PM" reach the suffix test.
  text = Trim(text);
  if (!text.empty()) {
    const bool pm = SameText(text, "PM");
    if (!pm && !SameText(text, "AM")) return std::nullopt;
    // With a suffix, hour 12 maps to 0 before PM adds 12: "12 AM" gives 0, "12 PM" gives 12, and
    // "1 PM" gives 13.
    if (*hour > 12) return std::nullopt;
    *hour = *hour % 12 + (pm ? 12 : 0);
  }
  // Checked after the AM/PM conversion. The fraction needs no check, since its three weighted
  // digits sum to at most 999.
  if (*hour > 23 || *minute > 59 || second > 59) return std::nullopt;
  // Example: 10:30:15.25 gives ((10 x 60 + 30) x 60 + 15) x 1000 + 250 = 37815250.
  return ((*hour * 60 + *minute) * 60 + second) * 1000 + millisecond;
}

// A date, a time, or a date, blanks and a time; the stored TIMESTAMP value.
std::optional<double> ParseTimeStamp(std::string_view text) {
  // The first blank splits date from time. Without a blank, a colon marks a time alone, and
  // anything else must be a whole date.
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) {
    if (text.find(':') != std::string_view::npos) {
      const auto time = ParseTime(text);
      if (!time) return std::nullopt;
      return TimeStampOf(0, *time);
    }
    const auto date = ParseDate(text);
    if (!date) return std::nullopt;
    return TimeStampOf(*date, 0);
  }
  const auto date = ParseDate(text.substr(0, blank));
  // substr(blank) keeps the blank and any that follow it; trimming them lets "2009-03-15  10:30"
  // parse.
  const auto time = ParseTime(Trim(text.substr(blank)));
  if (!date || !time) return std::nullopt;
  return TimeStampOf(*date, *time);
}

std::optional<std::int64_t> ParseInteger(std::string_view text, std::int64_t min, std::int64_t max) {
  // std::from_chars rejects a leading '+', so one is dropped here.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test rejects trailing characters such as "12x". The bounds narrow the int64 parse to
  // the field's type, so "40000" fails for SMALLINT.
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
  return value;
}

std::optional<double> ParseReal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // The general format of from_chars also accepts "inf" and "nan"; the isfinite test turns those
  // away.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Accepts optionals of int, int32 or int64, and widens the value into the int64 Integer member.
template <typename T>
std::optional<TFieldLiteral> IntegerLiteral(const std::optional<T>& value) {
  if (!value) return std::nullopt;
  TFieldLiteral literal;
  literal.Integer = *value;
  return literal;
}

std::optional<TFieldLiteral> RealLiteral(const std::optional<double>& value) {
  if (!value) return std::nullopt;
  TFieldLiteral literal;
  literal.Real = *value;
  return literal;
}

std::optional<TFieldLiteral> CurrentLiteral(TCurrentValue current) {
  TFieldLiteral literal;
  literal.Current = current;
  return literal;
}

// Strings with CURRENT_GUID keep their text alongside the Current marker.
std::optional<TFieldLiteral> TextLiteral(std::string_view text, TCurrentValue current) {
  TFieldLiteral literal;
  literal.Current = current;
  literal.Text = text;
  return literal;
}

}  // namespace

std::optional<TFieldLiteral> ParseFieldLiteral(std::uint8_t data_type, std::string_view text) {
  if (data_type == kFieldTypeString) {
    // String text is kept with its blanks; only the CURRENT_GUID test sees it trimmed.
    return TextLiteral(text, SameText(Trim(text), "CURRENT_GUID") ? TCurrentValue::kGuid : TCurrentValue::kNone);
  }
  if (data_type == kFieldTypeBytes || data_type == kFieldTypeVarBytes) return TextLiteral(text, TCurrentValue::kNone);
  text = Trim(text);
  switch (data_type) {
    case kFieldTypeDate:
      if (SameText(text, "CURRENT_DATE")) return CurrentLiteral(TCurrentValue::kDate);
      return IntegerLiteral(ParseDate(text));
    case kFieldTypeTime:
      if (SameText(text, "CURRENT_TIME")) return CurrentLiteral(TCurrentValue::kTime);
      return IntegerLiteral(ParseTime(text));
    case kFieldTypeTimeStamp:
      // TIMESTAMP is the only type that accepts all three date and time CURRENT words.
      if (SameText(text, "CURRENT_DATE")) return CurrentLiteral(TCurrentValue::kDate);
      if (SameText(text, "CURRENT_TIME")) return CurrentLiteral(TCurrentValue::kTime);
      if (SameText(text, "CURRENT_TIMESTAMP")) return CurrentLiteral(TCurrentValue::kTimeStamp);
      return RealLiteral(ParseTimeStamp(text));
    case kFieldTypeBoolean:
      // An exact, case-sensitive comparison, unlike the CURRENT words.
      if (text == "TRUE") return IntegerLiteral(std::optional<int>(1));
      if (text == "FALSE") return IntegerLiteral(std::optional<int>(0));
      return std::nullopt;
    case kFieldTypeSmallInt:
      return IntegerLiteral(
          ParseInteger(text, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
    case kFieldTypeInteger:
      return IntegerLiteral(
          ParseInteger(text, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    case kFieldTypeWord: return IntegerLiteral(ParseInteger(text, 0, std::numeric_limits<std::uint16_t>::max()));
    case kFieldTypeLargeInt:
      return IntegerLiteral(
          ParseInteger(text, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
    case kFieldTypeFloat: return RealLiteral(ParseReal(text));
    case kFieldTypeDecimal: return IntegerLiteral(ParseFixedPoint(text));
    default:  // BLOB types take no literal; unknown types none either
      return std::nullopt;
  }
}

bool IsValidFieldLiteral(std::uint8_t data_type, std::string_view text) {
  // Empty means no value. Text made only of blanks is not empty, so it goes to the parser, and a
  // non-string type rejects it.
  return text.empty() || ParseFieldLiteral(data_type, text).has_value();
}

}  // namespace orn::engine
