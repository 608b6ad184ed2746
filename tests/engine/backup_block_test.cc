// Content blocks of backup files: exact sizes at and around piece
// boundaries at every level, the same bytes from one thread and from
// several (and from the one-thread stream copy), passing over blocks, and
// damaged blocks rejected with engine errors.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/backup/content_block.h"
#include "engine/base/compression.h"
#include "engine/base/error_codes.h"
#include "engine/database/data_engine.h"
#include "engine/files/engine_file.h"
#include "tests/support/engine_error_code.h"

namespace orn::engine {
namespace {

using test::CodeOf;

constexpr std::int64_t kPiece = kStreamPieceSize;

// Runs of text and of noise, so that chunks differ in length.
std::string MakeData(std::size_t size) {
  std::mt19937 random(static_cast<unsigned>(size));
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = (i / 700) % 3 == 0 ? static_cast<char>(random()) : "row;"[i % 4];
  return data;
}

std::string Int32Bytes(std::int32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }

class BackupBlockTest : public testing::Test {
 protected:
  BackupBlockTest() { engine_.Start("kaldor.lck"); }

  // A new memory file holding `bytes`, open, positioned at its end.
  std::unique_ptr<TEngineFile> File(const std::string& name, const std::string& bytes) {
    auto file = std::make_unique<TEngineFile>(engine_);
    file->FileName = name;
    file->InMemory = true;
    file->Create();
    if (!bytes.empty()) file->Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    return file;
  }

  static std::string Contents(TEngineFile& file) {
    const std::int64_t position = file.Seek(1, 0);
    std::string bytes(static_cast<std::size_t>(file.GetSize()), '\0');
    file.Seek(0, 0);
    file.Read(bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
    file.Seek(0, position);
    return bytes;
  }

  // The block of the first `size` bytes of `data`, written on `threads`.
  std::string Block(const std::string& data, std::int64_t size, std::uint8_t level, unsigned threads) {
    auto source = File("src" + std::to_string(++files_), data);
    auto target = File("blk" + std::to_string(++files_), "");
    WriteContentBlock(engine_, *source, size, *target, level, threads, {}, 0);
    return Contents(*target);
  }

  // Reads the block at the start of `backup` (followed by anything) as
  // holding `size` bytes on `threads`; answers the bytes and where the
  // reading ended.
  std::pair<std::string, std::int64_t> Read(const std::string& backup, std::int64_t size, unsigned threads = 1) {
    auto source = File("bkp" + std::to_string(++files_), backup);
    auto target = File("out" + std::to_string(++files_), "");
    source->Seek(0, 0);
    ReadContentBlock(engine_, *source, size, target.get(), "out", {}, 0, threads);
    return {Contents(*target), source->Seek(1, 0)};
  }

  // The code a read of `backup` fails with, and (on failure) the bytes it
  // wrote before.
  std::pair<std::uint16_t, std::string> ReadFailure(const std::string& backup, std::int64_t size, unsigned threads) {
    auto source = File("bkp" + std::to_string(++files_), backup);
    auto target = File("out" + std::to_string(++files_), "");
    source->Seek(0, 0);
    const std::uint16_t code =
        CodeOf([&] { ReadContentBlock(engine_, *source, size, target.get(), "out", {}, 0, threads); });
    return {code, Contents(*target)};
  }

  TDataEngine engine_;
  int files_ = 0;
};

TEST_F(BackupBlockTest, BlocksHoldExactlyTheSizeAndAreTheSameOnOneThreadOrSeveral) {
  for (std::int64_t size : {1L, kPiece - 1, kPiece, kPiece + 1, 2 * kPiece, 3 * kPiece + 17}) {
    // The file is longer than the size in front of the block: only the size
    // is copied.
    const std::string data = MakeData(static_cast<std::size_t>(size) + 100);
    const std::string expected = data.substr(0, static_cast<std::size_t>(size));
    for (std::uint8_t level : {0, 1, 6, 9}) {
      SCOPED_TRACE("size " + std::to_string(size) + " level " + std::to_string(level));
      const std::string one = Block(data, size, level, 1);
      EXPECT_EQ(Block(data, size, level, 4), one);
      EXPECT_EQ(Block(data, size, level, 2), one);
      // The same bytes as the one-thread stream copy of a file that long.
      auto source = File("exact" + std::to_string(++files_), expected);
      auto target = File("copy" + std::to_string(++files_), "");
      source->CopyTo(*target, level, {}, 0);
      EXPECT_EQ(Contents(*target), one);
      if (level == 0) {
        EXPECT_EQ(one, expected);
      }
      // Pieces are full but for the last; no empty chunk ends the block.
      for (unsigned threads : {1u, 4u}) {
        const auto [bytes, end] = Read(one + "TAIL", size, threads);
        EXPECT_EQ(bytes, expected);
        EXPECT_EQ(end, static_cast<std::int64_t>(one.size()));
      }
    }
  }
}

TEST_F(BackupBlockTest, PassingOverABlockEndsRightBehindIt) {
  const std::string data = MakeData(2 * kPiece + 5);
  for (std::uint8_t level : {0, 6}) {
    const std::string block = Block(data, static_cast<std::int64_t>(data.size()), level, 4);
    auto source = File("skip" + std::to_string(level), block + "TAIL");
    source->Seek(0, 0);
    ReadContentBlock(engine_, *source, static_cast<std::int64_t>(data.size()), nullptr, {}, {}, 0);
    EXPECT_EQ(source->Seek(1, 0), static_cast<std::int64_t>(block.size())) << int(level);
  }
}

TEST_F(BackupBlockTest, ProgressNamesTheTableFileAndGrowsByTheStep) {
  const std::string data = MakeData(10 * kPiece);
  std::vector<std::pair<std::string, int>> reports;
  const TFileProgress progress = [&](const std::string& name, std::uint16_t percent) {
    reports.emplace_back(name, percent);
  };
  auto source = File("C:\\T\\Customer.dat", data);
  auto target = File("target", "");
  WriteContentBlock(engine_, *source, static_cast<std::int64_t>(data.size()), *target, 6, 4, progress, 25);
  const std::vector<std::pair<std::string, int>> expected = {{"C:\\T\\Customer.dat", 0},
                                                             {"C:\\T\\Customer.dat", 30},
                                                             {"C:\\T\\Customer.dat", 60},
                                                             {"C:\\T\\Customer.dat", 90},
                                                             {"C:\\T\\Customer.dat", 100}};
  EXPECT_EQ(reports, expected);
}

TEST_F(BackupBlockTest, AFileShorterThanItsSizeOrAFailedCompressionFails) {
  const std::string data = MakeData(kPiece + 10);
  auto source = File("short", data);
  auto target = File("target", "");
  EXPECT_EQ(CodeOf([&] { WriteContentBlock(engine_, *source, kPiece + 11, *target, 6, 4, {}, 0); }), KALDOR_READERR);
  EXPECT_EQ(CodeOf([&] { WriteContentBlock(engine_, *source, kPiece + 11, *target, 0, 1, {}, 0); }), KALDOR_READERR);
  EXPECT_EQ(CodeOf([&] { WriteContentBlock(engine_, *source, kPiece + 10, *target, 10, 4, {}, 0); }), NSSZFI_VNVBRESS);
  // A hook failing on a later piece, while other pieces are in flight.
  int calls = 0;
  engine_.CompressionHooks().Compress = [&](const std::uint8_t* in, std::size_t bytes, std::uint8_t level,
                                            std::vector<std::uint8_t>& out) {
    if (++calls == 3) throw std::runtime_error("no room");
    out = ZlibCompress(in, bytes, level);
  };
  auto big = File("big", MakeData(8 * kPiece));
  EXPECT_EQ(CodeOf([&] { WriteContentBlock(engine_, *big, 8 * kPiece, *target, 6, 4, {}, 0); }), NSSZFI_VNVBRESS);
}

TEST_F(BackupBlockTest, DamagedBlocksAreRejected) {
  const std::string data = MakeData(2 * kPiece + 300);
  const auto size = static_cast<std::int64_t>(data.size());
  const std::string good = Block(data, size, 6, 1);
  const std::size_t first_chunk = 17;  // after the marker and the level byte
  std::int32_t first_length;
  std::memcpy(&first_length, good.data() + first_chunk, 4);
  const std::size_t second_chunk = first_chunk + 4 + static_cast<std::size_t>(first_length);
  std::int32_t second_length;
  std::memcpy(&second_length, good.data() + second_chunk, 4);
  const std::size_t last_chunk = second_chunk + 4 + static_cast<std::size_t>(second_length);
  auto with_length = [&](std::size_t at, std::int32_t length) {
    return good.substr(0, at) + Int32Bytes(length) + good.substr(at + 4);
  };
  const std::vector<std::uint8_t> empty = ZlibCompress(nullptr, 0, 6);
  struct Case {
    const char* what;
    std::string block;
    std::int64_t size;
    std::uint16_t code;
  };
  std::string garbled = good;
  for (std::size_t i = first_chunk + 10; i < first_chunk + 40; ++i) garbled[i] = static_cast<char>(~garbled[i]);
  const Case cases[] = {
      {"cut in the marker", good.substr(0, 9), size, KALDOR_READERR},
      {"cut after the level", good.substr(0, 17), size, KALDOR_READERR},
      {"cut in a chunk length", good.substr(0, second_chunk + 2), size, KALDOR_READERR},
      {"cut in a chunk", good.substr(0, second_chunk + 30), size, KALDOR_BADSIGNATURE},
      {"cut before the last chunk", good.substr(0, last_chunk), size, KALDOR_READERR},
      {"stored block cut", data.substr(0, 1000), size, KALDOR_READERR},
      {"length 0", with_length(second_chunk, 0), size, KALDOR_BADSIGNATURE},
      {"negative length", with_length(second_chunk, -5), size, KALDOR_BADSIGNATURE},
      {"length beyond any piece's chunk", with_length(first_chunk, 70000), size, KALDOR_BADSIGNATURE},
      {"length beyond the read buffer", with_length(first_chunk, 1 << 30), size, KALDOR_BADSIGNATURE},
      {"garbled chunk", garbled, size, KALDOR_UNCOMPRESS},
      {"more bytes than the size", good, size - 1, KALDOR_UNCOMPRESS},
      {"negative size", good, -1, KALDOR_BADSIGNATURE},
      {"empty chunk",
       good.substr(0, 17) + Int32Bytes(static_cast<std::int32_t>(empty.size())) +
           std::string(empty.begin(), empty.end()),
       size, KALDOR_BADSIGNATURE},
  };
  // A damaged chunk behind a garbled one: the first failure in file order.
  const Case two_faults = {"garbled, then cut", garbled.substr(0, second_chunk + 30), size, KALDOR_UNCOMPRESS};
  for (const Case& c : cases) {
    // Several threads inflate ahead of the writing, yet fail as one does,
    // after writing the same bytes.
    const auto one = ReadFailure(c.block, c.size, 1);
    EXPECT_EQ(one.first, c.code) << c.what;
    EXPECT_EQ(ReadFailure(c.block, c.size, 4), one) << c.what;
  }
  EXPECT_EQ(ReadFailure(two_faults.block, two_faults.size, 4).first, two_faults.code);
}

// Chunks of pieces shorter than a full one (no writer here makes them, but
// a block holds whatever its chunks add up to): read on several threads,
// the chunks ahead are taken only while the block still lacks bytes.
TEST_F(BackupBlockTest, ShortPiecesAreReadToTheSizeAndNoFurther) {
  const std::string data = MakeData(1000 + kPiece + 500);
  std::string block(reinterpret_cast<const char*>(CompressionMarker().data()), CompressionMarker().size());
  block += '\6';
  std::size_t at = 0;
  for (std::size_t piece : {std::size_t{1000}, static_cast<std::size_t>(kPiece), std::size_t{500}}) {
    const std::vector<std::uint8_t> chunk =
        ZlibCompress(reinterpret_cast<const std::uint8_t*>(data.data()) + at, piece, 6);
    block += Int32Bytes(static_cast<std::int32_t>(chunk.size())) + std::string(chunk.begin(), chunk.end());
    at += piece;
  }
  for (unsigned threads : {1u, 2u, 4u}) {
    const auto [bytes, end] = Read(block + Int32Bytes(-1), static_cast<std::int64_t>(data.size()), threads);
    EXPECT_EQ(bytes, data) << threads;
    EXPECT_EQ(end, static_cast<std::int64_t>(block.size())) << threads;
  }
}

}  // namespace
}  // namespace orn::engine
