// Texts handed from the components to the engine. Component properties are
// UTF-16; the engine keeps short strings: single-byte text in the system code
// page, at most 255 characters. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace orn::components {

// `text` in the system code page, cut to 255 characters; characters the code
// page cannot hold become '?'.
std::string EngineText(std::u16string_view text);

// `text` as it comes back from the engine: EngineText turned into UTF-16
// again.
std::u16string ShortText(std::u16string_view text);

// UTF-16 `text` as UTF-8, and UTF-8 as UTF-16 (the texts SQL speaks);
// unpaired surrogates and bytes that are not UTF-8 become U+FFFD.
std::string Utf8Of(std::u16string_view text);
std::u16string Utf16Of(std::string_view utf8);

// "4.27 Build 4", the engine version every component reports.
std::u16string EngineVersionText();

}  // namespace orn::components
