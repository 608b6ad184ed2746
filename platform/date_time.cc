/*
 * Converts between DateTimeParts and the day-count double using std::chrono civil-date arithmetic
 * from a fixed day zero. EncodeDateTime checks each part, counts the days from day zero, and joins
 * the time fraction according to the day's sign. DecodeDateTime rounds the value to whole
 * milliseconds, splits off the day by truncation and breaks the rest into time parts.
 */
#include "platform/date_time.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace orn::platform {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr sys_days kDayZero = std::chrono::year{1899} / 12 / 30;
// The first and last days allowed, 1 January of year 1 and 31 December 9999, counted from day
// zero; the first is negative.
constexpr std::int64_t kFirstDay = (sys_days{std::chrono::year{1} / 1 / 1} - kDayZero).count();
constexpr std::int64_t kLastDay = (sys_days{std::chrono::year{9999} / 12 / 31} - kDayZero).count();

bool InRange(int value, int low, int high) { return value >= low && value <= high; }

}  // namespace

ErrorCode EncodeDateTime(const DateTimeParts& parts, double* value) {
  if (!InRange(parts.year, 1, 9999) || !InRange(parts.month, 1, 12) || !InRange(parts.day, 1, 31) ||
      !InRange(parts.hour, 0, 23) || !InRange(parts.minute, 0, 59) || !InRange(parts.second, 0, 59) ||
      !InRange(parts.millisecond, 0, 999)) {
    return Fail(kErrorInvalidParameter);
  }
  const year_month_day date{std::chrono::year{parts.year}, std::chrono::month{static_cast<unsigned>(parts.month)},
                            std::chrono::day{static_cast<unsigned>(parts.day)}};
  // ok() rejects days past the month's end that the range checks let through, such as 30 February
  // or 29 February 1900.
  if (!date.ok()) return Fail(kErrorInvalidParameter);
  const auto day = static_cast<double>((sys_days{date} - kDayZero).count());
  // The milliseconds since midnight: 06:00 gives 21,600,000, which is 0.25 of a day.
  const std::int64_t ms = ((parts.hour * 60 + parts.minute) * 60 + parts.second) * 1000 + parts.millisecond;
  const double time = static_cast<double>(ms) / kMsPerDay;
  *value = day >= 0 ? day + time : day - time;
  return kErrorSuccess;
}

ErrorCode DecodeDateTime(double value, DateTimeParts* parts) {
  // Values whose truncated day lies outside the range are rejected before scaling; the bounds are
  // exclusive so fractions of the first and last day pass.
  if (!std::isfinite(value) || value <= kFirstDay - 1 || value >= kLastDay + 1) return Fail(kErrorInvalidParameter);
  // The day is the integer part, truncated toward zero; the time the rest.
  const std::int64_t total = std::llround(value * kMsPerDay);
  // Division truncates toward zero: -1.25 scales to -108,000,000, giving day -1 and remainder
  // -21,600,000, whose absolute value is 06:00.
  const std::int64_t day = total / kMsPerDay;
  std::int64_t ms = std::llabs(total % kMsPerDay);
  // Rounding to the millisecond can carry a value just below a day boundary into the next day, so
  // the range is checked again.
  if (day < kFirstDay || day > kLastDay) return Fail(kErrorInvalidParameter);
  const year_month_day date{kDayZero + days{day}};
  parts->year = static_cast<int>(date.year());
  parts->month = static_cast<int>(static_cast<unsigned>(date.month()));
  parts->day = static_cast<int>(static_cast<unsigned>(date.day()));
  parts->millisecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  parts->second = static_cast<int>(ms % 60);
  ms /= 60;
  parts->minute = static_cast<int>(ms % 60);
  parts->hour = static_cast<int>(ms / 60);
  return kErrorSuccess;
}

}  // namespace orn::platform
