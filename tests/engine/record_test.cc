// Field values in record buffers: the stored bytes of every type, the date
// and decimal forms, the literal forms of defaults and constraints, new
// records' defaults, the constraint checks and the record hash.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/database/data_engine.h"
#include "engine/storage/field_literal.h"
#include "engine/storage/field_value.h"
#include "engine/storage/record_fields.h"
#include "engine/storage/value_text.h"
#include "platform/clock.h"
#include "tests/support/engine_error_code.h"

namespace orn::engine {
namespace {

using TBytes = std::vector<std::uint8_t>;

// Copies the object bytes of `value` into a vector of exactly sizeof(value) bytes, so the expected
// bytes are in the machine's own byte order; for example, BytesOf<std::int32_t>(42) gives four
// bytes.
template <typename T>
TBytes BytesOf(T value) {
  TBytes bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

// Gives the characters of `text` without a terminator, then zero-pads them to `size` or cuts them
// to it; for example, TextBytes("ab", 6) is 'a', 'b', 0, 0, 0, 0. The padding supplies the zero
// bytes expected after stored strings.
TBytes TextBytes(const std::string& text, std::size_t size) {
  TBytes bytes(text.begin(), text.end());
  bytes.resize(size, 0);
  return bytes;
}

// A field of the type, laid out at offset 25 (its value at 26).
TFieldDefinition Field(std::uint8_t type, std::uint8_t sub_type = 0, std::uint16_t size = 0) {
  TFieldDefinition field;
  field.FieldNumber = 1;
  field.FieldName = std::string("F");
  field.DataType = type;
  field.SubType = sub_type;
  field.Size = size;
  // PhysicalSizeOf answers an optional that is dereferenced here without a check, so callers must
  // pass only a type, sub-type and size combination it accepts.
  field.PhysicalSize = *PhysicalSizeOf(type, sub_type, size);
  // Offset 25 puts the field's flag byte at record[25] and its value from record[26], right after
  // the 25-byte header that the hash and defaults tests leave out.
  field.Offset = 25;
  return field;
}

// Lays `fields` out one after the other from offset 25 and numbers them.
std::vector<TFieldDefinition> Layout(std::vector<TFieldDefinition> fields) {
  std::uint16_t offset = 25;
  std::int32_t number = 1;
  for (TFieldDefinition& field : fields) {
    // Numbering from 1 gives the names "F1", "F2", …, which the constraint test expects in the
    // error context.
    field.FieldNumber = number++;
    std::string name("F");
    name += std::to_string(field.FieldNumber);
    field.FieldName = std::move(name);
    field.Offset = offset;
    // Each field takes its flag byte plus PhysicalSize bytes. A field at 25 with PhysicalSize 4
    // therefore puts the next one at 30. The uint16 cast wraps past 65535.
    offset = static_cast<std::uint16_t>(offset + field.PhysicalSize + 1);
  }
  return fields;
}

std::size_t RecordSizeOf(const std::vector<TFieldDefinition>& fields) {
  const TFieldDefinition& last = fields.back();
  // Rounds the end of the last value up to a multiple of 8; a last field at 30 with PhysicalSize 4
  // ends at 35, and (35 + 7) / 8 * 8 = 40. `fields` must not be empty, since back() is called on
  // it.
  return (last.Offset + last.PhysicalSize + 1 + 7u) / 8 * 8;
}

using test::CodeOf;

// One row of the store table: the value handed to SetField, and the flag byte and value bytes it
// must leave in the record.
struct TStoreCase {
  const char* name;
  TFieldDefinition field;
  TBytes value;
  std::uint8_t flag;  // stored flag byte
  TBytes stored;      // stored value bytes (PhysicalSize)
};

TEST(RecordFields, EveryTypeStoresItsBytes) {
  // The bytes are compared, not the doubles, so -0.0 stored as +0.0 would fail here even though
  // the two compare equal as numbers.
  const double minus_zero = -0.0;
  const TStoreCase cases[] = {
      {"varchar drops trailing blanks", Field(1, 0, 5), TextBytes("ab  ", 4), 1, TextBytes("ab", 6)},
      {"char keeps them", Field(1, 31, 5), TextBytes("ab  ", 4), 1, TextBytes("ab  ", 6)},
      {"empty string is null", Field(1, 0, 5), TBytes{0, 'x'}, 0, TBytes(6, 0)},
      {"blanks only are null", Field(1, 0, 5), TextBytes("   ", 3), 0, TBytes(6, 0)},
      {"cut to the size", Field(1, 0, 5), TextBytes("abcdefgh", 9), 1, TextBytes("abcde", 6)},
      {"value without terminator", Field(1, 0, 5), TextBytes("xyz", 3), 1, TextBytes("xyz", 6)},
      {"widechar up to the first zero byte", Field(1, 32, 2), TBytes{'a', 'b', 'c', 0, 'd'}, 1, TextBytes("abc", 5)},
      {"guid text", Field(1, 50, 38), TextBytes("{01234567-89AB-CDEF-0123-456789ABCDEF}", 39), 1,
       TextBytes("{01234567-89AB-CDEF-0123-456789ABCDEF}", 39)},
      {"boolean 5 is true", Field(4), BytesOf<std::uint16_t>(5), 1, BytesOf<std::uint16_t>(1)},
      {"boolean false", Field(4), BytesOf<std::uint16_t>(0), 1, BytesOf<std::uint16_t>(0)},
      {"smallint minimum", Field(5), BytesOf<std::int16_t>(-32768), 1, BytesOf<std::int16_t>(-32768)},
      {"integer minimum", Field(6), BytesOf(std::numeric_limits<std::int32_t>::min()), 1,
       BytesOf(std::numeric_limits<std::int32_t>::min())},
      {"autoinc maximum", Field(6, 29), BytesOf(std::numeric_limits<std::int32_t>::max()), 1,
       BytesOf(std::numeric_limits<std::int32_t>::max())},
      {"word maximum", Field(12), BytesOf<std::uint16_t>(65535), 1, BytesOf<std::uint16_t>(65535)},
      {"largeint minimum", Field(18), BytesOf(std::numeric_limits<std::int64_t>::min()), 1,
       BytesOf(std::numeric_limits<std::int64_t>::min())},
      {"float negative zero", Field(7), BytesOf(minus_zero), 1, BytesOf(minus_zero)},
      {"money", Field(7, 21), BytesOf(1234.5), 1, BytesOf(1234.5)},
      {"date 0001-01-01", Field(2), BytesOf<std::int32_t>(1), 1, BytesOf<std::int32_t>(1)},
      {"time before midnight", Field(10), BytesOf<std::int32_t>(86399999), 1, BytesOf<std::int32_t>(86399999)},
      {"timestamp", Field(11), BytesOf(TimeStampOf(693594, 1)), 1, BytesOf(TimeStampOf(693594, 1))},
      {"bytes with zeros inside", Field(9, 0, 4), TBytes{0, 1, 0, 2}, 1, TBytes{0, 1, 0, 2}},
      {"varbytes of size 512", Field(15, 0, 512), TBytes(512, 0xAB), 1, TBytes(512, 0xAB)},
      {"decimal bytes as given", Field(8), TBytes(34, 0x11), 1, TBytes(34, 0x11)},
  };
  for (const TStoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The record is exactly 26 + PhysicalSize bytes and filled with 0xEE, so a byte SetField skips
    // still shows 0xEE and the check on byte 24 catches a write before the flag.
    TBytes record(26 + c.field.PhysicalSize, 0xEE);
    SetField(c.field, record, 0, c.value);
    EXPECT_EQ(record[25], c.flag);
    EXPECT_EQ(TBytes(record.begin() + 26, record.end()), c.stored);
    EXPECT_EQ(record[24], 0xEE);  // nothing before the flag byte

    TBytes out(c.field.PhysicalSize, 0);
    // GetField answers true when the flag is 0 (null) and fills `out` in either case; for the null
    // rows the stored bytes are all zeros.
    EXPECT_EQ(GetField(c.field, record, out), c.flag == 0);
    EXPECT_EQ(out, c.stored);
  }
}

TEST(RecordFields, CharCaseConvertsInTheTablesLocale) {
  TFieldDefinition upper = Field(1, 0, 10);
  upper.CharCase = kCharCaseUpper;
  TFieldDefinition lower = upper;
  lower.CharCase = kCharCaseLower;
  TBytes record(40, 0);
  // The byte above 0x7F is converted along with the ASCII letters, with locale argument 0 here and
  // 0x0409 in the next call.
  SetField(upper, record, 0, TextBytes("M\xfcller x", 9));
  EXPECT_EQ(TBytes(record.begin() + 26, record.begin() + 35), TextBytes("M\xdcLLER X", 9));
  SetField(lower, record, 0x0409, TextBytes("M\xdcLLER", 6));
  EXPECT_EQ(TBytes(record.begin() + 26, record.begin() + 32), TextBytes("m\xfcller", 6));
}

TEST(RecordFields, BlobReferencesAndNulls) {
  const TFieldDefinition blob = Field(3, 22);
  TBytes record(40, 0);
  // Byte 30 lies just past the four reference bytes at 26..29, so it shows whether SetField and
  // SetFieldNull touch more than the flag and reference.
  record[30] = 9;  // the revision stamp stays
  struct {
    std::int32_t reference;
    bool is_null;
    std::uint8_t flag;
  } const cases[] = {{7, false, 1}, {0, false, 0}, {-2, false, 1}, {-2, true, 0}, {7, true, 1}};
  for (const auto& c : cases) {
    SetField(blob, record, 0, BytesOf(c.reference), c.is_null);
    EXPECT_EQ(record[25], c.flag) << c.reference << " " << c.is_null;
    TBytes out(4);
    EXPECT_EQ(GetField(blob, record, out), c.flag == 0);
    EXPECT_EQ(out, BytesOf(c.reference));
  }
  // SetFieldNull clears the flag and the reference but leaves the stamp byte at 30 as 9.
  SetFieldNull(blob, record);
  EXPECT_EQ(TBytes(record.begin() + 25, record.begin() + 31), (TBytes{0, 0, 0, 0, 0, 9}));

  const TFieldDefinition integer = Field(6);
  SetField(integer, record, 0, BytesOf<std::int32_t>(-1));
  // For this field, SetFieldNull clears the flag and all four value bytes that the -1 had set.
  SetFieldNull(integer, record);
  EXPECT_EQ(TBytes(record.begin() + 25, record.begin() + 30), TBytes(5, 0));
}

TEST(RecordFields, SystemFieldsAreReadNeverWritten) {
  TBytes record(32, 0);
  // 42 at byte 5 with zeros above it matches BytesOf<std::int32_t>(42) on a little-endian machine;
  // the hash is read from byte 9 on.
  record[5] = 42;
  record[9] = 0xA5;
  TBytes id(4), hash(16);
  EXPECT_FALSE(GetField(RecordIDFieldDefinition(), record, id));
  EXPECT_EQ(id, BytesOf<std::int32_t>(42));
  EXPECT_FALSE(GetField(RecordHashFieldDefinition(), record, hash));
  EXPECT_EQ(hash[0], 0xA5);
  // Writing the record ID field is ignored: byte 5 keeps 42.
  SetField(RecordIDFieldDefinition(), record, 0, BytesOf<std::int32_t>(7));
  EXPECT_EQ(record[5], 42);
}

TEST(RecordFields, ShortBuffersAreRefused) {
  const TFieldDefinition text = Field(1, 0, 10);
  TBytes record(30, 0);
  // Thirty bytes end before this field's value area at 26, so SetField throws rather than writing
  // only part of the value.
  EXPECT_THROW(SetField(text, record, 0, TextBytes("a", 1)), std::out_of_range);
  TBytes big(40, 0), small(2);
  // A two-byte buffer is smaller than this field's value, and both directions throw
  // std::out_of_range instead of copying part of it.
  EXPECT_THROW(GetField(Field(6), big, small), std::out_of_range);
  EXPECT_THROW(SetField(Field(6), big, 0, small), std::out_of_range);
}

TEST(FieldValues, DayNumbersCountFromTheFirstDayOfYearOne) {
  // Day 693594 is the day JoinDateTime maps to zero.
  EXPECT_EQ(DayNumberOf(1899, 12, 30), 693594);
  EXPECT_EQ(DayNumberOf(1, 1, 1), 1);
  EXPECT_EQ(DayNumberOf(1899, 12, 29), 693593);
  // 2009 is not a leap year, so there is no day number for 29 February.
  EXPECT_EQ(DayNumberOf(2009, 2, 29), std::nullopt);
  struct {
    std::int32_t day, ms;
  } const moments[] = {{1, 0}, {693593, 6 * 3600000}, {600000, 86399999}, {693594, 0}, {733000, 45296789}};
  for (const auto& m : moments) {
    const double date_time = JoinDateTime(m.day, m.ms);
    const auto split = SplitDateTime(date_time);
    ASSERT_TRUE(split.has_value()) << m.day;
    EXPECT_EQ(split->DayNumber, m.day);
    EXPECT_EQ(split->Milliseconds, m.ms);
  }
  // Day 693593 is one day before the zero day, so its whole part is -1. Six hours is 0.25 of a
  // day, and the result -1.25 shows that for days before zero the fraction counts away from zero.
  EXPECT_DOUBLE_EQ(JoinDateTime(693593, 6 * 3600000), -1.25);
  EXPECT_FALSE(SplitDateTime(std::nan("")).has_value());
}

TEST(FieldValues, DayNumbersReadAsIsoDates) {
  // The last day that DateText prints; day 0, negative days and the day after this one all print
  // "invalid".
  const std::int32_t last = *DayNumberOf(9999, 12, 31);
  const struct {
    std::int32_t day;
    const char* text;
  } cases[] = {{1, "0001-01-01"},
               {693594, "1899-12-30"},
               {*DayNumberOf(2009, 3, 15), "2009-03-15"},
               {*DayNumberOf(2000, 2, 29), "2000-02-29"},
               {last, "9999-12-31"},
               {0, "invalid"},
               {-5, "invalid"},
               {last + 1, "invalid"}};
  for (const auto& c : cases) EXPECT_EQ(DateText(c.day), c.text) << c.day;
  // 52205250 ms is 14 h (50400000) + 30 min (1800000) + 5 s (5000) + 250 ms.
  EXPECT_EQ(TimeStampText(TimeStampOf(*DayNumberOf(2009, 3, 15), 52205250)), "2009-03-15T14:30:05.250");
}

TEST(FieldValues, DecimalsArePackedDigits) {
  // 123.45 with two places: 30 whole digits, then 45.
  std::array<std::uint8_t, 34> packed{};
  // Values are in ten-thousandths, so 1234500 is 123.45. Byte 0 holds the digit count (32) and
  // byte 1 the places, with 0x80 set for negatives (0x82 below). Digits are packed two per byte
  // from byte 2, so the 30 whole digits fill bytes 2..16, ending 0x01 0x23.
  ASSERT_TRUE(EncodeDecimal(1234500, 2, packed));
  std::array<std::uint8_t, 34> expected{};
  expected[0] = 32;
  expected[1] = 2;
  expected[15] = 0x01;
  expected[16] = 0x23;
  expected[17] = 0x45;
  EXPECT_EQ(packed, expected);
  ASSERT_TRUE(EncodeDecimal(-1234500, 2, packed));
  EXPECT_EQ(packed[1], 0x82);

  struct {
    std::int64_t value;
    std::uint8_t places;
    std::int64_t back;  // what decoding gives
  } const cases[] = {
      {0, 4, 0},
      {-1, 0, 0},  // rounds to zero, which is not negative
      {15000, 0, 20000},
      {-15000, 0, -20000},
      {14999, 0, 10000},
      {12345, 2, 12300},
      {12355, 3, 12360},
      {123456789, 8, 123456789},
      {std::numeric_limits<std::int64_t>::max(), 4, std::numeric_limits<std::int64_t>::max()},
      {std::numeric_limits<std::int64_t>::min(), 4, std::numeric_limits<std::int64_t>::min()},
      {99, 32, 99},
  };
  // Each value is rounded half away from zero to `places`: 15000 (1.5) with 0 places gives 2,
  // 14999 gives 1, 12345 (1.2345) with 2 places gives 1.23, and 12355 with 3 places gives 1.236.
  // With 32 places, 99 (0.0099) still fits, since every digit is a fraction digit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_TRUE(EncodeDecimal(c.value, c.places, packed));
    EXPECT_EQ(packed[1] & 0x3F, c.places);
    EXPECT_EQ(DecodeDecimal(packed), c.back);
  }
  // 10000 is 1.0, and 32 places out of 32 digits leave no whole digit for the 1.
  EXPECT_FALSE(EncodeDecimal(10000, 32, packed));  // 1 needs a whole digit
  EXPECT_FALSE(EncodeDecimal(1, 33, packed));
  // The int64 maximum, 922337203685477.5807, needs 15 whole digits, but 20 places leave only 12.
  EXPECT_FALSE(EncodeDecimal(std::numeric_limits<std::int64_t>::max(), 20, packed));

  // Foreign precisions decode too; broken ones do not.
  std::array<std::uint8_t, 34> foreign{};
  // Five digits, 12345, with 3 places and the sign bit give -12.345, or -123450 in
  // ten-thousandths; the low nibble of byte 4 is padding after the fifth digit.
  foreign[0] = 5;
  foreign[1] = 0x80 | 3;
  foreign[2] = 0x12;
  foreign[3] = 0x34;
  foreign[4] = 0x50;  // 12.345, negative
  EXPECT_EQ(DecodeDecimal(foreign), -123450);
  EXPECT_EQ(DecodeDecimal(std::array<std::uint8_t, 34>{}), 0);
  // The nibble 0xA is not a decimal digit, so decoding fails.
  foreign[3] = 0x3A;
  EXPECT_EQ(DecodeDecimal(foreign), std::nullopt);
  foreign[3] = 0x34;
  foreign[1] = 6;  // more places than digits
  EXPECT_EQ(DecodeDecimal(foreign), std::nullopt);
  // Bytes 2..33 hold at most 64 digits, so a count of 65 is refused.
  foreign[0] = 65;
  EXPECT_EQ(DecodeDecimal(foreign), std::nullopt);
  // Sixty-four nines fit the bytes but not an int64, so decoding fails instead of wrapping.
  std::array<std::uint8_t, 34> huge{};
  huge[0] = 64;
  std::fill(huge.begin() + 2, huge.end(), 0x99);
  EXPECT_EQ(DecodeDecimal(huge), std::nullopt);
}

TEST(FieldValues, FixedPointTexts) {
  // Texts become ten-thousandths, rounded half away from zero: 12.34565 is 123456.5 and becomes
  // 123457, while -0.00005 is -0.5 and becomes -1. The two range cases sit exactly at the int64
  // limits, and one more unit fails.
  EXPECT_EQ(ParseFixedPoint("12.34565"), 123457);
  EXPECT_EQ(ParseFixedPoint("-0.00005"), -1);
  EXPECT_EQ(ParseFixedPoint("+7"), 70000);
  EXPECT_EQ(ParseFixedPoint(".5"), 5000);
  EXPECT_EQ(ParseFixedPoint("5."), 50000);
  EXPECT_EQ(ParseFixedPoint("922337203685477.5807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(ParseFixedPoint("-922337203685477.5808"), std::numeric_limits<std::int64_t>::min());
  for (const char* bad : {"", "-", ".", "1.2.3", "1,5", "1e3", "922337203685477.5808", "99999999999999999999999"}) {
    EXPECT_EQ(ParseFixedPoint(bad), std::nullopt) << bad;
  }
}

TEST(FieldLiterals, EngineFormsPerType) {
  struct {
    std::uint8_t type;
    const char* text;
    bool valid;
  } const cases[] = {
      {kFieldTypeWord, "65535", true},
      {kFieldTypeWord, "65536", false},
      {kFieldTypeWord, "-1", false},
      {kFieldTypeSmallInt, "-32768", true},
      {kFieldTypeSmallInt, "32768", false},
      {kFieldTypeInteger, "-2147483648", true},
      {kFieldTypeInteger, "2147483648", false},
      {kFieldTypeLargeInt, "-9223372036854775808", true},
      {kFieldTypeInteger, "1.0", false},
      {kFieldTypeInteger, " 12 ", true},
      {kFieldTypeFloat, "-1.5e10", true},
      {kFieldTypeFloat, "1,5", false},
      {kFieldTypeFloat, "inf", false},
      {kFieldTypeDecimal, "-12.5", true},
      {kFieldTypeDecimal, "1e2", false},
      {kFieldTypeBoolean, "TRUE", true},
      {kFieldTypeBoolean, "FALSE", true},
      {kFieldTypeBoolean, "true", false},
      {kFieldTypeBoolean, "1", false},
      {kFieldTypeDate, "2009-03-15", true},
      {kFieldTypeDate, "0001-01-01", true},
      {kFieldTypeDate, "2009-02-29", false},
      {kFieldTypeDate, "15.03.2009", false},
      {kFieldTypeDate, "current_date", true},
      {kFieldTypeDate, "CURRENT_TIME", false},
      {kFieldTypeTime, "23:59:59.999", true},
      {kFieldTypeTime, "12:30 PM", true},
      {kFieldTypeTime, "13:00 PM", false},
      {kFieldTypeTime, "24:00", false},
      {kFieldTypeTime, "9", false},
      {kFieldTypeTime, "CURRENT_TIME", true},
      {kFieldTypeTimeStamp, "2009-03-15 08:15", true},
      {kFieldTypeTimeStamp, "2009-03-15", true},
      {kFieldTypeTimeStamp, "08:15:00", true},
      {kFieldTypeTimeStamp, "CURRENT_TIMESTAMP", true},
      {kFieldTypeTimeStamp, "2009-03-15 x", false},
      {kFieldTypeString, "anything at all", true},
      {kFieldTypeBytes, "raw", true},
      {kFieldTypeBlob, "x", false},
      {kFieldTypeBlob, "", true},
      {13, "1", false},
  };
  for (const auto& c : cases) {
    // The cases show keywords such as current_date accepted in any case, while boolean words are
    // accepted only in upper case.
    EXPECT_EQ(IsValidFieldLiteral(c.type, c.text), c.valid) << int(c.type) << " '" << c.text << "'";
  }
  // 12:00 AM is midnight, and pm adds 12 hours, so 1:02:03.5 pm is 13:02:03.500.
  EXPECT_EQ(ParseFieldLiteral(kFieldTypeTime, "12:00 AM")->Integer, 0);
  EXPECT_EQ(ParseFieldLiteral(kFieldTypeTime, "1:02:03.5 pm")->Integer, ((13 * 60 + 2) * 60 + 3) * 1000 + 500);
  EXPECT_EQ(ParseFieldLiteral(kFieldTypeDate, "1899-12-30")->Integer, 693594);
  // Timestamp literals are milliseconds counted from day 0, so day 1 plus one second is 86400000 +
  // 1000; a time-only timestamp is just its milliseconds.
  EXPECT_DOUBLE_EQ(ParseFieldLiteral(kFieldTypeTimeStamp, "0001-01-01 00:00:01")->Real, 86400000.0 + 1000);
  EXPECT_DOUBLE_EQ(ParseFieldLiteral(kFieldTypeTimeStamp, "00:00:01")->Real, 1000);
  EXPECT_EQ(ParseFieldLiteral(kFieldTypeString, "Current_Guid")->Current, TCurrentValue::kGuid);
}

class RecordDefaults : public testing::Test {
 protected:
  // The engine is started before each test because InitRecord and CheckConstraints take it.
  void SetUp() override { engine_.Start("kaldor.lck"); }
  TDataEngine engine_;
};

TEST_F(RecordDefaults, NewRecordsTakeTheirDefaults) {
  auto with_default = [](TFieldDefinition field, const char* text) {
    field.DefaultValue = text;
    return field;
  };
  TFieldDefinition decimal = Field(8);
  // The places must be set for the default to be rounded: "12.345" with 2 places becomes 12.35,
  // which is 123500 below.
  decimal.Decimals = decimal.PhysicalDecimals = 2;
  const std::vector<TFieldDefinition> fields = Layout({
      with_default(Field(1, 0, 8), "hello  "),
      with_default(Field(6), "-42"),
      with_default(Field(4), "TRUE"),
      with_default(Field(2), "2009-03-15"),
      with_default(Field(2), "CURRENT_DATE"),
      with_default(Field(11), "current_time"),
      with_default(Field(1, 50, 38), "CURRENT_GUID"),
      with_default(decimal, "12.345"),
      with_default(Field(3), "ignored"),
      Field(6),
      with_default(Field(9, 0, 4), "ab"),
  });
  // The record starts as 0xFF, so the header check below proves InitRecord zeroes bytes 0..24, and
  // the null checks prove it clears fields that have no default.
  TBytes record(RecordSizeOf(fields), 0xFF);
  const double before = platform::Now();
  InitRecord(engine_, record, fields, 0);
  const double after = platform::Now();

  auto value = [&](std::size_t i) {
    TBytes out(fields[i].PhysicalSize);
    EXPECT_FALSE(GetField(fields[i], record, out)) << i;
    return out;
  };
  // The blanks at the end of the default are dropped, and the rest of the nine bytes is zero.
  EXPECT_EQ(value(0), TextBytes("hello", 9));
  EXPECT_EQ(value(1), BytesOf<std::int32_t>(-42));
  EXPECT_EQ(value(2), BytesOf<std::uint16_t>(1));
  EXPECT_EQ(value(3), BytesOf<std::int32_t>(*DayNumberOf(2009, 3, 15)));
  std::int32_t today = 0;
  std::memcpy(&today, value(4).data(), 4);
  // Bounding the day by the clock before and after the call keeps the check right when midnight
  // passes during InitRecord.
  EXPECT_GE(today, SplitDateTime(before)->DayNumber);
  EXPECT_LE(today, SplitDateTime(after)->DayNumber);
  double time_only = 0;
  std::memcpy(&time_only, value(5).data(), 8);
  // current_time on a timestamp field yields only a time of day in milliseconds, with no day part.
  EXPECT_GE(time_only, 0);
  EXPECT_LT(time_only, 86400000);
  const TBytes guid = value(6);
  // The last byte, the terminator, is left out before matching a braced upper-case GUID.
  EXPECT_TRUE(std::regex_match(std::string(guid.begin(), guid.end() - 1),
                               std::regex(R"(\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\})")));
  std::array<std::uint8_t, 34> packed{};
  std::memcpy(packed.data(), value(7).data(), 34);
  EXPECT_EQ(DecodeDecimal(packed), 123500);
  EXPECT_EQ(packed[1], 2);
  TBytes blob(4);
  // This default leaves the field null, as does having no default at all (next check).
  EXPECT_TRUE(GetField(fields[8], record, blob));
  TBytes none(4);
  EXPECT_TRUE(GetField(fields[9], record, none));
  EXPECT_EQ(value(10), (TBytes{'a', 'b', 0, 0}));
  EXPECT_EQ(std::count(record.begin(), record.begin() + 25, 0), 25);

  // Two new records get two GUIDs.
  TBytes again(record.size());
  InitRecord(engine_, again, fields, 0);
  TBytes other_guid(39);
  GetField(fields[6], again, other_guid);
  EXPECT_NE(other_guid, guid);
}

TEST_F(RecordDefaults, ConstraintsNameTheFailingField) {
  TFieldDefinition name = Field(1, 0, 10);
  name.MinValue = "B";
  TFieldDefinition amount = Field(6);
  amount.Required = true;
  amount.MinValue = "-5";
  amount.MaxValue = "1000";
  TFieldDefinition day = Field(2);
  day.MaxValue = "2009-12-31";
  TFieldDefinition price = Field(8);
  price.Decimals = price.PhysicalDecimals = 2;
  price.MaxValue = "9.99";
  const std::vector<TFieldDefinition> fields = Layout({name, amount, day, price});
  TBytes record(RecordSizeOf(fields), 0);

  auto set = [&](std::size_t i, const TBytes& value) { SetField(fields[i], record, 0, value); };
  // Answers the error code that CheckConstraints throws, or 0 if it throws none, and copies the
  // field name from the error context only when a check fails.
  auto check = [&](std::string* field_name = nullptr) {
    TErrorContext context;
    const std::uint16_t code =
        CodeOf([&] { CheckConstraints(engine_, record, fields, 0, "Orders", "Shop"); }, &context);
    if (field_name && code != 0) *field_name = context.FieldName;
    return code;
  };
  std::string failing;
  EXPECT_EQ(check(&failing), KALDOR_MINVALERR);  // a null string counts as empty
  // The fields are checked in layout order, so F1 is reported even though F2 is also null and
  // required.
  EXPECT_EQ(failing, "F1");
  set(0, TextBytes("Bob", 3));
  EXPECT_EQ(check(&failing), KALDOR_REQDERR);
  EXPECT_EQ(failing, "F2");
  set(1, BytesOf<std::int32_t>(-6));
  EXPECT_EQ(check(), KALDOR_MINVALERR);
  set(1, BytesOf<std::int32_t>(1001));
  EXPECT_EQ(check(), KALDOR_MAXVALERR);
  set(1, BytesOf<std::int32_t>(1000));
  // A value equal to MaxValue passes, so the bound is inclusive.
  EXPECT_EQ(check(), 0);
  set(2, BytesOf<std::int32_t>(*DayNumberOf(2010, 1, 1)));
  EXPECT_EQ(check(&failing), KALDOR_MAXVALERR);
  EXPECT_EQ(failing, "F3");
  set(2, BytesOf<std::int32_t>(*DayNumberOf(1850, 1, 1)));
  std::array<std::uint8_t, 34> packed{};
  // 99950 is 9.995 in ten-thousandths.
  EncodeDecimal(99950, 2, packed);  // 10.00 after rounding
  set(3, TBytes(packed.begin(), packed.end()));
  EXPECT_EQ(check(), KALDOR_MAXVALERR);
  // 99900 is exactly 9.99, equal to the maximum.
  EncodeDecimal(99900, 2, packed);
  set(3, TBytes(packed.begin(), packed.end()));
  EXPECT_EQ(check(), 0);
  set(0, TextBytes("A", 1));
  // Going back to a name below "B" fails again once every other field passes.
  EXPECT_EQ(check(), KALDOR_MINVALERR);
}

TEST(RecordHash, IsTheDigestOfTheFieldAreaWithoutBlobs) {
  const std::vector<TFieldDefinition> plain = Layout({Field(1, 0, 6), Field(6)});
  TBytes record(RecordSizeOf(plain), 0);
  record[5] = 99;  // the header does not count
  SetField(plain[0], record, 0, TextBytes("abc", 3));
  SetField(plain[1], record, 0, BytesOf<std::int32_t>(5));
  // The digest covers the bytes from offset 25 to the end, including the padding up to the 8-byte
  // record size, and leaves out the header.
  EXPECT_EQ(ComputeRecordHash(record, plain), Md5(record.data() + 25, record.size() - 25));
  const TDigest before = ComputeRecordHash(record, plain);
  record[5] = 1;
  EXPECT_EQ(ComputeRecordHash(record, plain), before);
  SetField(plain[1], record, 0, BytesOf<std::int32_t>(6));
  EXPECT_NE(ComputeRecordHash(record, plain), before);

  // Records that differ only in a BLOB field hash alike, as if it were null.
  const std::vector<TFieldDefinition> with_blob = Layout({Field(1, 0, 6), Field(3), Field(6)});
  TBytes a(RecordSizeOf(with_blob), 0);
  SetField(with_blob[0], a, 0, TextBytes("abc", 3));
  SetField(with_blob[2], a, 0, BytesOf<std::int32_t>(5));
  TBytes b = a;
  SetField(with_blob[1], a, 0, BytesOf<std::int32_t>(12));
  // Offset + 5 is the byte after the flag and the four reference bytes, the same place as byte 30
  // in the blob test.
  a[with_blob[1].Offset + 5] = 3;  // revision stamp
  EXPECT_EQ(ComputeRecordHash(a, with_blob), ComputeRecordHash(b, with_blob));
  // The blob's flag, reference and stamp are hashed as zeros, so the digest equals that of the
  // copy whose blob was never set.
  EXPECT_EQ(ComputeRecordHash(a, with_blob), Md5(b.data() + 25, b.size() - 25));
}

}  // namespace
}  // namespace orn::engine
