/*
 * Turns stored DATE, TIME, TIMESTAMP and DECIMAL values into text using integer arithmetic and
 * fixed-width digits. TimeStampText splits its stored value into a day number and milliseconds,
 * then joins DateText and TimeText with "T". DecimalText formats the magnitude and puts the sign
 * in front.
 */
#include "engine/storage/value_text.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "engine/storage/field_value.h"

namespace orn::engine {

namespace {

// Writes the `count` last digits of `value` (not negative) at `out`.
void PutDigits(char* out, int value, int count) {
  // Fills from the right and drops any digits beyond `count`: value 7 with count 2 gives "07", and
  // 2009 with count 4 gives "2009".
  for (int i = count - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
}

}  // namespace

std::string DateText(std::int32_t day_number) {
  using namespace std::chrono;
  constexpr sys_days kDayOne = year{1} / 1 / 1;
  // Day numbers start at 1 for 1 January of year 1, hence the +1 here and the -1 below; the range
  // ends on 31 December 9999, so every accepted day has a four-digit year.
  constexpr std::int32_t kLastDayNumber = (sys_days{year{9999} / 12 / 31} - kDayOne).count() + 1;
  if (day_number < 1 || day_number > kLastDayNumber) return "invalid";
  const year_month_day date{kDayOne + days{day_number - 1}};
  // Exactly the ten characters of yyyy-mm-dd with no terminator; the string is built from sizeof
  // text.
  char text[10];
  PutDigits(text, static_cast<int>(date.year()), 4);
  text[4] = '-';
  PutDigits(text + 5, static_cast<int>(static_cast<unsigned>(date.month())), 2);
  text[7] = '-';
  PutDigits(text + 8, static_cast<int>(static_cast<unsigned>(date.day())), 2);
  return std::string(text, sizeof text);
}

// hh:mm:ss, with the milliseconds when there are any.
std::string TimeText(std::int64_t milliseconds) {
  char text[40];
  const int ms = static_cast<int>(milliseconds % 1000);
  const int seconds = static_cast<int>(milliseconds / 1000 % 60);
  const int minutes = static_cast<int>(milliseconds / 60000 % 60);
  // Hours are not wrapped at 24: 52,205,250 ms gives 14:30:05.250, and 90,000,000 ms gives
  // 25:00:00.
  const int hours = static_cast<int>(milliseconds / 3600000);
  if (ms == 0) {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hours, minutes, seconds);
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", hours, minutes, seconds, ms);
  }
  return text;
}

std::string TimeStampText(double stored) {
  // floor puts a negative stored value on the earlier day, so the remainder is never negative;
  // llround absorbs the error of the double arithmetic.
  const double day = std::floor(stored / static_cast<double>(kMillisecondsPerDay));
  const auto milliseconds = static_cast<std::int64_t>(std::llround(stored - day * kMillisecondsPerDay));
  return DateText(static_cast<std::int32_t>(day)) + "T" + TimeText(milliseconds);
}

std::string DecimalText(std::int64_t ten_thousandths, std::uint8_t places) {
  const bool negative = ten_thousandths < 0;
  // Negating in unsigned arithmetic keeps the most negative int64 representable.
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(ten_thousandths) : static_cast<std::uint64_t>(ten_thousandths);
  std::string fraction = std::to_string(magnitude % 10'000);
  // Pads the remainder to four digits: -125,000 gives magnitude 125,000, fraction "5000" and whole
  // part "12"; with two places the text is "-12.50".
  fraction.insert(0, 4 - fraction.size(), '0');
  // Places beyond four are zeros; fewer places drop digits that are zero
  // anyway, since the value was stored with that many places.
  fraction.resize(places, '0');
  std::string text = negative ? "-" : "";
  text += std::to_string(magnitude / 10'000);
  if (places > 0) {
    text += '.';
    text += fraction;
  }
  return text;
}

}  // namespace orn::engine
