/*
 * Tests TStringList: positions across Add, Insert and Delete; IndexOf, which by default ignores
 * case using the system code page; and the EListError raised for indexes outside the list.
 */
#include "framework/string_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/exception.h"

namespace orn::framework {
namespace {

using ::testing::ElementsAre;

TEST(StringListTest, KeepsOrderAcrossAddInsertDelete) {
  TStringList list;
  EXPECT_EQ(list.Add("b"), 0);
  EXPECT_EQ(list.Add("d"), 1);
  list.Insert(0, "a");
  list.Insert(2, "c");
  // After the two earlier inserts the list is a, b, c, d. Index 4 equals Count, so this insert
  // appends "e".
  list.Insert(4, "e");
  // Removes "b", which sits at index 1.
  list.Delete(1);
  EXPECT_THAT(list, ElementsAre("a", "c", "d", "e"));
  EXPECT_EQ(list[1], "c");
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(StringListTest, IndexOfIgnoresCaseInTheCodePageByDefault) {
  TStringList list;
  list.Add("setuplocations");
  list.Add("\xC4rger");  // "Ärger" in the system code page
  list.Add("SetupLocations");

  // Both index 0 and index 2 match when case is ignored; the first one is returned.
  EXPECT_EQ(list.IndexOf("SETUPLOCATIONS"), 0);
  EXPECT_EQ(list.IndexOf("\xE4RGER"), 1);  // "äRGER"
  // Only whole strings match, never a prefix.
  EXPECT_EQ(list.IndexOf("setup"), -1);

  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf("SetupLocations"), 2);
  EXPECT_EQ(list.IndexOf("\xE4RGER"), -1);
}

TEST(StringListTest, IndexOutsideTheListRaisesListError) {
  TStringList list;
  list.Add("a");
  EXPECT_THROW(list[1], EListError);
  EXPECT_THROW(list[-1], EListError);
  EXPECT_THROW(list.Delete(1), EListError);
  // Index 2 is one past Count here, which raises, unlike inserting at Count itself.
  EXPECT_THROW(list.Insert(2, "x"), EListError);
  EXPECT_THROW(list.Insert(-1, "x"), EListError);
  // None of the failed calls changed the list.
  EXPECT_THAT(list, ElementsAre("a"));
}

}  // namespace
}  // namespace orn::framework
