// The stored forms of the date, time, timestamp and decimal field values, and
// their conversions from and to the system's date-time values and the
// engine's fixed-point numbers:
//   DATE       int32 day number, 0001-01-01 = day 1 (1899-12-30 = 693594)
//   TIME       int32 milliseconds since midnight
//   TIMESTAMP  double, day number x 86,400,000 + milliseconds since midnight
//   DECIMAL    34 bytes of packed decimal: precision, sign and places, then
//              the digits as nibbles, most significant first
// Decimal values pass through a fixed-point number with four decimal places
// (a signed 64-bit count of ten-thousandths).
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine/storage/field_definition.h"

namespace orn::engine {

// Day number of 1899-12-30, day 0 of the system's date-time values.
inline constexpr std::int32_t kDayNumberBias = 693594;
inline constexpr std::int64_t kMillisecondsPerDay = 86'400'000;
// Digits a decimal value the engine writes holds.
inline constexpr std::uint8_t kDecimalPrecision = 32;
// Fixed-point values count ten-thousandths.
inline constexpr std::int64_t kFixedPointScale = 10'000;

// The day number and the milliseconds since midnight of the date-time value
// `date_time` (rounded to the millisecond); nothing when it lies outside the
// years 1 to 9999 or is not a number.
struct TDayAndTime {
  std::int32_t DayNumber = 0;
  std::int32_t Milliseconds = 0;
};
std::optional<TDayAndTime> SplitDateTime(double date_time);

// The date-time value of a day number and a time of day.
double JoinDateTime(std::int32_t day_number, std::int32_t milliseconds);

// The stored TIMESTAMP value of a day number and a time of day.
constexpr double TimeStampOf(std::int32_t day_number, std::int32_t milliseconds) {
  return static_cast<double>(day_number) * static_cast<double>(kMillisecondsPerDay) + milliseconds;
}

// The day number of year-month-day; nothing for a date that does not exist.
std::optional<std::int32_t> DayNumberOf(int year, int month, int day);

// Writes `value` (ten-thousandths) into `out` with `places` decimal places
// and precision 32: rounded half away from zero when `places` is below 4.
// False, leaving `out` alone, when `places` is above 32 or the digits do not
// fit. Zero is never negative.
bool EncodeDecimal(std::int64_t value, std::uint8_t places, std::span<std::uint8_t, kDecimalPhysicalSize> out);

// The value (ten-thousandths, rounded half away from zero) of the packed
// decimal `in`, whatever its precision and places; nothing when its
// precision or places are out of range, a digit is not 0..9 or the value
// does not fit. All-zero bytes (a null value) read as 0.
std::optional<std::int64_t> DecodeDecimal(std::span<const std::uint8_t, kDecimalPhysicalSize> in);

// The ten-thousandths of a decimal text: an optional sign, digits, and an
// optional "." with more digits (at least one digit in all); digits beyond
// the fourth place are rounded half away from zero. Nothing for any other
// text or a value that does not fit.
std::optional<std::int64_t> ParseFixedPoint(std::string_view text);

}  // namespace orn::engine
