/*
 * These tests cover the field and index definition lists that an in-memory dataset owns. They
 * check numbering, name lookup that ignores case, rejection of duplicates, filling the lists
 * lazily through the dataset, and picking an index for a list of fields. Each test starts with a
 * fresh dataset that writes the name of each hook it runs into a string log, so a test can check
 * how often the dataset was asked to fill a list.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "framework/exception.h"
#include "framework/field_defs.h"
#include "framework/index_defs.h"
#include "tests/framework/memory_dataset.h"

namespace orn::framework::test {
namespace {

using ::testing::ElementsAre;
using enum TIndexOption;

class DefsTest : public ::testing::Test {
 protected:
  // The dataset appends hook names such as "InitFieldDefs" to this vector, and the tests compare
  // against them.
  DefsTest() { ds->log = &log; }

  std::vector<std::string> log;
  std::unique_ptr<TMemoryDataSet> ds = std::make_unique<TMemoryDataSet>(nullptr);
};

TEST_F(DefsTest, FieldDefsAreNumberedAndFoundWithoutRegardToCase) {
  TFieldDefs& defs = ds->FieldDefs();
  defs.Add(u"ID", TFieldType::ftAutoInc);
  // The explicit number 7 overrides this entry's position, yet "Notes" still gets 3, so a default
  // number comes from the entry's position and not from the highest number so far.
  defs.Add(u"Größe", TFieldType::ftString, 10, true, 7);
  defs.Add(u"Notes", TFieldType::ftMemo);

  ASSERT_EQ(defs.Count(), 3);
  EXPECT_EQ(defs.Items(0).FieldNo(), 1);
  EXPECT_EQ(defs.Items(1).FieldNo(), 7);
  EXPECT_EQ(defs.Items(2).FieldNo(), 3);
  EXPECT_EQ(defs.IndexOf(u"GRÖßE"), 1);
  EXPECT_EQ(defs.IndexOf(u"notes"), 2);
  EXPECT_EQ(defs.IndexOf(u""), -1);
  // The duplicate check ignores case, so "id" collides with "ID", and the message quotes the name
  // as it was passed.
  EXPECT_EQ(ErrorOf([&] { defs.Add(u"id", TFieldType::ftInteger); }), "Duplicate name 'id' in TFieldDefs");
  EXPECT_THROW(defs.Items(3), EListError);
  EXPECT_EQ(&defs.DataSet(), ds.get());
}

TEST_F(DefsTest, UpdateFillsTheListsOnceUntilMarkedOutOfDate) {
  ds->indexes = {TIndexDef(u"ByName", u"Name", {}, u"")};
  // The second Update of each list must not call the dataset again, which leaves exactly one log
  // entry per list.
  ds->FieldDefs().Update();
  ds->FieldDefs().Update();
  ds->IndexDefs().Update();
  ds->IndexDefs().Update();
  EXPECT_THAT(log, ElementsAre("InitFieldDefs", "UpdateIndexDefs"));
  EXPECT_EQ(ds->FieldDefs().Count(), 2);
  EXPECT_EQ(ds->IndexDefs().Count(), 1);
  EXPECT_TRUE(ds->FieldDefs().Updated());

  // Clearing the flag makes the next Update refill the list from the dataset.
  ds->FieldDefs().SetUpdated(false);
  ds->IndexDefs().SetUpdated(false);
  ds->indexes.push_back(TIndexDef(u"byname", u"ID", {}, u""));
  // The refill meets "ByName" and "byname", which differ only in case, so it fails and the list
  // stays marked out of date.
  EXPECT_EQ(ErrorOf([&] { ds->IndexDefs().Update(); }), "Duplicate name 'byname' in TIndexDefs");
  EXPECT_FALSE(ds->IndexDefs().Updated());
  ds->FieldDefs().Update();
  EXPECT_EQ(std::count(log.begin(), log.end(), "InitFieldDefs"), 2);
}

TEST_F(DefsTest, IndexForFieldsPrefersAnExactMatchAndSkipsUnsuitableIndexes) {
  ds->indexes = {
      TIndexDef(u"", u"ID", {ixPrimary, ixUnique}, u""),
      TIndexDef(u"ByNameDesc", u"Name", {ixDescending}, u"Name"),
      TIndexDef(u"ByNameCity", u"Name;City", {}, u""),
      TIndexDef(u"ByCityExpr", u"City", {ixExpression}, u""),
      TIndexDef(u"ByCity", u"City", {}, u""),
      TIndexDef(u"ByCityNoCase", u"City", {ixCaseInsensitive}, u""),
      TIndexDef(u"ByCityZip", u"City;Zip", {}, u""),
  };
  const struct {
    const char16_t* fields;
    bool case_insensitive;
    const char16_t* index;  // nullptr for none
  } kCases[] = {
      {u"ID", false, u""},
      {u"name", false, u"ByNameCity"},  // the descending exact match does not count
      {u"NAME;city", false, u"ByNameCity"},
      {u"City", false, u"ByCity"},
      {u"City", true, u"ByCityNoCase"},
      {u"City;Zip", false, u"ByCityZip"},
      {u"Nam", false, nullptr},  // a prefix ends at a separator
      {u"Zip", false, nullptr},
      {u"", false, nullptr},
  };
  // The cases show the rules of the lookup. The unnamed primary index matches "ID". A descending
  // or expression index is skipped. A longer index whose leading fields match is accepted. A
  // case-insensitive request picks ByCityNoCase over ByCity. "Zip" finds nothing because it is
  // only a second field.
  for (const auto& c : kCases) {
    SCOPED_TRACE(platform::Utf16ToAnsi(c.fields));
    const TIndexDef* index = ds->IndexDefs().GetIndexForFields(c.fields, c.case_insensitive);
    if (c.index == nullptr) {
      EXPECT_EQ(index, nullptr);
    } else {
      ASSERT_NE(index, nullptr);
      EXPECT_EQ(index->Name(), c.index);
    }
  }
  // Nine lookups caused a single fill of the index list.
  EXPECT_THAT(log, ElementsAre("UpdateIndexDefs"));
  // Items(1) is ByNameDesc, which keeps the descending fields it was built with.
  EXPECT_EQ(ds->IndexDefs().Items(1).DescFields(), u"Name");
  EXPECT_TRUE(ds->IndexDefs().Items(0).Options().Contains(ixUnique));
  EXPECT_FALSE(ds->IndexDefs().Items(0).Options().Contains(ixDescending));
}

}  // namespace
}  // namespace orn::framework::test
