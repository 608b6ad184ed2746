/*
 * Converts the stored DATE, TIME, TIMESTAMP and DECIMAL forms to and from the platform's date-time
 * doubles and four-place fixed-point integers. Date-times go through the platform's encode and
 * decode calls and are then shifted by kDayNumberBias. Decimal decoding and text parsing both feed
 * digits into TFixedPointBuilder, which sums them in 128 bits and checks the result against the
 * signed 64-bit range only at the end. Encoding rounds or pads the fixed-point magnitude to the
 * wanted places and packs it as nibbles.
 */
#include "engine/storage/field_value.h"

#include <algorithm>
#include <limits>

#include "platform/date_time.h"

namespace orn::engine {
namespace {

using TWide = unsigned __int128;

// The largest magnitude a signed 64-bit value takes: 2^63 when negative.
TWide MagnitudeLimit(bool negative) {
  return static_cast<TWide>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
}

// The signed value of `magnitude`, or nothing when it does not fit.
std::optional<std::int64_t> Signed(TWide magnitude, bool negative) {
  // The limit depends on sign, so a magnitude of 2^63 is accepted only when negative.
  if (magnitude > MagnitudeLimit(negative)) return std::nullopt;
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // Negating in 128 bits lets a magnitude of 2^63 become INT64_MIN without overflowing a 64-bit
  // negation.
  return static_cast<std::int64_t>(-static_cast<__int128>(magnitude));
}

// Accumulates decimal digits into ten-thousandths: whole digits first, then
// fraction digits; the fifth fraction digit rounds, later ones are ignored.
class TFixedPointBuilder {
 public:
  // False once the value grew beyond any signed 64-bit value.
  bool AddWholeDigit(int digit) {
    // The sum is 128 bits wide and callers stop at the first false, so the previous value is at
    // most 2^63 and ten times it plus 9 cannot overflow.
    whole_ = whole_ * 10 + static_cast<unsigned>(digit);
    // This tests against the larger, negative limit; a positive value between 2^63-1 and 2^63 is
    // refused later by Signed in Result.
    return whole_ <= MagnitudeLimit(true);
  }
  void AddFractionDigit(int digit) {
    if (fraction_digits_ < 4) {
      fraction_ = fraction_ * 10 + static_cast<unsigned>(digit);
    } else if (fraction_digits_ == 4) {
      // Only the fifth fraction digit decides rounding: "1.23456" keeps 2345, sees 6 and ends as
      // 12346.
      round_up_ = digit >= 5;
    }
    ++fraction_digits_;
  }
  std::optional<std::int64_t> Result(bool negative) const {
    unsigned fraction = fraction_;
    // Pads a short fraction to four places: "1.5" gives fraction 5, which becomes 5000.
    for (int i = std::min(fraction_digits_, 4); i < 4; ++i) fraction *= 10;
    // Rounding adds 1 to the magnitude before the sign is applied, so -0.00005 reads as -1,
    // rounding away from zero.
    return Signed(whole_ * kFixedPointScale + fraction + (round_up_ ? 1 : 0), negative);
  }

 private:
  TWide whole_ = 0;
  unsigned fraction_ = 0;
  int fraction_digits_ = 0;
  bool round_up_ = false;
};

}  // namespace

std::optional<TDayAndTime> SplitDateTime(double date_time) {
  platform::DateTimeParts parts;
  if (platform::DecodeDateTime(date_time, &parts) != platform::kErrorSuccess) return std::nullopt;
  const std::optional<std::int32_t> day = DayNumberOf(parts.year, parts.month, parts.day);
  if (!day) return std::nullopt;
  // Packs the time of day into milliseconds: 23:59:59.999 gives 86,399,999.
  return TDayAndTime{*day, ((parts.hour * 60 + parts.minute) * 60 + parts.second) * 1000 + parts.millisecond};
}

double JoinDateTime(std::int32_t day_number, std::int32_t milliseconds) {
  const double day = static_cast<double>(day_number - kDayNumberBias);
  const double time = static_cast<double>(milliseconds) / static_cast<double>(kMillisecondsPerDay);
  // Before day 0 the fraction still counts forwards from midnight.
  return day < 0 ? day - time : day + time;
}

std::optional<std::int32_t> DayNumberOf(int year, int month, int day) {
  double value = 0;
  if (platform::EncodeDateTime({.year = year, .month = month, .day = day}, &value) != platform::kErrorSuccess) {
    return std::nullopt;
  }
  // The integer part of the encoded value counts days from 1899-12-30, so that date gives 0 +
  // 693594.
  return static_cast<std::int32_t>(value) + kDayNumberBias;
}

bool EncodeDecimal(std::int64_t value, std::uint8_t places, std::span<std::uint8_t, kDecimalPhysicalSize> out) {
  if (places > kDecimalPrecision) return false;
  // The negation is done in 128 bits so that INT64_MIN has a magnitude.
  TWide magnitude = value < 0 ? static_cast<TWide>(-static_cast<__int128>(value)) : static_cast<TWide>(value);
  if (places < 4) {
    TWide divisor = 1;
    for (int i = places; i < 4; ++i) divisor *= 10;
    // Drops 4 - places fraction digits with half-up rounding on the magnitude: 12345 (1.2345) with
    // 2 places gives (12345 + 50) / 100 = 123.
    magnitude = (magnitude + divisor / 2) / divisor;
  }
  // Zero is never negative.
  const bool negative = value < 0 && magnitude != 0;
  // The digits, least significant first, `places` of them the fraction.
  std::uint8_t digits[kDecimalPrecision] = {};
  int count = 0;
  // The value holds only four fraction digits, so any further places are zero digits at the low
  // end.
  for (int i = 4; i < places; ++i) digits[count++] = 0;
  for (; magnitude != 0; magnitude /= 10) {
    // Padding and value together may pass 32 digits; with 32 places the 28 padding zeros leave
    // room for only 4 more digits.
    if (count == kDecimalPrecision) return false;
    digits[count++] = static_cast<std::uint8_t>(magnitude % 10);
  }
  // The output is touched only after every check has passed, so a false return leaves it
  // unchanged.
  std::fill(out.begin(), out.end(), 0);
  out[0] = kDecimalPrecision;
  out[1] = static_cast<std::uint8_t>(places | (negative ? 0x80 : 0));
  for (int k = 0; k < kDecimalPrecision; ++k) {
    const std::uint8_t digit = digits[kDecimalPrecision - 1 - k];
    // Digit k counts from the most significant; even k takes the high nibble, so the 32 digits
    // fill bytes 2 to 17.
    out[2 + k / 2] |= static_cast<std::uint8_t>(k % 2 == 0 ? digit << 4 : digit);
  }
  return true;
}

std::optional<std::int64_t> DecodeDecimal(std::span<const std::uint8_t, kDecimalPhysicalSize> in) {
  const int precision = in[0];
  const int places = in[1] & 0x3F;
  const bool negative = (in[1] & 0x80) != 0;
  // One nibble per digit in the bytes after the two leading ones bounds the precision.
  if (precision > 2 * (kDecimalPhysicalSize - 2) || places > precision) return std::nullopt;
  TFixedPointBuilder builder;
  for (int k = 0; k < precision; ++k) {
    const std::uint8_t byte = in[2 + k / 2];
    const int digit = k % 2 == 0 ? byte >> 4 : byte & 0x0F;
    if (digit > 9) return std::nullopt;
    // The first precision - places digits are whole digits; an all-zero slot has precision 0, adds
    // no digits and yields 0.
    if (k < precision - places) {
      if (!builder.AddWholeDigit(digit)) return std::nullopt;
    } else {
      builder.AddFractionDigit(digit);
    }
  }
  return builder.Result(negative);
}

std::optional<std::int64_t> ParseFixedPoint(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  TFixedPointBuilder builder;
  bool any_digit = false, in_fraction = false;
  for (const char c : text) {
    // A second '.' falls through to the last branch and fails the parse.
    if (c == '.' && !in_fraction) {
      in_fraction = true;
    } else if (c >= '0' && c <= '9') {
      any_digit = true;
      if (in_fraction) {
        builder.AddFractionDigit(c - '0');
      } else if (!builder.AddWholeDigit(c - '0')) {
        return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
  }
  // Texts with no digits, such as "", "-" or ".", are refused; "1." and "+.5" are accepted.
  if (!any_digit) return std::nullopt;
  return builder.Result(negative);
}

}  // namespace orn::engine
