/*
 * These tests cover TField reads and writes on a dataset that has one field of each type,
 * positioned on a freshly appended record, so every field starts null. Setters convert the value
 * they are given into the type's native form in the record buffer, and getters convert it back.
 * Native reads the raw bytes straight from the buffer, so tests can check the stored layout.
 * Errors are checked through ErrorOf as message text. Ranges, truncation, rounding and access that
 * a type does not support are each checked case by case.
 */
#include "framework/field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "framework/exception.h"
#include "platform/date_time.h"
#include "tests/framework/memory_dataset.h"

namespace orn::framework::test {
namespace {

using enum TFieldType;

// A new record (all fields null) of a dataset with a field of each kind.
class FieldTest : public ::testing::Test {
 protected:
  // The sizes matter to the cases below. Name holds 5 characters, Wide 3, Bytes 3 and Var 4, Dec
  // keeps four decimal places, and Guid holds the 38-character braced form.
  FieldTest() {
    ds->defs = {{u"Name", ftString, 5}, {u"Wide", ftWideString, 3}, {u"Small", ftSmallint}, {u"Word", ftWord},
                {u"Int", ftInteger},    {u"Large", ftLargeint},     {u"Auto", ftAutoInc},   {u"Float", ftFloat},
                {u"Money", ftCurrency}, {u"Dec", ftBCD, 4},         {u"Flag", ftBoolean},   {u"Born", ftDate},
                {u"At", ftTime},        {u"Stamp", ftDateTime},     {u"Bytes", ftBytes, 3}, {u"Var", ftVarBytes, 4},
                {u"Memo", ftMemo},      {u"Guid", ftGuid, 38}};
    // Open must come before Append, so that the current record is a new one with all fields null.
    ds->Open();
    ds->Append();
  }

  TField& F(std::u16string_view name) { return ds->FieldByName(name); }

  // The native bytes of field `name` in the current record.
  std::vector<std::uint8_t> Native(std::u16string_view name) {
    TField& field = F(name);
    // SlotAt takes the zero-based field index, and the extra 1 skips the slot's leading byte, so
    // that exactly DataSize value bytes are compared.
    const auto at = ds->ActiveBuffer().begin() + static_cast<std::ptrdiff_t>(ds->SlotAt(field.FieldNo() - 1) + 1);
    return std::vector<std::uint8_t>(at, at + static_cast<std::ptrdiff_t>(field.DataSize()));
  }

  std::unique_ptr<TMemoryDataSet> ds = std::make_unique<TMemoryDataSet>(nullptr);
};

template <class T>
std::vector<std::uint8_t> Bytes(T value) {
  // The helper copies the object's bytes in host order, so expected values follow the platform's
  // byte order just as the stored ones do.
  std::vector<std::uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

// The helper builds a day-based date-time value from calendar parts and milliseconds.
double DateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
  double value = 0;
  platform::EncodeDateTime({year, month, day, hour, minute, second, ms}, &value);
  return value;
}

using Setter = std::function<void(TField&)>;

TEST_F(FieldTest, ValuesReadBackAsText) {
  const struct {
    const char16_t* field;
    Setter set;
    std::u16string text;
  } kCases[] = {
      {u"Name", [](TField& f) { f.SetAsString(u"Hello, world"); }, u"Hello"},
      {u"Name", [](TField& f) { f.SetAsString(u"Grüße"); }, u"Grüße"},
      {u"Wide", [](TField& f) { f.SetAsString(u"日本語です"); }, u"日本語"},
      {u"Guid", [](TField& f) { f.SetAsString(u"{00000000-0000-0000-0000-000000000001}"); },
       u"{00000000-0000-0000-0000-000000000001}"},
      {u"Small", [](TField& f) { f.SetAsInteger(-32768); }, u"-32768"},
      {u"Word", [](TField& f) { f.SetAsString(u"65535"); }, u"65535"},
      {u"Int", [](TField& f) { f.SetAsInteger(std::numeric_limits<std::int32_t>::min()); }, u"-2147483648"},
      {u"Large", [](TField& f) { f.SetAsLargeInt(std::int64_t{1} << 40); }, u"1099511627776"},
      {u"Auto", [](TField& f) { f.SetAsString(u"-7"); }, u"-7"},
      {u"Float", [](TField& f) { f.SetAsFloat(0.1); }, u"0.1"},
      {u"Float", [](TField& f) { f.SetAsString(u"2.5e3"); }, u"2500"},
      {u"Money", [](TField& f) { f.SetAsFloat(12.5); }, u"12.5"},
      {u"Dec", [](TField& f) { f.SetAsFloat(-12.34567); }, u"-12.3457"},
      {u"Dec", [](TField& f) { f.SetAsString(u"0.0001"); }, u"0.0001"},
      {u"Dec", [](TField& f) { f.SetAsFloat(42); }, u"42"},
      {u"Flag", [](TField& f) { f.SetAsBoolean(true); }, u"True"},
      {u"Flag", [](TField& f) { f.SetAsString(u"FALSE"); }, u"False"},
      {u"At", [](TField& f) { f.SetAsDateTime(DateTime(2009, 3, 15, 13, 5, 9, 600)); }, u"13:05:09"},
      {u"Bytes", [](TField& f) { f.SetAsString(u"ab"); }, std::u16string(u"ab\0", 3)},
      {u"Var", [](TField& f) { f.SetAsString(u"xyz"); }, u"xyz"},
      {u"Var", [](TField& f) { f.SetAsString(u"vwxyz"); }, u"vwxy"},
      {u"Int",
       [](TField& f) {
         f.SetAsInteger(1);
         f.SetAsString(u"");
       },
       u""},
      {u"Name",
       [](TField& f) {
         f.SetAsString(u"x");
         f.Clear();
       },
       u""},
  };
  // The cases cover both kinds of text change. Name and Wide cut text to 5 and 3 characters. Bytes
  // pads "ab" with a NUL up to its size of 3. Var cuts "vwxyz" to 4. Dec rounds to four places,
  // giving -12.3457. A time is shown without milliseconds and without rounding them up. The
  // boolean text "FALSE" is accepted in any case.
  for (const auto& c : kCases) {
    SCOPED_TRACE(platform::Utf16ToAnsi(c.text));
    c.set(F(c.field));
    EXPECT_EQ(F(c.field).AsString(), c.text);
    // A field reads as null exactly when its text is empty, so both an empty string and Clear
    // leave it null.
    EXPECT_EQ(F(c.field).IsNull(), c.text.empty());
  }
}

TEST_F(FieldTest, NullValuesReadAsZero) {
  for (int i = 0; i < ds->FieldCount(); ++i) EXPECT_TRUE(ds->Fields(i).IsNull());
  EXPECT_EQ(F(u"Name").AsString(), u"");
  EXPECT_EQ(F(u"Int").AsInteger(), 0);
  // A null integer reads as 0 but shows as empty text rather than "0".
  EXPECT_EQ(F(u"Int").AsString(), u"");
  EXPECT_EQ(F(u"Dec").AsFloat(), 0.0);
  EXPECT_FALSE(F(u"Flag").AsBoolean());
  EXPECT_EQ(F(u"Stamp").AsDateTime(), 0.0);
  EXPECT_EQ(F(u"Stamp").AsString(), u"");
}

TEST_F(FieldTest, ValuesAreStoredInTheirNativeForm) {
  const double stamp = DateTime(2009, 3, 15, 13, 5, 9, 250);
  // As the cases show, a date is stored as an int32 day count (733481), a time as milliseconds
  // since midnight (13:05:09.250 gives 47109250), and a date-time as a double equal to days ×
  // 86400000 plus those milliseconds. Dec -12.34567 is scaled by 10^4 and rounded to -123457. Name
  // takes 5 bytes plus a terminator. Wide takes three 16-bit units plus a terminator. Var stores a
  // 16-bit length before its 4 bytes.
  const struct {
    const char16_t* field;
    Setter set;
    std::vector<std::uint8_t> native;
  } kCases[] = {
      {u"Born", [&](TField& f) { f.SetAsDateTime(stamp); }, Bytes<std::int32_t>(733'481)},
      {u"At", [&](TField& f) { f.SetAsDateTime(stamp); }, Bytes<std::int32_t>(47'109'250)},
      {u"Stamp", [&](TField& f) { f.SetAsDateTime(stamp); }, Bytes<double>(733'481.0 * 86'400'000 + 47'109'250)},
      {u"Flag", [](TField& f) { f.SetAsBoolean(true); }, Bytes<std::uint16_t>(1)},
      {u"Dec", [](TField& f) { f.SetAsFloat(-12.34567); }, Bytes<std::int64_t>(-123'457)},
      {u"Small", [](TField& f) { f.SetAsInteger(-2); }, Bytes<std::int16_t>(-2)},
      {u"Word", [](TField& f) { f.SetAsInteger(65535); }, Bytes<std::uint16_t>(65535)},
      {u"Name", [](TField& f) { f.SetAsString(u"ab"); }, {'a', 'b', 0, 0, 0, 0}},
      {u"Wide", [](TField& f) { f.SetAsString(u"é"); }, {0xE9, 0, 0, 0, 0, 0, 0, 0}},
      {u"Var", [](TField& f) { f.SetAsString(u"xyz"); }, {3, 0, 'x', 'y', 'z', 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(platform::Utf16ToAnsi(c.field));
    c.set(F(c.field));
    EXPECT_EQ(Native(c.field), c.native);
  }
}

TEST_F(FieldTest, DateTimeValuesKeepWhatTheirTypeHolds) {
  const struct {
    const char16_t* field;
    double value;
    double read;
  } kCases[] = {
      {u"Stamp", DateTime(2009, 3, 15, 18), DateTime(2009, 3, 15, 18)},
      {u"Stamp", -1.25, -1.25},  // 29 December 1899, 06:00
      {u"Stamp", DateTime(1, 1, 1), DateTime(1, 1, 1)},
      {u"Stamp", 2.0 - 1e-10, 2.0},  // rounds to the next day's midnight
      {u"Born", DateTime(2009, 3, 15, 18), DateTime(2009, 3, 15)},
      {u"Born", -1.25, -1.0},
      {u"At", DateTime(2009, 3, 15, 18), 0.75},
  };
  // Each type keeps only what it holds. Stamp rounds to the millisecond, so 2.0 - 1e-10 becomes
  // 2.0. Born drops the fraction, so -1.25 reads as -1.0. At keeps only the time, so 18:00 reads
  // as 0.75.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    F(c.field).SetAsDateTime(c.value);
    EXPECT_DOUBLE_EQ(F(c.field).AsDateTime(), c.read);
  }
  F(u"Stamp").SetAsDateTime(DateTime(2009, 3, 15, 13, 5, 9));
  const std::u16string text = F(u"Stamp").AsString();
  EXPECT_TRUE(text.ends_with(u" 13:05:09")) << platform::Utf16ToAnsi(text);
  F(u"Born").SetAsDateTime(DateTime(2009, 3, 15, 13, 5, 9));
  // The date-time text is the date's text followed by a space and hh:mm:ss, which is 9 characters.
  EXPECT_EQ(text.substr(0, text.size() - 9), F(u"Born").AsString());
}

// The cases cover range limits for each integer type, text that is not a plain ASCII number, and
// floats that are infinite or NaN. They include a Dec value past the int64 range scaled by 10^4, a
// date past the valid range, a Largeint read as Integer when its value does not fit, and getters
// or setters a type does not support at all.
TEST_F(FieldTest, BadValuesAndConversionsRaise) {
  const struct {
    const char16_t* field;
    Setter act;
    const char* error;
  } kCases[] = {
      {u"Small", [](TField& f) { f.SetAsInteger(40000); },
       "40000 is not a valid value for field 'Small'. The allowed range is -32768 to 32767"},
      {u"Word", [](TField& f) { f.SetAsInteger(-1); },
       "-1 is not a valid value for field 'Word'. The allowed range is 0 to 65535"},
      {u"Int", [](TField& f) { f.SetAsLargeInt(std::int64_t{1} << 31); },
       "2147483648 is not a valid value for field 'Int'. The allowed range is -2147483648 to "
       "2147483647"},
      {u"Int", [](TField& f) { f.SetAsString(u"12x"); }, "'12x' is not a valid integer value"},
      {u"Int", [](TField& f) { f.SetAsString(u"１２"); }, "'１２' is not a valid integer value"},
      {u"Large",
       [](TField& f) {
         f.SetAsLargeInt(std::int64_t{1} << 40);
         f.AsInteger();
       },
       "Cannot access field 'Large' as type Integer"},
      {u"Float", [](TField& f) { f.SetAsString(u"abc"); }, "'abc' is not a valid floating point value"},
      {u"Float", [](TField& f) { f.SetAsString(u"inf"); }, "'inf' is not a valid floating point value"},
      {u"Float", [](TField& f) { f.SetAsFloat(std::nan("")); }, "'nan' is not a valid floating point value"},
      {u"Dec", [](TField& f) { f.SetAsFloat(1e16); },
       "1e+16 is not a valid value for field 'Dec'. The allowed range is -922337203685477.5808 "
       "to 922337203685477.5807"},
      {u"Flag", [](TField& f) { f.SetAsString(u"yes"); }, "'yes' is not a valid boolean value for field 'Flag'"},
      {u"Born", [](TField& f) { f.SetAsDateTime(1e7); }, "Invalid date-time value for field 'Born'"},
      {u"Born", [](TField& f) { f.SetAsString(u"2009-03-15"); }, "Cannot access field 'Born' as type String"},
      {u"Name", [](TField& f) { f.AsInteger(); }, "Cannot access field 'Name' as type Integer"},
      {u"Float", [](TField& f) { f.AsBoolean(); }, "Cannot access field 'Float' as type Boolean"},
      {u"Memo", [](TField& f) { f.AsString(); }, "Cannot access field 'Memo' as type String"},
      {u"Flag", [](TField& f) { f.SetAsDateTime(0); }, "Cannot access field 'Flag' as type DateTime"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    // ErrorOf returns the raised message as narrow text, so the comparison is against the exact
    // wording.
    EXPECT_EQ(ErrorOf([&] { c.act(F(c.field)); }), c.error);
  }
}

TEST_F(FieldTest, MessagesNameTheFieldByItsDisplayLabel) {
  F(u"Small").SetDisplayLabel(u"Quantity");
  // A field with no label set reports its name as the label, and range messages name the field by
  // its label.
  EXPECT_EQ(F(u"Small").DisplayLabel(), u"Quantity");
  EXPECT_EQ(F(u"Word").DisplayLabel(), u"Word");
  EXPECT_EQ(ErrorOf([&] { F(u"Small").SetAsInteger(-40000); }),
            "-40000 is not a valid value for field 'Quantity'. The allowed range is -32768 to "
            "32767");
}

}  // namespace
}  // namespace orn::framework::test
