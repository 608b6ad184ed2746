#include "components/engine_text.h"

#include "engine/database/data_engine.h"
#include "platform/codepage.h"

namespace orn::components {

std::string EngineText(std::u16string_view text) {
  std::string ansi = platform::Utf16ToAnsi(text);
  if (ansi.size() > 255) ansi.resize(255);
  return ansi;
}

std::u16string ShortText(std::u16string_view text) { return platform::AnsiToUtf16(EngineText(text)); }

std::u16string EngineVersionText() { return platform::AnsiToUtf16(engine::kEngineVersion); }

}  // namespace orn::components
