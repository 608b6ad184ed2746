/*
 * Upper- and lower-cases single-byte text for a locale through two 256-entry byte tables per LCID.
 * The tables are built by passing each code-page byte through ICU's upper- and lower-case mapping
 * and are kept for the process in a LocaleCache keyed by the LCID. MapLocaleCase uses the code
 * page's plain mapping for LCID 0 and looks up or builds the tables for any other LCID. A failed
 * build stores nothing, so the next call tries again.
 */
#include "platform/locale_case.h"

#include <unicode/ustring.h>

#include <array>
#include <string>

#include "platform/codepage.h"
#include "platform/locale_cache.h"

namespace orn::platform {
namespace {

// The mapped byte of every code-page byte, for each mapping.
struct CaseTables {
  std::array<unsigned char, 256> upper;
  std::array<unsigned char, 256> lower;
};

using CaseTableCache = LocaleCache<CaseTables>;

CaseTableCache& Tables() {
  // A function-local static, built on the first call; C++ makes that first construction
  // thread-safe.
  static CaseTableCache cache;
  return cache;
}

using IcuCaseFunction = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// The byte that `c` maps to under ICU's full case mapping for the locale, or
// `c` itself when the result is not one character of the code page.
unsigned char MapChar(IcuCaseFunction map, const std::string& icu_locale, unsigned char c) {
  const std::u16string unit = AnsiToUtf16(std::string(1, static_cast<char>(c)));
  UChar mapped[4];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = map(mapped, 4, unit.data(), 1, icu_locale.c_str(), &status);
  // "ß" upper-cases to "SS" (length 2), so it keeps its own byte; a result longer than the 4 units
  // fails with an overflow status and also keeps `c`.
  if (U_FAILURE(status) || length != 1) return c;
  bool lossless = true;
  const std::string result = Utf16ToAnsi(std::u16string_view(mapped, 1), &lossless);
  return lossless ? static_cast<unsigned char>(result[0]) : c;
}

// Returns nullptr for an invalid LCID, which LocaleCache::Get does not store.
CaseTableCache::Pointer MakeTables(Lcid lcid) {
  std::string icu_locale;
  if (IcuLocaleOf(lcid, &icu_locale) != kErrorSuccess) return nullptr;
  auto tables = std::make_unique<CaseTables>();
  // The counter is an int because an unsigned char counter would never reach 256.
  for (int c = 0; c < 256; ++c) {
    tables->upper[c] = MapChar(u_strToUpper, icu_locale, static_cast<unsigned char>(c));
    tables->lower[c] = MapChar(u_strToLower, icu_locale, static_cast<unsigned char>(c));
  }
  return tables;
}

}  // namespace

ErrorCode MapLocaleCase(Lcid lcid, CaseMapping mapping, std::span<char> text) {
  const bool upper = mapping == CaseMapping::kUpper;
  if (lcid == 0) {
    for (char& c : text) {
      const auto byte = static_cast<unsigned char>(c);
      c = static_cast<char>(upper ? AnsiUpperChar(byte) : AnsiLowerChar(byte));
    }
    return kErrorSuccess;
  }
  // Keyed by the whole LCID, so a sort-order variant such as kLocaleGermanPhoneBook gets tables of
  // its own.
  const CaseTables* tables = Tables().Get(lcid, [&] { return MakeTables(lcid); });
  if (tables == nullptr) return Fail(kErrorInvalidParameter);
  const auto& table = upper ? tables->upper : tables->lower;
  for (char& c : text) c = static_cast<char>(table[static_cast<unsigned char>(c)]);
  return kErrorSuccess;
}

}  // namespace orn::platform
