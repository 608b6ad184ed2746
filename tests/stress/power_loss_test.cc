// Power cut at every flush: a session writes two tables ("Plain" and
// "Docs", the second with a MEMO field) through the fault environment, which
// cuts the power at its first flush (of a file or a folder), then in a new
// run at its second, and so on until a run gets through; every file and
// folder entry goes back to its last flushed state, in the harsh mode with
// each unflushed sector old or new at random. The writes: inserts, changes,
// deletes, a commit over one table, commits over both (by name and over all
// tables), a backup and a restore. Afterwards both tables must open, read
// the same rows in every index order with every body whole, and pass kaldor
// verify. With forced flushing they hold every change whose call returned
// (the one in flight wholly or not at all; a restore in flight in each table
// on its own), a backup whose call returned restores, and no commit record
// is left; without it they hold the state after some prefix of the changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "platform/fault_injection_env.h"
#include "tests/stress/stress_tables.h"
#include "tests/support/test_env.h"

namespace orn::engine::stress {
namespace {

namespace fs = std::filesystem;

// The rows of both tables; keys of "Plain" start with P, of "Docs" with D.
using TRows = std::map<std::string, std::int32_t>;

constexpr char kFolder[] = "C:\\Power";
constexpr char kCheck[] = "C:\\PowerCheck";
constexpr char kSetupBackup[] = "C:\\PowerBackups\\setup.bkp";
constexpr char kBackup[] = "C:\\PowerBackups\\run.bkp";

const char* TableOf(const std::string& key) { return key[0] == 'P' ? "Plain" : "Docs"; }

// A session on the database, with a cursor per table.
class TWriter {
 public:
  TWriter(platform::Env* env, bool force_flush) : engine_(env) {
    engine_.Start("kaldor.lck");
    session_.SetForceBufferFlush(force_flush);
    session_.SetLockRetryCount(2);
    session_.SetLockWaitTime(1);
    database_ = &session_.OpenDirectory("DB", kFolder, false);
  }

  TDataDirectory& Database() { return *database_; }

  void Insert(const std::string& key, std::int32_t value) {
    TDataCursor& cursor = Cursor(key);
    InsertRow(cursor, record_, {key, value});
  }
  void Change(const std::string& key, const std::string& new_key, std::int32_t value) {
    TDataCursor& cursor = Cursor(key);
    if (!FindRow(cursor, record_, key)) throw std::runtime_error("no row " + key);
    ChangeRow(cursor, record_, {new_key, value});
  }
  void Delete(const std::string& key) {
    TDataCursor& cursor = Cursor(key);
    if (!FindRow(cursor, record_, key)) throw std::runtime_error("no row " + key);
    DeleteRow(cursor, record_);
  }

 private:
  TDataCursor& Cursor(const std::string& key) {
    std::unique_ptr<TDataCursor>& cursor = cursors_[TableOf(key)];
    if (!cursor) {
      cursor = std::make_unique<TDataCursor>(*database_);
      cursor->SetTableName(TableOf(key));
      cursor->Open();
    }
    record_.assign(static_cast<std::size_t>(cursor->RecordSize()), 0);
    return *cursor;
  }

  TDataEngine engine_;
  TDataSession session_{engine_};
  TDataDirectory* database_ = nullptr;
  std::map<std::string, std::unique_ptr<TDataCursor>> cursors_;
  std::vector<std::uint8_t> record_;
};

// One call of a case: it makes its change through the writer and applies it
// to the rows.
struct TStep {
  std::function<void(TWriter&)> Call;
  std::function<void(TRows&)> Apply;
  bool BacksUp = false;         // writes the backup kBackup of the tables
  bool EachTableAlone = false;  // in flight, each table is old or new on its own
};

TStep Insert(std::string key, std::int32_t value) {
  return {[=](TWriter& w) { w.Insert(key, value); }, [=](TRows& rows) { rows[key] = value; }};
}
TStep Change(std::string key, std::string new_key, std::int32_t value) {
  return {[=](TWriter& w) { w.Change(key, new_key, value); },
          [=](TRows& rows) {
            rows.erase(key);
            rows[new_key] = value;
          }};
}
TStep Delete(std::string key) {
  return {[=](TWriter& w) { w.Delete(key); }, [=](TRows& rows) { rows.erase(key); }};
}
// The writes of `steps` in one transaction over `tables` (all when empty).
TStep Commit(std::vector<std::string> tables, std::vector<TStep> steps) {
  return {[=](TWriter& w) {
            w.Database().StartTransaction(tables);
            for (const TStep& step : steps) step.Call(w);
            w.Database().Commit();
          },
          [=](TRows& rows) {
            for (const TStep& step : steps) step.Apply(rows);
          }};
}
TStep Backup() {
  return {[](TWriter& w) {
            if (!w.Database().Backup(kBackup, "Run", 6, {"Plain", "Docs"}, false, false)) {
              throw std::runtime_error("backup failed");
            }
          },
          [](TRows&) {}, true};
}

// The rows the setup leaves, and the rows its backup holds.
TRows SetupRows() {
  return {{"D000", 1}, {"D001", 2}, {"D002", 3}, {"D003", 9}, {"P000", 1},
          {"P001", 2}, {"P002", 3}, {"P003", 4}, {"P004", 5}, {"P005", 9}};
}
TRows SetupBackupRows() {
  TRows rows = SetupRows();
  rows.erase("D003");
  rows.erase("P005");
  return rows;
}

TStep Restore() {
  return {[](TWriter& w) {
            if (!w.Database().Restore(kSetupBackup, {"Plain", "Docs"}, false, false)) {
              throw std::runtime_error("restore failed");
            }
          },
          [](TRows& rows) { rows = SetupBackupRows(); }, false, true};
}

struct TCase {
  const char* Name;
  std::vector<TStep> Steps;
};

const std::vector<TCase>& Cases() {
  static const std::vector<TCase> cases = {
      {"inserts", {Insert("P010", 10), Insert("D010", 11), Insert("P011", 12)}},
      {"changes", {Change("P001", "P001", 20), Change("D001", "D001", 21), Change("P002", "P020", 22)}},
      {"deletes", {Delete("P003"), Delete("D002")}},
      {"one-table commit", {Commit({"Plain"}, {Insert("P030", 30), Change("P000", "P031", 31), Delete("P004")})}},
      {"two-table commits",
       {Commit({"Plain", "Docs"}, {Insert("P040", 40), Insert("D040", 41), Change("D000", "D000", 42)}),
        Commit({}, {Delete("P001"), Change("D001", "D041", 43)})}},
      {"backup", {Insert("P050", 50), Backup(), Insert("D050", 51)}},
      {"restore", {Restore(), Insert("P060", 60)}},
  };
  return cases;
}

class PowerLossTest : public testing::Test {
 protected:
  // The two tables with SetupRows, a backup of SetupBackupRows, on the
  // real disk.
  void MakeTables() {
    for (const char* folder : {"Power", "PowerBackups", "PowerCheck"}) {
      fs::remove_all(test::DrivesRoot() / "c" / folder);
      fs::create_directories(test::DrivesRoot() / "c" / folder);
    }
    TWriter writer(platform::Env::Default(), false);
    CreateStressTable(writer.Database(), "Plain", false);
    CreateStressTable(writer.Database(), "Docs", true);
    for (const auto& [key, value] : SetupBackupRows()) writer.Insert(key, value);
    Backup().Call(writer);
    fs::rename(test::DrivesRoot() / "c" / "PowerBackups" / "run.bkp",
               test::DrivesRoot() / "c" / "PowerBackups" / "setup.bkp");
    writer.Insert("D003", 9);
    writer.Insert("P005", 9);
  }

  // The rows of both tables of the database on `folder` and the problems
  // found reading them and verifying it.
  static TRows Read(const char* folder, std::vector<std::string>& problems) {
    TRows rows;
    try {
      TDataEngine engine;
      engine.Start("kaldor.lck");
      TDataSession session(engine);
      TDataDirectory& database = session.OpenDirectory("DB", folder, false);
      for (const char* table : {"Plain", "Docs"}) {
        TDataCursor cursor(database);
        cursor.SetTableName(table);
        cursor.Open();
        TTableRead read = ReadEveryOrder(cursor);
        for (std::string& problem : read.Problems) problems.push_back(table + (": " + problem));
        for (const TRow& row : read.Rows) rows[row.Key] = row.Value;
      }
      session.CloseDirectory(&database);
    } catch (const std::exception& e) {
      problems.push_back(std::string("the tables do not open: ") + e.what());
    }
    if (const std::string verify = KaldorVerify(folder); !verify.empty()) {
      problems.push_back("kaldor verify: " + verify);
    }
    return rows;
  }

  // Runs `c` with the power cut at its `nth` flush, or at its end when it
  // makes fewer (then answers false), and checks what the disk holds.
  bool Run(const TCase& c, bool force_flush, bool mix, std::uint64_t nth) {
    MakeTables();
    platform::FaultInjectionEnv env(platform::Env::Default());
    env.TrackPowerLoss();
    env.CutPowerAtFlush(nth, mix, static_cast<std::uint32_t>(nth));
    std::vector<TRows> states{SetupRows()};
    std::optional<std::size_t> backup_at;  // the state the run's backup holds
    std::string error;
    try {
      TWriter writer(&env, force_flush);
      for (const TStep& step : c.Steps) {
        step.Call(writer);
        states.push_back(states.back());
        step.Apply(states.back());
        if (step.BacksUp) backup_at = states.size() - 1;
      }
    } catch (const std::exception& e) {
      error = e.what();
    }
    const bool cut = env.PowerCut();
    if (!cut) env.CutPower(mix, static_cast<std::uint32_t>(nth));
    env.RestorePower();
    if (!cut && !error.empty()) ADD_FAILURE() << "the run failed without a power cut: " << error;

    std::vector<std::string> problems;
    const TRows rows = Read(kFolder, problems);
    const std::size_t returned = states.size() - 1;
    TRows in_flight = states.back();
    bool expected = rows == states.back();
    if (returned < c.Steps.size()) {
      const TStep& step = c.Steps[returned];
      step.Apply(in_flight);
      expected = expected || rows == in_flight;
      if (step.EachTableAlone) {
        // "Plain" from one state, "Docs" from the other.
        const TRows* before = &states.back();
        const TRows* after = &in_flight;
        for (const auto& [plain, docs] : {std::pair{before, after}, std::pair{after, before}}) {
          TRows mixed;
          for (const auto& [key, value] : *plain) {
            if (key[0] == 'P') mixed[key] = value;
          }
          for (const auto& [key, value] : *docs) {
            if (key[0] == 'D') mixed[key] = value;
          }
          expected = expected || rows == mixed;
        }
      }
    }
    if (!force_flush) {
      for (const TRows& state : states) expected = expected || rows == state;
    }
    if (problems.empty() && !expected) {
      std::string text = "the tables hold:";
      for (const auto& [key, value] : rows) text += " " + key + "=" + std::to_string(value);
      problems.push_back(text + " after " + std::to_string(returned) + " calls returned");
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(test::DrivesRoot() / "c" / "Power")) {
      if (force_flush && entry.path().extension() == ".cmt") problems.push_back("a commit record is left");
    }
    if (backup_at) {
      TDataEngine engine;
      engine.Start("kaldor.lck");
      TDataSession session(engine);
      TDataDirectory& check = session.OpenDirectory("Check", kCheck, false);
      if (!check.Restore(kBackup, {"Plain", "Docs"}, false, false)) problems.push_back("the backup does not restore");
      session.CloseDirectory(&check);
      std::vector<std::string> restored_problems;
      if (Read(kCheck, restored_problems) != states[*backup_at] || !restored_problems.empty()) {
        problems.push_back("the backup does not hold the tables as they were");
      }
    }
    for (const std::string& problem : problems) {
      ADD_FAILURE() << c.Name << (force_flush ? ", forced flushing" : ", no forced flushing")
                    << (mix ? ", unflushed sectors mixed" : "") << ", power cut at flush " << nth << ": " << problem;
    }
    return cut;
  }

  void TearDown() override {
    for (const char* folder : {"Power", "PowerBackups", "PowerCheck"}) {
      fs::remove_all(test::DrivesRoot() / "c" / folder);
    }
  }
};

TEST_F(PowerLossTest, EveryReturnedChangeSurvivesACutAtAnyFlush) {
  for (const TCase& c : Cases()) {
    for (const bool mix : {false, true}) {
      for (std::uint64_t nth = 1; Run(c, true, mix, nth) && !HasFailure(); ++nth) {
      }
    }
  }
}

TEST_F(PowerLossTest, WithoutForcedFlushingTheTablesHoldAPrefixOfTheChanges) {
  for (const TCase& c : Cases()) {
    for (std::uint64_t nth = 1; Run(c, false, false, nth) && !HasFailure(); ++nth) {
    }
  }
}

}  // namespace
}  // namespace orn::engine::stress
