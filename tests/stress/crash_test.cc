// A writer process killed (SIGKILL) at a random moment: it inserts, changes
// and deletes rows of a table with a MEMO field and two secondary indexes,
// outside transactions or in transactions of several writes (in one
// variant over that table and a second one, without MEMO), and reports
// each call before it makes it and again once it returned. After the kill
// the table must open, read back the same rows in every index order with
// every body whole, pass kaldor verify, and hold every change whose call
// returned: outside transactions the change in flight wholly or not at
// all, inside them exactly the committed state (the commit in flight
// wholly or not at all, in every table alike). A damaged table is copied to the system's
// temporary folder for a look, as the writer left it and as the checks
// left it. Every other run starts the writer together with a reader on a
// folder without a lock file. ORN_STRESS_SCALE multiplies the runs, ORN_STRESS_SEED picks the
// first run's seed; a seed fixes the writes and the report line after
// which the kill comes, not its exact instant.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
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

// The tables; keys of the first start with K, of the second with L, so that
// one list of rows describes both.
constexpr const char* kTables[] = {"Crash", "Crash2"};
constexpr char kKeyLetters[] = "KL";
constexpr int kKeys = 40;

using TRows = std::map<std::string, std::int32_t>;

// Applies one reported write ("I KEY VALUE", "C KEY NEWKEY VALUE", "D KEY")
// to `rows`.
void Apply(TRows& rows, const std::string& line) {
  std::istringstream words(line);
  std::string verb, key, new_key;
  std::int32_t value = 0;
  words >> verb >> key;
  if (verb == "I") {
    words >> value;
    rows[key] = value;
  } else if (verb == "C") {
    words >> new_key >> value;
    rows.erase(key);
    rows[new_key] = value;
  } else {
    rows.erase(key);
  }
}

// What the table may hold after the kill, from the writer's report: a
// state every returned call reached, and the one the call in flight would
// leave, when that call may have reached the files.
struct TExpected {
  TRows Reached;
  std::optional<TRows> InFlight;
};

TExpected Expect(const std::vector<std::string>& lines, bool transactions) {
  TExpected expected;
  std::vector<std::string> transaction;  // its writes that returned
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& call = lines[i];
    const bool returned = i + 1 < lines.size() && lines[i + 1] == "ok";
    if (returned) ++i;
    if (call == "B" || call == "R") {
      transaction.clear();
    } else if (call == "T") {
      TRows committed = expected.Reached;
      for (const std::string& write : transaction) Apply(committed, write);
      (returned ? expected.Reached : expected.InFlight.emplace()) = std::move(committed);
      transaction.clear();
    } else if (transactions) {
      if (returned) transaction.push_back(call);
    } else if (returned) {
      Apply(expected.Reached, call);
    } else {
      Apply(expected.InFlight.emplace(expected.Reached), call);
    }
  }
  return expected;
}

std::string Describe(const TRows& rows) {
  std::string text;
  for (const auto& [key, value] : rows) text += " " + key + "=" + std::to_string(value);
  return text.empty() ? " (none)" : text;
}

}  // namespace
}  // namespace orn::engine::stress

// The writer: args are the database folder, the seed, "1" for
// transactions and the number of tables (1 or 2). Reports every call on a line of its own before making it
// ("I KEY VALUE" insert, "C KEY NEWKEY VALUE" change, "D KEY" delete, "B"
// start, "T" commit, "R" rollback) and "ok" once it returned; writes until
// it is killed (or a long while), "error <message>" ending it on a failure.
ORN_CHILD_MAIN(crash_writer) {
  using namespace orn::engine;
  using stress::TRows;
  return stress::RunWriter([&] {
    TDataEngine engine;
    engine.Start("kaldor.lck");
    TDataSession session(engine);
    TDataDirectory& directory = session.OpenDirectory("DB", args.at(0), false);
    const std::size_t table_count = std::stoul(args.at(3));
    std::vector<std::unique_ptr<TDataCursor>> cursors;
    std::vector<std::vector<std::uint8_t>> records;
    for (std::size_t t = 0; t < table_count; ++t) {
      cursors.push_back(std::make_unique<TDataCursor>(directory));
      cursors.back()->SetTableName(stress::kTables[t]);
      cursors.back()->Open();
      records.emplace_back(cursors.back()->RecordSize());
    }
    std::mt19937 random(static_cast<std::uint32_t>(std::stoul(args.at(1))));
    const bool transactions = args.at(2) == "1";
    TRows rows;
    TRows before_transaction;
    std::int32_t value = 0;
    int transaction_left = 0;
    const auto call = [](const std::string& line, const auto& body) {
      std::cout << line << std::endl;
      body();
      std::cout << "ok" << std::endl;
    };
    const auto key_of = [](std::size_t table, unsigned n) {
      char key[8];
      std::snprintf(key, sizeof key, "%c%03u", stress::kKeyLetters[table], n);
      return std::string(key);
    };
    for (int step = 0; step < 200'000; ++step) {
      if (transactions && transaction_left == 0) {
        // All tables, or these by name.
        std::vector<std::string> names;
        if (random() % 2) names.assign(stress::kTables, stress::kTables + table_count);
        call("B", [&] { directory.StartTransaction(names); });
        before_transaction = rows;
        transaction_left = 1 + static_cast<int>(random() % 5);
      }
      const std::size_t table = random() % table_count;
      TDataCursor& cursor = *cursors[table];
      std::vector<std::uint8_t>& record = records[table];
      const std::string key = key_of(table, random() % stress::kKeys);
      const auto found = rows.find(key);
      ++value;
      if (found == rows.end()) {
        call("I " + key + " " + std::to_string(value), [&] { stress::InsertRow(cursor, record, {key, value}); });
        rows[key] = value;
      } else {
        if (!stress::FindRow(cursor, record, key) ||
            stress::RowOf(cursor, record) != stress::TRow{key, found->second}) {
          throw std::runtime_error("row " + key + " does not read back");
        }
        if (random() % 3 == 0) {
          call("D " + key, [&] { stress::DeleteRow(cursor, record); });
          rows.erase(found);
        } else {
          std::string new_key = key_of(table, random() % stress::kKeys);
          if (rows.contains(new_key)) new_key = key;
          call("C " + key + " " + new_key + " " + std::to_string(value), [&] {
            stress::ChangeRow(cursor, record, {new_key, value});
          });
          rows.erase(found);
          rows[new_key] = value;
        }
      }
      if (transactions && --transaction_left == 0) {
        if (random() % 4 != 0) {
          call("T", [&] { directory.Commit(); });
        } else {
          call("R", [&] { directory.Rollback(); });
          rows = before_transaction;
        }
      }
    }
  });
}

// A reader: args are the database folder. Reads the table in every index
// order again and again until it is killed.
ORN_CHILD_MAIN(crash_reader) {
  using namespace orn::engine;
  return stress::RunWriter([&] {
    stress::TTableProcess process(args.at(0), stress::kTables[0]);
    for (int pass = 0; pass < 100'000; ++pass) stress::ReadEveryOrder(*process.Cursor);
  });
}

namespace orn::engine::stress {
namespace {

struct TVariant {
  const char* Name;
  bool Transactions;
  std::size_t Tables;
};

class CrashTest : public testing::TestWithParam<TVariant> {
 protected:
  // One run: a fresh table, the writer killed after a random number of
  // report lines, then the checks. Answers the problems found.
  std::vector<std::string> Run(std::uint32_t seed, std::vector<std::string>& lines) {
    const std::string name = std::string(GetParam().Name) + std::to_string(seed);
    const std::string folder = "C:\\Crash\\" + name;
    const fs::path native = test::DrivesRoot() / "c" / "Crash" / name;
    fs::remove_all(native);
    fs::create_directories(native);
    {
      TDataDirectory& directory = session_.OpenDirectory("DB", folder, false);
      for (std::size_t t = 0; t < GetParam().Tables; ++t) CreateStressTable(directory, kTables[t], t == 0);
      session_.CloseDirectory(&directory);
    }
    std::mt19937 random(seed);
    const std::size_t kill_after = 1 + random() % 600;
    const auto delay = std::chrono::microseconds(random() % 500);
    const bool with_reader = seed % 2 == 1;
    if (with_reader) fs::remove(native / "kaldor.lck");
    {
      test::TChildProcess writer("crash_writer", {folder, std::to_string(seed), GetParam().Transactions ? "1" : "0",
                                                  std::to_string(GetParam().Tables)});
      std::optional<test::TChildProcess> reader;
      if (with_reader) reader.emplace("crash_reader", std::vector<std::string>{folder});
      // The kill comes after a call was announced, so that it often falls
      // inside one.
      while (lines.size() < kill_after || lines.back() == "ok") {
        const std::optional<std::string> line = writer.ReadLine();
        if (!line || line->starts_with("error")) return {"the writer stopped: " + line.value_or("(nothing)")};
        lines.push_back(*line);
      }
      // A little further into the call, or past it.
      for (const auto until = std::chrono::steady_clock::now() + delay; std::chrono::steady_clock::now() < until;) {
      }
      writer.Kill();
      if (reader) reader->Kill();
      // What it said before it died.
      while (const std::optional<std::string> line = writer.ReadLine(std::chrono::milliseconds(200))) {
        lines.push_back(*line);
      }
    }

    // The files as the writer left them, before an opener recovers them.
    const fs::path killed = native.parent_path() / (name + "-killed");
    fs::remove_all(killed);
    fs::copy(native, killed, fs::copy_options::recursive);

    std::vector<std::string> problems;
    TRows rows;
    for (std::size_t t = 0; t < GetParam().Tables; ++t) {
      TTableRead read = ReadTable(session_, folder, kTables[t]);
      for (std::string& problem : read.Problems) problems.push_back(kTables[t] + (": " + problem));
      for (const TRow& row : read.Rows) rows[row.Key] = row.Value;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(native)) {
      if (entry.path().extension() == ".cmt") problems.push_back("a commit record is left: " + entry.path().string());
    }
    if (const std::string verify = KaldorVerify(folder); !verify.empty()) {
      problems.push_back("kaldor verify: " + verify);
    }
    const TExpected expected = Expect(lines, GetParam().Transactions);
    if (problems.empty() && rows != expected.Reached && rows != expected.InFlight) {
      problems.push_back("the table holds" + Describe(rows) + "\nexpected" + Describe(expected.Reached) +
                         (expected.InFlight ? "\nor" + Describe(*expected.InFlight) : ""));
    }
    if (!problems.empty()) {
      const fs::path kept = fs::temp_directory_path() / ("orn-crash-" + name);
      fs::remove_all(kept);
      fs::create_directories(kept);
      fs::copy(killed, kept / "killed", fs::copy_options::recursive);
      fs::copy(native, kept / "opened", fs::copy_options::recursive);
      problems.push_back("files kept in " + kept.string() + " (\"killed\": as the writer left them)");
    }
    fs::remove_all(native);
    fs::remove_all(killed);
    return problems;
  }

  void SetUp() override { engine_.Start("kaldor.lck"); }

  TDataEngine engine_;
  TDataSession session_{engine_};
};

TEST_P(CrashTest, AKilledWriterLeavesEveryReturnedChangeAndSoundIndexes) {
  const int runs = 6 * Scale();
  int damaged = 0;
  for (int run = 0; run < runs; ++run) {
    const std::uint32_t seed = FirstSeed() + static_cast<std::uint32_t>(run);
    std::vector<std::string> lines;
    const std::vector<std::string> problems = Run(seed, lines);
    if (problems.empty()) continue;
    ++damaged;
    std::string report;
    for (const std::string& problem : problems) report += problem + "\n";
    std::string tail;
    for (std::size_t i = lines.size() > 6 ? lines.size() - 6 : 0; i < lines.size(); ++i) tail += " | " + lines[i];
    ADD_FAILURE() << "seed " << seed << " (ORN_STRESS_SEED), killed after " << lines.size()
                  << " report lines, the last:" << tail << "\n"
                  << report;
  }
  EXPECT_EQ(damaged, 0) << "runs with damage, of " << runs;
}

INSTANTIATE_TEST_SUITE_P(Writers, CrashTest,
                         testing::Values(TVariant{"OutsideTransactions", false, 1}, TVariant{"InTransactions", true, 1},
                                         TVariant{"AcrossTables", true, 2}),
                         [](const testing::TestParamInfo<TVariant>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace orn::engine::stress
