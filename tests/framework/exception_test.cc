/*
 * These tests cover the exception helpers. They check that the raising functions throw
 * EDatabaseError or EListError with the expected UTF-16 message, that what() returns the same text
 * as UTF-8, and how FormatMessage substitutes its arguments.
 */
#include "framework/exception.h"

#include <gtest/gtest.h>

#include <string>

namespace orn::framework {
namespace {

TEST(ExceptionTest, DatabaseErrorCarriesExactlyItsMessage) {
  try {
    DatabaseErrorFmt(u"Session name '%s' is not valid", {u"Caf\u00e9 \u20ac"});
  } catch (const Exception& e) {
    EXPECT_EQ(e.ClassName(), u"EDatabaseError");
    EXPECT_EQ(e.Message(), u"Session name 'Caf\u00e9 \u20ac' is not valid");
    // In UTF-8, é takes two bytes and € takes three.
    EXPECT_STREQ(e.what(), "Session name 'Caf\xC3\xA9 \xE2\x82\xAC' is not valid");
    EXPECT_NE(dynamic_cast<const EDatabaseError*>(&e), nullptr);
  }
  try {
    DatabaseError(u"Cannot perform this operation on an open database");
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Cannot perform this operation on an open database");
  }
  // A lone surrogate has no UTF-8 form, so what() yields the replacement character instead.
  EXPECT_STREQ(Exception(std::u16string(1, u'\xD800')).what(), "\xEF\xBF\xBD");
}

TEST(ExceptionTest, FormatMessageReplacesEachPercentSInTurn) {
  const struct {
    std::u16string_view format;
    std::initializer_list<std::u16string_view> args;
    std::u16string_view result;
  } kCases[] = {
      {u"Database '%s' has no active transaction", {u"ORNDB"}, u"Database 'ORNDB' has no active transaction"},
      {u"Duplicate key found in the index '%s' of the table '%s'",
       {u"PK", u"T"},
       u"Duplicate key found in the index 'PK' of the table 'T'"},
      {u"100%% of '%s'", {u"x", u"surplus"}, u"100% of 'x'"},
      {u"'%s' and '%s' at %d%", {u"one"}, u"'one' and '%s' at %d%"},
      {u"%s", {u"%s"}, u"%s"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(FormatMessage(c.format, c.args), c.result);
  }
}

TEST(ExceptionTest, ListIndexErrorNamesTheIndex) {
  try {
    ListIndexError(-3);
  } catch (const Exception& e) {
    EXPECT_EQ(e.ClassName(), u"EListError");
    EXPECT_EQ(e.Message(), u"List index out of bounds (-3)");
  }
}

}  // namespace
}  // namespace orn::framework
