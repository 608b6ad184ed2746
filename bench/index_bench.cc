// Index benchmarks: building and comparing keys (plain bytes, and strings by
// a locale with a descending field), and looking keys up in indexes of 10^4
// and 10^6 keys whose pages are all cached, which must cost a logarithmic
// number of page searches.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/base/packed_bytes.h"
#include "engine/database/data_engine.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_tree.h"
#include "platform/locale.h"

namespace orn::engine {
namespace {

// A table of three fields: INTEGER, VARCHAR(20), FLOAT.
class TBenchTable : public TIndexFileOwner {
 public:
  TBenchTable() {
    // Each field is given as number, type, declared size, physical size and record offset; Record
    // writes each value at that offset.
    Add(1, kFieldTypeInteger, 0, 4, 25);
    Add(2, kFieldTypeString, 20, 21, 30);
    Add(3, kFieldTypeFloat, 0, 8, 52);
  }
  std::string GetTableName() const override { return "Bench"; }
  std::string GetDatabaseName() const override { return "Bench"; }
  bool InTransaction() const override { return false; }
  bool HasWritten() const override { return true; }
  void MarkWritten() override {}
  bool CheckForChanges() override { return false; }
  bool StrictChangeDetection() const override { return true; }
  bool ForceBufferFlush() const override { return false; }
  const TFieldDefinition* FindFieldDef(std::int32_t number) const override {
    // Field numbers are 1-based; any number outside 1..3 answers nullptr.
    return number >= 1 && number <= 3 ? &fields_[static_cast<std::size_t>(number - 1)] : nullptr;
  }
  std::int32_t IndexPageSize() const override { return 4096; }
  std::uint32_t LocaleID() const override { return locale_id; }
  bool IsEncrypted() const override { return false; }
  void EncryptBuffer(std::uint8_t*, std::size_t) override {}
  void DecryptBuffer(std::uint8_t*, std::size_t) override {}
  void MarkChanged() override {}

  static constexpr std::size_t kRecordSize = 64;
  // Set before a key layout is compiled; 0 keeps plain byte order.
  std::uint32_t locale_id = 0;

 private:
  void Add(std::int32_t number, std::uint8_t type, std::uint16_t size, std::uint16_t physical, std::uint16_t offset) {
    TFieldDefinition& field = fields_[static_cast<std::size_t>(number - 1)];
    field.FieldNumber = number;
    field.DataType = type;
    field.Size = size;
    field.PhysicalSize = physical;
    field.Offset = offset;
  }
  std::array<TFieldDefinition, 3> fields_;
};

// A record whose INTEGER is `number` and whose text and FLOAT derive from it.
std::vector<std::uint8_t> Record(std::int32_t number) {
  // Each field's first byte at its offset is set to 1 and its value follows: the integer at 26,
  // the text at 31 and the double at 53. The text repeats every 9973 numbers, so 10000 gives
  // "Customer 27".
  std::vector<std::uint8_t> record(TBenchTable::kRecordSize);
  StoreLE<std::int32_t>(record.data() + 5, number);
  record[25] = 1;
  StoreLE<std::int32_t>(record.data() + 26, number);
  record[30] = 1;
  const std::string text = "Customer " + std::to_string(number % 9973);
  std::memcpy(record.data() + 31, text.data(), text.size());
  record[52] = 1;
  StoreLE<double>(record.data() + 53, number * 0.25);
  return record;
}

TIndexDefinition Definition(std::vector<std::int16_t> fields, std::vector<std::uint8_t> descending,
                            const TFieldLookup& table) {
  TIndexDefinition definition;
  // `fields` must not outnumber IndexFields' capacity. A missing descending flag means ascending.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    definition.IndexFields[i] = fields[i];
    definition.FieldDescending[i] = i < descending.size() ? descending[i] : 0;
  }
  definition.Unique = true;
  // WalkIndexFields derives the field count and the key width from the fields set above.
  const TIndexFieldWalk walk = WalkIndexFields(definition, table, false);
  definition.IndexFieldCount = static_cast<std::uint8_t>(walk.FieldCount);
  definition.KeySize = static_cast<std::uint16_t>(walk.Width);
  return definition;
}

void BM_BuildKey(benchmark::State& state) {
  TBenchTable table;
  const TKeyLayout layout = TKeyLayout::Compile(Definition({1, 2, 3}, {}, table), table, 0, 1361);
  std::vector<std::vector<std::uint8_t>> records;
  // 256 records whose integers are spaced by 7919; i++ & 255 cycles through them.
  for (int i = 0; i < 256; ++i) records.push_back(Record(i * 7919));
  std::vector<std::uint8_t> key(layout.KeySize());
  std::size_t i = 0;
  for (auto _ : state) {
    layout.BuildKey(records[i++ & 255].data(), key.data());
    benchmark::DoNotOptimize(key.data());
  }
}
BENCHMARK(BM_BuildKey);

// Argument 0: plain byte keys; 1: the text by a locale, descending.
void BM_CompareKeys(benchmark::State& state) {
  TBenchTable table;
  const bool by_locale = state.range(0) == 1;
  // Argument 1 compares the text by the German locale, descending, while argument 0 keeps locale 0
  // and ascending byte order. In both cases the key is the text first, then the integer.
  table.locale_id = by_locale ? platform::kLocaleGerman : 0;
  const TKeyLayout layout = TKeyLayout::Compile(Definition({2, 1}, {static_cast<std::uint8_t>(by_locale)}, table),
                                                table, table.locale_id, 1361);
  std::vector<std::vector<std::uint8_t>> keys;
  for (int i = 0; i < 256; ++i) {
    keys.emplace_back(layout.KeySize());
    layout.BuildKey(Record(i * 104729).data(), keys.back().data());
  }
  std::size_t i = 0;
  for (auto _ : state) {
    // Key i is paired with key (i * 31 + 7) mod 256, so i = 1 meets 38 and most comparisons are of
    // different keys.
    benchmark::DoNotOptimize(layout.CompareKeys(keys[i & 255].data(), keys[(i * 31 + 7) & 255].data()));
    ++i;
  }
}
BENCHMARK(BM_CompareKeys)->Arg(0)->Arg(1);

// One index of `count` INTEGER keys in a memory file, every page cached.
struct TBenchIndex {
  explicit TBenchIndex(std::int32_t count) {
    // 256 MiB and 2^20 buffers of index cache leave room for every page of even the 10^6-key
    // index, which the lookups rely on being cached.
    engine.Settings().MaxTableIndexBufferSize = 256 << 20;
    engine.Settings().MaxTableIndexBufferCount = 1 << 20;
    engine.Start("kaldor.lck");
    file.InMemory = true;
    file.FileName = "C:\\Bench\\keys" + std::to_string(count) + ".idx";
    file.Create();
    file.SetPrimaryIndex(Definition({1}, {}, table));
    file.SetIndexDef(kTextIndexSlot, TIndexDefinition{});
    TIndexTree tree(file, kPrimaryIndexSlot);
    std::vector<std::uint8_t> key(5);
    // The keys are the even numbers 0, 2, ..., 2 * (count - 1), each pointing at record n + 1.
    for (std::int32_t n = 0; n < count; ++n) {
      file.KeyLayout(kPrimaryIndexSlot).BuildKey(Record(2 * n).data(), key.data());
      tree.InsertKey(key.data(), n + 1);
    }
  }

  TDataEngine engine;
  TBenchTable table;
  TIndexFile file{engine, table};
};

TBenchIndex& IndexOf(std::int32_t count) {
  // Each index is built once, on first use, and kept for the rest of the process, so later runs
  // with the same count skip the build.
  static std::map<std::int32_t, std::unique_ptr<TBenchIndex>> indexes;
  auto& index = indexes[count];
  if (!index) index = std::make_unique<TBenchIndex>(count);
  return *index;
}

// 1024 keys of the index of `count` keys, at random.
std::vector<std::vector<std::uint8_t>> SomeKeys(TBenchIndex& index, std::int32_t count) {
  std::vector<std::vector<std::uint8_t>> keys;
  // A fixed seed gives the same 1024 keys on each run. (random() % count) * 2 is always one of the
  // even numbers stored in the index.
  std::mt19937 random(3);
  for (int i = 0; i < 1024; ++i) {
    keys.emplace_back(5);
    index.file.KeyLayout(kPrimaryIndexSlot)
        .BuildKey(Record(static_cast<std::int32_t>(random() % count) * 2).data(), keys.back().data());
  }
  return keys;
}

void BM_FindKey(benchmark::State& state) {
  const auto count = static_cast<std::int32_t>(state.range(0));
  TBenchIndex& index = IndexOf(count);
  TIndexTree tree(index.file, kPrimaryIndexSlot);
  const auto keys = SomeKeys(index, count);
  TIndexEntry entry;
  std::size_t i = 0;
  for (auto _ : state) {
    // A miss means the index is not what the build made, and the run is marked as failed.
    if (!tree.Find(keys[i++ & 1023].data(), 5, entry)) state.SkipWithError("key not found");
    benchmark::DoNotOptimize(entry.Record);
  }
}
BENCHMARK(BM_FindKey)->Arg(10'000)->Arg(1'000'000);

// The ordinal of a key: one descent that adds the subtree counts.
void BM_OrdinalOfKey(benchmark::State& state) {
  const auto count = static_cast<std::int32_t>(state.range(0));
  TBenchIndex& index = IndexOf(count);
  TIndexTree tree(index.file, kPrimaryIndexSlot);
  const auto keys = SomeKeys(index, count);
  std::size_t i = 0;
  // Keys cycle through the 1024 drawn, each answering the ordinal of its first entry not below
  // that key.
  for (auto _ : state) benchmark::DoNotOptimize(tree.FirstOrdinalNotBelow(keys[i++ & 1023].data(), 5));
}
BENCHMARK(BM_OrdinalOfKey)->Arg(10'000)->Arg(1'000'000);

}  // namespace
}  // namespace orn::engine

BENCHMARK_MAIN();
