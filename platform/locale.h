// Windows locale identifiers (LCIDs) and what the system knows about them:
// which locales exist, their names, separators and short date picture, and
// which locale the user chose in the regional settings. The locales are ICU's:
// an LCID stands for the ICU locale that ICU maps it to, and only specific
// locales (a language with a country, optionally a sort order such as the
// German phone book) count. The regional settings are the POSIX locale
// variables (LC_ALL, LC_COLLATE, LC_TIME, LANG); this is the one place the
// program reads them. All text is single-byte text in the system code page.
// Any thread; the user's settings are read from the environment on each call,
// which must not change meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"

namespace orn::platform {

using Lcid = std::uint32_t;

inline constexpr Lcid kLocaleEnglishUS = 0x0409;
inline constexpr Lcid kLocaleGerman = 0x0407;
// German with the phone-book sort order ("ae" and "ä" sort alike).
inline constexpr Lcid kLocaleGermanPhoneBook = 0x10407;

// The LCIDs of the locales the system supports, unique and ascending, as
// EnumSystemLocalesA lists them (sort-order variants such as
// kLocaleGermanPhoneBook are valid but not listed).
std::vector<Lcid> EnumSystemLocales();

// The identifier text EnumSystemLocalesA gives for `lcid`: eight upper-case
// hexadecimal digits ("00000409").
std::string LocaleIdText(Lcid lcid);

// True when `lcid` names a locale of the system, including the sort-order
// variants; false for 0 and for anything else.
bool IsValidLocale(Lcid lcid);

// The ICU locale that `lcid` stands for ("de_DE@collation=phonebook").
// kErrorInvalidParameter when the locale is not valid.
ErrorCode IcuLocaleOf(Lcid lcid, std::string* icu_locale);

// What GetLocaleInfo can tell about a locale; the values are Windows' LCTYPEs.
enum class LocaleInfo : std::uint32_t {
  // The language with the country in English: "German (Germany)".
  kLanguageName = 0x0002,
  // Three letters (four for a language with a three-letter code), upper
  // case: in the language's home country (the country code is the language
  // code) its ISO 639-2 code, "DEU" for German (Germany), "FRA" for French
  // (France); elsewhere the language code followed by the first character of
  // the country code, "ENU" for English (United States), "DEA" for German
  // (Austria).
  kAbbrevLanguageName = 0x0003,
  kDecimalSeparator = 0x000E,
  kThousandSeparator = 0x000F,
  // The text between the first two fields of the short date picture ("/").
  kDateSeparator = 0x001D,
  // The short date picture in Windows' notation ("M/d/yyyy", "dd.MM.yyyy"):
  // the locale's short date with the year always in four digits.
  kShortDate = 0x001F,
  // The long time picture in Windows' notation ("h:mm:ss tt", "HH:mm:ss"):
  // the locale's medium time, its day-period field written "tt" and every
  // space in it a plain blank.
  kTimeFormat = 0x1003,
};

// Sets `text` to the requested information of `lcid`. Characters the code
// page lacks become '?', except that spaces become the no-break space and
// invisible direction marks are left out. kErrorInvalidParameter when the
// locale is not valid, kErrorGenFailure when ICU has no data for it.
ErrorCode GetLocaleInfo(Lcid lcid, LocaleInfo item, std::string* text);

// The regional settings that have a locale of their own.
enum class LocaleCategory {
  kCollate,  // sorting and comparing text: LC_COLLATE
  kTime,     // dates and times: LC_TIME
};

// The locale the user chose for `category`: the POSIX locale name from
// LC_ALL, else from the category's variable, else from LANG (empty values
// count as unset), without its code set and modifier ("de_DE.UTF-8@euro" is
// German (Germany)). A language without a country takes its most likely one
// ("de" is de_DE). The C and POSIX locales, no setting at all, and names
// that stand for no valid locale give kLocaleEnglishUS.
Lcid UserDefaultLcid(LocaleCategory category = LocaleCategory::kCollate);

}  // namespace orn::platform
