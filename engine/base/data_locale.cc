#include "engine/base/data_locale.h"

#include <algorithm>
#include <charconv>

#include "platform/codepage.h"
#include "platform/collation.h"
#include "platform/locale.h"

namespace orn::engine {

namespace {

constexpr std::uint32_t kAnsiStandardId = 0;
constexpr char kAnsiStandardName[] = "ANSI Standard";
constexpr char kAnsiStandardAbbreviation[] = "ANSI";

constexpr std::uint32_t kGermanyId = 0x0407;  // primary language 7, sublanguage 1
constexpr char kGermanPhoneBookName[] = "German (German Phone Book)";
constexpr char kGermanPhoneBookAbbreviation[] = "DEP";

// The first character the sort table orders; those below keep their place.
constexpr unsigned kFirstSortedChar = 31;

constexpr std::size_t kMaxShortString = 255;

constexpr TSortTable MakeIdentityTable() {
  TSortTable table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i);
  return table;
}

constexpr TSortTable kIdentityTable = MakeIdentityTable();

// The identifier in the last four hexadecimal digits of the text the system
// enumerates ("00000407" is 0x0407); false when there are no such digits.
bool ParseLocaleIdText(std::string_view text, std::uint32_t* locale_id) {
  if (text.size() < 4) return false;
  std::string_view digits = text.substr(text.size() - 4);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *locale_id, 16);
  return ec == std::errc() && end == digits.data() + digits.size();
}

// Stored names are short strings.
std::string ShortString(std::string text) {
  if (text.size() > kMaxShortString) text.resize(kMaxShortString);
  return text;
}

// The locale's entry, or nothing when the system gives no abbreviation (or
// no name) for it.
bool MakeSystemLocale(std::uint32_t locale_id, TDataLocale* locale) {
  std::string name;
  std::string abbreviation;
  if (platform::GetLocaleInfo(locale_id, platform::LocaleInfo::kAbbrevLanguageName, &abbreviation) !=
          platform::kErrorSuccess ||
      abbreviation.empty() ||
      platform::GetLocaleInfo(locale_id, platform::LocaleInfo::kLanguageName, &name) != platform::kErrorSuccess) {
    return false;
  }
  *locale = TDataLocale{locale_id, ShortString(std::move(name)), ShortString(std::move(abbreviation))};
  return true;
}

// <0, 0 or >0 as the locale orders the two texts; equal when the locale
// cannot compare them.
int Compare(platform::Lcid lcid, std::uint32_t flags, std::string_view a, std::string_view b) {
  int result = 0;
  platform::CompareString(lcid, flags, a, b, &result);
  return result;
}

// Entries 0..30 stay; entry 31 + k is the k-th of the characters 31..255 in
// the locale's order (one-character strings under string sort, accents
// ignored). Characters the locale holds equal keep their code order; locale 0
// keeps code order throughout, which is the identity.
TSortTable BuildSortTable(std::uint32_t locale_id) {
  TSortTable table = kIdentityTable;
  if (locale_id == kAnsiStandardId) return table;
  auto sorted = table.begin() + kFirstSortedChar;
  std::stable_sort(sorted, table.end(), [locale_id](std::uint8_t a, std::uint8_t b) {
    const char ca = static_cast<char>(a);
    const char cb = static_cast<char>(b);
    return Compare(locale_id, platform::kSortStringSort | platform::kNormIgnoreNonSpace, {&ca, 1}, {&cb, 1}) < 0;
  });
  return table;
}

}  // namespace

void TLocaleList::Load() {
  std::vector<TDataLocale> locales;
  for (platform::Lcid lcid : platform::EnumSystemLocales()) {
    std::uint32_t locale_id = 0;
    TDataLocale locale;
    if (!ParseLocaleIdText(platform::LocaleIdText(lcid), &locale_id) || !MakeSystemLocale(locale_id, &locale)) {
      continue;
    }
    locales.push_back(std::move(locale));
    if (locale_id == kGermanyId) {
      locales.push_back({platform::kLocaleGermanPhoneBook, kGermanPhoneBookName, kGermanPhoneBookAbbreviation});
    }
  }
  std::stable_sort(locales.begin(), locales.end(), [](const TDataLocale& a, const TDataLocale& b) {
    return Compare(platform::kLocaleUserDefault, 0, a.LocaleName, b.LocaleName) < 0;
  });
  locales.insert(locales.begin(), {kAnsiStandardId, kAnsiStandardName, kAnsiStandardAbbreviation});

  locales_ = std::move(locales);
  platform::MutexLock lock(sort_tables_lock_);
  sort_tables_.clear();
  sort_tables_.resize(locales_.size());
}

bool TLocaleList::IsValidLocaleId(std::uint32_t locale_id) const {
  return locale_id == kAnsiStandardId || platform::IsValidLocale(locale_id);
}

bool TLocaleList::LocaleExists(std::string_view name) const {
  return std::any_of(locales_.begin(), locales_.end(), [name](const TDataLocale& locale) {
    return platform::AnsiCompareNoCase(locale.LocaleName, name) == 0;
  });
}

std::uint32_t TLocaleList::LocaleIdOf(std::string_view name) const {
  for (const TDataLocale& locale : locales_) {
    if (platform::AnsiCompareNoCase(locale.LocaleName, name) == 0) return locale.LocaleId;
  }
  return kAnsiStandardId;
}

const TSortTable& TLocaleList::GetSortTable(std::uint32_t locale_id) {
  auto found = std::find_if(locales_.begin(), locales_.end(),
                            [locale_id](const TDataLocale& locale) { return locale.LocaleId == locale_id; });
  if (found == locales_.end()) return kIdentityTable;  // "ANSI Standard"'s table
  platform::MutexLock lock(sort_tables_lock_);
  std::unique_ptr<TSortTable>& table = sort_tables_[found - locales_.begin()];
  if (!table) table = std::make_unique<TSortTable>(BuildSortTable(locale_id));
  return *table;
}

}  // namespace orn::engine
