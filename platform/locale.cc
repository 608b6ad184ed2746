#include "platform/locale.h"

#include <unicode/uchar.h>
#include <unicode/udat.h>
#include <unicode/uloc.h>
#include <unicode/unum.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/codepage.h"

namespace orn::platform {
namespace {

// ICU reports a result that just fills its buffer as a warning; for these
// fixed buffers that is a failure too.
bool Succeeded(UErrorCode status) { return U_SUCCESS(status) && status != U_STRING_NOT_TERMINATED_WARNING; }

// The ICU locale of a valid LCID: one with a sublanguage that ICU maps to a
// locale with a country, which maps back to the same LCID. Neutral LCIDs (a
// language alone, the invariant locale) and unknown sort orders fail.
bool MapLcid(Lcid lcid, std::string* icu_locale) {
  const Lcid sublanguage = (lcid >> 10) & 0x3F;
  if (sublanguage == 0) return false;
  char id[ULOC_FULLNAME_CAPACITY];
  char country[ULOC_COUNTRY_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = uloc_getLocaleForLCID(lcid, id, sizeof id, &status);
  uloc_getCountry(id, country, sizeof country, &status);
  if (!Succeeded(status) || country[0] == '\0' || uloc_getLCID(id) != lcid) return false;
  icu_locale->assign(id, static_cast<size_t>(length));
  return true;
}

// Locale data as code-page text: spaces become the no-break space the code
// page has, direction marks are dropped, other missing characters become '?'.
std::string LocaleText(const UChar* text, int32_t length) {
  std::u16string filtered;
  for (int32_t i = 0; i < length; ++i) {
    const int8_t type = u_charType(text[i]);
    if (type == U_FORMAT_CHAR) continue;
    filtered.push_back(type == U_SPACE_SEPARATOR && text[i] != u' ' ? u'\u00A0' : text[i]);
  }
  return Utf16ToAnsi(filtered);
}

// `pattern` with every run of `field` outside quotes replaced by
// `replacement`.
std::string ReplaceFieldRuns(std::string_view pattern, char field, std::string_view replacement) {
  std::string picture;
  bool quoted = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\'') quoted = !quoted;
    if (!quoted && pattern[i] == field) {
      while (i + 1 < pattern.size() && pattern[i + 1] == field) ++i;
      picture += replacement;
    } else {
      picture += pattern[i];
    }
  }
  return picture;
}

// The pattern of the locale's date (`date_style`) or time (`time_style`)
// format, with every space a plain blank when `plain_spaces`.
ErrorCode FormatPattern(const std::string& locale, UDateFormatStyle time_style, UDateFormatStyle date_style,
                        bool plain_spaces, std::string* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::LocalUDateFormatPointer format(
      udat_open(time_style, date_style, locale.c_str(), u"UTC", -1, nullptr, 0, &status));
  UChar text[128];
  const int32_t length = udat_toPattern(format.getAlias(), false, text, 128, &status);
  if (!Succeeded(status)) return Fail(kErrorGenFailure);
  for (int32_t i = 0; plain_spaces && i < length; ++i) {
    if (u_charType(text[i]) == U_SPACE_SEPARATOR) text[i] = u' ';
  }
  *pattern = LocaleText(text, length);
  return kErrorSuccess;
}

bool IsDateField(char c) { return c == 'd' || c == 'M' || c == 'y'; }

// The literal text between the first two fields of a picture, quotes removed;
// "/" when the picture has no such text.
std::string DateSeparator(std::string_view picture) {
  size_t i = 0;
  while (i < picture.size() && !IsDateField(picture[i])) ++i;
  while (i < picture.size() && IsDateField(picture[i])) ++i;
  std::string separator;
  for (; i < picture.size() && !IsDateField(picture[i]); ++i) {
    if (picture[i] != '\'') separator += picture[i];
  }
  return separator.empty() ? "/" : separator;
}

// The short date picture: the locale's pattern with the year always in four
// digits.
ErrorCode ShortDate(const std::string& locale, std::string* picture) {
  std::string pattern;
  if (ErrorCode error = FormatPattern(locale, UDAT_NONE, UDAT_SHORT, false, &pattern)) return error;
  *picture = ReplaceFieldRuns(pattern, 'y', "yyyy");
  return kErrorSuccess;
}

// The long time picture: the locale's medium time with its day period
// written "tt"; Windows separates the two with a plain blank.
ErrorCode TimeFormat(const std::string& locale, std::string* picture) {
  std::string pattern;
  if (ErrorCode error = FormatPattern(locale, UDAT_MEDIUM, UDAT_NONE, true, &pattern)) return error;
  *picture = ReplaceFieldRuns(pattern, 'a', "tt");
  return kErrorSuccess;
}

ErrorCode NumberSymbol(const std::string& locale, UNumberFormatSymbol symbol, std::string* text) {
  UErrorCode status = U_ZERO_ERROR;
  icu::LocalUNumberFormatPointer format(unum_open(UNUM_DECIMAL, nullptr, 0, locale.c_str(), nullptr, &status));
  UChar value[16];
  const int32_t length = unum_getSymbol(format.getAlias(), symbol, value, 16, &status);
  if (!Succeeded(status)) return Fail(kErrorGenFailure);
  *text = LocaleText(value, length);
  return kErrorSuccess;
}

ErrorCode LanguageName(const char* base_name, std::string* text) {
  UErrorCode status = U_ZERO_ERROR;
  UChar name[256];
  const int32_t length = uloc_getDisplayName(base_name, "en", name, 256, &status);
  if (!Succeeded(status)) return Fail(kErrorGenFailure);
  *text = LocaleText(name, length);
  return kErrorSuccess;
}

ErrorCode AbbrevLanguageName(const char* base_name, std::string* text) {
  UErrorCode status = U_ZERO_ERROR;
  char language[ULOC_LANG_CAPACITY];
  char country[ULOC_COUNTRY_CAPACITY];
  uloc_getLanguage(base_name, language, sizeof language, &status);
  uloc_getCountry(base_name, country, sizeof country, &status);
  if (!Succeeded(status)) return Fail(kErrorGenFailure);
  const bool home_country = AnsiUpper(language) == country;
  *text = AnsiUpper(home_country ? std::string(uloc_getISO3Language(base_name)) : std::string(language) + country[0]);
  return kErrorSuccess;
}

// The POSIX locale name the user set for `category`, "" when none.
std::string_view UserLocaleVariable(LocaleCategory category) {
  const char* category_variable = category == LocaleCategory::kCollate ? "LC_COLLATE" : "LC_TIME";
  for (const char* variable : {"LC_ALL", category_variable, "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return {};
}

}  // namespace

std::vector<Lcid> EnumSystemLocales() {
  std::vector<Lcid> locales;
  std::string icu_locale;
  const int32_t count = uloc_countAvailable();
  for (int32_t i = 0; i < count; ++i) {
    const Lcid lcid = uloc_getLCID(uloc_getAvailable(i));
    if (MapLcid(lcid, &icu_locale)) locales.push_back(lcid);
  }
  std::sort(locales.begin(), locales.end());
  locales.erase(std::unique(locales.begin(), locales.end()), locales.end());
  return locales;
}

std::string LocaleIdText(Lcid lcid) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(lcid));
  return text;
}

bool IsValidLocale(Lcid lcid) {
  std::string icu_locale;
  return MapLcid(lcid, &icu_locale);
}

ErrorCode IcuLocaleOf(Lcid lcid, std::string* icu_locale) {
  return MapLcid(lcid, icu_locale) ? kErrorSuccess : Fail(kErrorInvalidParameter);
}

ErrorCode GetLocaleInfo(Lcid lcid, LocaleInfo item, std::string* text) {
  std::string icu_locale;
  if (ErrorCode error = IcuLocaleOf(lcid, &icu_locale)) return error;
  // Names and formats come from the locale without its sort order; dates use
  // the Gregorian calendar and numbers the Latin digits, as Windows does.
  char base[ULOC_FULLNAME_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  uloc_getBaseName(icu_locale.c_str(), base, sizeof base, &status);
  if (!Succeeded(status)) return Fail(kErrorGenFailure);
  const std::string formats = std::string(base) + "@calendar=gregorian;numbers=latn";
  std::string picture;
  switch (item) {
    case LocaleInfo::kLanguageName: return LanguageName(base, text);
    case LocaleInfo::kAbbrevLanguageName: return AbbrevLanguageName(base, text);
    case LocaleInfo::kDecimalSeparator: return NumberSymbol(formats, UNUM_DECIMAL_SEPARATOR_SYMBOL, text);
    case LocaleInfo::kThousandSeparator: return NumberSymbol(formats, UNUM_GROUPING_SEPARATOR_SYMBOL, text);
    case LocaleInfo::kShortDate: return ShortDate(formats, text);
    case LocaleInfo::kTimeFormat: return TimeFormat(formats, text);
    case LocaleInfo::kDateSeparator:
      if (ErrorCode error = ShortDate(formats, &picture)) return error;
      *text = DateSeparator(picture);
      return kErrorSuccess;
  }
  return Fail(kErrorInvalidParameter);
}

Lcid UserDefaultLcid(LocaleCategory category) {
  std::string_view name = UserLocaleVariable(category);
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return kLocaleEnglishUS;
  // The language with the country the user gave or, failing that, the most
  // likely one; scripts and variants play no part in an LCID here.
  char likely[ULOC_FULLNAME_CAPACITY];
  char language[ULOC_LANG_CAPACITY];
  char country[ULOC_COUNTRY_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  uloc_addLikelySubtags(std::string(name).c_str(), likely, sizeof likely, &status);
  uloc_getLanguage(likely, language, sizeof language, &status);
  uloc_getCountry(likely, country, sizeof country, &status);
  if (!Succeeded(status)) return kLocaleEnglishUS;
  const Lcid lcid = uloc_getLCID((std::string(language) + "_" + country).c_str());
  return IsValidLocale(lcid) ? lcid : kLocaleEnglishUS;
}

}  // namespace orn::platform
