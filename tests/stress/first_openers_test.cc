// Several programs started together on a folder that has no lock file yet
// (freshly restored or copied): eight writer processes open it at the same
// moment and each inserts rows one transaction at a time into one table
// with a MEMO field and a unique index, while four busy processes load the
// processors (an idle machine hides the race). Every round must end with
// every row there, every index agreeing and kaldor verify clean.
// ORN_STRESS_SCALE multiplies the rounds.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "tests/stress/stress_tables.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace orn::engine::stress {
namespace {

namespace fs = std::filesystem;

constexpr char kTable[] = "Docs";
constexpr int kWriters = 8;
constexpr int kRowsPerWriter = 20;
constexpr int kSeedRows = 52;

std::string KeyOf(int writer, int n) {
  std::string key = "w";
  key.append(std::to_string(writer)).append("-").append(std::to_string(n));
  return key;
}

}  // namespace
}  // namespace orn::engine::stress

// A writer: args are the folder and the writer's number. Says "ready", opens
// the folder at "go", inserts its rows one transaction each (all tables for
// odd writers, the table by name for even ones), and says "done".
ORN_CHILD_MAIN(first_open_writer) {
  using namespace orn::engine;
  return stress::RunWriter([&] {
    const int number = std::stoi(args.at(1));
    std::cout << "ready" << std::endl;
    std::string line;
    if (!std::getline(std::cin, line) || line != "go") throw std::runtime_error("no \"go\"");
    TDataEngine engine;
    engine.Start("kaldor.lck");
    TDataSession session(engine);
    session.SetLockRetryCount(255);
    session.SetLockWaitTime(20);
    TDataDirectory& directory = session.OpenDirectory("DB", args.at(0), false);
    TDataCursor cursor(directory);
    cursor.SetTableName(stress::kTable);
    cursor.Open();
    std::vector<std::uint8_t> record(cursor.RecordSize());
    std::vector<std::string> names;
    if (number % 2 == 0) names.push_back(stress::kTable);
    for (int n = 0; n < stress::kRowsPerWriter; ++n) {
      directory.StartTransaction(names);
      stress::InsertRow(cursor, record, {stress::KeyOf(number, n), number * 1000 + n});
      directory.Commit();
    }
    std::cout << "done" << std::endl;
  });
}

// Keeps a processor busy until it is killed.
ORN_CHILD_MAIN(busy_loop) {
  std::cout << "busy" << std::endl;
  std::atomic<std::uint64_t> spins{0};
  for (;;) spins.fetch_add(1, std::memory_order_relaxed);
}

namespace orn::engine::stress {
namespace {

class FirstOpenersTest : public testing::Test {
 protected:
  void SetUp() override { engine_.Start("kaldor.lck"); }

  TDataEngine engine_;
  TDataSession session_{engine_};
};

TEST_F(FirstOpenersTest, WritersStartedTogetherOnAFolderWithoutALockFileLoseNothing) {
  const int rounds = 90 * Scale();
  std::vector<std::unique_ptr<test::TChildProcess>> load;
  for (int n = 0; n < 4; ++n) {
    load.push_back(std::make_unique<test::TChildProcess>("busy_loop"));
    ASSERT_EQ(load.back()->ReadLine(), "busy");
  }
  for (int round = 0; round < rounds; ++round) {
    const std::string number = std::to_string(round);
    SCOPED_TRACE(std::string("round ").append(number));
    const std::string folder = std::string("C:\\First\\").append(number);
    const fs::path native = test::DrivesRoot() / "c" / "First" / number;
    fs::create_directories(native);
    std::vector<TRow> expected;
    {
      TDataDirectory& directory = session_.OpenDirectory("DB", folder, false);
      CreateStressTable(directory, kTable, true);
      TDataCursor cursor(directory);
      cursor.SetTableName(kTable);
      cursor.Open();
      std::vector<std::uint8_t> record(cursor.RecordSize());
      for (int n = 0; n < kSeedRows; ++n) {
        expected.push_back({KeyOf(0, n), n});
        InsertRow(cursor, record, expected.back());
      }
      cursor.Close();
      session_.CloseDirectory(&directory);
    }
    ASSERT_TRUE(fs::remove(native / "kaldor.lck"));

    std::vector<std::unique_ptr<test::TChildProcess>> writers;
    for (int w = 1; w <= kWriters; ++w) {
      writers.push_back(std::make_unique<test::TChildProcess>("first_open_writer",
                                                              std::vector<std::string>{folder, std::to_string(w)}));
      for (int n = 0; n < kRowsPerWriter; ++n) expected.push_back({KeyOf(w, n), w * 1000 + n});
    }
    for (auto& writer : writers) ASSERT_EQ(writer->ReadLine(), "ready");
    for (auto& writer : writers) writer->Send("go");
    for (std::size_t w = 0; w < writers.size(); ++w) {
      EXPECT_EQ(writers[w]->ReadLine(std::chrono::minutes(2)), "done") << "writer " << w + 1;
      EXPECT_EQ(writers[w]->Wait(), 0);
    }

    const TTableRead read = ReadTable(session_, folder, kTable);
    for (const std::string& problem : read.Problems) ADD_FAILURE() << problem;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(read.Rows.size(), expected.size());
    EXPECT_TRUE(read.Rows == expected) << "the rows differ from those written";
    EXPECT_EQ(KaldorVerify(folder), "");
    fs::remove_all(native);
  }
}

}  // namespace
}  // namespace orn::engine::stress
