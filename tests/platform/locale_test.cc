/*
 * Tests the locale layer: listing and validating Windows-style locale ids, reading locale info
 * strings, and deriving the user's default locale from the POSIX LANG and LC_* variables. It also
 * covers comparing single-byte text with CompareString under several flags, and mapping the case
 * of such text. Most tests are tables, and each compare case is also run reversed, so results must
 * be antisymmetric. TScopedLocaleEnv sets environment variables for one scope, and both
 * UserDefaultLcid and kLocaleUserDefault comparisons follow them.
 */
#include "platform/locale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/collation.h"
#include "platform/locale_case.h"
#include "tests/platform/scoped_locale_env.h"

namespace orn::platform {
namespace {

constexpr Lcid kFrench = 0x040C;
constexpr Lcid kEnglishUK = 0x0809;
constexpr Lcid kSwedish = 0x041D;
constexpr Lcid kTurkish = 0x041F;
constexpr Lcid kUnknown = 0x12345;

TEST(LocaleEnumTest, ListsSpecificLocalesOnceInOrder) {
  const std::vector<Lcid> locales = EnumSystemLocales();
  // Sorted and duplicate-free output is what makes the binary_search checks below valid.
  EXPECT_TRUE(std::is_sorted(locales.begin(), locales.end()));
  EXPECT_EQ(std::adjacent_find(locales.begin(), locales.end()), locales.end());
  for (Lcid lcid : {kLocaleEnglishUS, kLocaleGerman, kFrench, kEnglishUK}) {
    EXPECT_TRUE(std::binary_search(locales.begin(), locales.end(), lcid)) << LocaleIdText(lcid);
  }
  // Sort-order variants are valid but not listed; neutral ones are neither.
  EXPECT_FALSE(std::binary_search(locales.begin(), locales.end(), kLocaleGermanPhoneBook));
  EXPECT_TRUE(std::all_of(locales.begin(), locales.end(), IsValidLocale));
  // Ids print as eight zero-padded hex digits, so 0x0409 becomes "00000409".
  EXPECT_EQ(LocaleIdText(kLocaleEnglishUS), "00000409");
  EXPECT_EQ(LocaleIdText(kLocaleGermanPhoneBook), "00010407");
}

TEST(LocaleEnumTest, Validity) {
  struct Case {
    Lcid lcid;
    bool valid;
  };
  const Case cases[] = {
      {kLocaleEnglishUS, true}, {kLocaleGerman, true}, {kLocaleGermanPhoneBook, true}, {0, false},
      {0x0007, false},   // German without a country
      {0x007F, false},   // the invariant locale
      {0x0400, false},   // no country
      {0x20409, false},  // English with an unknown sort order
      {kUnknown, false},        {0xFFFFFFFF, false},
  };
  // Validity needs a country, and a sort-order variant counts only when it is one the layer knows.
  for (const Case& c : cases) EXPECT_EQ(IsValidLocale(c.lcid), c.valid) << LocaleIdText(c.lcid);
}

TEST(LocaleInfoTest, NamesSeparatorsAndShortDate) {
  struct Case {
    Lcid lcid;
    LocaleInfo item;
    const char* text;
  };
  const Case cases[] = {
      {kLocaleEnglishUS, LocaleInfo::kLanguageName, "English (United States)"},
      {kLocaleGerman, LocaleInfo::kLanguageName, "German (Germany)"},
      {kLocaleGermanPhoneBook, LocaleInfo::kLanguageName, "German (Germany)"},
      {kLocaleEnglishUS, LocaleInfo::kAbbrevLanguageName, "ENU"},
      {kEnglishUK, LocaleInfo::kAbbrevLanguageName, "ENG"},
      {kLocaleGerman, LocaleInfo::kAbbrevLanguageName, "DEU"},
      {0x0C07, LocaleInfo::kAbbrevLanguageName, "DEA"},  // German (Austria)
      {kFrench, LocaleInfo::kAbbrevLanguageName, "FRA"},
      {kLocaleEnglishUS, LocaleInfo::kDecimalSeparator, "."},
      {kLocaleGerman, LocaleInfo::kDecimalSeparator, ","},
      {kLocaleEnglishUS, LocaleInfo::kThousandSeparator, ","},
      {kLocaleGerman, LocaleInfo::kThousandSeparator, "."},
      {kFrench, LocaleInfo::kThousandSeparator, "\xA0"},  // a space the code page lacks
      {kLocaleEnglishUS, LocaleInfo::kDateSeparator, "/"},
      {kLocaleGerman, LocaleInfo::kDateSeparator, "."},
      {kLocaleEnglishUS, LocaleInfo::kShortDate, "M/d/yyyy"},
      {kLocaleGerman, LocaleInfo::kShortDate, "dd.MM.yyyy"},
      {kEnglishUK, LocaleInfo::kShortDate, "dd/MM/yyyy"},
      {0x0401, LocaleInfo::kShortDate, "d/M/yyyy"},  // Arabic: Gregorian, no direction marks
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(GetLocaleInfo(c.lcid, c.item, &text), kErrorSuccess);
    EXPECT_EQ(text, c.text) << LocaleIdText(c.lcid) << " item " << static_cast<int>(c.item);
  }
}

TEST(LocaleInfoTest, InvalidLocaleFails) {
  // Clearing the last error first proves the failing call itself set it. A failure also leaves the
  // output text untouched.
  SetLastError(kErrorSuccess);
  std::string text = "unchanged";
  EXPECT_EQ(GetLocaleInfo(kUnknown, LocaleInfo::kLanguageName, &text), kErrorInvalidParameter);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  EXPECT_EQ(GetLocaleInfo(0, LocaleInfo::kShortDate, &text), kErrorInvalidParameter);
  EXPECT_EQ(text, "unchanged");
  EXPECT_EQ(IcuLocaleOf(0x0007, &text), kErrorInvalidParameter);
  ASSERT_EQ(IcuLocaleOf(kLocaleGermanPhoneBook, &text), kErrorSuccess);
  // The phone-book sort variant becomes an ICU locale with a collation keyword.
  EXPECT_EQ(text, "de_DE@collation=phonebook");
}

TEST(LocaleUserDefaultTest, ReadsTheCategoryVariables) {
  struct Case {
    test::TScopedLocaleEnv::Settings settings;
    Lcid collate;
    Lcid time;
  };
  // LC_ALL wins over LC_COLLATE and LC_TIME, which win over LANG. Trace for the en_GB row: LC_ALL
  // overrides both category variables, so both give English UK. "C", "POSIX", unknown and
  // malformed values fall back to English US, and the codeset and the "@" part are ignored.
  const Case cases[] = {
      {{}, kLocaleEnglishUS, kLocaleEnglishUS},
      {{{"LANG", "C"}}, kLocaleEnglishUS, kLocaleEnglishUS},
      {{{"LANG", "C.UTF-8"}}, kLocaleEnglishUS, kLocaleEnglishUS},
      {{{"LC_ALL", "POSIX"}, {"LANG", "de_DE"}}, kLocaleEnglishUS, kLocaleEnglishUS},
      {{{"LANG", "de_DE.UTF-8"}}, kLocaleGerman, kLocaleGerman},
      {{{"LANG", "fr_FR.ISO-8859-15@euro"}}, kFrench, kFrench},
      {{{"LANG", "de"}}, kLocaleGerman, kLocaleGerman},  // the language's likely country
      {{{"LC_COLLATE", "de_DE.UTF-8"}, {"LANG", "fr_FR.UTF-8"}}, kLocaleGerman, kFrench},
      {{{"LC_TIME", "de_DE.UTF-8"}, {"LANG", "fr_FR.UTF-8"}}, kFrench, kLocaleGerman},
      {{{"LC_ALL", "en_GB.UTF-8"}, {"LC_TIME", "de_DE.UTF-8"}, {"LC_COLLATE", "de_DE"}}, kEnglishUK, kEnglishUK},
      {{{"LC_ALL", ""}, {"LC_TIME", "de_DE.UTF-8"}}, kLocaleEnglishUS, kLocaleGerman},  // empty is unset
      {{{"LANG", "xx_QQ.UTF-8"}}, kLocaleEnglishUS, kLocaleEnglishUS},
      {{{"LANG", "../../etc/passwd"}}, kLocaleEnglishUS, kLocaleEnglishUS},
  };
  for (const Case& c : cases) {
    // The scoped settings are undone when env leaves scope at the end of each pass, so no case
    // leaks into the next.
    test::TScopedLocaleEnv env(c.settings);
    EXPECT_EQ(UserDefaultLcid(LocaleCategory::kCollate), c.collate) << "case " << (&c - cases);
    EXPECT_EQ(UserDefaultLcid(LocaleCategory::kTime), c.time) << "case " << (&c - cases);
  }
}

// Reduces any result to -1, 0 or 1, so the tests do not depend on its magnitude.
int Sign(int value) { return (value > 0) - (value < 0); }

int Compare(Lcid lcid, std::uint32_t flags, std::string_view a, std::string_view b) {
  // 99 is a sentinel. If a failing call leaves result alone, Sign returns 1, which no case with
  // sign 0 or -1 accepts.
  int result = 99;
  EXPECT_EQ(CompareString(lcid, flags, a, b, &result), kErrorSuccess);
  return Sign(result);
}

constexpr char kMaedchen[] =
    "M\xE4"
    "dchen";                                                                // Mädchen
constexpr std::uint32_t kKeyFlags = kSortStringSort | kNormIgnoreNonSpace;  // how index keys compare

TEST(LocaleCompareTest, Cases) {
  struct Case {
    Lcid lcid;
    std::uint32_t flags;
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {kLocaleEnglishUS, 0, "abc", "abc", 0},
      {kLocaleEnglishUS, 0, "ab", "abc", -1},
      {kLocaleEnglishUS, 0, "a", "A", -1},  // lower case first
      {kLocaleEnglishUS, kNormIgnoreCase, "a", "A", 0},
      {kLocaleEnglishUS, kNormIgnoreCase, "abc", "ABD", -1},
      {kLocaleEnglishUS, 0, "\xE9", "e", 1},  // é
      {kLocaleEnglishUS, kNormIgnoreNonSpace, "\xE9", "e", 0},
      {kLocaleEnglishUS, kNormIgnoreNonSpace, "a", "A", -1},  // case still counts
      {kLocaleEnglishUS, kNormIgnoreNonSpace, "\xE9", "E", -1},
      {kLocaleEnglishUS, kNormIgnoreNonSpace | kNormIgnoreCase, "\xE9", "E", 0},
      {kLocaleEnglishUS, kKeyFlags, "\xC4pfel", "Birne", -1},  // Ä with A, not after Z as its byte
      {kLocaleEnglishUS, kSortStringSort, "-b", "a", -1},      // punctuation before letters
      {kLocaleEnglishUS, 0, "-b", "a", 1},                     // the word sort looks past it
      {kLocaleEnglishUS, kSortStringSort, "!", "1", -1},
      {kLocaleEnglishUS, kSortStringSort, "9", "a", -1},
      {kLocaleGermanPhoneBook, kKeyFlags, kMaedchen, "Maedchen", 0},  // ä as ae
      {kLocaleGerman, kKeyFlags, kMaedchen, "Maedchen", -1},          // ä as a
      {kLocaleGermanPhoneBook, kKeyFlags, kMaedchen, "Madrid", 1},
      {kLocaleGerman, kKeyFlags, kMaedchen, "Madrid", -1},
      {kLocaleGerman, kKeyFlags, "\xDF", "ss", 0},  // ß
      {kLocaleGerman, kKeyFlags,
       "\xDF"
       "a",
       "srz", 1},
      {kLocaleGerman, kKeyFlags,
       "\xDF"
       "a",
       "sta", -1},
      {kSwedish, kKeyFlags, "\xE4", "z", 1},  // ä is a letter after z in Swedish
      {kLocaleEnglishUS, kKeyFlags, "\xE4", "z", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Compare(c.lcid, c.flags, c.a, c.b), c.sign) << "case " << (&c - cases) << ": " << c.a << " / " << c.b;
    // Running each pair reversed requires the sign to flip, and equal pairs must be equal both
    // ways.
    EXPECT_EQ(Compare(c.lcid, c.flags, c.b, c.a), -c.sign) << "case " << (&c - cases) << " reversed";
  }
}

TEST(LocaleCompareTest, LongTextsDifferAtTheEnd) {
  const std::string a = std::string(1000, 'x') + "a";
  const std::string b = std::string(1000, 'x') + "b";
  // The strings differ only in their last of 1001 bytes, and that byte must still decide the
  // order.
  EXPECT_EQ(Compare(kLocaleGerman, kKeyFlags, a, b), -1);
  EXPECT_EQ(Compare(kLocaleGerman, kKeyFlags, std::string(300, 'y'), std::string(300, 'y')), 0);
}

TEST(LocaleCompareTest, UserDefaultFollowsTheSettings) {
  {
    // kLocaleUserDefault is resolved again after the settings change: Swedish puts the letter
    // after z, and English puts it before.
    test::TScopedLocaleEnv env({{"LC_COLLATE", "sv_SE.UTF-8"}});
    EXPECT_EQ(Compare(kLocaleUserDefault, kKeyFlags, "\xE4", "z"), 1);
  }
  test::TScopedLocaleEnv env({{"LANG", "en_US.UTF-8"}});
  EXPECT_EQ(Compare(kLocaleUserDefault, kKeyFlags, "\xE4", "z"), -1);
}

TEST(LocaleCompareTest, BadArgumentsFail) {
  int result = 99;
  EXPECT_EQ(CompareString(kUnknown, 0, "a", "b", &result), kErrorInvalidParameter);
  EXPECT_EQ(CompareString(0, 0, "a", "b", &result), kErrorInvalidParameter);
  // Unknown ids, 0, and an unaccepted flag bit all fail without touching result.
  EXPECT_EQ(CompareString(kLocaleEnglishUS, 0x00000004, "a", "b", &result), kErrorInvalidParameter);
  EXPECT_EQ(result, 99);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

// Threads sharing the collators, first use included (no other test uses these
// flags), all get the same answers.
TEST(LocaleCompareTest, ThreadsShareCollators) {
  const Lcid locales[] = {kLocaleGerman, kLocaleGermanPhoneBook, kSwedish, kTurkish};
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  // Eight threads run 200 comparisons each, rotating the locale by (t + i) % 4. Every thread
  // reaches each collator, so their first uses race. Each thread writes only its own failures
  // slot, so no lock is needed. "Maedchen" must sort after "Madrid" in all four locales, since 'e'
  // follows 'd' at the third letter.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        int result = 0;
        const Lcid lcid = locales[(t + i) % 4];
        const ErrorCode error = CompareString(lcid, kKeyFlags | kNormIgnoreCase, "Maedchen", "Madrid", &result);
        if (error != kErrorSuccess || result <= 0) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

TEST(LocaleCaseTest, MapsCharactersTheCodePageHolds) {
  struct Case {
    Lcid lcid;
    CaseMapping mapping;
    const char* text;
    const char* mapped;
  };
  const Case cases[] = {
      {kLocaleEnglishUS, CaseMapping::kUpper, "abc xyz 1-2", "ABC XYZ 1-2"},
      {kLocaleEnglishUS, CaseMapping::kUpper, "\xE9\xE0\xFF", "\xC9\xC0\x9F"},  // é à ÿ -> É À Ÿ
      {kLocaleEnglishUS, CaseMapping::kLower, "ABC \xC9\xC0\x9F", "abc \xE9\xE0\xFF"},
      {kLocaleEnglishUS, CaseMapping::kUpper, "\xDF\xB5", "\xDF\xB5"},  // ß (to SS), µ (to Greek Mu)
      {kTurkish, CaseMapping::kUpper, "i\xE7", "i\xC7"},                // dotted capital I is not in the code page
      {kTurkish, CaseMapping::kLower, "I", "I"},                        // nor is the dotless small i
      {kLocaleGermanPhoneBook, CaseMapping::kUpper,
       "m\xE4"
       "dchen",
       "M\xC4"
       "DCHEN"},
      {0, CaseMapping::kUpper, "abc\xFF\xDF", "ABC\x9F\xDF"},  // the plain mapping
      {0, CaseMapping::kLower, "\x8A\x9F", "\x9A\xFF"},        // Š Ÿ -> š ÿ
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    // The text is mapped in place. Characters whose other case the code page lacks stay as they
    // are.
    EXPECT_EQ(MapLocaleCase(c.lcid, c.mapping, text), kErrorSuccess);
    EXPECT_EQ(text, c.mapped) << "case " << (&c - cases);
  }
}

TEST(LocaleCaseTest, InvalidLocaleLeavesTextAlone) {
  std::string text = "abc";
  // An invalid locale fails before any byte is changed.
  EXPECT_EQ(MapLocaleCase(kUnknown, CaseMapping::kUpper, text), kErrorInvalidParameter);
  EXPECT_EQ(text, "abc");
}

}  // namespace
}  // namespace orn::platform
