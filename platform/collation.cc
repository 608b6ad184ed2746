#include "platform/collation.h"

#include <unicode/ucol.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/locale_cache.h"

namespace orn::platform {
namespace {

constexpr std::uint32_t kKnownFlags = kNormIgnoreCase | kNormIgnoreNonSpace | kSortStringSort;

struct CloseCollator {
  void operator()(UCollator* collator) const { ucol_close(collator); }
};
using CollatorCache = LocaleCache<UCollator, CloseCollator>;

CollatorCache& Collators() {
  static CollatorCache cache;
  return cache;
}

// The UTF-16 unit of every code-page byte.
const std::array<char16_t, 256>& CodePageUnits() {
  static const std::array<char16_t, 256> units = [] {
    std::string bytes(256, '\0');
    for (int b = 0; b < 256; ++b) bytes[b] = static_cast<char>(b);
    const std::u16string text = AnsiToUtf16(bytes);
    std::array<char16_t, 256> table{};
    std::copy(text.begin(), text.end(), table.begin());
    return table;
  }();
  return units;
}

// Code-page text as UTF-16, one unit per byte; short texts stay on the stack.
class Utf16Text {
 public:
  explicit Utf16Text(std::string_view text) {
    if (text.size() > inline_.size()) heap_.resize(text.size());
    char16_t* out = heap_.empty() ? inline_.data() : heap_.data();
    const auto& units = CodePageUnits();
    for (size_t i = 0; i < text.size(); ++i) out[i] = units[static_cast<unsigned char>(text[i])];
    data_ = out;
    length_ = static_cast<int32_t>(text.size());
  }
  Utf16Text(const Utf16Text&) = delete;
  Utf16Text& operator=(const Utf16Text&) = delete;

  const char16_t* data() const { return data_; }
  int32_t length() const { return length_; }

 private:
  std::array<char16_t, 256> inline_;
  std::vector<char16_t> heap_;
  const char16_t* data_ = nullptr;
  int32_t length_ = 0;
};

// A collator set up for CompareString's flags: ignoring accents compares base
// letters only, with a separate case level unless case is ignored as well;
// ignoring case stops before the case level; string sort makes punctuation
// non-ignorable, while the word sort shifts it to a last level of its own.
CollatorCache::Pointer MakeCollator(Lcid lcid, std::uint32_t flags) {
  std::string icu_locale;
  if (IcuLocaleOf(lcid, &icu_locale) != kErrorSuccess) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  CollatorCache::Pointer collator(ucol_open(icu_locale.c_str(), &status));
  if (U_FAILURE(status)) return nullptr;
  const bool ignore_case = flags & kNormIgnoreCase;
  const bool ignore_accents = flags & kNormIgnoreNonSpace;
  const bool string_sort = flags & kSortStringSort;
  UCollationStrength strength = UCOL_QUATERNARY;
  if (ignore_accents) {
    strength = UCOL_PRIMARY;
  } else if (ignore_case) {
    strength = UCOL_SECONDARY;
  } else if (string_sort) {
    strength = UCOL_TERTIARY;
  }
  ucol_setStrength(collator.get(), strength);
  ucol_setAttribute(collator.get(), UCOL_CASE_LEVEL, ignore_accents && !ignore_case ? UCOL_ON : UCOL_OFF, &status);
  ucol_setAttribute(collator.get(), UCOL_ALTERNATE_HANDLING, string_sort ? UCOL_NON_IGNORABLE : UCOL_SHIFTED, &status);
  if (U_FAILURE(status)) return nullptr;
  return collator;
}

}  // namespace

ErrorCode CompareString(Lcid lcid, std::uint32_t flags, std::string_view a, std::string_view b, int* result) {
  constexpr size_t kMaxLength = std::numeric_limits<int32_t>::max();
  if ((flags & ~kKnownFlags) != 0 || a.size() > kMaxLength || b.size() > kMaxLength) {
    return Fail(kErrorInvalidParameter);
  }
  if (lcid == kLocaleUserDefault) lcid = UserDefaultLcid(LocaleCategory::kCollate);
  const UCollator* collator =
      Collators().Get((std::uint64_t{lcid} << 32) | flags, [&] { return MakeCollator(lcid, flags); });
  if (collator == nullptr) return Fail(kErrorInvalidParameter);
  const Utf16Text text_a(a);
  const Utf16Text text_b(b);
  *result = ucol_strcoll(collator, text_a.data(), text_a.length(), text_b.data(), text_b.length());
  return kErrorSuccess;
}

}  // namespace orn::platform
