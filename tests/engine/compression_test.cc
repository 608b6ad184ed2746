// Buffer compression: the zlib steps against zlib itself, their failures, and
// the engine's CompressBuffer/UncompressBuffer with and without hooks.
#include "engine/base/compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/database/data_engine.h"
#include "tests/support/engine_error_code.h"

namespace orn::engine {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes RandomBytes(std::size_t size) {
  // A fixed seed gives the same poorly-compressing bytes on every run.
  std::mt19937 random(7);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

Bytes Text(std::size_t size) {
  Bytes bytes(size);
  // Seven repeating characters give input that compresses well.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>("record;"[i % 7]);
  return bytes;
}

// zlib's own one-shot inflate, as the independent reader.
Bytes ZlibReference(const Bytes& stream, std::size_t size) {
  // One spare byte means an output one byte too long still returns Z_OK and then fails the
  // comparison with the input; it also keeps the buffer non-empty when size is 0.
  Bytes out(size + 1);
  uLongf out_size = out.size();
  EXPECT_EQ(uncompress(out.data(), &out_size, stream.data(), stream.size()), Z_OK);
  out.resize(out_size);
  return out;
}

// The message of the ECompressionError `op` throws; empty when it throws none.
std::string FailureOf(const std::function<void()>& op) {
  // Only ECompressionError is caught; any other exception propagates and fails the test.
  try {
    op();
  } catch (const ECompressionError& e) {
    return e.what();
  }
  return "";
}

using test::CodeOf;

TEST(ZlibBuffer, RoundTripsEverySizeAndLevel) {
  const struct {
    const char* name;
    Bytes data;
  } inputs[] = {{"empty", {}}, {"one byte", {0x41}}, {"64 KiB text", Text(65536)}, {"random", RandomBytes(100000)}};
  for (const auto& input : inputs) {
    for (int level : {1, 6, 9}) {
      SCOPED_TRACE(std::string(input.name) + " at level " + std::to_string(level));
      const Bytes stream = ZlibCompress(input.data.data(), input.data.size(), level);
      EXPECT_EQ(ZlibReference(stream, input.data.size()), input.data);
      // A limit equal to the input size must be accepted, so an exact fit is allowed.
      EXPECT_EQ(ZlibUncompress(stream.data(), stream.size(), input.data.size()), input.data);
    }
  }
}

TEST(ZlibBuffer, EmptyInputIsAShortCompleteStream) {
  // A null pointer with size 0 still yields a complete zlib stream; 0x78 is the standard zlib
  // header byte for deflate with a 32 KiB window.
  const Bytes stream = ZlibCompress(nullptr, 0, 6);
  EXPECT_GE(stream.size(), 6u);  // header and Adler-32 trailer
  EXPECT_LE(stream.size(), 12u);
  EXPECT_EQ(stream[0], 0x78);
  EXPECT_TRUE(ZlibUncompress(stream.data(), stream.size(), 0).empty());
}

TEST(ZlibBuffer, LevelsBeyondNineFail) {
  const Bytes data = Text(100);
  for (int level : {10, 255}) {
    // rfind at position 0 checks that the message starts with the prefix.
    EXPECT_EQ(FailureOf([&] { ZlibCompress(data.data(), data.size(), level); }).rfind("Compression error: ", 0), 0u)
        << level;
  }
}

TEST(ZlibBuffer, DamagedOrOverlongInputFails) {
  const Bytes text = Text(65536);
  const Bytes stream = ZlibCompress(text.data(), text.size(), 6);
  Bytes garbled = stream;
  for (std::size_t i = 10; i < 20; ++i) garbled[i] ^= 0x5a;
  const Bytes zeros(10'000'000);
  // Ten million zeros compress to a small stream that inflates far beyond the 65536-byte limit.
  const Bytes bomb = ZlibCompress(zeros.data(), zeros.size(), 9);
  const struct {
    const char* name;
    Bytes input;
    std::size_t max_out;
  } cases[] = {
      {"empty input", {}, 65536},
      {"not zlib", Text(50), 65536},
      {"wrong header", Bytes{0x00, 0x00, 0x01, 0x02}, 65536},
      {"garbled body", garbled, 65536},
      {"cut in the middle", Bytes(stream.begin(), stream.begin() + stream.size() / 2), 65536},
      {"trailer cut", Bytes(stream.begin(), stream.end() - 1), 65536},
      {"one byte beyond the limit", stream, 65535},
      {"10 MB of zeros", bomb, 65536},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        FailureOf([&] { ZlibUncompress(c.input.data(), c.input.size(), c.max_out); }).rfind("Decompression error: ", 0),
        0u)
        << c.name;
  }
  // The same stream inflates with a limit of exactly 65536, so the limit is inclusive and only the
  // 65535 case fails.
  EXPECT_EQ(ZlibUncompress(stream.data(), stream.size(), 65536).size(), 65536u);
}

TEST(EngineCompression, HooksReplaceZlibAndTheirFailuresBecomeEngineErrors) {
  TDataEngine engine;
  const Bytes text = Text(1000);
  std::uint8_t seen_level = 0;
  // The compress hook copies its input and appends 0xee, and the decompress hook drops the last
  // byte, so a round trip restores the text and shows the engine called both hooks.
  engine.CompressionHooks().Compress = [&](const std::uint8_t* in, std::size_t size, std::uint8_t level, Bytes& out) {
    seen_level = level;
    out.assign(in, in + size);
    out.push_back(0xee);
  };
  engine.CompressionHooks().Decompress = [](const std::uint8_t* in, std::size_t size, Bytes& out) {
    out.assign(in, in + size - 1);
  };
  const Bytes packed = engine.CompressBuffer(text.data(), text.size(), 7);
  EXPECT_EQ(seen_level, 7);
  EXPECT_EQ(packed.back(), 0xee);
  EXPECT_EQ(engine.UncompressBuffer(packed.data(), packed.size(), text.size()), text);
  // The hook returns 1000 bytes against a limit of 999, which becomes KALDOR_UNCOMPRESS.
  EXPECT_EQ(CodeOf([&] { engine.UncompressBuffer(packed.data(), packed.size(), text.size() - 1); }), KALDOR_UNCOMPRESS);

  engine.CompressionHooks().Compress = [](const std::uint8_t*, std::size_t, std::uint8_t, Bytes&) {
    throw std::runtime_error("hook");
  };
  // Throwing a plain int shows that any exception from the decompress hook, not only a
  // std::exception, is converted.
  engine.CompressionHooks().Decompress = [](const std::uint8_t*, std::size_t, Bytes&) { throw 42; };
  EXPECT_EQ(CodeOf([&] { engine.CompressBuffer(text.data(), text.size(), 6); }), NSSZFI_VNVBRESS);
  EXPECT_EQ(CodeOf([&] { engine.UncompressBuffer(packed.data(), packed.size(), 65536); }), KALDOR_UNCOMPRESS);
}

TEST(EngineCompression, ZlibFailuresBecomeEngineErrors) {
  TDataEngine engine;
  const Bytes text = Text(1000);
  // Without hooks the engine uses zlib, and zlib failures map to the same codes as hook failures:
  // level 10 gives NSSZFI_VNVBRESS and non-zlib input gives KALDOR_UNCOMPRESS.
  EXPECT_EQ(CodeOf([&] { engine.CompressBuffer(text.data(), text.size(), 10); }), NSSZFI_VNVBRESS);
  EXPECT_EQ(CodeOf([&] { engine.UncompressBuffer(text.data(), text.size(), 65536); }), KALDOR_UNCOMPRESS);
  const Bytes packed = engine.CompressBuffer(text.data(), text.size(), 9);
  EXPECT_EQ(engine.UncompressBuffer(packed.data(), packed.size(), text.size()), text);
}

}  // namespace
}  // namespace orn::engine
