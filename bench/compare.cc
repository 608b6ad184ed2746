// The table engine side by side with its peers on one machine in one run:
// SQLite for the table workloads (and, in rows 3* and 4*, SQL over the
// engine's tables against its cursor and against SQLite's own tables),
// gzip and pigz for the backup and its
// restore, and the sqlite3 command-line program for the kaldor tool's CSV
// import and export. Runs every workload twice: at both sides' defaults
// (the engine at its default cache limits, SQLite with its default page
// cache) and with large caches (SQLite's page cache 1 GiB, the engine's
// caches as big); the restore and the two command-line programs have no
// cache settings and run in the first only. For each it prints a table with
// each side's throughput, the ratio ours/peer (above 1: we are faster) and
// each side's peak memory (maximum resident set), then how the cost per row
// grows with the table for the bulk insert and the lookups.
//
//   compare [--rows=N] [--single-rows=N] [--lookups=N] [--engine-cache=MiB] [--only=ROW,...] [--quick]
//
//   --rows=N         rows of the table the reads, scans, backup, restore and
//                    the command-line rows use (default 1000000); the growth
//                    table runs N/100, N/10 and N rows
//   --single-rows=N  rows inserted one per commit (default 10000)
//   --lookups=N      random primary-key lookups (default 1000000)
//   --engine-cache=MiB  in the large-cache run, the engine's data and index
//                    caches hold this much per table file, however many
//                    buffers (default 1024)
//   --only=ROW,...   only these rows (as the tables name them: 1, 3'', 6'',
//                    8, ...) and the bulk insert their table needs; no
//                    growth table
//   --quick          tiny sizes: a smoke run of a few seconds
//
// Every measurement runs in a child process of its own (this program
// started again with --side=engine|sqlite --case=NAME, or the peer program),
// so that its peak memory is its own; the one-row-per-commit case starts one
// more (--hold) that holds the database and its table open meanwhile. The
// databases live in a fresh temporary directory, also the drive root
// (ORN_DRIVES), removed at exit.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/count_option.h"
#include "bench/customer_rows.h"
#include "engine/database/data_directory.h"
#include "engine/sql/sql_connection.h"
#include "platform/process.h"
#include "platform/temporary_drive_root.h"

namespace orn::engine::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Timed passes of the read cases after the warming one; the best counts.
constexpr int kPasses = 3;
// The SQL of rows 3* and 4*.
constexpr char kSqlLookup[] = "SELECT ID, Name, Amount, Joined FROM Customer WHERE ID = ?";
constexpr char kSqlAggregate[] = "SELECT count(*), sum(Amount) FROM Customer";
// Ranges of the range scan, each 1 % of the rows.
constexpr int kRanges = 10;
constexpr std::uint8_t kBackupLevel = 6;
// The kaldor tool of this build (set by CMake).
constexpr char kKaldor[] = ORN_KALDOR_PATH;

// Wall-clock and CPU seconds (of the whole process, every thread).
struct TTime {
  double Seconds = 0;
  double Cpu = 0;
};

// The time of one run of `run`.
TTime Once(const std::function<void()>& run) {
  const auto start = Clock::now();
  const std::clock_t cpu = std::clock();
  run();
  return {std::chrono::duration<double>(Clock::now() - start).count(),
          static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC};
}

// The best wall-clock and the best CPU time of `passes` runs of `run`.
// The best wall-clock and the best CPU time of two runs.
TTime Faster(const TTime& a, const TTime& b) { return {std::min(a.Seconds, b.Seconds), std::min(a.Cpu, b.Cpu)}; }

TTime BestOf(int passes, const std::function<void()>& run) {
  TTime best = Once(run);
  for (int i = 1; i < passes; ++i) best = Faster(best, Once(run));
  return best;
}

void Expect(bool condition, const char* what) {
  if (!condition) throw std::runtime_error(what);
}

// The database of a table of `rows` rows, and that of the one-row-per-commit
// case; each side keeps it under that name: the engine in the folder
// "C:\\NAME", SQLite in the file <root>/sqlite/NAME.db.
std::string DatabaseName(std::int32_t rows) {
  std::string name = "S";
  name += std::to_string(rows);
  return name;
}
constexpr char kSingleDatabase[] = "Single";

std::string EngineFolder(const std::string& database) {
  std::string folder = "C:\\";
  folder += database;
  return folder;
}
fs::path EngineFolderPath(const fs::path& root, const std::string& database) { return root / "c" / database; }
// The backup of the table of row 6 and the folder its restore writes into.
constexpr char kBackupFile[] = "C:\\Out\\customer.bkp";
constexpr char kRestoreDatabase[] = "Restored";

// The bytes of the files of the table in the engine's database `database`.
std::int64_t TableBytes(const fs::path& root, const std::string& database) {
  std::int64_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(EngineFolderPath(root, database))) {
    if (entry.path().stem() == kTableName) bytes += static_cast<std::int64_t>(entry.file_size());
  }
  return bytes;
}
std::string SqlitePath(const fs::path& root, const std::string& database) {
  return (root / "sqlite" / (database + ".db")).string();
}

// ---------------------------------------------------------------------------
// A child: one case on one side. It prints "seconds S" (the time measured)
// and "items N" (rows, lookups, bytes or opens done in that time).

struct TCase {
  bool Engine = true;
  std::string Name;
  fs::path Root;
  std::int32_t Rows = 0;
  std::int32_t Count = 0;
  std::int32_t CacheMiB = 0;  // the engine's caches, see SizeCaches
};

struct TTimed {
  TTime Time;
  std::int64_t Items = 0;
};

// A process holding the one-row-per-commit database and its table open
// until its input ends.
class THolder {
 public:
  explicit THolder(const TCase& c)
      : process_(platform::CurrentExecutable(),
                 {c.Engine ? "--hold=engine" : "--hold=sqlite", "--root=" + c.Root.string()}) {
    Expect(process_.ReadLine() == "ready", "the holding process did not open the table");
  }
  ~THolder() { process_.Wait(); }
  THolder(const THolder&) = delete;
  THolder& operator=(const THolder&) = delete;

 private:
  platform::ChildProcess process_;
};

int Hold(const TCase& c) {
  TSink sink;
  auto wait = [] {
    std::cout << "ready" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
  };
  if (c.Engine) {
    TEngineDatabase database(EngineFolder(kSingleDatabase), c.CacheMiB);
    auto cursor = database.Open();
    std::vector<std::uint8_t> record(cursor->RecordSize());
    cursor->First();
    cursor->Next(record);
    wait();
  } else {
    TDb db = SqliteOpen(SqlitePath(c.Root, kSingleDatabase));
    SqliteScan(db.get(), false, sink);
    wait();
  }
  return 0;
}

// The starting rows of the ranges of `count` rows each.
std::vector<std::int32_t> RangeStarts(std::int32_t rows, std::int32_t count) {
  return RandomKeys(rows - count + 1, kRanges);
}

TTimed RunEngine(const TCase& c) {
  if (c.Name == "bulk") {
    fs::create_directories(EngineFolderPath(c.Root, DatabaseName(c.Rows)));
    TEngineDatabase database(EngineFolder(DatabaseName(c.Rows)), c.CacheMiB);
    database.CreateTable();
    auto cursor = database.Open();
    const TTime time = Once([&] { EngineBulkInsert(database.Directory(), *cursor, c.Count); });
    Expect(cursor->TableRecordCount() == c.Count, "rows missing after the inserts");
    return {time, c.Count};
  }
  if (c.Name == "single") {
    fs::create_directories(EngineFolderPath(c.Root, kSingleDatabase));
    TEngineDatabase database(EngineFolder(kSingleDatabase), c.CacheMiB);
    std::optional<TTime> best;
    for (int pass = 0; pass < kPasses; ++pass) {
      database.CreateTable();
      auto cursor = database.Open();
      std::vector<std::uint8_t> image(cursor->RecordSize());
      THolder holder(c);
      const TTime time = Once([&] {
        for (std::int32_t i = 1; i <= c.Count; ++i) EngineInsert(*cursor, image, i);
      });
      Expect(cursor->TableRecordCount() == c.Count, "rows missing after the inserts");
      best = best ? Faster(*best, time) : time;
    }
    return {*best, c.Count};
  }
  if (c.Name == "startup") {
    TDataEngine engine;
    SizeCaches(engine.Settings(), c.CacheMiB);
    engine.Start("kaldor.lck");
    const std::vector<std::int32_t> keys = RandomKeys(c.Rows, static_cast<std::size_t>(c.Count));
    TSink sink;
    const TTime time = Once([&] {
      for (std::int32_t id : keys) {
        TDataSession session(engine);
        TDataDirectory& directory = session.OpenDirectory("Bench", EngineFolder(DatabaseName(c.Rows)), false);
        {
          TDataCursor cursor(directory);
          cursor.SetTableName(kTableName);
          cursor.Open();
          TEngineLookup lookup(cursor);
          lookup(id, sink);
          cursor.Close();
        }
        session.CloseDirectory(&directory);
      }
    });
    return {time, c.Count};
  }
  if (c.Name == "restore") {
    // The backup the backup case left, into a database of its own.
    fs::create_directories(EngineFolderPath(c.Root, kRestoreDatabase));
    TEngineDatabase restored(EngineFolder(kRestoreDatabase), c.CacheMiB);
    return {BestOf(kPasses,
                   [&] {
                     Expect(restored.Directory().Restore(kBackupFile, {kTableName}, false, false),
                            "the restore failed");
                   }),
            TableBytes(c.Root, DatabaseName(c.Rows))};
  }
  TEngineDatabase database(EngineFolder(DatabaseName(c.Rows)), c.CacheMiB);
  TSink sink;
  if (c.Name == "backup") {
    fs::create_directories(c.Root / "c" / "Out");
    return {BestOf(kPasses,
                   [&] {
                     Expect(database.Directory().Backup(kBackupFile, "", kBackupLevel, {kTableName}, false, false),
                            "the backup failed");
                   }),
            TableBytes(c.Root, DatabaseName(c.Rows))};
  }
  auto cursor = database.Open();
  if (c.Name == "lookup" || c.Name == "lookup_txn") {
    const std::vector<std::int32_t> keys = RandomKeys(c.Rows, static_cast<std::size_t>(c.Count));
    // In one transaction on the table, which keeps writers out as SQLite's
    // read transaction does.
    if (c.Name == "lookup_txn") database.Directory().StartTransaction({kTableName});
    TEngineLookup lookup(*cursor);
    for (std::int32_t id : keys) lookup(id, sink);  // warms the cache
    const TTime time = Once([&] {
      for (std::int32_t id : keys) lookup(id, sink);
    });
    if (c.Name == "lookup_txn") database.Directory().Rollback();
    return {time, c.Count};
  }
  if (c.Name == "sql_lookup") {
    // The same lookups as SQL through the table's virtual table.
    const std::vector<std::int32_t> keys = RandomKeys(c.Rows, static_cast<std::size_t>(c.Count));
    TSqlConnection connection(database.Directory());
    const TSqlStatement lookup = connection.Prepare(kSqlLookup);
    auto run = [&] {
      for (std::int32_t id : keys) {
        sqlite3_bind_int(lookup.get(), 1, id);
        Expect(sqlite3_step(lookup.get()) == SQLITE_ROW, "a key is missing");
        SqliteRead(lookup.get(), sink);
        sqlite3_reset(lookup.get());
      }
    };
    run();  // warms the cache
    return {Once(run), c.Count};
  }
  if (c.Name == "sql_aggregate") {
    TSqlConnection connection(database.Directory());
    const TSqlStatement aggregate = connection.Prepare(kSqlAggregate);
    auto run = [&] {
      Expect(sqlite3_step(aggregate.get()) == SQLITE_ROW && sqlite3_column_int(aggregate.get(), 0) == c.Rows,
             "the count is wrong");
      sqlite3_reset(aggregate.get());
    };
    run();
    return {BestOf(kPasses, run), c.Rows};
  }
  if (c.Name == "scan_primary" || c.Name == "scan_name") {
    const int slot = c.Name == "scan_primary" ? kPrimaryIndexSlot : 1;
    Expect(EngineScan(*cursor, slot, sink) == c.Rows, "the scan missed rows");
    return {BestOf(kPasses, [&] { EngineScan(*cursor, slot, sink); }), c.Rows};
  }
  if (c.Name == "range") {
    const std::int32_t count = std::max(1, c.Rows / 100);
    const std::vector<std::int32_t> starts = RangeStarts(c.Rows, count);
    auto scan = [&] {
      for (std::int32_t first : starts) Expect(EngineRangeScan(*cursor, first, count, sink) == count, "range short");
    };
    scan();
    return {BestOf(kPasses, scan), static_cast<std::int64_t>(count) * kRanges};
  }
  throw std::runtime_error("no such case for the engine: " + c.Name);
}

TTimed RunSqlite(const TCase& c) {
  TSink sink;
  if (c.Name == "bulk" || c.Name == "single") {
    fs::create_directories(c.Root / "sqlite");
    auto create = [&] {
      TDb db = SqliteCreate(SqlitePath(c.Root, c.Name == "bulk" ? DatabaseName(c.Rows) : kSingleDatabase));
      // With large caches, the same 1 GiB page cache as the reads: it also
      // decides when a long transaction spills its pages.
      if (c.CacheMiB != 0) Exec(db.get(), "PRAGMA cache_size=-1048576");
      return db;
    };
    if (c.Name == "bulk") {
      TDb db = create();
      return {Once([&] { SqliteBulkInsert(db.get(), c.Count); }), c.Count};
    }
    std::optional<TTime> best;
    for (int pass = 0; pass < kPasses; ++pass) {
      TDb db = create();
      TStatement insert = SqliteInsertStatement(db.get());
      THolder holder(c);
      const TTime time = Once([&] {
        for (std::int32_t i = 1; i <= c.Count; ++i) SqliteInsert(db.get(), insert.get(), i);
      });
      best = best ? Faster(*best, time) : time;
    }
    return {*best, c.Count};
  }
  const std::string path = SqlitePath(c.Root, DatabaseName(c.Rows));
  if (c.Name == "startup") {
    const std::vector<std::int32_t> keys = RandomKeys(c.Rows, static_cast<std::size_t>(c.Count));
    return {Once([&] {
              for (std::int32_t id : keys) {
                sqlite3* raw = nullptr;
                const int code = sqlite3_open(path.c_str(), &raw);
                TDb db(raw);
                Check(code, db.get());
                TStatement lookup = SqliteLookupStatement(db.get());
                SqliteLookup(db.get(), lookup.get(), id, sink);
              }
            }),
            c.Count};
  }
  TDb db = SqliteOpen(path);
  // With large caches, a page cache (1 GiB at most) that holds the whole
  // database: pages are allocated as they are read, so only what is used
  // counts. Otherwise SQLite's default cache.
  if (c.CacheMiB != 0) Exec(db.get(), "PRAGMA cache_size=-1048576");
  if (c.Name == "lookup" || c.Name == "lookup_txn") {
    const std::vector<std::int32_t> keys = RandomKeys(c.Rows, static_cast<std::size_t>(c.Count));
    if (c.Name == "lookup_txn") Exec(db.get(), "BEGIN");
    TStatement lookup = SqliteLookupStatement(db.get());
    for (std::int32_t id : keys) SqliteLookup(db.get(), lookup.get(), id, sink);  // warms the cache
    const TTime time = Once([&] {
      for (std::int32_t id : keys) SqliteLookup(db.get(), lookup.get(), id, sink);
    });
    lookup.reset();
    if (c.Name == "lookup_txn") Exec(db.get(), "COMMIT");
    return {time, c.Count};
  }
  if (c.Name == "sql_aggregate") {
    TStatement aggregate = Prepare(db.get(), kSqlAggregate);
    auto run = [&] {
      Expect(sqlite3_step(aggregate.get()) == SQLITE_ROW && sqlite3_column_int(aggregate.get(), 0) == c.Rows,
             "the count is wrong");
      sqlite3_reset(aggregate.get());
    };
    run();
    return {BestOf(kPasses, run), c.Rows};
  }
  if (c.Name == "scan_primary" || c.Name == "scan_name") {
    const bool by_name = c.Name == "scan_name";
    Expect(SqliteScan(db.get(), by_name, sink) == c.Rows, "the scan missed rows");
    return {BestOf(kPasses, [&] { SqliteScan(db.get(), by_name, sink); }), c.Rows};
  }
  if (c.Name == "range") {
    const std::int32_t count = std::max(1, c.Rows / 100);
    const std::vector<std::int32_t> starts = RangeStarts(c.Rows, count);
    auto scan = [&] {
      for (std::int32_t first : starts) Expect(SqliteRangeScan(db.get(), first, count, sink) == count, "range short");
    };
    scan();
    return {BestOf(kPasses, scan), static_cast<std::int64_t>(count) * kRanges};
  }
  throw std::runtime_error("no such case for SQLite: " + c.Name);
}

// ---------------------------------------------------------------------------
// The parent: runs the children and prints the tables.

struct TMeasure {
  TTime Time;
  std::int64_t Items = 0;
  std::int64_t PeakKiB = 0;
  double PerSecond() const { return static_cast<double>(Items) / Time.Seconds; }
  double PerCpuSecond() const { return static_cast<double>(Items) / Time.Cpu; }
  double NanosecondsEach() const { return Time.Seconds * 1e9 / static_cast<double>(Items); }
  double CpuNanosecondsEach() const { return Time.Cpu * 1e9 / static_cast<double>(Items); }
};

class TRunner {
 public:
  TRunner(fs::path root, std::int32_t cache_mib) : root_(std::move(root)), cache_mib_(cache_mib) {}

  // Runs `name` on one side in a child process.
  TMeasure Side(bool engine, const std::string& name, std::int32_t rows, std::int32_t count) {
    std::fprintf(stderr, "  %s %s (table %d, count %d) ...\n", engine ? "engine" : "sqlite", name.c_str(), rows, count);
    platform::ChildProcess child(platform::CurrentExecutable(),
                                 {engine ? "--side=engine" : "--side=sqlite", "--case=" + name,
                                  "--root=" + root_.string(), "--rows=" + std::to_string(rows),
                                  "--count=" + std::to_string(count), "--engine-cache=" + std::to_string(cache_mib_)});
    const platform::TProcessResult result = child.Wait();
    if (result.ExitCode != 0) throw std::runtime_error("the child for " + name + " failed");
    TMeasure measure{.PeakKiB = result.PeakMemoryKiB};
    std::size_t at = 0;
    while (at < result.Output.size()) {
      std::size_t end = result.Output.find('\n', at);
      if (end == std::string::npos) end = result.Output.size();
      const std::string line = result.Output.substr(at, end - at);
      if (line.starts_with("seconds ")) measure.Time.Seconds = std::stod(line.substr(8));
      if (line.starts_with("cpu ")) measure.Time.Cpu = std::stod(line.substr(4));
      if (line.starts_with("items ")) measure.Items = std::stoll(line.substr(6));
      at = end + 1;
    }
    if (measure.Time.Seconds <= 0 || measure.Time.Cpu <= 0 || measure.Items <= 0) {
      throw std::runtime_error("no measurement from " + name);
    }
    return measure;
  }

  // Runs `program` with `arguments` (`items` counting its work), its input
  // from the file `input` (none when empty) and its output into the file
  // `output`; the best of kPasses runs, each after `prepare` (not timed).
  TMeasure Tool(const std::string& program, const std::vector<std::string>& arguments, std::int64_t items,
                const fs::path& output, const fs::path& input = {}, const std::function<void()>& prepare = {}) {
    std::fprintf(stderr, "  %s %s ...\n", program.c_str(), arguments.empty() ? "" : arguments.front().c_str());
    TMeasure measure{.Items = items};
    for (int pass = 0; pass < kPasses; ++pass) {
      if (prepare) prepare();
      const auto start = Clock::now();
      platform::ChildProcess child(program, arguments, output.string(), input.string());
      const platform::TProcessResult result = child.Wait();
      if (result.ExitCode != 0) throw std::runtime_error(program + " failed");
      const TTime time{std::chrono::duration<double>(Clock::now() - start).count(), result.CpuSeconds};
      measure.Time =
          pass == 0 ? time : TTime{std::min(measure.Time.Seconds, time.Seconds), std::min(measure.Time.Cpu, time.Cpu)};
      measure.PeakKiB = std::max(measure.PeakKiB, result.PeakMemoryKiB);
    }
    return measure;
  }

  // Runs `program` once, untimed; std::runtime_error when it fails.
  void Prepare(const std::string& program, const std::vector<std::string>& arguments, const fs::path& output = {}) {
    const fs::path into = output.empty() ? root_ / "prepare.out" : output;
    platform::ChildProcess child(program, arguments, into.string());
    if (child.Wait().ExitCode != 0) throw std::runtime_error(program + " failed while preparing");
  }

  const fs::path& Root() const { return root_; }

 private:
  fs::path root_;
  std::int32_t cache_mib_;
};

struct TLine {
  std::string Row;
  std::string Workload;
  std::string Unit;
  TMeasure Ours;
  TMeasure Peer;
  double Goal = 0;  // 0: none
};

// `value` with thousands separated by commas: no decimals for whole numbers
// and from 100 up, one otherwise.
std::string Rate(double value) {
  char text[32];
  std::snprintf(text, sizeof text, value >= 100 || value == std::floor(value) ? "%.0f" : "%.1f", value);
  const std::string_view digits = text;
  const std::size_t whole = std::min(digits.find('.'), digits.size());
  std::string result;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && i < whole && (whole - i) % 3 == 0) result += ',';
    result += digits[i];
  }
  return result;
}

double MiB(const TMeasure& m) { return static_cast<double>(m.PeakKiB) / 1024.0; }

// The main table. Throughput is by wall-clock time; the CPU ratio beside it
// compares CPU time (every thread of the process), steadier on a busy
// machine. Goals are judged on the wall-clock ratio.
void PrintTable(const std::vector<TLine>& lines) {
  std::printf(
      "| row | workload | unit | ours | peer | ours/peer | ours/peer by CPU | goal | ours MiB | peer MiB |"
      " memory ours/peer |\n");
  std::printf("| --- | --- | --- | ---: | ---: | ---: | ---: | --- | ---: | ---: | ---: |\n");
  for (const TLine& l : lines) {
    const double scale = l.Unit == "MB/s" ? 1e6 : 1;
    const double ours = l.Ours.PerSecond() / scale;
    const double peer = l.Peer.PerSecond() / scale;
    const double ratio = ours / peer;
    std::string goal = "-";
    if (l.Goal > 0) {
      char text[32];
      std::snprintf(text, sizeof text, ">= %.2f %s", l.Goal, ratio >= l.Goal ? "met" : "MISSED");
      goal = text;
    }
    std::printf("| %s | %s | %s | %s | %s | %.2f | %.2f | %s | %.0f | %.0f | %.2f |\n", l.Row.c_str(),
                l.Workload.c_str(), l.Unit.c_str(), Rate(ours).c_str(), Rate(peer).c_str(), ratio,
                l.Ours.PerCpuSecond() / l.Peer.PerCpuSecond(), goal.c_str(), MiB(l.Ours), MiB(l.Peer),
                MiB(l.Ours) / MiB(l.Peer));
  }
}

// One cell of the growth table: CPU nanoseconds each (wall-clock ones).
std::string Each(const TMeasure& m) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f (%.0f)", m.CpuNanosecondsEach(), m.NanosecondsEach());
  return text;
}

struct TOptions {
  std::int32_t Rows = 1'000'000;
  std::int32_t SingleRows = 10'000;
  std::int32_t Lookups = 1'000'000;
  std::int32_t Opens = 1000;
  std::int32_t CacheMiB = 0;          // a child's engine cache (0: the defaults)
  std::int32_t LargeCacheMiB = 1024;  // the large-cache configuration's
  std::vector<std::string> Only;      // the rows to run (empty: all)
};

// The paths of the files of the table of `rows` rows.
std::vector<std::string> TableFiles(const fs::path& root, std::int32_t rows) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(EngineFolderPath(root, DatabaseName(rows)))) {
    if (entry.path().stem() == kTableName) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Rows 1..`rows` as CSV with a header line, as a user would export them:
// the amount in its shortest exact form, the date as YYYY-MM-DD.
void WriteCsv(const fs::path& path, std::int32_t rows) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "ID,Name,Amount,Joined\n";
  for (std::int32_t i = 1; i <= rows; ++i) {
    const TRow row = MakeRow(i);
    char amount[32];
    const auto end = std::to_chars(amount, amount + sizeof amount, row.Amount).ptr;
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", row.Year, row.Month, row.Day);
    out << row.Id << ',' << row.Name << ',' << std::string_view(amount, static_cast<std::size_t>(end - amount)) << ','
        << date << '\n';
  }
  Expect(static_cast<bool>(out.flush()), "cannot write the CSV rows");
}

// Rows 8 and 9: the kaldor tool against the sqlite3 program, each at its
// defaults, on the rows of the table of `rows` rows. Row 8 loads them as CSV
// into a new, empty table with its index (made before each pass, not timed);
// row 9 writes the table of row 1 as CSV in key order.
void CompareTools(TRunner& run, std::int32_t rows, bool insert, bool dump, std::vector<TLine>& lines) {
  const fs::path& root = run.Root();
  const fs::path csv = root / "rows.csv";
  const fs::path schema = root / "schema.json";
  const fs::path out = root / "tool.out";
  const std::string source = EngineFolderPath(root, DatabaseName(rows)).string();
  const std::string imported = EngineFolderPath(root, "Import").string();
  const std::string sqlite_imported = (root / "sqlite" / "Import.db").string();
  if (insert) {
    WriteCsv(csv, rows);
    run.Prepare(kKaldor, {"schema", source, kTableName}, schema);
    lines.push_back(
        {"8", "CSV into a new table and index: kaldor insert --csv vs sqlite3 .import", "rows/s",
         run.Tool(kKaldor, {"insert", imported, kTableName, "--csv"}, rows, out, csv,
                  [&] {
                    run.Prepare(kKaldor, {"create", imported, kTableName, "--schema", schema.string(), "--replace"});
                  }),
         run.Tool("sqlite3", {sqlite_imported, ".import --csv --skip 1 " + csv.string() + " Customer"}, rows, out, {},
                  [&] {
                    fs::remove(sqlite_imported);
                    run.Prepare("sqlite3", {sqlite_imported,
                                            "CREATE TABLE Customer (ID INTEGER PRIMARY KEY, Name VARCHAR(40), "
                                            "Amount FLOAT, Joined DATE); CREATE INDEX ByName ON Customer (Name);"});
                  }),
         1.0});
  }
  if (dump) {
    lines.push_back({"9", "table as CSV in key order: kaldor dump --format csv vs sqlite3 -csv ORDER BY", "rows/s",
                     run.Tool(kKaldor, {"dump", source, kTableName, "--format", "csv"}, rows, out),
                     run.Tool("sqlite3",
                              {"-csv", "-header", SqlitePath(root, DatabaseName(rows)),
                               "SELECT ID, Name, Amount, Joined FROM Customer ORDER BY ID"},
                              rows, out),
                     1.0});
  }
}

// One configuration's run: every row and the growth table. `cache_mib` 0
// runs both sides at their defaults; otherwise the engine's caches hold that
// many MiB per file and SQLite's page cache 1 GiB. With rows named in
// `options.Only`, only those rows (and the table of row 1 they read).
void CompareAt(const fs::path& root, const TOptions& options, std::int32_t cache_mib) {
  TRunner run(root, cache_mib);
  const std::int32_t rows = options.Rows;
  auto wanted = [&](std::string_view row) {
    return options.Only.empty() || std::find(options.Only.begin(), options.Only.end(), row) != options.Only.end();
  };
  const bool growth = options.Only.empty();
  std::vector<std::int32_t> sizes = {std::max(1, rows / 100), std::max(1, rows / 10), rows};
  if (!growth) sizes = {rows};
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());

  std::map<std::int32_t, std::pair<TMeasure, TMeasure>> bulk, lookup;
  for (std::int32_t size : sizes) {
    bulk[size] = {run.Side(true, "bulk", size, size), run.Side(false, "bulk", size, size)};
    if (growth || wanted("3") || wanted("3'") || wanted("3*")) {
      lookup[size] = {run.Side(true, "lookup", size, options.Lookups),
                      run.Side(false, "lookup", size, options.Lookups)};
    }
  }
  std::vector<TLine> lines;
  auto both = [&](std::string row, std::string workload, std::string unit, const std::string& name, std::int32_t count,
                  double goal) {
    if (!wanted(row)) return;
    lines.push_back({std::move(row), std::move(workload), std::move(unit), run.Side(true, name, rows, count),
                     run.Side(false, name, rows, count), goal});
  };
  if (wanted("1")) {
    lines.push_back({"1", "bulk insert, one transaction, " + std::to_string(rows) + " rows", "rows/s", bulk[rows].first,
                     bulk[rows].second, 1.0});
  }
  both("2", "insert one row per commit, " + std::to_string(options.SingleRows) + " rows, table held open elsewhere",
       "rows/s", "single", options.SingleRows, 1.0);
  if (wanted("3")) {
    lines.push_back(
        {"3", "random primary-key lookups, warm", "lookups/s", lookup[rows].first, lookup[rows].second, 1.0});
  }
  if (wanted("3'")) {
    lines.push_back({"3'", "the same, SQLite in one read transaction", "lookups/s", lookup[rows].first,
                     run.Side(false, "lookup_txn", rows, options.Lookups), 0});
  }
  both("3''", "the same, both in one transaction", "lookups/s", "lookup_txn", options.Lookups, 1.0);
  if (wanted("3*")) {
    // The engine on both sides: SQL over the virtual table against the
    // cursor of row 3; at most 1.5 times the cost.
    lines.push_back({"3*", "the lookups of row 3 as SQL (SELECT ... WHERE ID = ?) vs through a cursor", "lookups/s",
                     run.Side(true, "sql_lookup", rows, options.Lookups), lookup[rows].first, 1 / 1.5});
  }
  both("4", "full scan, primary-key order", "rows/s", "scan_primary", rows, 1.0);
  both("4*", "SELECT count(*), sum(Amount) over the whole table, as SQL on both", "rows/s", "sql_aggregate", rows, 0.8);
  both("4'", "full scan, secondary-index order", "rows/s", "scan_name", rows, 1.0);
  both("5", "range scans of 1 % of the rows, secondary index", "rows/s", "range", rows, 1.0);
  const bool restore_rows = cache_mib == 0 && wanted("6''");
  if (wanted("6") || wanted("6'") || restore_rows) {
    const TMeasure backup = run.Side(true, "backup", rows, 1);
    const std::vector<std::string> files = TableFiles(root, rows);
    const std::int64_t bytes = TableBytes(root, DatabaseName(rows));
    const fs::path gzipped = root / "customer.gz";
    const fs::path out = root / "tool.out";
    const std::vector<std::string> gzip = {"-6", "-c"};
    std::vector<std::string> pigz = {"-p", "2", "-6", "-c"};
    pigz.insert(pigz.end(), files.begin(), files.end());
    std::vector<std::string> gzip_files = gzip;
    gzip_files.insert(gzip_files.end(), files.begin(), files.end());
    // gzip's output stays for the restore rows.
    if (wanted("6")) {
      lines.push_back(
          {"6", "backup at level 6 vs gzip -6", "MB/s", backup, run.Tool("gzip", gzip_files, bytes, gzipped), 1.8});
    } else {
      run.Prepare("gzip", gzip_files, gzipped);
    }
    if (wanted("6'")) {
      lines.push_back(
          {"6'", "backup at level 6 vs pigz -p 2", "MB/s", backup, run.Tool("pigz", pigz, bytes, out), 0.9});
    }
    if (restore_rows) {
      const TMeasure restore = run.Side(true, "restore", rows, 1);
      lines.push_back({"6''", "restore of the row-6 backup vs gzip -d", "MB/s", restore,
                       run.Tool("gzip", {"-d", "-c", gzipped.string()}, bytes, out), 1.5});
      lines.push_back({"6''", "restore of the row-6 backup vs pigz -d -p 2", "MB/s", restore,
                       run.Tool("pigz", {"-d", "-p", "2", "-c", gzipped.string()}, bytes, out), 0});
    }
  }
  both("7", "open database and table, read one record, close", "opens/s", "startup", options.Opens, 1.0);
  if (cache_mib == 0) CompareTools(run, rows, wanted("8"), wanted("9"), lines);
  if (lines.empty()) return;
  std::printf("\n%s. Peers: SQLite %s (%s); gzip -6 and pigz -p 2 (rows 6 and 6')%s.\n\n",
              cache_mib == 0 ? "Defaults" : "Large caches", sqlite3_libversion(),
              cache_mib == 0
                  ? "its default page cache; the engine at its default cache limits"
                  : ("a 1 GiB page cache; the engine's caches " + std::to_string(cache_mib) + " MiB per file").c_str(),
              cache_mib == 0 ? "; gzip -d and pigz -d -p 2 (row 6''); the sqlite3 program and the kaldor tool, "
                               "each at its defaults (rows 8 and 9)"
                             : "; rows 6'', 8 and 9 have no cache settings and are in the defaults table only");
  PrintTable(lines);
  if (!growth) return;
  std::printf(
      "\nCost per row as the table grows: ns of CPU time per row inserted and per lookup (%d lookups),"
      " wall-clock ns in brackets; ratios by CPU time\n\n",
      options.Lookups);
  std::printf("| rows | insert ours | insert SQLite | ours/peer | lookup ours | lookup SQLite | ours/peer |\n");
  std::printf("| ---: | ---: | ---: | ---: | ---: | ---: | ---: |\n");
  for (std::int32_t size : sizes) {
    const auto& [bo, bp] = bulk[size];
    const auto& [lo, lp] = lookup[size];
    std::printf("| %s | %s | %s | %.2f | %s | %s | %.2f |\n", Rate(size).c_str(), Each(bo).c_str(), Each(bp).c_str(),
                bp.CpuNanosecondsEach() / bo.CpuNanosecondsEach(), Each(lo).c_str(), Each(lp).c_str(),
                lp.CpuNanosecondsEach() / lo.CpuNanosecondsEach());
  }
}

// Both configurations, each in a drive root of its own (the tables are
// built again with each cache setting); the second is left out when only
// rows of the first alone are asked for.
int Compare(const TOptions& options) {
  const bool defaults_only =
      !options.Only.empty() && std::all_of(options.Only.begin(), options.Only.end(), [](const std::string& row) {
        return row == "6''" || row == "8" || row == "9";
      });
  for (const std::int32_t cache_mib : {0, options.LargeCacheMiB}) {
    if (cache_mib != 0 && defaults_only) break;
    const platform::TemporaryDriveRoot drive_root("orn-compare");
    CompareAt(drive_root.path(), options, cache_mib);
  }
  return 0;
}

// The value of "--name=VALUE" when `arg` is that option.
std::optional<std::string> TextOption(std::string_view arg, std::string_view name) {
  if (!arg.starts_with(name) || arg.size() <= name.size() || arg[name.size()] != '=') return std::nullopt;
  return std::string(arg.substr(name.size() + 1));
}

int Usage() {
  std::fprintf(stderr,
               "usage: compare [--rows=N] [--single-rows=N] [--lookups=N] [--engine-cache=MiB] [--only=ROW,...]"
               " [--quick]\n");
  return 2;
}

int Main(int argc, char** argv) {
  TOptions options;
  std::optional<std::string> side, name, hold, root;
  std::int32_t count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::optional<std::int32_t> value;
    if (arg == "--quick") {
      options.Rows = options.Lookups = 2000;
      options.SingleRows = 200;
      options.Opens = 20;
    } else if ((value = CountOption(arg, "--rows"))) {
      options.Rows = *value;
    } else if ((value = CountOption(arg, "--single-rows"))) {
      options.SingleRows = *value;
    } else if ((value = CountOption(arg, "--lookups"))) {
      options.Lookups = *value;
    } else if ((value = CountOption(arg, "--count"))) {
      count = *value;
    } else if (arg == "--engine-cache=0") {
      options.CacheMiB = 0;
    } else if ((value = CountOption(arg, "--engine-cache"))) {
      options.CacheMiB = options.LargeCacheMiB = *value;
    } else if (auto text = TextOption(arg, "--only")) {
      for (std::size_t at = 0; at <= text->size();) {
        const std::size_t comma = std::min(text->find(',', at), text->size());
        options.Only.push_back(text->substr(at, comma - at));
        at = comma + 1;
      }
    } else if (auto text = TextOption(arg, "--side")) {
      side = text;
    } else if (auto text = TextOption(arg, "--case")) {
      name = text;
    } else if (auto text = TextOption(arg, "--hold")) {
      hold = text;
    } else if (auto text = TextOption(arg, "--root")) {
      root = text;
    } else {
      return Usage();
    }
    if (value == -1) return 2;
  }
  const std::optional<std::string>& child_side = side ? side : hold;
  if (!child_side) return Compare(options);
  if ((*child_side != "engine" && *child_side != "sqlite") || !root || (side && !name)) return Usage();
  const TCase c{.Engine = *child_side == "engine",
                .Name = name.value_or(""),
                .Root = *root,
                .Rows = options.Rows,
                .Count = count,
                .CacheMiB = options.CacheMiB};
  if (hold) return Hold(c);
  const TTimed timed = c.Engine ? RunEngine(c) : RunSqlite(c);
  // A run too short for the CPU clock counts one tick.
  std::printf("seconds %.9f\ncpu %.9f\nitems %lld\n", timed.Time.Seconds,
              std::max(timed.Time.Cpu, 1.0 / CLOCKS_PER_SEC), static_cast<long long>(timed.Items));
  return 0;
}

}  // namespace
}  // namespace orn::engine::bench

int main(int argc, char** argv) {
  try {
    return orn::engine::bench::Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "compare: %s\n", e.what());
    return 1;
  }
}
