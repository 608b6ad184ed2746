// Commit records a folder may hold when nobody is committing: whole, cut
// short or damaged, they are deleted when the folder is opened (no journal
// holds a write of theirs) and never stop the opening.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>

#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "tests/support/test_env.h"

namespace orn::engine {
namespace {

// `bytes` followed by their CRC-32, little-endian.
std::string WithCrc(std::string bytes) {
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(crc >> (8 * i)));
  return bytes;
}

TEST(CommitRecordTest, RecordsNoJournalHoldsAreDeletedWhateverTheirStateWhenTheFolderOpens) {
  const std::filesystem::path native = test::MakeScratchDir("records");
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"cut inside the header", std::string("KCOMMIT", 7)},
      {"garbage", std::string(200, '\xa5')},
      {"a damaged check value", std::string("KCOMMIT1\x00\x00\x00\x00\x01\x02\x03\x04", 16)},
      {"a sound check value over a count far beyond its bytes", WithCrc(std::string("KCOMMIT1\xff\xff\xff\x7f", 12))},
  };
  TDataEngine engine;
  engine.Start("kaldor.lck");
  TDataSession session(engine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path record = native / "kaldor-00000000000000a1.cmt";
    test::WriteFile(record, c.bytes);
    test::WriteFile(native / "other.cmt", c.bytes);  // not a record's name: left alone
    TDataDirectory& directory = session.OpenDirectory("DB", native.string(), false);
    EXPECT_FALSE(directory.ReadOnly());
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_TRUE(std::filesystem::exists(native / "other.cmt"));
    session.CloseDirectory(&directory);
  }
}

}  // namespace
}  // namespace orn::engine
