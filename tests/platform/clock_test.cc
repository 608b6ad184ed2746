/*
 * Tests the clock functions. A date-time is a double whose integer part counts days from
 * 1899-12-30 (day 0) and whose fraction is the time of day. The tests cover encode/decode round
 * trips over years 1 to 9999, rounding to the millisecond on decode, rejection of out-of-range
 * input, and the Now, Today, TickCount and Sleep calls.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/date_time.h"

namespace orn::platform {

// Lets gtest print a DateTimeParts in failure messages as year-month-day
// hour:minute:second.millisecond.
void PrintTo(const DateTimeParts& p, std::ostream* out) {
  *out << p.year << "-" << p.month << "-" << p.day << " " << p.hour << ":" << p.minute << ":" << p.second << "."
       << p.millisecond;
}

namespace {

TEST(ClockDateTimeTest, EncodesAndDecodes) {
  struct Case {
    DateTimeParts parts;
    double value;
  };
  // The last case is 9999-12-31 23:59:59.999, which is day 2958465 plus 86399999 of the 86400000
  // milliseconds in a day.
  const Case cases[] = {
      {{1899, 12, 30}, 0},
      {{1899, 12, 30, 12}, 0.5},
      {{1899, 12, 31}, 1},
      {{1900, 1, 1}, 2},
      {{1900, 3, 1}, 61},  // 1900 has no 29 February
      {{2000, 2, 29}, 36585},
      {{2009, 10, 7}, 40093},
      {{2009, 10, 7, 18}, 40093.75},
      {{1899, 12, 29}, -1},
      {{1899, 12, 29, 6}, -1.25},  // before day 0 the time still counts forward
      {{1800, 1, 1, 18}, -36522.75},
      {{1600, 2, 29}, -109512},
      {{1, 1, 1}, -693593},
      {{9999, 12, 31, 23, 59, 59, 999}, 2958465 + 86399999.0 / 86400000},
  };
  for (const Case& c : cases) {
    // Starting from NaN means a success that writes nothing still fails the equality check.
    double value = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(EncodeDateTime(c.parts, &value), kErrorSuccess) << testing::PrintToString(c.parts);
    EXPECT_DOUBLE_EQ(value, c.value) << testing::PrintToString(c.parts);
    DateTimeParts parts;
    EXPECT_EQ(DecodeDateTime(c.value, &parts), kErrorSuccess) << testing::PrintToString(c.parts);
    EXPECT_EQ(parts, c.parts);
  }
}

TEST(ClockDateTimeTest, DecodeRoundsToTheMillisecond) {
  struct Case {
    double value;
    DateTimeParts parts;
  };
  // Decode rounds to the millisecond before splitting off the day. So 1 - 1e-10 becomes 1, which
  // is midnight of 1899-12-31, and -1 - 1e-10 becomes -1.
  const Case cases[] = {
      {-0.25, {1899, 12, 30, 6}},  // the day is the integer part: day 0
      {1 - 1e-10, {1899, 12, 31}},
      {-1 - 1e-10, {1899, 12, 29}},
      {40093 + 1.0 / 86400000 + 1e-12, {2009, 10, 7, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    DateTimeParts parts;
    EXPECT_EQ(DecodeDateTime(c.value, &parts), kErrorSuccess);
    EXPECT_EQ(parts, c.parts) << c.value;
  }
}

TEST(ClockDateTimeTest, RejectsOutOfRange) {
  const DateTimeParts bad_parts[] = {
      {1900, 2, 29},          {2009, 2, 30},
      {2009, 13, 1},          {2009, 0, 1},
      {2009, 1, 0},           {2009, 1, 32},
      {2009, 1, 263},         {0, 1, 1},
      {10000, 1, 1},          {2009, 1, 1, 24},
      {2009, 1, 1, -1},       {2009, 1, 1, 0, 60},
      {2009, 1, 1, 0, 0, 60}, {2009, 1, 1, 0, 0, 0, 1000},
  };
  for (const DateTimeParts& parts : bad_parts) {
    // A failed encode must leave this value at 7.
    double value = 7;
    EXPECT_EQ(EncodeDateTime(parts, &value), kErrorInvalidParameter) << testing::PrintToString(parts);
    EXPECT_EQ(value, 7);
  }
  // 2958466 is one day past 9999-12-31, and -693594 is one day before 0001-01-01, the ends of the
  // round-trip table.
  const double bad_values[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               2958466, -693594, 1e300};
  for (double value : bad_values) {
    DateTimeParts parts;
    EXPECT_EQ(DecodeDateTime(value, &parts), kErrorInvalidParameter) << value;
  }
  // The last failed call has left its code as the thread's last error.
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

TEST(ClockTest, TodayIsTheDateOfNow) {
  const double today = Today();
  const double now = Now();
  EXPECT_EQ(today, std::floor(today));
  // Unless midnight passed between the two calls.
  EXPECT_TRUE((now >= today && now < today + 1) || Today() > today) << today << " " << now;
  DateTimeParts parts;
  ASSERT_EQ(DecodeDateTime(now, &parts), kErrorSuccess);
  // The year bound is only a check that the clock is set to a plausible date.
  EXPECT_GE(parts.year, 2024);
}

TEST(ClockTest, TickCountAdvancesBySleeps) {
  const std::uint32_t start = TickCount();
  Sleep(25);
  const std::uint32_t elapsed = TickCount() - start;  // unsigned: right across a wrap too
  EXPECT_GE(elapsed, 25u);
  // Sleep(0) is only called; nothing about it is checked.
  Sleep(0);
}

}  // namespace
}  // namespace orn::platform
