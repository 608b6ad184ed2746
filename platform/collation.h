// Comparing single-byte text the way a locale sorts it, as CompareStringA
// does: the engine's locale-aware index keys, the locale sort tables and the
// sorting of names. Backed by ICU collators, one per locale and flag set,
// built on first use and shared by every thread for the rest of the process.
// Any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error.h"
#include "platform/locale.h"

namespace orn::platform {

// Stands for the user's sorting locale, UserDefaultLcid(kCollate), looked up
// on each call.
inline constexpr Lcid kLocaleUserDefault = 0x0400;

// Comparison flags; the values are Windows'.
//
// Without flags the comparison is a word sort with every level significant:
// base letters, then accents, then case (lower case first); punctuation and
// symbols count only where the text is otherwise equal, and not at all when
// case or accents are ignored.
//
// kNormIgnoreCase: upper and lower case compare equal.
inline constexpr std::uint32_t kNormIgnoreCase = 0x00000001;
// kNormIgnoreNonSpace: accents and other diacritics are ignored ("é" equals
// "e"); case still counts unless kNormIgnoreCase is given too.
inline constexpr std::uint32_t kNormIgnoreNonSpace = 0x00000002;
// kSortStringSort: punctuation and symbols are significant like letters and
// sort before digits and letters ("-b" before "a").
inline constexpr std::uint32_t kSortStringSort = 0x00001000;

// Compares `a` with `b` (code-page text, any bytes, compared whole) under the
// locale `lcid` and `flags`, and sets `result` to <0, 0 or >0.
// kErrorInvalidParameter when the locale is not valid (kLocaleUserDefault
// always is) or `flags` holds anything else than the flags above.
ErrorCode CompareString(Lcid lcid, std::uint32_t flags, std::string_view a, std::string_view b, int* result);

}  // namespace orn::platform
