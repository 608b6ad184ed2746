// The system's date-time value: an IEEE double counting days since
// 30 December 1899 00:00 local time, the integer part the day and the
// fraction the time of day. Days before that are negative, and there the
// fraction's absolute value is still the time of day: -1.25 is
// 29 December 1899 06:00 (so -0.25 and 0.25 are the same moment). Values
// cover the years 1 to 9999 of the Gregorian calendar, to the millisecond.
// Pure functions; any thread.
#pragma once

#include "platform/error.h"

namespace orn::platform {

// A date and time of day in parts, all counted from 1 except the time.
struct DateTimeParts {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to the length of the month
  int hour = 0;   // 0 to 23
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  bool operator==(const DateTimeParts&) const = default;
};

// Sets `value` to the date-time value of `parts`. kErrorInvalidParameter when
// a part is out of its range (the year out of 1 to 9999, 30 February, ...).
ErrorCode EncodeDateTime(const DateTimeParts& parts, double* value);

// Sets `parts` to the date and time `value` stands for, rounded to the
// nearest millisecond. kErrorInvalidParameter when `value` is not a number
// or lies outside the years 1 to 9999.
ErrorCode DecodeDateTime(double value, DateTimeParts* parts);

}  // namespace orn::platform
