// Shared by the table tests: a fixture with an engine (on the env given), a
// session with short lock waits, the database "DB" on the folder C:\Tables
// (made before and removed after each test) and the table cursor most tests
// use, closed before the database goes.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/table_creation.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "platform/env.h"
#include "tests/support/test_env.h"

namespace orn::engine::test_table {

class TableTest : public testing::Test {
 protected:
  explicit TableTest(platform::Env* env = platform::Env::Default()) : engine_(env) {}

  void SetUp() override {
    std::filesystem::create_directories(native_);
    engine_.Start("kaldor.lck");
    session_.SetLockRetryCount(2);
    session_.SetLockWaitTime(1);
    directory_ = &session_.OpenDirectory("DB", "C:\\Tables", false);
  }
  void TearDown() override {
    cursor_.reset();
    session_.CloseDirectory(directory_);
    std::filesystem::remove_all(native_);
  }

  // Creates the table `name` in this database through an exclusive cursor
  // (the arguments as TDataCursor::CreateTable takes them).
  void CreateTable(const std::string& name, TTableCreateOptions options, std::vector<TFieldDefinition> fields,
                   std::array<TIndexDefinition, kIndexSlotCount> indexes, int secondary_index_count) {
    TDataCursor creator(*directory_);
    creator.SetTableName(name);
    creator.Exclusive = true;
    creator.CreateTable(options, fields, indexes, secondary_index_count);
  }

  // A cursor of `directory` open on the table `name`.
  static std::unique_ptr<TDataCursor> OpenCursor(TDataDirectory& directory, const std::string& name) {
    auto cursor = std::make_unique<TDataCursor>(directory);
    cursor->SetTableName(name);
    cursor->Open();
    return cursor;
  }

  // Stands `cursor` on the record `name` through its index "ByName" (on a
  // first field of text) and reads it.
  static std::vector<std::uint8_t> FindByName(TDataCursor& cursor, const std::string& name) {
    cursor.SetIndex("ByName");
    std::vector<std::uint8_t> key(cursor.IndexDef(1).KeySize, 0);
    key[0] = 1;
    std::memcpy(key.data() + 1, name.data(), name.size());
    std::vector<std::uint8_t> record(cursor.RecordSize());
    EXPECT_TRUE(cursor.GotoKey(key, name.size() + 1, false)) << name;
    EXPECT_EQ(cursor.ReadRecord(record), 0) << name;
    return record;
  }

  const std::filesystem::path native_ = test::DrivesRoot() / "c" / "Tables";
  TDataEngine engine_;
  TDataSession session_{engine_};
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
};

}  // namespace orn::engine::test_table
