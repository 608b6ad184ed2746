// Dates as text, the way the user's regional settings show them: the user's
// short date picture and the formatting of a date-time value (date_time.h)
// with a picture in Windows' notation, as GetDateFormatA does. Day and month
// names come from the user's LC_TIME locale (locale.h). Any thread; the
// regional settings are read from the environment on each call.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace orn::platform {

// The user's short date picture: the short date of UserDefaultLcid(kTime)
// (GetLocaleInfo's kShortDate), so "M/d/yyyy" in the C locale or when
// nothing is set, "dd.MM.yyyy" for German (Germany).
std::string ShortDateFormat();

// Sets `text` to the date of `date_time` written with `picture`:
//   d, dd      day of the month, without or with a leading zero
//   ddd, dddd  abbreviated or full name of the day of the week
//   M, MM      month number, without or with a leading zero
//   MMM, MMMM  abbreviated or full name of the month
//   y, yy      last two digits of the year, without or with a leading zero
//   yyyy       the whole year, at least four digits (also for yyy and more)
//   '...'      literal text; '' stands for one quote, in or out of quotes
// Longer runs of d or M count as four; every other character is copied.
// kErrorInvalidParameter when `date_time` is not a valid date-time value,
// kErrorGenFailure when the names are needed and ICU has none.
ErrorCode FormatDate(double date_time, std::string_view picture, std::string* text);

// The user's long time picture: the time format of UserDefaultLcid(kTime)
// (GetLocaleInfo's kTimeFormat), so "h:mm:ss tt" in the C locale or when
// nothing is set, "HH:mm:ss" for German (Germany).
std::string LongTimeFormat();

// Sets `text` to the time of day of `date_time` written with `picture`, as
// GetTimeFormatA does:
//   h, hh      hour on the 12-hour clock, without or with a leading zero
//   H, HH      hour on the 24-hour clock, without or with a leading zero
//   m, mm      minutes; s, ss seconds
//   t, tt      the first character or the whole of the AM/PM designator
//   '...'      literal text; '' stands for one quote
// Longer runs count as two; every other character is copied.
// kErrorInvalidParameter when `date_time` is not a valid date-time value,
// kErrorGenFailure when the designator is needed and ICU has none.
ErrorCode FormatTime(double date_time, std::string_view picture, std::string* text);

}  // namespace orn::platform
