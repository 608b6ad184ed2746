// Buffer compression with zlib: each compressed buffer is one complete zlib
// stream (RFC 1950). These are the engine's built-in steps; the engine's
// CompressBuffer/UncompressBuffer use them unless compression hooks are
// installed. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

namespace orn::engine {

// Replacements for the built-in steps, installed by the engine component;
// they may raise.
struct TCompressionHooks {
  std::function<void(const std::uint8_t* in, std::size_t in_bytes, std::uint8_t level, std::vector<std::uint8_t>& out)>
      Compress;
  std::function<void(const std::uint8_t* in, std::size_t in_bytes, std::vector<std::uint8_t>& out)> Decompress;
};

// Raised by the zlib steps: "Compression error: <zlib's message>" or
// "Decompression error: <zlib's message>".
class ECompressionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Deflates `in` at `level` (0..9; others fail) into one zlib stream.
std::vector<std::uint8_t> ZlibCompress(const std::uint8_t* in, std::size_t in_bytes, int level);

// Inflates one zlib stream. Output beyond `max_out` bytes fails, so that a
// damaged or hostile input cannot make it allocate without bound.
std::vector<std::uint8_t> ZlibUncompress(const std::uint8_t* in, std::size_t in_bytes, std::size_t max_out);

}  // namespace orn::engine
