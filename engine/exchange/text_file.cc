/*
 * Adapts an engine file to text import and export. The input is a std::istream whose own streambuf
 * refills one 64 KiB buffer from the file each time the stream runs dry. The output cuts text into
 * file writes of at most 64 KiB. The input opens its file read-only when constructed, while the
 * output creates its file when constructed and flushes and closes it in Finish.
 */
#include "engine/exchange/text_file.h"

#include "engine/base/error_codes.h"
#include "engine/files/engine_context.h"

namespace orn::engine {

namespace {

constexpr std::size_t kPartSize = 1 << 16;

}  // namespace

TTextFileInput::TTextFileInput(TEngineContext& engine, std::string_view file_name)
    : std::istream(this), file_(engine), buffer_(kPartSize) {
  file_.FileName = std::string(file_name);
  file_.ReadOnly = true;
  file_.Open();
}

std::streambuf::int_type TTextFileInput::underflow() {
  const std::int32_t read = file_.Read(buffer_.data(), static_cast<std::int32_t>(buffer_.size()), true);
  // A count of zero or below ends the stream, so the istream reports end of input.
  if (read <= 0) return std::streambuf::traits_type::eof();
  // The get area spans only the bytes this read returned, so a short final part is never read
  // past.
  setg(buffer_.data(), buffer_.data(), buffer_.data() + read);
  return std::streambuf::traits_type::to_int_type(buffer_.front());
}

TTextFileOutput::TTextFileOutput(TEngineContext& engine, std::string_view file_name) : file_(engine) {
  file_.FileName = std::string(file_name);
  file_.Create();
}

void TTextFileOutput::Write(std::string_view text) {
  while (!text.empty()) {
    // Write takes an int32 count, so long text goes in parts: 150000 bytes become 65536, 65536 and
    // 18928.
    const std::size_t part = std::min(text.size(), kPartSize);
    file_.Write(text.data(), static_cast<std::int32_t>(part));
    text.remove_prefix(part);
  }
}

void TTextFileOutput::Finish() {
  file_.FlushWritten();
  file_.Close();
}

}  // namespace orn::engine
