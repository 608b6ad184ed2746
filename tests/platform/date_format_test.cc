/*
 * Tests date and time formatting by picture string. It also tests that the default pictures and
 * the day and month names follow the locale variables set through TScopedLocaleEnv. Date values
 * are built with EncodeDateTime, and invalid values must fail without touching the output string.
 */
#include "platform/date_format.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/date_time.h"
#include "tests/platform/scoped_locale_env.h"

namespace orn::platform {
namespace {

// Encodes a date, marking the test failed if encoding is rejected; in that case it returns 0.
double Date(int year, int month, int day, int hour = 0) {
  double value = 0;
  EXPECT_EQ(EncodeDateTime({year, month, day, hour}, &value), kErrorSuccess);
  return value;
}

// Formats with FormatDate and marks the test failed on an error code, naming the picture.
std::string Format(double date_time, std::string_view picture) {
  std::string text;
  EXPECT_EQ(FormatDate(date_time, picture, &text), kErrorSuccess) << picture;
  return text;
}

TEST(DateFormatTest, WritesPictures) {
  test::TScopedLocaleEnv env({{"LANG", "en_US.UTF-8"}});
  const double october7 = Date(2009, 10, 7, 23);  // a Wednesday; the time plays no part
  struct Case {
    double date;
    const char* picture;
    const char* text;
  };
  // These cases show that y gives the year mod 100 unpadded (2009 → 9), yy gives two padded
  // digits, and yyyy gives four padded digits (5 → 0005). d and M work the same way. Runs longer
  // than four act like four, except that yyy also gives the full year. Quoted text is copied, and
  // '' writes one quote both inside and outside quotes.
  const Case cases[] = {
      {october7, "M/d/yyyy", "10/7/2009"},
      {october7, "dd.MM.yyyy", "07.10.2009"},
      {october7, "yyyy-MM-dd", "2009-10-07"},
      {Date(2009, 1, 2), "d/M/y", "2/1/9"},
      {Date(2009, 1, 2), "dd/MM/yy", "02/01/09"},
      {october7, "ddd, MMM d", "Wed, Oct 7"},
      {october7, "dddd d MMMM yyyy", "Wednesday 7 October 2009"},
      {october7, "dddddd MMMMMM yyyyy yyy", "Wednesday October 2009 2009"},
      {october7, "'day' d 'of' MMMM", "day 7 of October"},
      {october7, "'It''s' yyyy''", "It's 2009'"},
      {october7, "h:mm [gg] d", "h:mm [gg] 7"},  // not date fields: copied
      {october7, "'unterminated d", "unterminated d"},
      {october7, "", ""},
      {Date(5, 3, 4), "yyyy y yy", "0005 5 05"},
      {Date(1800, 1, 1, 18), "dddd d.M.yyyy", "Wednesday 1.1.1800"},
      {Date(1899, 12, 29, 6), "yyyy-MM-dd", "1899-12-29"},
      {Date(2000, 2, 29), "d MMM yyyy", "29 Feb 2000"},
  };
  // The picture is shown with a failure so the case can be found.
  for (const Case& c : cases) EXPECT_EQ(Format(c.date, c.picture), c.text) << c.picture;
}

TEST(DateFormatTest, NamesComeFromTheTimeLocale) {
  // LC_TIME overrides LANG for day and month names, so the German names appear.
  test::TScopedLocaleEnv env({{"LC_TIME", "de_DE.UTF-8"}, {"LANG", "en_US.UTF-8"}});
  EXPECT_EQ(Format(Date(2009, 10, 7), "dddd, d. MMMM yyyy"), "Mittwoch, 7. Oktober 2009");
  EXPECT_EQ(Format(Date(2009, 3, 1), "MMMM"), "M\xE4rz");  // März, in the code page
}

TEST(DateFormatTest, InvalidDateFails) {
  std::string text = "unchanged";
  EXPECT_EQ(FormatDate(std::numeric_limits<double>::quiet_NaN(), "d", &text), kErrorInvalidParameter);
  // 1e7 lies past the last day that can be encoded, 2958465.
  EXPECT_EQ(FormatDate(1e7, "d", &text), kErrorInvalidParameter);
  EXPECT_EQ(text, "unchanged");
}

TEST(DateFormatTest, ShortDateFollowsTheRegionalSettings) {
  struct Case {
    test::TScopedLocaleEnv::Settings settings;
    const char* picture;
  };
  // Precedence, as the cases show: LC_ALL over LC_TIME over LANG. LC_COLLATE plays no part, and no
  // settings, C or POSIX all give M/d/yyyy.
  const Case cases[] = {
      {{}, "M/d/yyyy"},
      {{{"LC_ALL", "C"}}, "M/d/yyyy"},
      {{{"LANG", "POSIX"}}, "M/d/yyyy"},
      {{{"LANG", "de_DE.UTF-8"}}, "dd.MM.yyyy"},
      {{{"LANG", "en_GB.UTF-8"}}, "dd/MM/yyyy"},
      {{{"LC_TIME", "de_DE.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "dd.MM.yyyy"},
      {{{"LC_ALL", "en_US.UTF-8"}, {"LC_TIME", "de_DE.UTF-8"}}, "M/d/yyyy"},
      {{{"LC_COLLATE", "de_DE.UTF-8"}}, "M/d/yyyy"},
  };
  for (const Case& c : cases) {
    test::TScopedLocaleEnv env(c.settings);
    // The case index is printed from its offset in the array.
    EXPECT_EQ(ShortDateFormat(), c.picture) << "case " << (&c - cases);
  }
  test::TScopedLocaleEnv env({{"LANG", "de_DE.UTF-8"}});
  EXPECT_EQ(Format(Date(2009, 10, 7), ShortDateFormat()), "07.10.2009");
}

TEST(DateFormatTest, TimesFollowThePictureAndTheRegionalSettings) {
  test::TScopedLocaleEnv env({{"LANG", "en_US.UTF-8"}});
  double value = 0;
  ASSERT_EQ(EncodeDateTime({2009, 10, 7, 15, 4, 5, 678}, &value), kErrorSuccess);
  double midnight = 0;
  ASSERT_EQ(EncodeDateTime({2009, 10, 7, 0, 9, 0}, &midnight), kErrorSuccess);
  struct Case {
    double time;
    const char* picture;
    const char* text;
  };
  // h is the unpadded 12-hour hour and hh the padded one, H is the 24-hour hour, tt writes AM/PM
  // and t its first letter. Hour 0 shows as 12 in 12-hour form, and hhh acts like hh.
  const Case cases[] = {
      {value, "h:mm:ss tt", "3:04:05 PM"}, {value, "HH:mm:ss", "15:04:05"},  {value, "hh.m.s t", "03.4.5 P"},
      {midnight, "h:mm tt", "12:09 AM"},   {midnight, "H 'h' mm", "0 h 09"}, {value, "hhh''", "03'"},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(FormatTime(c.time, c.picture, &text), kErrorSuccess);
    EXPECT_EQ(text, c.text) << c.picture;
  }
  EXPECT_EQ(LongTimeFormat(), "h:mm:ss tt");
  {
    test::TScopedLocaleEnv german({{"LANG", "de_DE.UTF-8"}});
    EXPECT_EQ(LongTimeFormat(), "HH:mm:ss");
  }
  std::string text = "kept";
  EXPECT_EQ(FormatTime(std::numeric_limits<double>::quiet_NaN(), "h", &text), kErrorInvalidParameter);
  // As with FormatDate, a failed FormatTime leaves the output string as it was.
  EXPECT_EQ(text, "kept");
}

}  // namespace
}  // namespace orn::platform
