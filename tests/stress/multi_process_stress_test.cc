// Several processes writing one database at once: four writer processes,
// each with two sessions, insert, change and delete rows of two shared
// tables ("Items", and "Docs" with a MEMO field), some in transactions that
// are committed and some that are rolled back, while the test's own process
// takes backups. Each writer owns its keys, keeps a model of its committed
// rows and reports it at the end. Afterwards the tables hold exactly the
// reported rows, no value written by a rolled-back transaction shows,
// every index agrees with the data, kaldor verify passes, and every backup
// restores into a fresh folder to tables that read back and verify. In
// one variant the writers start together on a folder without a lock file.
// ORN_STRESS_SCALE multiplies the work, ORN_STRESS_SEED picks the seed.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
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

constexpr int kWriters = 4;
constexpr int kSessionsPerWriter = 2;
constexpr std::array<const char*, 2> kTables = {"Items", "Docs"};
constexpr char kDatabase[] = "C:\\Stress";
constexpr std::size_t kMaxRows = 150;

// One writer session: its own database object and a cursor on each table.
struct TWriterSession {
  TWriterSession(TDataEngine& engine, int number) : number(number), session(engine) {
    session.SetStrictChangeDetection(true);  // sees the other writers' changes at once
    session.SetLockRetryCount(255);
    session.SetLockWaitTime(20);
    directory = &session.OpenDirectory("DB", kDatabase, false);
    for (std::size_t t = 0; t < kTables.size(); ++t) {
      cursors[t] = std::make_unique<TDataCursor>(*directory);
      cursors[t]->SetTableName(kTables[t]);
      cursors[t]->Open();
    }
  }
  ~TWriterSession() {
    for (auto& cursor : cursors) cursor.reset();
    session.CloseDirectory(directory);
  }
  TWriterSession(const TWriterSession&) = delete;
  TWriterSession& operator=(const TWriterSession&) = delete;

  const int number;
  TDataSession session;
  TDataDirectory* directory = nullptr;
  std::array<std::unique_ptr<TDataCursor>, kTables.size()> cursors;
};

// A writer's committed rows: key to value, per table.
using TModel = std::array<std::map<std::string, std::int32_t>, kTables.size()>;

class TWriter {
 public:
  TWriter(int number, std::uint32_t seed) : number_(number), random_(seed * 31u + static_cast<std::uint32_t>(number)) {
    engine_.Start("kaldor.lck");
    for (int s = 0; s < kSessionsPerWriter; ++s) sessions_.push_back(std::make_unique<TWriterSession>(engine_, s + 1));
    record_.resize(std::max(sessions_[0]->cursors[0]->RecordSize(), sessions_[0]->cursors[1]->RecordSize()));
  }

  // `steps` steps of each session in turn. A failure names the session and
  // what it was doing.
  void Run(int steps) {
    for (int step = 0; step < steps * kSessionsPerWriter; ++step) {
      TWriterSession& s = *sessions_[step % kSessionsPerWriter];
      try {
        Step(s);
      } catch (const std::exception& e) {
        throw std::runtime_error("session " + std::to_string(s.number) + ", " + doing_ + ": " + e.what());
      }
    }
  }

  // "row TABLE KEY VALUE" for every committed row, "rolledback VALUE" for
  // every value a rolled-back transaction wrote.
  void Report() const {
    for (std::size_t t = 0; t < kTables.size(); ++t) {
      for (const auto& [key, value] : model_[t]) std::cout << "row " << t << ' ' << key << ' ' << value << '\n';
    }
    for (std::int32_t value : rolled_back_) std::cout << "rolledback " << value << '\n';
  }

 private:
  // A single write, or (one step in five) a transaction of one to four
  // writes, committed or rolled back.
  void Step(TWriterSession& s) {
    if (random_() % 5 != 0) {
      Write(s, model_, random_() % kTables.size());
      return;
    }
    // All tables, "Items" alone, "Docs" alone, or both by name.
    const unsigned kind = random_() % 4;
    std::vector<std::string> names;
    if (kind == 1 || kind == 3) names.push_back(kTables[0]);
    if (kind == 2 || kind == 3) names.push_back(kTables[1]);
    doing_ = "starting a transaction";
    s.directory->StartTransaction(names);
    TModel tentative = model_;
    std::vector<std::int32_t> written;
    for (unsigned n = 1 + random_() % 4; n > 0; --n) {
      const std::size_t t = kind == 1 ? 0 : kind == 2 ? 1 : random_() % kTables.size();
      if (const std::int32_t value = Write(s, tentative, t)) written.push_back(value);
    }
    if (random_() % 3 != 0) {
      doing_ = "committing";
      s.directory->Commit();
      model_ = std::move(tentative);
    } else {
      doing_ = "rolling back";
      s.directory->Rollback();
      rolled_back_.insert(rolled_back_.end(), written.begin(), written.end());
    }
  }

  // Inserts a row, or changes (its value, sometimes its key too) or deletes
  // one of this writer's rows of table `t`, after checking that the session
  // reads it as `model` has it. Answers the value written (0 for a delete).
  std::int32_t Write(TWriterSession& s, TModel& model, std::size_t t) {
    TDataCursor& cursor = *s.cursors[t];
    std::map<std::string, std::int32_t>& rows = model[t];
    // Up to kMaxRows rows a writer and table: a longer run churns more,
    // not bigger tables.
    const unsigned op = rows.empty() ? 0 : rows.size() >= kMaxRows ? 4 + random_() % 6 : random_() % 10;
    const std::int32_t value = number_ * 10'000'000 + ++last_value_;
    const std::string where = std::string(kTables[t]) + (s.directory->InTransaction() ? " in a transaction" : "");
    if (op < 4) {
      const std::string key = NewKey();
      doing_ = "inserting " + key + " into " + where;
      InsertRow(cursor, record_, {key, value});
      rows[key] = value;
      return value;
    }
    auto it = std::next(rows.begin(), static_cast<std::ptrdiff_t>(random_() % rows.size()));
    doing_ = "reading " + it->first + " of " + where;
    const TRow seen = FindRow(cursor, record_, it->first) ? RowOf(cursor, record_) : TRow{};
    if (seen != TRow{it->first, it->second}) {
      // A cursor opened now tells a stale view from a lost change.
      TDataCursor fresh(*s.directory);
      fresh.SetTableName(kTables[t]);
      fresh.Open();
      const TRow again = FindRow(fresh, record_, it->first) ? RowOf(fresh, record_) : TRow{};
      throw std::runtime_error("the row was committed as " + std::to_string(it->second) + " but reads as \"" +
                               seen.Key + "=" + std::to_string(seen.Value) + "\"; a new cursor reads \"" + again.Key +
                               "=" + std::to_string(again.Value) + "\"");
    }
    if (op >= 8) {
      doing_ = "deleting " + it->first + " from " + where;
      DeleteRow(cursor, record_);
      rows.erase(it);
      return 0;
    }
    const std::string key = random_() % 3 == 0 ? NewKey() : it->first;
    doing_ = "changing " + it->first + " to " + key + " in " + where;
    ChangeRow(cursor, record_, {key, value});
    rows.erase(it);
    rows[key] = value;
    return value;
  }

  // Keys of one writer never meet another's; fixed width keeps byte order.
  std::string NewKey() {
    char key[24];
    std::snprintf(key, sizeof key, "W%dK%06d", number_, ++last_key_);
    return key;
  }

  const int number_;
  std::mt19937 random_;
  TDataEngine engine_;
  std::vector<std::unique_ptr<TWriterSession>> sessions_;
  std::vector<std::uint8_t> record_;
  TModel model_;
  std::vector<std::int32_t> rolled_back_;
  std::int32_t last_value_ = 0;
  std::string doing_;
  int last_key_ = 0;
};

}  // namespace
}  // namespace orn::engine::stress

// A writer: args are its number, the seed and its steps per session. Says
// "ready" once its tables are open, runs at "go", then reports (see
// TWriter::Report) and ends with "done"; a failure ends it with "error
// <message>".
ORN_CHILD_MAIN(stress_writer) {
  using namespace orn::engine;
  return stress::RunWriter([&] {
    stress::TWriter writer(std::stoi(args.at(0)), static_cast<std::uint32_t>(std::stoul(args.at(1))));
    std::cout << "ready" << std::endl;
    std::string line;
    if (!std::getline(std::cin, line) || line != "go") throw std::runtime_error("no \"go\"");
    writer.Run(std::stoi(args.at(2)));
    writer.Report();
    std::cout << "done" << std::endl;
  });
}

namespace orn::engine::stress {
namespace {

// Whether the writers find the folder's lock file, or start together on a
// folder without one.
enum class TLockFile { kThere, kMissing };

class MultiProcessStressTest : public testing::TestWithParam<TLockFile> {
 protected:
  void SetUp() override {
    fs::remove_all(root_);
    for (const char* folder : {"Stress", "Backups", "Restored"}) fs::create_directories(root_ / folder);
    engine_.Start("kaldor.lck");
    session_.SetLockRetryCount(255);
    session_.SetLockWaitTime(20);
    directory_ = &session_.OpenDirectory("DB", kDatabase, false);
    for (std::size_t t = 0; t < kTables.size(); ++t) CreateStressTable(*directory_, kTables[t], t == 1);
  }
  void TearDown() override {
    if (directory_) session_.CloseDirectory(directory_);
    fs::remove_all(root_ / "Stress");
    fs::remove_all(root_ / "Backups");
    fs::remove_all(root_ / "Restored");
  }

  // Reads every table of the database `directory` back: their problems
  // as failures, their rows as the answer.
  std::array<std::vector<TRow>, kTables.size()> ReadTables(TDataDirectory& directory) {
    std::array<std::vector<TRow>, kTables.size()> tables;
    for (std::size_t t = 0; t < kTables.size(); ++t) {
      TDataCursor cursor(directory);
      cursor.SetTableName(kTables[t]);
      cursor.Open();
      TTableRead read = ReadEveryOrder(cursor);
      for (const std::string& problem : read.Problems) ADD_FAILURE() << kTables[t] << ": " << problem;
      tables[t] = std::move(read.Rows);
    }
    return tables;
  }

  const fs::path root_ = test::DrivesRoot() / "c";
  TDataEngine engine_;
  TDataSession session_{engine_};
  TDataDirectory* directory_ = nullptr;
};

TEST_P(MultiProcessStressTest, ConcurrentWritersLoseNothingAndBackupsRestore) {
  const std::uint32_t seed = FirstSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (ORN_STRESS_SEED), scale " + std::to_string(Scale()));
  const int steps = 150 * Scale();
  if (GetParam() == TLockFile::kMissing) {
    session_.CloseDirectory(directory_);
    directory_ = nullptr;
    ASSERT_TRUE(fs::remove(root_ / "Stress" / "kaldor.lck"));
  }
  std::vector<std::unique_ptr<test::TChildProcess>> writers;
  for (int w = 1; w <= kWriters; ++w) {
    writers.push_back(std::make_unique<test::TChildProcess>(
        "stress_writer", std::vector<std::string>{std::to_string(w), std::to_string(seed), std::to_string(steps)}));
  }
  for (auto& writer : writers) ASSERT_EQ(writer->ReadLine(), "ready");
  for (auto& writer : writers) writer->Send("go");
  if (!directory_) directory_ = &session_.OpenDirectory("DB", kDatabase, false);

  // Backups one after the other while the writers run, reading what they
  // say in between; a writer silent for minutes has hung.
  std::array<std::vector<TRow>, kTables.size()> expected;
  std::set<std::int32_t> rolled_back;
  std::vector<std::string> backups;
  std::vector<bool> done(writers.size(), false);
  std::vector<std::chrono::steady_clock::time_point> heard(writers.size(), std::chrono::steady_clock::now());
  for (std::size_t running = writers.size(); running > 0;) {
    backups.push_back("C:\\Backups\\b" + std::to_string(backups.size()) + ".bkp");
    ASSERT_TRUE(directory_->Backup(backups.back(), "", 1, {kTables.begin(), kTables.end()}, false, false));
    for (std::size_t w = 0; w < writers.size(); ++w) {
      while (!done[w]) {
        const std::optional<std::string> line = writers[w]->ReadLine(std::chrono::milliseconds(20));
        if (!line) {
          ASSERT_LT(std::chrono::steady_clock::now() - heard[w], std::chrono::minutes(5)) << "writer " << w + 1;
          break;
        }
        heard[w] = std::chrono::steady_clock::now();
        std::istringstream words(*line);
        std::string verb;
        words >> verb;
        if (verb == "row") {
          std::size_t t = 0;
          TRow row;
          words >> t >> row.Key >> row.Value;
          expected.at(t).push_back(row);
        } else if (verb == "rolledback") {
          std::int32_t value = 0;
          words >> value;
          rolled_back.insert(value);
        } else {
          ASSERT_EQ(*line, "done") << "writer " << w + 1;
          done[w] = true;
          --running;
        }
      }
    }
  }
  for (auto& writer : writers) EXPECT_EQ(writer->Wait(), 0);

  // The tables hold every committed row and nothing else.
  std::array<std::vector<TRow>, kTables.size()> tables = ReadTables(*directory_);
  for (std::size_t t = 0; t < kTables.size(); ++t) {
    SCOPED_TRACE(kTables[t]);
    std::sort(expected[t].begin(), expected[t].end());
    std::vector<TRow> missing, extra;
    std::set_difference(expected[t].begin(), expected[t].end(), tables[t].begin(), tables[t].end(),
                        std::back_inserter(missing));
    std::set_difference(tables[t].begin(), tables[t].end(), expected[t].begin(), expected[t].end(),
                        std::back_inserter(extra));
    for (const TRow& row : missing) ADD_FAILURE() << "committed row " << row.Key << "=" << row.Value << " is lost";
    for (const TRow& row : extra) {
      ADD_FAILURE() << "row " << row.Key << "=" << row.Value << " was not committed"
                    << (rolled_back.contains(row.Value) ? " (its transaction was rolled back)" : "");
    }
    EXPECT_GT(expected[t].size(), 0u);
  }
  EXPECT_FALSE(rolled_back.empty()) << "no transaction was rolled back";
  EXPECT_EQ(KaldorVerify(kDatabase), "");

  // Every backup restores into a folder of its own to tables that read back
  // and verify.
  for (std::size_t b = 0; b < backups.size(); ++b) {
    SCOPED_TRACE(backups[b]);
    const std::string folder = "C:\\Restored\\" + std::to_string(b);
    fs::create_directories(root_ / "Restored" / std::to_string(b));
    TDataDirectory& restored = session_.OpenDirectory("R" + std::to_string(b), folder, false);
    EXPECT_TRUE(restored.Restore(backups[b], {kTables.begin(), kTables.end()}, false, false));
    ReadTables(restored);
    session_.CloseDirectory(&restored);
    EXPECT_EQ(KaldorVerify(folder), "");
  }
}

INSTANTIATE_TEST_SUITE_P(LockFile, MultiProcessStressTest, testing::Values(TLockFile::kThere, TLockFile::kMissing),
                         [](const testing::TestParamInfo<TLockFile>& info) {
                           return info.param == TLockFile::kThere ? "There" : "Missing";
                         });

}  // namespace
}  // namespace orn::engine::stress
