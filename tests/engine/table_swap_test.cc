// A restore killed while it moves a table's new files into place: whoever
// opens the table next finishes the moves, whatever step the kill came at,
// and the table reads as restored.
#include "engine/database/table_swap.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/table_creation.h"
#include "engine/database/data_table.h"
#include "engine/storage/record_fields.h"
#include "tests/engine/customer_fields.h"
#include "tests/engine/folder_files.h"
#include "tests/engine/table_test_base.h"
#include "tests/support/test_env.h"

namespace orn::engine {
namespace {

using test_table::FilesOf;
using test_table::TFiles;

class TableSwapTest : public test_table::TableTest {
 protected:
  // "Docs" (Name VARCHAR(20), Notes MEMO) with `records` records.
  TFiles TableWith(int records) {
    std::vector<TFieldDefinition> fields = {test_table::Field("Name", kFieldTypeString, 0, 20),
                                            test_table::Field("Notes", kFieldTypeBlob, kSubTypeMemo)};
    std::array<TIndexDefinition, kIndexSlotCount> indexes{};
    TTableCreateOptions options;
    options.ReplaceExisting = true;
    CreateTable("Docs", options, fields, indexes, 0);
    cursor_ = OpenCursor(*directory_, "Docs");
    for (int i = 0; i < records; ++i) {
      std::vector<std::uint8_t> record(cursor_->RecordSize());
      cursor_->InitRecord(record);
      const std::string name = std::to_string(i);
      SetField(cursor_->FieldDef(1), record, 0, {reinterpret_cast<const std::uint8_t*>(name.c_str()), name.size() + 1});
      cursor_->InsertRecord(record);
    }
    cursor_.reset();
    return FilesOf(native_);
  }
};

// How a kind of swap names its marker, new files and old files.
struct TSwapNames {
  const char* Kind;
  const char* Mark;  // the marker's content
  std::map<std::string, std::string> Fresh;
  std::map<std::string, std::string> Aside;
};

TEST_F(TableSwapTest, TheNextOpenerFinishesASwapKilledAtAnyStep) {
  const TFiles old_state = TableWith(3);
  const TFiles new_state = TableWith(5);
  ASSERT_EQ(old_state.size(), 3u);
  const std::vector<std::string> names = {"Docs.dat", "Docs.idx", "Docs.blb"};
  const std::vector<TSwapNames> kinds = {
      {"restore",
       "",
       {{"Docs.dat", "Docs.dat.new"}, {"Docs.idx", "Docs.idx.new"}, {"Docs.blb", "Docs.blb.new"}},
       {{"Docs.dat", "Docs.dat.old"}, {"Docs.idx", "Docs.idx.old"}, {"Docs.blb", "Docs.blb.old"}}},
      {"maintenance",
       "maintenance",
       {{"Docs.dat", "Docs.dup"}, {"Docs.idx", "Docs.iup"}, {"Docs.blb", "Docs.bup"}},
       {{"Docs.dat", "Docs.dbk"}, {"Docs.idx", "Docs.ibk"}, {"Docs.blb", "Docs.bbk"}}},
  };
  for (const TSwapNames& kind : kinds) {
    // The marker is made, then each file moves aside and its new one in; a
    // kill after `done` of those six moves.
    for (std::size_t done = 0; done <= 2 * names.size(); ++done) {
      SCOPED_TRACE(testing::Message() << kind.Kind << ", " << done << " moves done");
      for (const auto& entry : std::filesystem::directory_iterator(native_)) {
        if (entry.path().filename() != "kaldor.lck") std::filesystem::remove(entry.path());
      }
      test::WriteFile(native_ / "Docs.dat.rst", kind.Mark);
      for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& aside = kind.Aside.at(names[i]);
        if (done >= 2 * i + 2) {
          test::WriteFile(native_ / names[i], new_state.at(names[i]));
          test::WriteFile(native_ / aside, old_state.at(names[i]));
        } else {
          test::WriteFile(native_ / kind.Fresh.at(names[i]), new_state.at(names[i]));
          test::WriteFile(native_ / (done == 2 * i + 1 ? aside : names[i]), old_state.at(names[i]));
        }
      }
      cursor_ = OpenCursor(*directory_, "Docs");
      EXPECT_EQ(cursor_->TableRecordCount(), 5);
      cursor_.reset();
      EXPECT_EQ(FilesOf(native_), new_state);
    }
  }
}

TEST_F(TableSwapTest, NewFilesWithoutTheMarkerAreNotTheTables) {
  const TFiles old_state = TableWith(3);
  const TFiles new_state = TableWith(5);
  for (const auto& [name, bytes] : old_state) test::WriteFile(native_ / name, bytes);
  test::WriteFile(native_ / "Docs.dat.new", new_state.at("Docs.dat"));
  cursor_ = OpenCursor(*directory_, "Docs");
  EXPECT_EQ(cursor_->TableRecordCount(), 3);
}

}  // namespace
}  // namespace orn::engine
