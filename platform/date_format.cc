/*
 * Formats date-time values through pictures in Windows' notation, and reads the user's short date
 * and long time pictures from locale info. FormatDate and FormatTime decode the value into parts
 * with DecodeDateTime and hand the picture to FormatPicture. FormatPicture splits the picture into
 * quoted literals and runs of one repeated character, and calls a per-call lambda for each run.
 * The lambda writes numbers through AppendNumber and names through a DateNames object made for
 * that call. DateNames loads the ICU date symbols only when a name or designator is first asked
 * for, so a picture made only of numbers never touches ICU.
 */
#include "platform/date_format.h"

#include <unicode/dtfmtsym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "platform/codepage.h"
#include "platform/date_time.h"
#include "platform/locale.h"

namespace orn::platform {
namespace {

// Day and month names of the user's LC_TIME locale, loaded on first use.
class DateNames {
 public:
  // The abbreviated or full name of `weekday` (0 = Sunday) or `month` (1 to 12).
  ErrorCode Weekday(int weekday, bool full, std::string* name) { return Name(true, weekday + 1, full, name); }
  // Months 1 to 12 become ICU indexes 0 to 11, so March (3) reads names[2].
  ErrorCode Month(int month, bool full, std::string* name) { return Name(false, month - 1, full, name); }

  // The AM or (`pm`) PM designator.
  ErrorCode DayPeriod(bool pm, std::string* name) {
    // Load runs only while symbols_ is null and leaves it null on failure, so each later call
    // tries again.
    if (!symbols_ && !Load()) return Fail(kErrorGenFailure);
    int32_t count = 0;
    const icu::UnicodeString* names = symbols_->getAmPmStrings(count);
    // Both entries are needed: index 0 is AM and index 1 is PM.
    if (count < 2) return Fail(kErrorGenFailure);
    const icu::UnicodeString& value = names[pm ? 1 : 0];
    *name = Utf16ToAnsi(std::u16string_view(value.getBuffer(), static_cast<size_t>(value.length())));
    return kErrorSuccess;
  }

 private:
  // ICU counts weekdays from 1 (Sunday) and months from 0.
  ErrorCode Name(bool weekday, int index, bool full, std::string* name) {
    if (!symbols_ && !Load()) return Fail(kErrorGenFailure);
    using Symbols = icu::DateFormatSymbols;
    // Callers pass full for runs of four or more ("dddd", "MMMM"), which gives the WIDE names; a
    // run of three gives the ABBREVIATED ones.
    const Symbols::DtWidthType width = full ? Symbols::WIDE : Symbols::ABBREVIATED;
    int32_t count = 0;
    // FORMAT context asks for the forms used inside a formatted date, not the standalone ones.
    const icu::UnicodeString* names = weekday ? symbols_->getWeekdays(count, Symbols::FORMAT, width)
                                              : symbols_->getMonths(count, Symbols::FORMAT, width);
    // This guards against an ICU array shorter than the index; Weekday passes 1 to 7 and Month 0
    // to 11.
    if (index >= count) return Fail(kErrorGenFailure);
    const icu::UnicodeString& value = names[index];
    *name = Utf16ToAnsi(std::u16string_view(value.getBuffer(), static_cast<size_t>(value.length())));
    return kErrorSuccess;
  }

  bool Load() {
    std::string locale;
    if (IcuLocaleOf(UserDefaultLcid(LocaleCategory::kTime), &locale) != kErrorSuccess) return false;
    UErrorCode status = U_ZERO_ERROR;
    // The calendar keyword is forced to Gregorian so the names match the Gregorian parts from
    // DecodeDateTime, whatever calendar the locale would default to.
    icu::Locale gregorian(locale.c_str());
    gregorian.setKeywordValue("calendar", "gregorian", status);
    auto symbols = std::make_unique<icu::DateFormatSymbols>(gregorian, status);
    // status carries a failure from either step; symbols_ is replaced only when both succeed.
    if (U_FAILURE(status)) return false;
    symbols_ = std::move(symbols);
    return true;
  }

  std::unique_ptr<icu::DateFormatSymbols> symbols_;
};

// "%0*d" pads with zeros to `digits` and never cuts a longer number: 7 with 2 digits gives "07",
// with 1 gives "7", and year 33 with 4 gives "0033".
void AppendNumber(int value, int digits, std::string* text) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*d", digits, value);
  *text += buffer;
}

// Appends the quoted literal that starts at picture[i] and returns the index
// after its closing quote ('' inside stands for one quote).
size_t AppendQuoted(std::string_view picture, size_t i, std::string* text) {
  // Scanning starts after the opening quote at picture[i].
  for (++i; i < picture.size(); ++i) {
    if (picture[i] == '\'') {
      // A lone quote closes the literal. A doubled quote is copied as one quote and its second
      // half skipped, so 'it''s' yields it's.
      if (i + 1 >= picture.size() || picture[i + 1] != '\'') return i + 1;
      ++i;
    }
    *text += picture[i];
  }
  // An unclosed literal runs to the end of the picture, and the index returned is picture.size().
  return i;
}

// Writes `picture` into `text`: quoted literals as they stand, each run of
// one repeated character through `field` (character, run length, output).
template <typename Field>
ErrorCode FormatPicture(std::string_view picture, Field field, std::string* text) {
  // The output is built locally so that `text` stays untouched when a field fails.
  std::string result;
  for (size_t i = 0; i < picture.size();) {
    const char c = picture[i];
    // A doubled quote outside a literal is tested before the literal branch; otherwise
    // AppendQuoted would read it as an empty literal and write nothing.
    if (c == '\'' && i + 1 < picture.size() && picture[i + 1] == '\'') {
      result += '\'';
      i += 2;
      continue;
    }
    if (c == '\'') {
      i = AppendQuoted(picture, i, &result);
      continue;
    }
    // Equal neighbours form one run: "dd/MM" gives d twice, / once, M twice.
    size_t run = 1;
    while (i + run < picture.size() && picture[i + run] == c) ++run;
    // The first failing field stops the formatting and its error is returned.
    if (ErrorCode error = field(c, run, &result)) return error;
    i += run;
  }
  *text = std::move(result);
  return kErrorSuccess;
}

}  // namespace

std::string ShortDateFormat() {
  std::string picture;
  if (GetLocaleInfo(UserDefaultLcid(LocaleCategory::kTime), LocaleInfo::kShortDate, &picture) != kErrorSuccess) {
    // The fallback is used whenever the locale lookup fails.
    return "M/d/yyyy";
  }
  return picture;
}

ErrorCode FormatDate(double date_time, std::string_view picture, std::string* text) {
  DateTimeParts parts;
  if (ErrorCode error = DecodeDateTime(date_time, &parts)) return error;
  const std::chrono::year_month_day date{std::chrono::year{parts.year},
                                         std::chrono::month{static_cast<unsigned>(parts.month)},
                                         std::chrono::day{static_cast<unsigned>(parts.day)}};
  // c_encoding counts from 0 for Sunday, the numbering that DateNames::Weekday expects.
  const int weekday = static_cast<int>(std::chrono::weekday{std::chrono::sys_days{date}}.c_encoding());
  // The names are made per call, so the symbols are loaded at most once per call and only when the
  // picture needs them.
  DateNames names;
  return FormatPicture(
      picture,
      [&](char c, size_t run, std::string* result) {
        std::string name;
        ErrorCode error = kErrorSuccess;
        // For d and dd the run length is the width: day 5 gives "5" or "05".
        if (c == 'd' && run <= 2) {
          AppendNumber(parts.day, static_cast<int>(run), result);
        } else if (c == 'd') {
          // A run of three gives the abbreviated name; four or more give the full one.
          error = names.Weekday(weekday, run > 3, &name);
        } else if (c == 'M' && run <= 2) {
          AppendNumber(parts.month, static_cast<int>(run), result);
        } else if (c == 'M') {
          error = names.Month(parts.month, run > 3, &name);
        } else if (c == 'y' && run <= 2) {
          // Year 2005 with "y" gives "5" and with "yy" gives "05".
          AppendNumber(parts.year % 100, static_cast<int>(run), result);
        } else if (c == 'y') {
          // Runs of three or more all write the whole year padded to four digits.
          AppendNumber(parts.year, 4, result);
        } else {
          result->append(run, c);
        }
        *result += name;
        return error;
      },
      text);
}

std::string LongTimeFormat() {
  std::string picture;
  if (GetLocaleInfo(UserDefaultLcid(LocaleCategory::kTime), LocaleInfo::kTimeFormat, &picture) != kErrorSuccess) {
    return "h:mm:ss tt";
  }
  return picture;
}

ErrorCode FormatTime(double date_time, std::string_view picture, std::string* text) {
  DateTimeParts parts;
  if (ErrorCode error = DecodeDateTime(date_time, &parts)) return error;
  DateNames names;
  return FormatPicture(
      picture,
      [&](char c, size_t run, std::string* result) {
        // The width is capped at two, so "hhh" pads like "hh".
        const int digits = static_cast<int>(std::min<size_t>(run, 2));
        switch (c) {
          // The 12-hour clock maps hour 0 to 12 and 13 to 1.
          case 'h': AppendNumber(parts.hour % 12 == 0 ? 12 : parts.hour % 12, digits, result); break;
          case 'H': AppendNumber(parts.hour, digits, result); break;
          case 'm': AppendNumber(parts.minute, digits, result); break;
          case 's': AppendNumber(parts.second, digits, result); break;
          // A single t takes the first byte of the designator; tt or longer takes the whole of it.
          case 't': {
            std::string designator;
            if (ErrorCode error = names.DayPeriod(parts.hour >= 12, &designator)) return error;
            *result += run == 1 ? designator.substr(0, 1) : designator;
            break;
          }
          // Every other character is copied, repeated as often as it ran.
          default: result->append(run, c);
        }
        return kErrorSuccess;
      },
      text);
}

}  // namespace orn::platform
