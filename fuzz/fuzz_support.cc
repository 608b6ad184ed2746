/*
 * Holds the shared fuzz helpers: a private engine and session whose memory database opens on first
 * request, byte copies into and out of engine files, a length-prefixed packing of several files
 * into one input with its inverse, and a sample table with a filler and an exhaustive reader. For
 * the same count, SplitFiles reads back exactly what JoinFiles wrote.
 */
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>

#include "engine/backup/table_stream.h"
#include "engine/base/packed_bytes.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table_creation.h"
#include "engine/files/engine_file.h"
#include "engine/storage/field_definition.h"
#include "engine/storage/index_definition.h"
#include "engine/storage/record_fields.h"
#include "platform/temporary_drive_root.h"
#include "tests/engine/customer_fields.h"

namespace orn::fuzz {

using engine::TDataCursor;
using engine::TEngineFile;
using engine::TFieldDefinition;
using engine::TIndexDefinition;
using engine::test_table::Field;

TFuzzDatabase::TFuzzDatabase() {
  engine_.Start("kaldor.lck");
  // A lock retry count of 2 and a wait time of 1 bound how long a locked file stalls a run.
  session_.SetLockRetryCount(2);
  session_.SetLockWaitTime(1);
  session_.AddPassword(kFuzzPassword);
}

TFuzzDatabase::~TFuzzDatabase() {
  // Only a directory that Open opened is closed.
  if (directory_ != nullptr) session_.CloseDirectory(directory_);
}

engine::TDataDirectory& TFuzzDatabase::Open() {
  if (directory_ == nullptr) directory_ = &session_.OpenDirectory("Memory", "", false);
  return *directory_;
}

void WriteWhole(engine::TDataEngine& engine, const std::string& name, bool in_memory,
                std::span<const std::uint8_t> bytes) {
  TEngineFile file(engine);
  file.InMemory = in_memory;
  file.FileName = name;
  // Create starts the file empty, and nothing is written for an empty input, so it stays empty.
  file.Create();
  if (!bytes.empty()) file.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

Bytes ReadWhole(engine::TDataEngine& engine, const std::string& name, bool in_memory) {
  TEngineFile file(engine);
  file.InMemory = in_memory;
  file.FileName = name;
  file.Open();
  // The buffer is sized from the file's size and filled from offset 0; an empty file skips the
  // read.
  Bytes bytes(static_cast<std::size_t>(file.GetSize()));
  file.Seek(0, 0);
  if (!bytes.empty()) file.Read(bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
  return bytes;
}

std::vector<std::span<const std::uint8_t>> SplitFiles(std::span<const std::uint8_t> input, std::size_t count) {
  std::vector<std::span<const std::uint8_t>> files;
  // Runs count-1 times, one length prefix for each file but the last. A count of 0 or 1 returns
  // the whole input as one file.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    std::uint32_t length = 0;
    if (input.size() >= 4) {
      length = engine::LoadLE<std::uint32_t>(input.data());
      input = input.subspan(4);
    } else {
      // With fewer than four bytes left, the length stays 0 and the rest is dropped, so this file
      // and every later one are empty.
      input = {};
    }
    // Example: input 05 00 00 00 'abc' with a count of 2 gives 'abc' and an empty last file.
    const std::size_t taken = std::min<std::size_t>(length, input.size());
    files.push_back(input.first(taken));
    input = input.subspan(taken);
  }
  files.push_back(input);
  return files;
}

Bytes JoinFiles(const std::vector<Bytes>& files) {
  Bytes joined;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // No prefix on the last file; it takes whatever remains, as SplitFiles expects.
    if (i + 1 < files.size()) {
      const std::size_t at = joined.size();
      joined.resize(at + 4);
      engine::StoreLE(joined.data() + at, static_cast<std::uint32_t>(files[i].size()));
    }
    joined.insert(joined.end(), files[i].begin(), files[i].end());
  }
  return joined;
}

namespace {

template <typename T>
Bytes Value(T value) {
  Bytes bytes(sizeof(T));
  engine::StoreLE(bytes.data(), value);
  return bytes;
}

}  // namespace

void CreateSampleTable(engine::TDataDirectory& directory, const std::string& name, bool text_index, bool encrypted) {
  std::vector<TFieldDefinition> fields = {Field("Name", engine::kFieldTypeString, 0, 20),
                                          Field("Amount", engine::kFieldTypeInteger),
                                          Field("Price", engine::kFieldTypeFloat),
                                          Field("Born", engine::kFieldTypeDate),
                                          Field("Paid", engine::kFieldTypeBoolean),
                                          Field("Big", engine::kFieldTypeLargeInt),
                                          Field("Notes", engine::kFieldTypeBlob, engine::kSubTypeMemo),
                                          Field("Photo", engine::kFieldTypeBlob, engine::kSubTypeGraphic)};
  // Index 7 is Photo, the eighth field.
  fields[7].Compression = 6;
  std::array<TIndexDefinition, engine::kIndexSlotCount> indexes{};
  // Field numbers count from 1, so field 1 is Name; slot 1 is where ReadWholeTable starts its
  // secondary orders.
  indexes[1].IndexName = "ByName";
  indexes[1].IndexFieldCount = 1;
  indexes[1].IndexFields[0] = 1;
  if (text_index) {
    indexes[engine::kTextIndexSlot].IndexName = "Words";
    indexes[engine::kTextIndexSlot].TextIndex = true;
    indexes[engine::kTextIndexSlot].IndexFieldCount = 1;
    // Field 7 is Notes.
    indexes[engine::kTextIndexSlot].IndexFields[0] = 7;
  }
  engine::TTableCreateOptions options;
  options.IndexPageSize = 1024;
  options.BlobBlockSize = 64;
  options.Encrypted = encrypted;
  if (encrypted) options.Password = kFuzzPassword;
  TDataCursor creator(directory);
  creator.SetTableName(name);
  creator.Exclusive = true;
  creator.CreateTable(options, fields, indexes, 1);
}

void FillSampleTable(engine::TDataDirectory& directory, const std::string& name, int count) {
  TDataCursor cursor(directory);
  cursor.SetTableName(name);
  cursor.Open();
  Bytes record(cursor.RecordSize());
  for (int i = 0; i < count; ++i) {
    cursor.InitRecord(record);
    // i*7%5 repeats names: i=0 and i=5 both give "Name 0", so ByName holds duplicate keys.
    const std::string text = "Name " + std::to_string(i * 7 % 5);
    Bytes name_value(text.begin(), text.end());
    name_value.push_back(0);
    const std::vector<Bytes> values = {name_value,
                                       Value<std::int32_t>(i * 1000 - 3),
                                       Value<double>(i * 1.25),
                                       Value<std::int32_t>(730000 + i),
                                       Value<std::uint16_t>(static_cast<std::uint16_t>(i % 2)),
                                       Value<std::int64_t>(std::int64_t{1} << (i % 63))};
    for (std::size_t f = 0; f < values.size(); ++f) {
      const auto position = static_cast<std::int32_t>(f + 1);
      // The null fields run diagonally: record 0 skips position 4 (Born), record 1 skips position
      // 3 (Price).
      if ((i + static_cast<int>(f)) % 4 == 3) continue;  // null
      engine::SetField(cursor.FieldDef(position), record, cursor.LocaleID(), values[f]);
    }
    for (std::int32_t position : {7, 8}) {
      // Record 2 leaves Notes null because (2+7)%3 is 0, and record 1 leaves Photo null.
      if ((i + position) % 3 == 0) continue;  // null
      std::string blob;
      // Record 1 gets 40 words in Notes and 70 in Photo, each word at least six bytes, so the
      // values span several 64-byte blocks.
      for (int k = 0; k < 10 + 30 * i * (position - 6); ++k) blob += "word" + std::to_string(k % 11) + ' ';
      cursor.OpenBlob(position, record);
      cursor.PutBlob(position, record, 0, {reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()});
    }
    cursor.InsertRecord(record);
    cursor.FreeAllBlobs(true);
  }
}

void ReadWholeTable(engine::TDataDirectory& directory, const std::string& name) {
  TDataCursor cursor(directory);
  cursor.SetTableName(name);
  cursor.Open();
  engine::SaveToStream(cursor, engine::TStreamMode::kRecordsWithHeaders);
  Bytes record(cursor.RecordSize());
  std::vector<int> orders;
  // Secondary slots 1 to SecondaryIndexCount come first, then the natural order. Each order is
  // walked to its end and back while Next and Prior answer 0.
  for (int slot = 1; slot <= cursor.SecondaryIndexCount(); ++slot) orders.push_back(slot);
  orders.push_back(engine::kNaturalOrderSlot);
  for (int slot : orders) {
    cursor.SetIndexSlot(slot);
    cursor.First();
    while (cursor.Next(record) == 0) {
    }
    cursor.Last();
    while (cursor.Prior(record) == 0) {
    }
  }
  // The result is unused; the call only runs the record count.
  cursor.RecordCount();
}

const std::string& PrivateFolder() {
  static const platform::TemporaryDriveRoot root("orn-fuzz");
  // As statics, the drive root and its c\Fuzz directory are made once, on the first call, and the
  // same string is returned afterwards.
  static const std::string folder = [] {
    std::filesystem::create_directories(std::filesystem::path(root.path()) / "c" / "Fuzz");
    return std::string("C:\\Fuzz\\");
  }();
  return folder;
}

}  // namespace orn::fuzz
