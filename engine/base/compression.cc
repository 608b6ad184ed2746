#include "engine/base/compression.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

namespace orn::engine {
namespace {

// zlib counts in uInt; larger buffers are handed over in parts of this size.
constexpr std::size_t kMaxZlibCount = std::numeric_limits<uInt>::max();

std::string ZlibMessage(const z_stream& stream, int result) {
  return stream.msg != nullptr ? stream.msg : zError(result);
}

// The input still to hand to zlib and the output made so far, for one
// deflate or inflate run.
class TZlibBuffers {
 public:
  TZlibBuffers(z_stream& stream, const std::uint8_t* in, std::size_t in_bytes, std::size_t out_size)
      : stream_(stream), next_in_(in), remaining_in_(in_bytes), out_(out_size) {}

  // Gives zlib the next part of the input once it has used up the one before
  // and the free part of the output, runs `step` and counts what it wrote.
  template <typename Step>
  int Run(Step step) {
    if (stream_.avail_in == 0 && remaining_in_ != 0) {
      const std::size_t part = std::min(remaining_in_, kMaxZlibCount);
      stream_.next_in = const_cast<Bytef*>(next_in_);
      stream_.avail_in = static_cast<uInt>(part);
      next_in_ += part;
      remaining_in_ -= part;
    }
    stream_.next_out = out_.data() + produced_;
    stream_.avail_out = static_cast<uInt>(std::min(out_.size() - produced_, kMaxZlibCount));
    const uInt space = stream_.avail_out;
    const int result = step();
    produced_ += space - stream_.avail_out;
    return result;
  }

  bool InputLeft() const { return remaining_in_ != 0; }
  std::size_t Produced() const { return produced_; }

  // Enlarges a full output by `by` bytes, to at most `limit`.
  void GrowIfFull(std::size_t by, std::size_t limit) {
    if (produced_ == out_.size()) out_.resize(std::min(out_.size() + by, limit));
  }

  // The output, cut to what was produced; its room is given back when much
  // of it is unused.
  std::vector<std::uint8_t> Take() {
    const bool spare = out_.size() - produced_ > produced_ / 4;
    out_.resize(produced_);
    if (spare) out_.shrink_to_fit();
    return std::move(out_);
  }

 private:
  z_stream& stream_;
  const std::uint8_t* next_in_;
  std::size_t remaining_in_;
  std::vector<std::uint8_t> out_;
  std::size_t produced_ = 0;
};

// Ends a deflate or inflate stream on every path.
template <int (*End)(z_streamp)>
class TStreamEnd {
 public:
  explicit TStreamEnd(z_stream& stream) : stream_(stream) {}
  ~TStreamEnd() { End(&stream_); }
  TStreamEnd(const TStreamEnd&) = delete;
  TStreamEnd& operator=(const TStreamEnd&) = delete;

 private:
  z_stream& stream_;
};

[[noreturn]] void Fail(const char* what, const z_stream& stream, int result) {
  std::string message = what;
  message += ZlibMessage(stream, result);
  throw ECompressionError(message);
}

}  // namespace

std::vector<std::uint8_t> ZlibCompress(const std::uint8_t* in, std::size_t in_bytes, int level) {
  constexpr std::size_t kGrowth = 256;
  z_stream stream{};
  TZlibBuffers buffers(stream, in, in_bytes, ((in_bytes + in_bytes / 10 + 12) + 255) / 256 * 256);
  if (int result = deflateInit(&stream, level); result != Z_OK) Fail("Compression error: ", stream, result);
  TStreamEnd<deflateEnd> end(stream);
  for (;;) {
    const int result = buffers.Run([&] { return deflate(&stream, buffers.InputLeft() ? Z_NO_FLUSH : Z_FINISH); });
    if (result == Z_STREAM_END) break;
    if (result != Z_OK) Fail("Compression error: ", stream, result);
    buffers.GrowIfFull(kGrowth, std::numeric_limits<std::size_t>::max());
  }
  return buffers.Take();
}

std::vector<std::uint8_t> ZlibUncompress(const std::uint8_t* in, std::size_t in_bytes, std::size_t max_out) {
  // One byte beyond the limit is room enough to tell an overlong stream.
  const std::size_t limit = max_out < std::numeric_limits<std::size_t>::max() ? max_out + 1 : max_out;
  const std::size_t growth = std::max<std::size_t>((in_bytes + 255) / 256 * 256, 256);
  // Room for a whole backup piece from the start (a piece compresses to a
  // fifth or less of it, so growing by the input's size would copy the
  // output several times), and the room doubles from there.
  constexpr std::size_t kFirstOutput = (std::size_t{1} << 16) + 1;
  z_stream stream{};
  TZlibBuffers buffers(stream, in, in_bytes, std::min(std::max(growth, kFirstOutput), limit));
  if (int result = inflateInit(&stream); result != Z_OK) Fail("Decompression error: ", stream, result);
  TStreamEnd<inflateEnd> end(stream);
  for (;;) {
    const int result = buffers.Run([&] { return inflate(&stream, Z_NO_FLUSH); });
    if (buffers.Produced() > max_out) throw ECompressionError("Decompression error: output exceeds the limit");
    if (result == Z_STREAM_END) break;
    // Z_BUF_ERROR: no progress was possible, the input ends before the stream.
    if (result != Z_OK) Fail("Decompression error: ", stream, result);
    buffers.GrowIfFull(std::max(growth, buffers.Produced()), limit);
  }
  return buffers.Take();
}

}  // namespace orn::engine
