// Backup throughput: one table of about 200 MB (records with a text MEMO
// value each, written through the cursor) backed up at level 6 by the
// database's backup with its worker pool and by the one-thread path, and in
// the same run `gzip -6` and `pigz -p 2 -6` over the same table files. Each
// case runs three times; the best time counts. Reports MB/s (10^6 bytes of
// table files per second) and the ratios.
//
// Options: --mb=N  table size in MB (default 200; ORN_BENCH_MB too).
// The table lives in a fresh temporary directory, which also becomes the
// drive root (ORN_DRIVES), and is removed at exit.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/backup/backup_writer.h"
#include "engine/backup/piece_pool.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table_creation.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "engine/storage/record_fields.h"
#include "platform/temporary_drive_root.h"
#include "tests/engine/customer_fields.h"

namespace orn::engine {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kNoteBytes = 64 * 1024;
constexpr std::uint8_t kLevel = 6;
constexpr int kRuns = 3;

using test_table::Field;

// Text like an application's notes: words of a small vocabulary, numbers,
// dates and line breaks, so that it compresses about as well as real text.
class TTextSource {
 public:
  std::string Next(std::size_t size) {
    static constexpr std::array<std::string_view, 24> kWords = {
        "order",     "customer", "shipped", "invoice",  "the",     "and",     "of",      "delivery",
        "warehouse", "returned", "payment", "received", "account", "balance", "pending", "location",
        "item",      "quantity", "price",   "discount", "note",    "with",    "for",     "status"};
    std::string text;
    text.reserve(size + 32);
    while (text.size() < size) {
      const auto pick = random_() % 10;
      if (pick < 7) {
        text += kWords[random_() % kWords.size()];
      } else if (pick < 9) {
        text += std::to_string(random_() % 100000);
      } else {
        text += "2024-" + std::to_string(1 + random_() % 12) + "-" + std::to_string(1 + random_() % 28);
      }
      text += random_() % 12 == 0 ? "\r\n" : " ";
    }
    text.resize(size);
    return text;
  }

 private:
  std::mt19937 random_{42};
};

// Creates "Notes" (Name VARCHAR(40), Amount INTEGER, Body MEMO) with about
// `megabytes` MB of values.
void CreateTable(TDataDirectory& directory, std::int64_t megabytes) {
  TTableCreateOptions options;
  options.BlobBlockSize = 4096;
  std::vector<TFieldDefinition> fields = {Field("Name", kFieldTypeString, 0, 40), Field("Amount", kFieldTypeInteger),
                                          Field("Body", kFieldTypeBlob, kSubTypeMemo)};
  std::array<TIndexDefinition, kIndexSlotCount> indexes{};
  {
    TDataCursor creator(directory);
    creator.SetTableName("Notes");
    creator.Exclusive = true;
    creator.CreateTable(options, fields, indexes, 0);
  }
  TDataCursor cursor(directory);
  cursor.SetTableName("Notes");
  cursor.Exclusive = true;
  cursor.Open();
  TTextSource text;
  std::vector<std::uint8_t> record(cursor.RecordSize());
  const std::int64_t records = megabytes * 1'000'000 / static_cast<std::int64_t>(kNoteBytes);
  for (std::int32_t n = 0; n < records; ++n) {
    cursor.InitRecord(record);
    const std::string name = text.Next(30);
    SetField(cursor.FieldDef(1), record, 0, {reinterpret_cast<const std::uint8_t*>(name.c_str()), name.size() + 1});
    SetField(cursor.FieldDef(2), record, 0, {reinterpret_cast<const std::uint8_t*>(&n), 4});
    const std::string body = text.Next(kNoteBytes);
    cursor.OpenBlob(3, record);
    cursor.PutBlob(3, record, 0, {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
    cursor.InsertRecord(record, {.Reposition = false});
    cursor.FreeAllBlobs(true);
  }
  cursor.Close(true);
}

// The best of kRuns timings of `run`, in seconds.
double BestSeconds(const std::function<void()>& run) {
  double best = 1e300;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(4);
  }
}

int Run(const fs::path& root, std::int64_t megabytes) {
  const fs::path folder = root / "c" / "Bench";
  fs::create_directories(folder);
  TDataEngine engine;
  engine.Start("kaldor.lck");
  TDataSession session(engine);
  TDataDirectory& directory = session.OpenDirectory("Bench", "C:\\Bench", false);
  CreateTable(directory, megabytes);

  std::string files;
  std::int64_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind("Notes.", 0) != 0) continue;
    files += " '" + entry.path().string() + "'";
    bytes += static_cast<std::int64_t>(entry.file_size());
  }
  const double mb = static_cast<double>(bytes) / 1e6;

  const double pool = BestSeconds([&] {
    if (!directory.Backup("C:\\Bench\\pool.bkp", "", kLevel, {"Notes"}, false, false)) std::exit(5);
  });
  const double one = BestSeconds([&] {
    TBackupTables tables(directory);
    WriteBackupFile(directory,
                    {.BackupName = "C:\\Bench\\one.bkp", .Compression = kLevel, .TableNames = {"Notes"}, .Threads = 1},
                    tables);
  });
  const std::string out = " > '" + (folder / "tool.gz").string() + "'";
  const double gzip = BestSeconds([&] { Shell("gzip -6 -c" + files + out); });
  const double pigz = BestSeconds([&] { Shell("pigz -p 2 -6 -c" + files + out); });
  session.CloseDirectory(&directory);

  const double backup_size = static_cast<double>(fs::file_size(folder / "pool.bkp")) / 1e6;
  const double gzip_size = static_cast<double>(fs::file_size(folder / "tool.gz")) / 1e6;
  std::printf("table files: %.1f MB; backup file %.1f MB, pigz output %.1f MB; worker threads %u\n", mb, backup_size,
              gzip_size, BackupThreadCount());
  std::printf("%-28s %10s %10s\n", "case", "seconds", "MB/s");
  const struct {
    const char* name;
    double seconds;
  } rows[] = {{"engine backup, worker pool", pool},
              {"engine backup, one thread", one},
              {"gzip -6", gzip},
              {"pigz -p 2 -6", pigz}};
  for (const auto& row : rows) std::printf("%-28s %10.3f %10.1f\n", row.name, row.seconds, mb / row.seconds);
  std::printf("worker pool / gzip -6: %.2fx   worker pool / pigz -p 2: %.2fx   one thread / gzip -6: %.2fx\n",
              gzip / pool, pigz / pool, gzip / one);
  return 0;
}

}  // namespace
}  // namespace orn::engine

int main(int argc, char** argv) {
  std::int64_t megabytes = 200;
  if (const char* value = std::getenv("ORN_BENCH_MB")) megabytes = std::atoll(value);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--mb=")) {
      megabytes = std::atoll(argv[i] + 5);
    } else {
      std::fprintf(stderr, "usage: %s [--mb=N]\n", argv[0]);
      return 2;
    }
  }
  if (megabytes < 1) {
    std::fprintf(stderr, "--mb must be at least 1\n");
    return 2;
  }
  try {
    const orn::platform::TemporaryDriveRoot root("orn-backup-bench");
    return orn::engine::Run(root.path(), megabytes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
