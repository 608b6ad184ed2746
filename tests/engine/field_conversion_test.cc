// Field values converted between types and sizes: the conversions that keep
// the value, and those refused (out of range, not whole, not a literal, a
// definition shorter than its type).
#include "engine/backup/field_conversion.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/base/packed_bytes.h"
#include "engine/storage/field_value.h"
#include "engine/storage/record.h"

namespace orn::engine {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A field of `type` placed right after the record header.
TFieldDefinition FieldOf(std::uint8_t type, std::uint16_t size = 0) {
  // The stored PhysicalSize comes from PhysicalSizeOf for the type and declared size, so the
  // record each case allocates is exactly as long as the value the conversion writes; the
  // dereference needs a type and size that PhysicalSizeOf accepts.
  TFieldDefinition field;
  field.FieldNumber = 1;
  field.FieldName.assign(1, 'F');  // GCC 12 at -O3 warns falsely on = "F" here
  field.DataType = type;
  field.Size = size;
  field.PhysicalSize = *PhysicalSizeOf(type, 0, size);
  // One byte at Offset comes before the value, which starts at ValueOffset(); the test's record
  // length of header + 1 + PhysicalSize relies on this.
  field.Offset = kRecordHeaderSize;
  return field;
}

// `field` declaring `physical_size` value bytes, as a damaged stream may.
TFieldDefinition Declaring(TFieldDefinition field, std::uint16_t physical_size) {
  // Only PhysicalSize changes, so the type claims a width that its stored value does not have. The
  // last three cases use this to check that a conversion from such a value is refused.
  field.PhysicalSize = physical_size;
  return field;
}

// The value goes through StoreLE into sizeof(T) bytes, so the template argument sets each case's
// width: Le<std::int16_t>(-300) is two bytes, and Le(3.0) is the eight bytes of a double.
template <typename T>
Bytes Le(T value) {
  Bytes bytes(sizeof(T));
  StoreLE(bytes.data(), value);
  return bytes;
}

// `text` in `size` bytes (at least its own length), zero-filled behind.
Bytes Chars(const std::string& text, std::size_t size) {
  Bytes bytes(text.begin(), text.end());
  // Chars("12.5", 11) gives the four characters and then seven zeros. A size below the text's
  // length keeps the whole text rather than cutting it. String fields of declared size n hold n +
  // 1 bytes here, as Chars("-42", 6) for size 5 shows.
  bytes.resize(std::max(size, text.size()), 0);
  return bytes;
}

// EncodeDecimal writes the encoded value into a buffer exactly kDecimalPhysicalSize bytes long,
// the width a decimal field's value has in the record.
Bytes Decimal(std::int64_t fixed, std::uint8_t places) {
  Bytes bytes(kDecimalPhysicalSize);
  EncodeDecimal(fixed, places, std::span<std::uint8_t, kDecimalPhysicalSize>(bytes.data(), kDecimalPhysicalSize));
  return bytes;
}

// Each case converts one source value into a fresh record laid out for the target definition. An
// expected nullopt means ConvertFieldValue must return false and touch nothing.
TEST(FieldConversionTest, ValuesConvertOnlyWhenTheyKeepTheirMeaning) {
  struct Case {
    const char* what;
    TFieldDefinition from;
    Bytes value;
    TFieldDefinition to;
    std::optional<Bytes> expected;  // nullopt: refused
  };
  // The date, time and timestamp cases share this day number. TimeStampOf(day, 5000) combines it
  // with the time 5000, and the cases split the timestamp back into 738000 and 5000.
  const std::int64_t day = 738000;
  const Case cases[] = {
      {"integer to smallint", FieldOf(kFieldTypeInteger), Le<std::int32_t>(-300), FieldOf(kFieldTypeSmallInt),
       Le<std::int16_t>(-300)},
      {"integer beyond smallint", FieldOf(kFieldTypeInteger), Le<std::int32_t>(70000), FieldOf(kFieldTypeSmallInt),
       std::nullopt},
      {"negative to word", FieldOf(kFieldTypeSmallInt), Le<std::int16_t>(-1), FieldOf(kFieldTypeWord), std::nullopt},
      {"whole float to largeint", FieldOf(kFieldTypeFloat), Le(3.0), FieldOf(kFieldTypeLargeInt), Le<std::int64_t>(3)},
      {"fraction to integer", FieldOf(kFieldTypeFloat), Le(2.5), FieldOf(kFieldTypeInteger), std::nullopt},
      {"fraction to decimal", FieldOf(kFieldTypeFloat), Le(2.5), FieldOf(kFieldTypeDecimal), Decimal(25000, 0)},
      {"decimal to float", FieldOf(kFieldTypeDecimal), Decimal(-12345, 4), FieldOf(kFieldTypeFloat), Le(-1.2345)},
      {"one to boolean", FieldOf(kFieldTypeInteger), Le<std::int32_t>(1), FieldOf(kFieldTypeBoolean),
       Le<std::uint16_t>(1)},
      {"two to boolean", FieldOf(kFieldTypeInteger), Le<std::int32_t>(2), FieldOf(kFieldTypeBoolean), std::nullopt},
      {"date to timestamp", FieldOf(kFieldTypeDate), Le<std::int32_t>(day), FieldOf(kFieldTypeTimeStamp),
       Le(TimeStampOf(day, 0))},
      {"timestamp to date", FieldOf(kFieldTypeTimeStamp), Le(TimeStampOf(day, 5000)), FieldOf(kFieldTypeDate),
       Le<std::int32_t>(day)},
      {"timestamp to time", FieldOf(kFieldTypeTimeStamp), Le(TimeStampOf(day, 5000)), FieldOf(kFieldTypeTime),
       Le<std::int32_t>(5000)},
      {"time to date", FieldOf(kFieldTypeTime), Le<std::int32_t>(5000), FieldOf(kFieldTypeDate), std::nullopt},
      {"text to float", FieldOf(kFieldTypeString, 10), Chars("12.5", 11), FieldOf(kFieldTypeFloat), Le(12.5)},
      {"text to date", FieldOf(kFieldTypeString, 10), Chars("2020-01-02", 11), FieldOf(kFieldTypeDate),
       Le<std::int32_t>(*DayNumberOf(2020, 1, 2))},
      {"word to integer text", FieldOf(kFieldTypeString, 10), Chars("abc", 11), FieldOf(kFieldTypeInteger),
       std::nullopt},
      {"number to text", FieldOf(kFieldTypeInteger), Le<std::int32_t>(-42), FieldOf(kFieldTypeString, 5),
       Chars("-42", 6)},
      {"number too long for the text", FieldOf(kFieldTypeInteger), Le<std::int32_t>(123456),
       FieldOf(kFieldTypeString, 5), std::nullopt},
      {"text cut into bytes", FieldOf(kFieldTypeString, 10), Chars("abcdef", 11), FieldOf(kFieldTypeBytes, 4),
       Chars("abcd", 4)},
      {"bytes into a longer text", FieldOf(kFieldTypeBytes, 3), Chars("xyz", 3), FieldOf(kFieldTypeString, 5),
       Chars("xyz", 6)},
      {"BLOB", FieldOf(kFieldTypeBlob), Bytes(8, 1), FieldOf(kFieldTypeBytes, 8), std::nullopt},
      {"float declared in one byte", Declaring(FieldOf(kFieldTypeFloat), 1), Bytes(1, 0x40),
       FieldOf(kFieldTypeLargeInt), std::nullopt},
      {"timestamp declared in four bytes", Declaring(FieldOf(kFieldTypeTimeStamp), 4), Bytes(4, 0x40),
       FieldOf(kFieldTypeDate), std::nullopt},
      {"decimal declared in two bytes", Declaring(FieldOf(kFieldTypeDecimal), 2), Bytes(2, 0), FieldOf(kFieldTypeFloat),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Filling with 0xee rather than zero means any byte the conversion fails to write stands out
    // against the expected bytes. It also gives a refused conversion a copy to compare against.
    Bytes record(kRecordHeaderSize + 1 + c.to.PhysicalSize, 0xee);
    const Bytes before = record;
    const bool converted = ConvertFieldValue(c.from, c.value, c.to, record, 0);
    ASSERT_EQ(converted, c.expected.has_value());
    if (!converted) {
      // A refusal must leave every byte as it was, flag included, so a failed conversion never
      // half-writes the target.
      EXPECT_EQ(record, before);
      continue;
    }
    // After success the flag byte must read 1. Everything from ValueOffset() to the end must match
    // exactly, so padding zeros behind text count as well.
    EXPECT_EQ(record[c.to.Offset], 1);
    EXPECT_EQ(Bytes(record.begin() + c.to.ValueOffset(), record.end()), *c.expected);
  }
}

}  // namespace
}  // namespace orn::engine
