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

// "4.27 Build 4", the engine version every component reports.
std::u16string EngineVersionText();

}  // namespace orn::components
