// The literal texts of field defaults and minimum and maximum constraints, in
// the engine's own forms, whatever the user's locale:
//   integers      decimal, within the type's range ("WORD" 0..65535,
//                 "SMALLINT" -32768..32767, "INTEGER", "AUTOINC", "LARGEINT")
//   FLOAT, MONEY  a number with "." as the decimal separator
//   DECIMAL       the same, converted to four decimal places
//   BOOLEAN       exactly "TRUE" or "FALSE"
//   DATE          year-month-day ("2009-03-15"), or "CURRENT_DATE"
//   TIME          hours:minutes[:seconds[.fraction]] with an optional "AM" or
//                 "PM", or "CURRENT_TIME"
//   TIMESTAMP     a date, a blank and a time; a date or a time alone;
//                 "CURRENT_DATE", "CURRENT_TIME" or "CURRENT_TIMESTAMP"
//   strings       any text; "CURRENT_GUID" as a default gives a new GUID text
//   byte types    any text
//   BLOB types    none
// The CURRENT_ words are recognised without regard to case. Surrounding
// blanks and control characters are ignored, except in the texts of string
// and byte fields.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orn::engine {

// Which current value a literal stands for.
enum class TCurrentValue : std::uint8_t { kNone, kDate, kTime, kTimeStamp, kGuid };

// A parsed literal. Exactly one of the value members is meaningful, by type:
// Integer for the integer types, BOOLEAN (0 or 1), DATE (day number), TIME
// (milliseconds) and DECIMAL (ten-thousandths); Real for FLOAT, MONEY and
// TIMESTAMP (the stored form); Text for the string and byte types. A
// literal with a Current value other than kNone has no value of its own
// (strings keep their text).
struct TFieldLiteral {
  TCurrentValue Current = TCurrentValue::kNone;
  std::int64_t Integer = 0;
  double Real = 0;
  std::string Text;
};

// The literal `text` for a field of `data_type` (the forms do not depend on
// the subtype); nothing when the text is not a valid literal of the type or
// the type is unknown.
std::optional<TFieldLiteral> ParseFieldLiteral(std::uint8_t data_type, std::string_view text);

// Whether `text` may stand as a default, minimum or maximum of the type:
// empty (none), or a valid literal.
bool IsValidFieldLiteral(std::uint8_t data_type, std::string_view text);

}  // namespace orn::engine
