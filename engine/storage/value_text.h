// The text forms of stored DATE, TIME, TIMESTAMP and DECIMAL values as rows
// of text and SQL show them: "2009-03-15", "14:30:05" (".250" when there
// are milliseconds), "2009-03-15T14:30:05", and a DECIMAL with its field's
// decimal places ("-12.50"). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace orn::engine {

// The date of a day number (days since 1 January of year 1, as DATE fields
// store them); "invalid" for one that is not a date.
std::string DateText(std::int32_t day_number);

// The time of day of `milliseconds` since midnight.
std::string TimeText(std::int64_t milliseconds);

// A TIMESTAMP's stored value (its day number x 86,400,000 plus the
// milliseconds since midnight).
std::string TimeStampText(double stored);

// A DECIMAL's stored value in ten-thousandths, with `places` decimal places.
std::string DecimalText(std::int64_t ten_thousandths, std::uint8_t places);

}  // namespace orn::engine
