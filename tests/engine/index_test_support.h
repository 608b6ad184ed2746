// Shared by the index tests: a small table that owns an index file (its
// fields, page size, locale and optional cipher), records built from field
// values, and a fixture that creates the file on the test drive.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/cipher.h"
#include "engine/base/error_codes.h"
#include "engine/base/packed_bytes.h"
#include "engine/database/data_engine.h"
#include "engine/storage/field_definition.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_tree.h"
#include "tests/engine/fake_table.h"
#include "tests/support/engine_error_code.h"
#include "tests/support/test_env.h"

namespace orn::engine::test_index {

// The open table an index file belongs to.
class TFakeTable : public test_table::TFakeTableBase<TIndexFileOwner> {
 public:
  TFakeTable() : TFakeTableBase("Parts") {}
  const TFieldDefinition* FindFieldDef(std::int32_t number) const override {
    for (const TFieldDefinition& field : fields) {
      if (field.FieldNumber == number) return &field;
    }
    return nullptr;
  }
  std::int32_t IndexPageSize() const override { return page_size; }
  std::uint32_t LocaleID() const override { return locale_id; }
  bool IsEncrypted() const override { return cipher != nullptr; }
  void EncryptBuffer(std::uint8_t* buffer, std::size_t size) override { cipher->EncryptBuffer(buffer, size); }
  void DecryptBuffer(std::uint8_t* buffer, std::size_t size) override { cipher->DecryptBuffer(buffer, size); }

  // Adds a field of `type` (its declared size `size`) laid out after the
  // others; returns its number.
  std::int32_t AddField(std::uint8_t type, std::uint8_t sub_type = 0, std::uint16_t size = 0) {
    TFieldDefinition field;
    field.FieldNumber = static_cast<std::int32_t>(fields.size()) + 1;
    field.FieldName = "Field" + std::to_string(field.FieldNumber);
    field.DataType = type;
    field.SubType = sub_type;
    field.Size = size;
    field.PhysicalSize = *PhysicalSizeOf(type, sub_type, size);
    field.Offset = static_cast<std::uint16_t>(record_size);
    record_size += field.PhysicalSize + 1;
    fields.push_back(field);
    return field.FieldNumber;
  }

  const TFieldDefinition& Field(std::int32_t number) const { return *FindFieldDef(number); }

  std::vector<TFieldDefinition> fields;
  std::size_t record_size = kRecordHeaderSize;
  std::int32_t page_size = 1024;
  std::uint32_t locale_id = 0;
  std::unique_ptr<TCipher> cipher;
};

// A record of the fake table's layout.
class TTestRecord {
 public:
  explicit TTestRecord(const TFakeTable& table, std::int32_t record_id = 1) : table_(table), bytes_(table.record_size) {
    StoreLE<std::int32_t>(bytes_.data() + 5, record_id);
  }
  // Stores `size` value bytes of field `number` and sets its flag.
  TTestRecord& Set(std::int32_t number, const void* value, std::size_t size) {
    const TFieldDefinition& field = table_.Field(number);
    bytes_[field.Offset] = 1;
    std::memset(bytes_.data() + field.Offset + 1, 0, field.PhysicalSize);
    std::memcpy(bytes_.data() + field.Offset + 1, value, std::min<std::size_t>(size, field.PhysicalSize));
    return *this;
  }
  template <typename T>
  TTestRecord& SetValue(std::int32_t number, T value) {
    return Set(number, &value, sizeof value);
  }
  TTestRecord& SetText(std::int32_t number, const std::string& text) { return Set(number, text.data(), text.size()); }
  TTestRecord& SetNull(std::int32_t number) {
    const TFieldDefinition& field = table_.Field(number);
    std::memset(bytes_.data() + field.Offset, 0, field.PhysicalSize + 1);
    return *this;
  }
  const std::uint8_t* data() const { return bytes_.data(); }

 private:
  const TFakeTable& table_;
  std::vector<std::uint8_t> bytes_;
};

// A definition listing `fields` (descending where `descending` says so).
inline TIndexDefinition Definition(std::string name, std::vector<std::int16_t> fields, bool unique = true,
                                   TIndexCompression compression = TIndexCompression::icNone,
                                   std::vector<bool> descending = {}) {
  TIndexDefinition definition;
  definition.IndexName = std::move(name);
  definition.Unique = unique;
  definition.Compression = static_cast<std::uint8_t>(compression);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    definition.IndexFields[i] = fields[i];
    definition.FieldDescending[i] = i < descending.size() && descending[i] ? 1 : 0;
  }
  return definition;
}

// `definition` with the field count and KeySize its fields in `table` give.
inline TIndexDefinition Sized(TIndexDefinition definition, const TFakeTable& table) {
  const TIndexFieldWalk walk = WalkIndexFields(definition, table, false);
  definition.IndexFieldCount = static_cast<std::uint8_t>(walk.FieldCount);
  definition.KeySize = static_cast<std::uint16_t>(walk.Width + (definition.Unique ? 0 : 4));
  return definition;
}

using test::CodeOf;

// An index file on the test drive, created for the fake table.
class IndexFileTest : public testing::Test {
 protected:
  void SetUp() override {
    engine_.Start("kaldor.lck");
    const std::string folder = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string clean;
    for (char c : folder) clean += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    directory_ = test::DrivesRoot() / "c" / clean;
    std::filesystem::create_directories(directory_);
    file_.FileName = "C:\\" + clean + "\\parts.idx";
  }
  void TearDown() override {
    file_.Close();
    std::filesystem::remove_all(directory_);
  }

  // Creates the file with the fake table's page size and the text index
  // slot, then writes the header and definitions.
  void CreateFile() {
    file_.Create();
    file_.SetPrimaryIndex(TIndexDefinition{});
    file_.SetIndexDef(kTextIndexSlot, TIndexDefinition{});
    Flush();
  }

  // Writes pages, header and definitions.
  void Flush() {
    file_.FlushBuffers(false);
    file_.WriteHeader(false);
    file_.WriteIndexDefs(false);
  }

  // Writes everything and opens the file again with an empty cache.
  void Reopen() {
    Flush();
    file_.Close();
    file_.Open();
  }

  std::filesystem::path Path() const { return directory_ / "parts.idx"; }

  // Overwrites `bytes` at `offset` of the closed file on disk.
  void Patch(std::int64_t offset, const std::vector<std::uint8_t>& bytes) {
    std::string content = test::ReadFile(Path());
    ASSERT_LE(static_cast<std::size_t>(offset) + bytes.size(), content.size());
    std::memcpy(content.data() + offset, bytes.data(), bytes.size());
    test::WriteFile(Path(), content);
  }
  std::int64_t PageOffset(std::int32_t page) const {
    return kFirstIndexPageOffset + std::int64_t{page - 1} * table_.page_size;
  }

  TDataEngine engine_;
  TFakeTable table_;
  TIndexFile file_{engine_, table_};
  std::filesystem::path directory_;
};

inline std::vector<std::uint8_t> Int32Bytes(std::int32_t value) {
  std::vector<std::uint8_t> bytes(4);
  StoreLE<std::int32_t>(bytes.data(), value);
  return bytes;
}

}  // namespace orn::engine::test_index
