// The names of the daily backup under short date formats with "/", "." and
// "-" as separators: only "/" leaves the file name.
#include "app/backup_names.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/date_time.h"
#include "tests/app/app_test_support.h"

namespace orn::app::test {
namespace {

// One locale's expected short date text and the backup path that date gives.
struct TDateCase {
  const char* Locale;  // LC_TIME
  const char* DateText;
  const char* BackupName;
};

TEST(BackupNamesTest, TheShortDateFormatNamesTheFileAndTheDescription) {
  double october_7_2009 = 0;
  // Encodes the date into the double that DateText takes; the cases below depend on it.
  ASSERT_EQ(platform::EncodeDateTime({.year = 2009, .month = 10, .day = 7}, &october_7_2009), platform::kErrorSuccess);
  // In the en_US case, "10/7/2009" becomes "1072009.bkp": the slashes are dropped. Dots and dashes
  // in the other cases stay in the name.
  const TDateCase cases[] = {
      {"en_US.UTF-8", "10/7/2009", "c:\\orntest\\backup\\1072009.bkp"},
      {"de_DE.UTF-8", "07.10.2009", "c:\\orntest\\backup\\07.10.2009.bkp"},
      {"nl_NL.UTF-8", "07-10-2009", "c:\\orntest\\backup\\07-10-2009.bkp"},
  };
  // Declared before the loop, so LC_ALL stays unset for every case and both variables come back
  // after the last one.
  const TScopedTimeLocale restore;
  for (const TDateCase& c : cases) {
    SCOPED_TRACE(c.Locale);
    // Setting only LC_TIME works because restore has unset LC_ALL.
    setenv("LC_TIME", c.Locale, 1);
    const std::u16string date = DateText(october_7_2009);
    EXPECT_EQ(Utf8(date), c.DateText);
    EXPECT_EQ(Utf8(BackupName(date)), c.BackupName);
    EXPECT_EQ(Utf8(BackupDescription(date)), std::string("Daily Backup for ") + c.DateText);
  }
}

}  // namespace
}  // namespace orn::app::test
