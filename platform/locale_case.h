// Upper- and lower-casing single-byte text the way a locale does, as
// LCMapStringA with LCMAP_UPPERCASE or LCMAP_LOWERCASE: for the engine's
// case-insensitive index keys and the upper- or lower-case string fields of
// tables with a locale. Each character maps on its own through ICU's case
// mapping for the locale's language; one whose mapping the code page cannot
// hold, or that maps to more than one character ("ß" to "SS"), stays as it
// is, so the text keeps its length. The tables are built once per locale and
// kept for the process. Any thread.
#pragma once

#include <span>

#include "platform/error.h"
#include "platform/locale.h"

namespace orn::platform {

enum class CaseMapping { kUpper, kLower };

// Maps `text` in place. Locale 0 means no locale: the code page's plain case
// mapping (AnsiUpper, AnsiLower). kErrorInvalidParameter, leaving `text`
// alone, when `lcid` is neither 0 nor a valid locale.
ErrorCode MapLocaleCase(Lcid lcid, CaseMapping mapping, std::span<char> text);

}  // namespace orn::platform
