// Compressed streams: stream files and content blocks round trip through the
// file tables, keep their byte layout, report progress, and reject damaged
// input with engine errors.
#include "engine/files/compressed_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/base/compression.h"
#include "engine/base/error_codes.h"
#include "engine/database/data_engine.h"
#include "engine/files/base_file.h"
#include "tests/support/test_env.h"

namespace orn::engine {
namespace {

// Piece size that the tests' data sizes straddle: a compressed stream holds one chunk per started
// piece, so sizes 0, 1, kPiece - 1, kPiece, kPiece + 1 and 3 * kPiece give 0, 1, 1, 1, 2 and 3
// chunks.
constexpr std::int64_t kPiece = kStreamPieceSize;

// Alternating runs of text and noise, so that levels and pieces differ.
std::string MakeData(std::size_t size) {
  // Seeding with the size makes each size produce the same bytes on every run, so a failing case
  // repeats exactly.
  std::mt19937 random(static_cast<unsigned>(size));
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // Bytes alternate every 512 positions: indices 0..511 repeat the 10-character text, 512..1023
    // take generator output, and so on, so the data mixes well-compressing and poorly-compressing
    // stretches.
    data[i] = (i / 512) % 2 ? static_cast<char>(random()) : "table row;"[i % 10];
  }
  return data;
}

std::string MarkerBytes() {
  // MD5("NSSZFI_VNVB") = 56465d21c4b9d80759013334354292c4
  const std::uint8_t digest[] = {0x56, 0x46, 0x5d, 0x21, 0xc4, 0xb9, 0xd8, 0x07,
                                 0x59, 0x01, 0x33, 0x34, 0x35, 0x42, 0x92, 0xc4};
  // The 16 bytes that open every compressed stream and block in these tests, returned as a string
  // so they can be compared with a stream's first 16 bytes or used as a prefix for hand-built
  // blocks.
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// Four-byte little-endian chunk length prefix; the cast through uint32 keeps the two's-complement
// bytes, so Length(-5) gives fb ff ff ff. This lets tests write negative and huge lengths as well
// as real ones.
std::string Length(std::int32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * i));
  return bytes;
}

std::string Inflate(const std::string& chunk) {
  // The ceiling of kPiece makes ZlibUncompress throw when a chunk inflates to more than one piece,
  // so each chunk is checked against the piece size as well as its contents.
  const auto out = ZlibUncompress(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size(), kPiece);
  return std::string(out.begin(), out.end());
}

// The chunks of a compressed block that fills `block`, right after the level
// byte.
std::vector<std::string> Chunks(const std::string& block) {
  std::vector<std::string> chunks;
  // Parsing starts after the 16 marker bytes and the level byte. Each chunk is a four-byte length
  // followed by that many bytes, and the loop stops once fewer than 4 bytes remain, so `block`
  // must end where its last chunk ends.
  for (std::size_t at = 17; at + 4 <= block.size();) {
    std::int32_t length = 0;
    for (int i = 0; i < 4; ++i) {
      length |= static_cast<std::int32_t>(static_cast<std::uint8_t>(block[at + i])) << (8 * i);
    }
    // substr clamps at the end of the string, so a chunk cut short comes back shorter instead of
    // throwing.
    chunks.push_back(block.substr(at + 4, static_cast<std::size_t>(length)));
    at += 4 + static_cast<std::size_t>(length);
  }
  return chunks;
}

struct TOpenFile {
  TBaseFile* file;
  std::int32_t handle;
};

// What an operation ended with: its result, or the code and file name of the
// engine error it raised.
struct TOutcome {
  std::int32_t result = 0;
  std::uint16_t code = 0;
  std::string file_name;
};

// Only engine errors are caught; `result` stays 0 when one is raised, and a code of 0 means the
// operation returned normally. Any other exception propagates and fails the test.
TOutcome Outcome(const std::function<std::int32_t()>& op) {
  TOutcome outcome;
  try {
    outcome.result = op();
  } catch (const EKALDOREngineError& e) {
    outcome.code = e.Code();
    outcome.file_name = e.Context().TableName;
  }
  return outcome;
}

class CompressedStream : public testing::Test {
 protected:
  // The engine is started before any test creates a file through its file tables.
  CompressedStream() { engine_.Start("kaldor.lck"); }

  // Creates the file with `bytes` in it, positioned at its end.
  TOpenFile Create(const std::string& name, const std::string& bytes, bool in_memory = true) {
    TOpenFile f{};
    // Files(true) and Files(false) select the memory and physical tables; a positive handle means
    // success. With empty `bytes` nothing is written, so the new file stays empty.
    f.handle = engine_.Files(in_memory).CreateFile(name, {}, &f.file);
    EXPECT_GT(f.handle, 0) << name;
    if (!bytes.empty()) f.file->Write(f.handle, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    return f;
  }

  void Close(TOpenFile f, bool in_memory = true) { engine_.Files(in_memory).CloseFile(f.file, f.handle); }

  // The whole file; the position is left at its end.
  static std::string Contents(TOpenFile f) {
    // Seek takes (handle, origin, offset) and returns the new position; origin 2 with offset 0
    // yields the file size, which sizes the buffer before rewinding to offset 0 to read it all.
    std::string bytes(static_cast<std::size_t>(f.file->Seek(f.handle, 2, 0)), '\0');
    f.file->Seek(f.handle, 0, 0);
    f.file->Read(f.handle, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    return bytes;
  }

  std::string ReadNamed(const std::string& name, bool in_memory = true) {
    TOpenFile f{};
    bool read_only = false, attribute = false;
    // The read-only and attribute flags are outputs that these tests ignore.
    f.handle = engine_.Files(in_memory).OpenFile(name, {}, &read_only, &attribute, &f.file);
    EXPECT_GT(f.handle, 0) << name;
    // A failed open has already been recorded by the expectation above; returning early avoids
    // reading through a bad handle.
    if (f.handle <= 0) return "";
    std::string bytes = Contents(f);
    Close(f, in_memory);
    return bytes;
  }

  // Origin 1 with offset 0 reports the current position without moving it.
  static std::int64_t Position(TOpenFile f) { return f.file->Seek(f.handle, 1, 0); }

  // Writes `data` as a content block between "HEAD" and "TAIL" into a new
  // backup file.
  TOpenFile Backup(const std::string& name, const std::string& data, std::uint8_t level) {
    TOpenFile source = Create(name + ".dat", data);
    // "HEAD" leaves the backup positioned at offset 4, so the block is appended after it. The
    // "TAIL" written next lets tests check that reading stops exactly at the block's end. The
    // backup stays open and the caller must close it.
    TOpenFile backup = Create(name + ".bkp", "HEAD");
    EXPECT_EQ(CopyFileCompressed(engine_, source.file, source.handle, backup.file, backup.handle, level, {}, 0), 0);
    backup.file->Write(backup.handle, "TAIL", 4);
    Close(source);
    return backup;
  }

  TDataEngine engine_;
};

TEST_F(CompressedStream, StreamFilesRoundTrip) {
  // Level 0 is the stored form; 1, 6 and 9 span the compressed levels.
  for (std::int64_t size : {0L, 1L, kPiece - 1, kPiece, kPiece + 1, 3 * kPiece}) {
    for (std::uint8_t level : {0, 1, 6, 9}) {
      SCOPED_TRACE("size " + std::to_string(size) + " level " + std::to_string(level));
      const std::string data = MakeData(static_cast<std::size_t>(size));
      TOpenFile source = Create("Memory\\table.idx", data);
      ASSERT_EQ(SaveFileToFile(engine_, source.file, source.handle, true, "Memory\\table.ibk", level, {}, 0), 0);
      const std::string stream = ReadNamed("Memory\\table.ibk");
      // At level 0 the stream is the raw data with no marker. Otherwise it has the marker, the
      // level byte, then ceil(size / kPiece) chunks, each inflating to its own piece. For example,
      // size kPiece + 1 gives two chunks, the second inflating to 1 byte, and size 0 gives just
      // the 17 header bytes.
      if (level == 0) {
        EXPECT_TRUE(stream == data);
      } else {
        EXPECT_EQ(stream.substr(0, 16), MarkerBytes());
        EXPECT_EQ(stream[16], static_cast<char>(level));
        const std::vector<std::string> chunks = Chunks(stream);
        ASSERT_EQ(static_cast<std::int64_t>(chunks.size()), (size + kPiece - 1) / kPiece);
        for (std::size_t i = 0; i < chunks.size(); ++i) {
          EXPECT_TRUE(Inflate(chunks[i]) == data.substr(i * kPiece, kPiece)) << "chunk " << i;
        }
      }
      TOpenFile target = Create("Memory\\loaded.idx", "");
      // Loading into an empty target must reproduce the data at every level, so the loader tells
      // raw streams from compressed ones by the marker.
      ASSERT_EQ(LoadFileFromFile(engine_, target.file, target.handle, "Memory\\table.ibk", true, {}, 0), 0);
      EXPECT_TRUE(Contents(target) == data);
      Close(target);
      Close(source);
    }
  }
}

TEST_F(CompressedStream, ContentBlocksRoundTripAndEndWhereTheBlockEnds) {
  for (std::int64_t size : {0L, 1L, kPiece - 1, kPiece, kPiece + 1, 3 * kPiece}) {
    for (std::uint8_t level : {0, 1, 6, 9}) {
      SCOPED_TRACE("size " + std::to_string(size) + " level " + std::to_string(level));
      const std::string data = MakeData(static_cast<std::size_t>(size));
      TOpenFile backup = Backup("Memory\\block", data, level);
      const std::string block = Contents(backup);
      // Offset where "TAIL" begins; the block occupies [4, block_end).
      const std::size_t block_end = block.size() - 4;
      ASSERT_EQ(block.substr(block_end), "TAIL");
      if (level == 0) {
        // A level-0 block written by CopyFileCompressed is the data itself, with no marker or
        // level byte.
        EXPECT_TRUE(block.substr(4, block_end - 4) == data);
      }

      // Offset 4 places the reader just past "HEAD". After the copy the position must be
      // block_end, which proves the reader consumed exactly the block and none of "TAIL".
      backup.file->Seek(backup.handle, 0, 4);
      TOpenFile restored = Create("Memory\\restored.dat", "");
      ASSERT_EQ(CopyFileUncompressed(engine_, restored.file, restored.handle, backup.file, backup.handle, size, {}, 0),
                0);
      EXPECT_TRUE(Contents(restored) == data);
      EXPECT_EQ(Position(backup), static_cast<std::int64_t>(block_end));

      // The copy moved the position, so rewind to offset 4 again. Skipping must land on the same
      // block_end without writing anything.
      backup.file->Seek(backup.handle, 0, 4);
      ASSERT_EQ(SkipCompressedContent(engine_, backup.file, backup.handle, size), 0);
      EXPECT_EQ(Position(backup), static_cast<std::int64_t>(block_end));
      Close(restored);
      Close(backup);
    }
  }
}

TEST_F(CompressedStream, SmallInputLayout) {
  TOpenFile source = Create("Memory\\small.dat", "hello, hello, hello");
  ASSERT_EQ(SaveFileToFile(engine_, source.file, source.handle, true, "Memory\\small.bak", 6, {}, 0), 0);
  const std::string stream = ReadNamed("Memory\\small.bak");
  // The stream must be longer than its 21 header bytes before they are subtracted.
  ASSERT_GT(stream.size(), 21u);
  // 16 marker bytes, 1 level byte and a 4-byte length make 21 header bytes; everything after them
  // is the single chunk, whose length field must match.
  const std::size_t chunk = stream.size() - 21;
  EXPECT_EQ(stream.substr(0, 16), MarkerBytes());
  EXPECT_EQ(stream[16], 6);
  EXPECT_EQ(stream.substr(17, 4), Length(static_cast<std::int32_t>(chunk)));
  EXPECT_EQ(Inflate(stream.substr(21)), "hello, hello, hello");
}

TEST_F(CompressedStream, MarkerWithLevelZeroIsAStoredBlock) {
  const std::string data = MakeData(70000);
  // A marker followed by level byte 0 is a stored block: the copy takes the 70000 raw bytes after
  // the 17 header bytes and stops at 17 + 70000, before "TAIL". The block begins at offset 0 here,
  // hence the rewind to 0.
  TOpenFile backup = Create("Memory\\stored.bkp", MarkerBytes() + '\0' + data + "TAIL");
  backup.file->Seek(backup.handle, 0, 0);
  TOpenFile restored = Create("Memory\\stored.dat", "");
  ASSERT_EQ(CopyFileUncompressed(engine_, restored.file, restored.handle, backup.file, backup.handle, 70000, {}, 0), 0);
  EXPECT_TRUE(Contents(restored) == data);
  EXPECT_EQ(Position(backup), 17 + 70000);
}

TEST_F(CompressedStream, LoadKeepsTheLongerRestOfTheTarget) {
  TOpenFile source = Create("Memory\\short.dat", "new");
  ASSERT_EQ(SaveFileToFile(engine_, source.file, source.handle, true, "Memory\\short.bak", 9, {}, 0), 0);
  // A chunk that inflates to nothing writes nothing (an empty write would cut
  // the target).
  const auto empty = ZlibCompress(nullptr, 0, 9);
  // The stream for "new" is extended with a chunk that inflates to nothing.
  const std::string stream = ReadNamed("Memory\\short.bak") + Length(static_cast<std::int32_t>(empty.size())) +
                             std::string(empty.begin(), empty.end());
  // Recreating the stream file under the same name stores the extended stream; closing it at once
  // lets the load open it by name.
  Close(Create("Memory\\short.bak", stream));
  TOpenFile target = Create("Memory\\long.dat", "old contents");
  ASSERT_EQ(LoadFileFromFile(engine_, target.file, target.handle, "Memory\\short.bak", true, {}, 0), 0);
  // The load overwrites only the first 3 bytes of "old contents" and never shortens the target, so
  // the result is "new contents".
  EXPECT_EQ(Contents(target), "new contents");
}

TEST_F(CompressedStream, PhysicalFilesRoundTrip) {
  const std::string dir = test::MakeScratchDir("streams").string();
  const std::string data = MakeData(3 * kPiece + 17);
  // Passing false puts every file in the physical table under the scratch directory, which
  // exercises save, load and block copy against real files.
  TOpenFile source = Create(dir + "/table.dat", data, false);
  ASSERT_EQ(SaveFileToFile(engine_, source.file, source.handle, false, dir + "/table.bak", 6, {}, 0), 0);
  TOpenFile loaded = Create(dir + "/loaded.dat", "", false);
  ASSERT_EQ(LoadFileFromFile(engine_, loaded.file, loaded.handle, dir + "/table.bak", false, {}, 0), 0);
  EXPECT_TRUE(Contents(loaded) == data);

  TOpenFile backup = Create(dir + "/backup.bkp", "HEAD", false);
  ASSERT_EQ(CopyFileCompressed(engine_, source.file, source.handle, backup.file, backup.handle, 1, {}, 0), 0);
  // Skip the 4 bytes of "HEAD" to reach the block.
  backup.file->Seek(backup.handle, 0, 4);
  TOpenFile restored = Create(dir + "/restored.dat", "", false);
  ASSERT_EQ(CopyFileUncompressed(engine_, restored.file, restored.handle, backup.file, backup.handle,
                                 static_cast<std::int64_t>(data.size()), {}, 0),
            0);
  EXPECT_TRUE(Contents(restored) == data);
  for (TOpenFile f : {source, loaded, backup, restored}) Close(f, false);
}

TEST_F(CompressedStream, ProgressReports) {
  // 1000 bytes fit in one piece; 3 * kPiece + 5 bytes need four pieces.
  const std::string one_piece = MakeData(1000);
  const std::string four_pieces = MakeData(3 * kPiece + 5);
  std::vector<std::pair<std::string, std::uint16_t>> reports;
  const TFileProgress progress = [&](const std::string& name, std::uint16_t percent) {
    reports.emplace_back(name, percent);
  };
  using Reports = std::vector<std::uint16_t>;
  auto percents = [&] {
    Reports values;
    for (const auto& r : reports) values.push_back(r.second);
    return values;
  };

  TOpenFile small = Create("Memory\\small.dat", one_piece);
  ASSERT_EQ(SaveFileToFile(engine_, small.file, small.handle, true, "Memory\\small.bak", 6, progress, 100), 0);
  // One piece yields a start report of 0, then 100 after the piece, then 100 once more at the end.
  // The reports name the source file.
  EXPECT_EQ(percents(), (Reports{0, 100, 100}));
  EXPECT_EQ(reports.front().first, "Memory\\small.dat");

  reports.clear();
  TOpenFile big = Create("Memory\\big.dat", four_pieces);
  TOpenFile backup = Create("Memory\\big.bkp", "");
  ASSERT_EQ(CopyFileCompressed(engine_, big.file, big.handle, backup.file, backup.handle, 6, progress, 1), 0);
  // With four pieces the middle reports are floor(done * 100 / total): kPiece out of 3 * kPiece +
  // 5 gives 33, twice that gives 66, three times gives 99, and the last piece gives 100, followed
  // by the final 100.
  EXPECT_EQ(percents(), (Reports{0, 33, 66, 99, 100, 100}));
  EXPECT_EQ(reports.back().first, "Memory\\big.dat");

  reports.clear();
  // The backup was created empty, so its block starts at offset 0.
  backup.file->Seek(backup.handle, 0, 0);
  TOpenFile restored = Create("Memory\\restored.dat", "");
  ASSERT_EQ(CopyFileUncompressed(engine_, restored.file, restored.handle, backup.file, backup.handle,
                                 static_cast<std::int64_t>(four_pieces.size()), progress, 1),
            0);
  EXPECT_EQ(percents(), (Reports{0, 33, 66, 99, 100, 100}));
  // The uncompressed copy names its target in its reports, while the compressed copy named its
  // source.
  EXPECT_EQ(reports.back().first, "Memory\\restored.dat");

  reports.clear();
  ASSERT_EQ(SaveFileToFile(engine_, big.file, big.handle, true, "Memory\\big.bak", 9, {}, 0), 0);
  TOpenFile loaded = Create("Memory\\loaded.dat", "");
  ASSERT_EQ(LoadFileFromFile(engine_, loaded.file, loaded.handle, "Memory\\big.bak", true, progress, 1), 0);
  const Reports values = percents();
  // Only the count, the starting 0, the non-decreasing order and the two closing 100s are checked
  // here, not the middle values of a load.
  ASSERT_EQ(values.size(), 6u);
  EXPECT_EQ(values.front(), 0);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_EQ(Reports(values.end() - 2, values.end()), (Reports{100, 100}));
  EXPECT_EQ(reports.back().first, "Memory\\loaded.dat");
}

TEST_F(CompressedStream, FileTableFailuresReturnTheNegatedCodeWithoutReports) {
  int reports = 0;
  const TFileProgress progress = [&](const std::string&, std::uint16_t) { ++reports; };
  TOpenFile source = Create("Memory\\a.dat", "abc");
  // The file is created and left open, so a later save to it or load from it finds it in use.
  Create("Memory\\busy.bak", "");
  EXPECT_EQ(SaveFileToFile(engine_, source.file, source.handle, true, "Memory\\busy.bak", 6, progress, 1),
            -KALDOR_OSEACCES);
  EXPECT_EQ(LoadFileFromFile(engine_, source.file, source.handle, "Memory\\missing.bak", true, progress, 1),
            -KALDOR_OSENOENT);
  EXPECT_EQ(LoadFileFromFile(engine_, source.file, source.handle, "Memory\\busy.bak", true, progress, 1),
            -KALDOR_OSEACCES);
  EXPECT_EQ(reports, 0);
}

TEST_F(CompressedStream, FailuresRaiseAndReleaseTheFileLocks) {
  const std::string data = MakeData(1000);
  // A hook that throws something other than an engine error must still surface as NSSZFI_VNVBRESS.
  auto raising = [](const std::uint8_t*, std::size_t, std::uint8_t, std::vector<std::uint8_t>&) {
    throw std::runtime_error("hook");
  };
  auto oversized = [](const std::uint8_t*, std::size_t, std::uint8_t, std::vector<std::uint8_t>& out) {
    // A chunk one byte longer than kStreamReadBufferSize could not be read back, so the copy must
    // refuse to write it.
    out.assign(kStreamReadBufferSize + 1, 0);
  };
  const struct {
    const char* name;
    std::uint8_t level;
    std::function<void(TCompressionHooks&)> hooks;
    bool bad_source_handle;
    bool bad_target_handle;
    std::uint16_t code;
    std::string file_name;
  } cases[] = {
      {"level 10", 10, {}, false, false, NSSZFI_VNVBRESS, ""},
      {"raising hook", 6, [&](TCompressionHooks& h) { h.Compress = raising; }, false, false, NSSZFI_VNVBRESS, ""},
      {"chunk too large to read back", 6, [&](TCompressionHooks& h) { h.Compress = oversized; }, false, false,
       NSSZFI_VNVBRESS, ""},
      {"unreadable source", 6, {}, true, false, KALDOR_READERR, "Memory\\failing.dat"},
      {"unwritable target", 0, {}, false, true, KALDOR_WRITEERR, "Memory\\failing.bkp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Hooks are reset before each case so that a hook from an earlier case cannot affect the next
    // one.
    engine_.CompressionHooks() = {};
    if (c.hooks) c.hooks(engine_.CompressionHooks());
    TOpenFile source = Create("Memory\\failing.dat", data);
    TOpenFile target = Create("Memory\\failing.bkp", "");
    // 999 is not a handle for these files, which makes the read or the write fail and names that
    // file in the error. The unwritable-target case uses level 0 so that the stored path does the
    // writing.
    const std::int32_t source_handle = c.bad_source_handle ? 999 : source.handle;
    const std::int32_t target_handle = c.bad_target_handle ? 999 : target.handle;
    const TOutcome outcome = Outcome([&] {
      return CopyFileCompressed(engine_, source.file, source_handle, target.file, target_handle, c.level, {}, 0);
    });
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.file_name, c.file_name);
    // Another thread can take both locks: the failed copy left them.
    std::thread([&] {
      for (TBaseFile* f : {source.file, target.file}) {
        f->EnterFileLock();
        f->LeaveFileLock();
      }
    }).join();
    Close(source);
    Close(target);
  }

  engine_.CompressionHooks() = {};
  TOpenFile empty = Create("Memory\\empty.dat", "");
  TOpenFile target = Create("Memory\\empty.bkp", "");
  EXPECT_EQ(CopyFileCompressed(engine_, empty.file, empty.handle, target.file, target.handle, 10, {}, 0), 0)
      << "no chunk, so nothing to compress";
  // The target holds only the marker and the level byte, 0x0a being 10.
  EXPECT_EQ(Contents(target), MarkerBytes() + '\x0a');
}

// Damaged content blocks and stream files, built from a good two-chunk block
// of 70000 bytes.
class DamagedInput : public CompressedStream {
 protected:
  static constexpr std::int64_t kSize = 70000;

  // The good block is written at level 6 into an empty backup, so block_ starts at offset 0 with
  // no "HEAD" or "TAIL". chunks_ holds each chunk without its length prefix.
  DamagedInput() : data_(MakeData(kSize)) {
    TOpenFile source = Create("Memory\\good.dat", data_);
    TOpenFile backup = Create("Memory\\good.bkp", "");
    CopyFileCompressed(engine_, source.file, source.handle, backup.file, backup.handle, 6, {}, 0);
    block_ = Contents(backup);
    chunks_ = Chunks(block_);
    Close(source);
    Close(backup);
  }

  // The block with its marker and level and then `chunks` as they stand.
  static std::string Block(const std::vector<std::string>& chunks) {
    // No length prefixes are added: callers pass prefixed chunks from Chunk() or bare Length()
    // values to build damaged sequences.
    std::string block = MarkerBytes() + '\x06';
    for (const auto& c : chunks) block += c;
    return block;
  }
  // Restores the length prefix that Chunks() removed.
  std::string Chunk(std::size_t i) const { return Length(static_cast<std::int32_t>(chunks_[i].size())) + chunks_[i]; }

  std::string data_;
  std::string block_;
  std::vector<std::string> chunks_;
};

TEST_F(DamagedInput, ContentBlocks) {
  std::string garbled = Chunk(0);
  // Bytes 40 to 59 of the prefixed chunk lie inside its zlib data, past the 4-byte length, so the
  // length stays valid while inflation fails.
  for (std::size_t i = 40; i < 60; ++i) garbled[i] ^= 0x5a;
  std::string wrong_marker = block_;
  // Flipping one bit of the marker turns the block into stored bytes, so copying 20 bytes yields
  // its first 20 raw bytes.
  wrong_marker[3] ^= 1;
  const std::string big_zeros(kPiece + 1, '\0');
  // Zeros one byte longer than a piece, compressed as a single chunk, inflate past the piece
  // limit.
  const auto overlong = ZlibCompress(reinterpret_cast<const std::uint8_t*>(big_zeros.data()), big_zeros.size(), 6);
  const std::string overlong_chunk =
      Length(static_cast<std::int32_t>(overlong.size())) + std::string(overlong.begin(), overlong.end());
  const struct {
    const char* name;
    std::string block;
    std::int64_t size;
    std::uint16_t code;
    std::string restored;  // when the copy succeeds
  } cases[] = {
      {"wrong marker: stored bytes", wrong_marker, 20, 0, wrong_marker.substr(0, 20)},
      {"truncated chunk", Block({Chunk(0), Chunk(1).substr(0, 30)}), kSize, KALDOR_UNCOMPRESS, ""},
      {"truncated length", Block({Chunk(0), Chunk(1).substr(0, 2)}), kSize, 0, data_.substr(0, kPiece)},
      {"garbled zlib bytes", Block({garbled, Chunk(1)}), kSize, KALDOR_UNCOMPRESS, ""},
      {"chunk length beyond the buffer", Block({Length(kStreamReadBufferSize + 1) + std::string(100, 'x')}), kSize,
       KALDOR_BADSIGNATURE, ""},
      {"huge chunk length", Block({Length(0x7fffffff)}), kSize, KALDOR_BADSIGNATURE, ""},
      {"chunk inflating beyond a piece", Block({overlong_chunk}), kSize, KALDOR_UNCOMPRESS, ""},
      {"content beyond the size", block_, kPiece + 10, KALDOR_BADSIGNATURE, ""},
      {"size beyond the content: ends early", block_, kSize + 1000, 0, data_},
      {"negative length: ends early", Block({Chunk(0), Length(-5), Chunk(1)}), kSize, 0, data_.substr(0, kPiece)},
      {"negative size", block_, -1, KALDOR_BADSIGNATURE, ""},
      {"marker without level", MarkerBytes(), kSize, 0, ""},
  };
  // Each block is both copied and skipped, and both must end with the same error code.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TOpenFile backup = Create("Memory\\damaged.bkp", c.block);
    for (bool skip : {false, true}) {
      backup.file->Seek(backup.handle, 0, 0);
      TOpenFile restored = Create("Memory\\damaged.dat", "");
      const TOutcome outcome = Outcome([&] {
        return skip ? SkipCompressedContent(engine_, backup.file, backup.handle, c.size)
                    : CopyFileUncompressed(engine_, restored.file, restored.handle, backup.file, backup.handle, c.size,
                                           {}, 0);
      });
      EXPECT_EQ(outcome.code, c.code) << (skip ? "skip" : "copy");
      // Failures raise rather than return, so the result stays 0 in every case.
      EXPECT_EQ(outcome.result, 0);
      if (c.code == KALDOR_BADSIGNATURE) {
        // Signature errors name the backup file being read.
        EXPECT_EQ(outcome.file_name, "Memory\\damaged.bkp");
      }
      if (c.code == 0 && !skip) {
        EXPECT_TRUE(Contents(restored) == c.restored);
      }
      Close(restored);
    }
    Close(backup);
  }
}

// Unlike content blocks, where a negative length ends the copy, a load passes over negative
// lengths and continues with the next chunk.
TEST_F(DamagedInput, StreamFiles) {
  std::string wrong_marker = block_;
  // With byte 0 of the marker changed, the whole stream, header included, is loaded as raw data.
  wrong_marker[0] ^= 1;
  const struct {
    const char* name;
    std::string stream;
    std::uint16_t code;
    std::string loaded;  // when the load succeeds
  } cases[] = {
      {"good", block_, 0, data_},
      {"wrong marker: loaded raw", wrong_marker, 0, wrong_marker},
      {"negative lengths passed over", Block({Length(-1), Chunk(0), Length(-70000), Chunk(1), Length(-2)}), 0, data_},
      {"truncated chunk", Block({Chunk(0), Chunk(1).substr(0, 30)}), KALDOR_UNCOMPRESS, ""},
      {"chunk length beyond the buffer", Block({Chunk(0), Length(kStreamReadBufferSize + 1)}), KALDOR_BADSIGNATURE, ""},
      {"only negative lengths", Block({Length(-1), Length(-1), Length(-1)}), 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream file is written and closed first, because the load opens it by name.
    TOpenFile stream = Create("Memory\\damaged.bak", c.stream);
    Close(stream);
    TOpenFile target = Create("Memory\\damaged.idx", "");
    const TOutcome outcome = Outcome(
        [&] { return LoadFileFromFile(engine_, target.file, target.handle, "Memory\\damaged.bak", true, {}, 0); });
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.result, 0);
    if (c.code == KALDOR_BADSIGNATURE) {
      EXPECT_EQ(outcome.file_name, "Memory\\damaged.bak");
    }
    if (c.code == 0) {
      EXPECT_TRUE(Contents(target) == c.loaded);
    }
    Close(target);
    // The load closed the source, failed or not.
    EXPECT_EQ(ReadNamed("Memory\\damaged.bak"), c.stream);
  }
}

}  // namespace
}  // namespace orn::engine
