// Index keys: key order equals value order for every field type (ascending,
// descending, nulls first), the byte forms the file format fixes, leading-
// part comparison, and case-insensitive keys under a table locale.
#include "engine/storage/index_key.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/field_value.h"
#include "platform/collation.h"
#include "platform/locale_case.h"
#include "tests/engine/index_test_support.h"

namespace orn::engine {
namespace {

using test_index::Definition;
using test_index::Sized;
using test_index::TFakeTable;
using test_index::TTestRecord;

// Folds any int to -1, 0 or 1, so strcmp and memcmp results, whose size is not fixed, can be
// checked with ASSERT_EQ against CompareKeys results.
int Sign(int value) { return (value > 0) - (value < 0); }

// One value of a field: null, or its bytes as the record holds them.
struct TValue {
  // True stands for a null field: bytes stays empty and the record leaves the field unset.
  bool null = false;
  // Fixed types hold the value's native bytes, VARCHAR includes its terminating zero, and BYTES
  // always holds six bytes.
  std::vector<std::uint8_t> bytes;
};

template <typename T>
TValue Of(T value) {
  // Copies the object bytes of value as they lie in memory, which is the form TTestRecord::Set
  // copies into a record; Of<std::int16_t>(1), for example, holds 2 bytes.
  TValue v;
  v.bytes.resize(sizeof value);
  std::memcpy(v.bytes.data(), &value, sizeof value);
  return v;
}

template <typename T>
T As(const TValue& v) {
  // Reads a T back from the front of bytes, which must hold at least sizeof(T) bytes.
  T value;
  std::memcpy(&value, v.bytes.data(), sizeof value);
  return value;
}

template <typename T>
int Compare(T a, T b) {
  // Gives -1, 0 or 1 from operator< and operator>. For doubles, 0.0 and -0.0 come out equal, so
  // the order test needs their key bytes to be equal too wherever both appear.
  return (a > b) - (a < b);
}

// A field type with values to try and their order.
struct TTypeCase {
  const char* name;
  std::uint8_t type;
  std::uint8_t sub_type;
  // Declared size passed to AddField: 0 for the fixed-width types, 8 for VARCHAR and 6 for BYTES.
  std::uint16_t size;
  // Draws one value from the shared generator, so the values produced depend on the order of the
  // calls.
  std::function<TValue(std::mt19937&)> make;
  // Expected order of two non-null values as -1, 0 or 1; the test handles nulls itself.
  std::function<int(const TValue&, const TValue&)> compare;
};

template <typename T>
TTypeCase IntegerCase(const char* name, std::uint8_t type, std::uint8_t sub_type = 0) {
  return {name,
          type,
          sub_type,
          0,
          [](std::mt19937& random) {
            // One draw in four takes one of these five edge values. For an unsigned T such as
            // std::uint16_t, static_cast<T>(-1) is its maximum, 65535.
            constexpr T kSpecial[] = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), T(0), T(1),
                                      static_cast<T>(-1)};
            if (random() % 4 == 0) return Of(kSpecial[random() % 5]);
            // Two 32-bit draws joined into 64 random bits.
            std::uint64_t bits = (std::uint64_t{random()} << 32) | random();
            // A right shift of 0 to 63 spreads the magnitudes: a shift of 60 leaves 4 bits (0 to
            // 15), while a shift of 0 keeps all 64. The cast then keeps the low bits that fit T.
            return Of(static_cast<T>(bits >> (random() % 64)));
          },
          [](const TValue& a, const TValue& b) { return Compare(As<T>(a), As<T>(b)); }};
}

TTypeCase DoubleCase(const char* name, std::uint8_t type, std::uint8_t sub_type = 0) {
  return {name,
          type,
          sub_type,
          0,
          [](std::mt19937& random) {
            // Signed zeros, both infinities, the smallest subnormal and the most negative finite
            // value probe the ends of the double order.
            constexpr double kSpecial[] = {0.0,
                                           -0.0,
                                           1.0,
                                           -1.0,
                                           -2.5,
                                           std::numeric_limits<double>::infinity(),
                                           -std::numeric_limits<double>::infinity(),
                                           std::numeric_limits<double>::denorm_min(),
                                           -std::numeric_limits<double>::max(),
                                           1e-300};
            if (random() % 4 == 0) return Of(kSpecial[random() % 10]);
            std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
            // A mantissa in [-1, 1) is scaled by 2 to a power from -100 to 99; 0.5 with exponent
            // 3, for example, gives 4.0. The result is never NaN, so Compare gives a total order.
            return Of(std::ldexp(mantissa(random), static_cast<int>(random() % 200) - 100));
          },
          [](const TValue& a, const TValue& b) { return Compare(As<double>(a), As<double>(b)); }};
}

std::vector<TTypeCase> TypeCases() {
  return {
      IntegerCase<std::int16_t>("SMALLINT", kFieldTypeSmallInt),
      IntegerCase<std::int32_t>("INTEGER", kFieldTypeInteger),
      IntegerCase<std::int32_t>("AUTOINC", kFieldTypeInteger, kSubTypeAutoInc),
      IntegerCase<std::int32_t>("DATE", kFieldTypeDate),
      IntegerCase<std::int32_t>("TIME", kFieldTypeTime),
      IntegerCase<std::uint16_t>("WORD", kFieldTypeWord),
      IntegerCase<std::int64_t>("LARGEINT", kFieldTypeLargeInt),
      {"BOOLEAN", kFieldTypeBoolean, 0, 0, [](std::mt19937& random) { return Of<std::uint16_t>(random() % 2); },
       [](const TValue& a, const TValue& b) { return Compare(As<std::uint16_t>(a), As<std::uint16_t>(b)); }},
      DoubleCase("FLOAT", kFieldTypeFloat),
      DoubleCase("MONEY", kFieldTypeFloat, kSubTypeMoney),
      DoubleCase("TIMESTAMP", kFieldTypeTimeStamp),
      {"DECIMAL", kFieldTypeDecimal, 0, 0,
       [](std::mt19937& random) {
         TValue v;
         v.bytes.resize(kDecimalPhysicalSize);
         // A random signed 64-bit value shifted right arithmetically by 0 to 39 bits, so
         // magnitudes range from full width down to about 2^24.
         const std::int64_t value =
             static_cast<std::int64_t>((std::uint64_t{random()} << 32) | random()) >> (random() % 40);
         // The second argument, drawn from 0 to 8, is passed to EncodeDecimal together with the
         // value.
         EncodeDecimal(value, static_cast<std::uint8_t>(random() % 9),
                       std::span<std::uint8_t, kDecimalPhysicalSize>(v.bytes.data(), kDecimalPhysicalSize));
         return v;
       },
       [](const TValue& a, const TValue& b) {
         auto value = [](const TValue& v) {
           // The expected order is that of the decoded values, so two encodings that decode equal
           // must give byte-equal keys.
           return *DecodeDecimal(
               std::span<const std::uint8_t, kDecimalPhysicalSize>(v.bytes.data(), kDecimalPhysicalSize));
         };
         return Compare(value(a), value(b));
       }},
      {"VARCHAR", kFieldTypeString, 0, 8,
       [](std::mt19937& random) {
         TValue v;
         // Length 0 to 8. Length 0 gives a present but empty string, which is distinct from null.
         const std::size_t length = random() % 9;
         for (std::size_t i = 0; i < length; ++i)
           v.bytes.push_back(static_cast<std::uint8_t>("aAbz\x7f\xe4\xff "[random() % 8]));
         // The terminator lets strcmp below stop at the end of the string.
         v.bytes.push_back(0);
         return v;
       },
       [](const TValue& a, const TValue& b) {
         // strcmp compares bytes as unsigned char, so this is plain byte order with a prefix
         // before its extensions; no locale takes part.
         return Sign(
             std::strcmp(reinterpret_cast<const char*>(a.bytes.data()), reinterpret_cast<const char*>(b.bytes.data())));
       }},
      {"BYTES", kFieldTypeBytes, 0, 6,
       [](std::mt19937& random) {
         TValue v;
         // About one byte in three is zero, so embedded zeros are common and the order has to
         // cover all six bytes instead of stopping at a zero.
         for (int i = 0; i < 6; ++i) v.bytes.push_back(static_cast<std::uint8_t>(random() % 3 == 0 ? 0 : random()));
         return v;
       },
       [](const TValue& a, const TValue& b) { return Sign(std::memcmp(a.bytes.data(), b.bytes.data(), 6)); }},
  };
}

// For each type this builds a one-field table and one key layout per direction, then 150 values
// whose keys must order like the values, both by memcmp and by CompareKeys.
TEST(IndexKeyTest, KeyOrderIsValueOrderForEveryType) {
  for (const TTypeCase& type_case : TypeCases()) {
    SCOPED_TRACE(type_case.name);
    TFakeTable table;
    const std::int32_t field = table.AddField(type_case.type, type_case.sub_type, type_case.size);
    const auto number = static_cast<std::int16_t>(field);
    const TKeyLayout ascending = TKeyLayout::Compile(Sized(Definition("", {number}), table), table, 0, 337);
    // The descending layout differs from the ascending one only in the FieldDescending flag of its
    // single field.
    const TKeyLayout descending = TKeyLayout::Compile(
        Sized(Definition("", {number}, true, TIndexCompression::icNone, {true}), table), table, 0, 337);
    ASSERT_TRUE(ascending.Valid() && descending.Valid());

    std::mt19937 random(7);
    std::vector<TValue> values;
    // Every 25th value is null, 6 of the 150, so both null against null and null against a value
    // are covered; seed 7 makes runs repeatable.
    for (int i = 0; i < 150; ++i) values.push_back(i % 25 == 0 ? TValue{true, {}} : type_case.make(random));
    std::vector<std::vector<std::uint8_t>> keys;
    for (const TValue& value : values) {
      TTestRecord record(table);
      // A null value leaves the field unset in the record, which the key then stores as null.
      if (!value.null) record.Set(field, value.bytes.data(), value.bytes.size());
      // Keys are built only with the ascending layout; the descending layout compares these same
      // bytes below.
      keys.emplace_back(ascending.KeySize());
      ascending.BuildKey(record.data(), keys.back().data());
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      for (std::size_t j = 0; j < values.size(); ++j) {
        const TValue& a = values[i];
        const TValue& b = values[j];
        // Nulls sort first: a null against a value gives Compare(false, true) = -1, and two nulls
        // give 0.
        const int expected = a.null || b.null ? Compare(!a.null, !b.null) : type_case.compare(a, b);
        // The raw byte order of the keys must already be the value order, so a caller comparing
        // keys with memcmp gets the same answer as CompareKeys.
        const int by_bytes = Sign(std::memcmp(keys[i].data(), keys[j].data(), ascending.KeySize()));
        ASSERT_EQ(by_bytes, expected) << i << " vs " << j;
        ASSERT_EQ(ascending.CompareKeys(keys[i].data(), keys[j].data()), expected);
        // On the same bytes, the descending layout reverses every answer.
        ASSERT_EQ(descending.CompareKeys(keys[i].data(), keys[j].data()), -expected);
      }
    }
  }
}

// The byte forms every reader of the file relies on.
TEST(IndexKeyTest, KeyBytesAsTheFileStoresThem) {
  TFakeTable table;
  const std::int32_t number = table.AddField(kFieldTypeInteger);
  using Bytes = std::vector<std::uint8_t>;
  auto key_of = [&](const TKeyLayout& layout, const TTestRecord& record) {
    Bytes key(layout.KeySize());
    layout.BuildKey(record.data(), key.data());
    return key;
  };

  const TKeyLayout integer = TKeyLayout::Compile(Sized(Definition("", {1}), table), table, 0, 337);
  // Present flag 1, then the value big-endian with its sign bit flipped. -1 is 0xFFFFFFFF, which
  // becomes 0x7FFFFFFF, so it sorts just below 0's 0x80000000.
  EXPECT_EQ(key_of(integer, TTestRecord(table).SetValue<std::int32_t>(number, -1)), (Bytes{1, 0x7F, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(key_of(integer, TTestRecord(table).SetValue<std::int32_t>(number, 0)), (Bytes{1, 0x80, 0, 0, 0}));
  // A null field is all zeros, flag included, so it sorts below every present value.
  EXPECT_EQ(key_of(integer, TTestRecord(table)), (Bytes{0, 0, 0, 0, 0}));

  TIndexDefinition primary = DefaultPrimaryIndex();
  // The default primary index keys on the record ID, here 7 from TTestRecord, in the same
  // five-byte form.
  const TKeyLayout record_id = TKeyLayout::Compile(primary, table, 0, 337);
  ASSERT_EQ(record_id.KeySize(), 5);
  EXPECT_EQ(key_of(record_id, TTestRecord(table, 7)), (Bytes{1, 0x80, 0, 0, 7}));

  TIndexDefinition secondary = Definition("ByNumber", {1}, false);
  // A non-unique key appends the record ID: 5 bytes of field plus 4, giving 9.
  secondary.KeySize = 9;
  const TKeyLayout non_unique = TKeyLayout::Compile(secondary, table, 0, 337);
  ASSERT_TRUE(non_unique.Valid());
  // The record ID 3 follows in four bytes, using the same sign-flipped big-endian form but with no
  // flag byte.
  EXPECT_EQ(key_of(non_unique, TTestRecord(table, 3).SetValue<std::int32_t>(number, 5)),
            (Bytes{1, 0x80, 0, 0, 5, 0x80, 0, 0, 3}));

  TFakeTable float_table;
  float_table.AddField(kFieldTypeFloat);
  const TKeyLayout floating = TKeyLayout::Compile(Sized(Definition("", {1}), float_table), float_table, 0, 337);
  std::vector<Bytes> floats;
  // The values are listed in ascending order, so their keys must come out ascending as well.
  for (double value : {-2.5, -1.0, 0.0, 1.0}) {
    floats.push_back(key_of(floating, TTestRecord(float_table).SetValue<double>(1, value)));
  }
  // Sorted with no equal neighbours means the keys strictly increase, including across the sign
  // change from -1.0 to 0.0.
  EXPECT_TRUE(std::is_sorted(floats.begin(), floats.end()));
  EXPECT_EQ(std::adjacent_find(floats.begin(), floats.end()), floats.end());
}

TEST(IndexKeyTest, LayoutsThatDoNotMatchTheirKeySizeAreRejected) {
  TFakeTable table;
  table.AddField(kFieldTypeInteger);
  table.AddField(kFieldTypeBlob);
  TIndexDefinition good = Definition("", {1});
  // Five bytes is exactly one integer field in the form above, so this definition compiles valid.
  good.KeySize = 5;
  EXPECT_TRUE(TKeyLayout::Compile(good, table, 0, 337).Valid());
  // Each case changes one thing in a copy of good, and the result must then fail to compile.
  struct {
    const char* what;
    std::function<void(TIndexDefinition&)> damage;
  } cases[] = {
      {"key size", [](TIndexDefinition& d) { d.KeySize = 6; }},
      {"compression", [](TIndexDefinition& d) { d.Compression = 4; }},
      {"unknown field", [](TIndexDefinition& d) { d.IndexFields[0] = 9; }},
      {"BLOB field", [](TIndexDefinition& d) { d.IndexFields[0] = 2; }},
      {"gap", [](TIndexDefinition& d) { d.IndexFields[2] = 1; }},
      {"no fields", [](TIndexDefinition& d) { d.IndexFields[0] = 0; }},
  };
  // The damages are: KeySize 6 no longer matches the field, compression 4 lies outside the four
  // values the tree tests use, field 9 does not exist, field 2 is a BLOB, a field appears after an
  // empty slot, and the first slot is empty.
  for (const auto& c : cases) {
    TIndexDefinition definition = good;
    c.damage(definition);
    EXPECT_FALSE(TKeyLayout::Compile(definition, table, 0, 337).Valid()) << c.what;
  }
  // Only the last argument differs from the compile that succeeded above, so this refusal comes
  // from that argument alone.
  EXPECT_FALSE(TKeyLayout::Compile(good, table, 0, 4).Valid()) << "wider than the page allows";
}

TEST(IndexKeyTest, LeadingPartsAndDescendingFields) {
  TFakeTable table;
  table.AddField(kFieldTypeInteger);
  table.AddField(kFieldTypeString, 0, 5);
  TIndexDefinition definition = Definition("", {1, 2}, true, TIndexCompression::icNone, {false, true});
  // Five bytes for the integer and seven for the five-character string field.
  definition.KeySize = 5 + 7;
  const TKeyLayout layout = TKeyLayout::Compile(definition, table, 0, 337);
  ASSERT_TRUE(layout.Valid());
  auto key_of = [&](std::int32_t number, const std::string& text) {
    std::vector<std::uint8_t> key(layout.KeySize());
    layout.BuildKey(TTestRecord(table).SetValue(1, number).SetText(2, text).data(), key.data());
    return key;
  };
  const auto a = key_of(4, "abc");
  const auto b = key_of(4, "abd");
  const auto c = key_of(5, "aaa");
  // Five bytes cover only the integer, which is 4 in both keys, so a leading-part comparison gives
  // 0 even though the texts differ.
  EXPECT_EQ(layout.CompareKeys(a.data(), b.data(), 5), 0);
  EXPECT_EQ(layout.CompareKeys(a.data(), b.data(), 8), 0) << "the first two characters agree";
  // "abc" sorts before "abd" when ascending, so the descending second field turns -1 into 1.
  EXPECT_EQ(layout.CompareKeys(a.data(), b.data()), 1) << "the second field sorts descending";
  // The ascending first field decides here: 4 comes before 5, whatever the texts.
  EXPECT_EQ(layout.CompareKeys(b.data(), c.data()), -1);
}

// A string of the code page from `random`, up to `length` characters.
std::string RandomText(std::mt19937& random, std::size_t length) {
  static const std::string kAlphabet = "aAbBoO\xe4\xc4\xf6\xd6\xe9s- ";
  std::string text;
  // Length runs from 0 to length inclusive. Length 0 gives an empty string, which the caller's
  // key_of stores as null.
  for (std::size_t n = random() % (length + 1); n > 0; --n) text += kAlphabet[random() % kAlphabet.size()];
  return text;
}

TEST(IndexKeyTest, CaseInsensitiveKeysSortByTheTableLocale) {
  constexpr std::uint32_t kGerman = platform::kLocaleGerman;
  TFakeTable table;
  table.locale_id = kGerman;
  table.AddField(kFieldTypeString, 0, 10);
  TIndexDefinition definition = Definition("", {1});
  definition.CaseInsensitive = true;
  // KeySize 12 for a 10-character field is set by hand here rather than by Sized.
  definition.KeySize = 12;
  // layout is compiled before the field is marked descending, so descending differs from it in
  // that flag only.
  const TKeyLayout layout = TKeyLayout::Compile(definition, table, kGerman, 337);
  definition.FieldDescending[0] = 1;
  const TKeyLayout descending = TKeyLayout::Compile(definition, table, kGerman, 337);
  ASSERT_TRUE(layout.Valid() && descending.Valid());
  auto key_of = [&](const std::string& text) {
    std::vector<std::uint8_t> key(layout.KeySize());
    TTestRecord record(table);
    // An empty text leaves the field null; that is how compare("", "a") tests the null ordering.
    if (!text.empty()) record.SetText(1, text);
    layout.BuildKey(record.data(), key.data());
    return key;
  };
  auto compare = [&](const std::string& a, const std::string& b) {
    return layout.CompareKeys(key_of(a).data(), key_of(b).data());
  };
  EXPECT_EQ(compare("abc", "ABC"), 0);
  EXPECT_EQ(compare("\xc4pfel", "apfel"), 0) << "accents are ignored";
  EXPECT_EQ(compare("a", "B"), -1);
  // By byte value, 0xE4 is above 'b' (0x62); the expected -1 comes from the locale order instead.
  EXPECT_EQ(compare("\xe4", "b"), -1) << "by the locale, not by the code";
  EXPECT_EQ(compare("", "a"), -1) << "null first";

  // Against the locale's own comparison of the upper-cased texts.
  std::mt19937 random(11);
  std::vector<std::string> texts;
  for (int i = 0; i < 80; ++i) texts.push_back(RandomText(random, 10));
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      std::string upper_a = a;
      std::string upper_b = b;
      // Both texts are upper-cased under the same locale before the reference comparison, which
      // matches a case-insensitive key.
      platform::MapLocaleCase(kGerman, platform::CaseMapping::kUpper, upper_a);
      platform::MapLocaleCase(kGerman, platform::CaseMapping::kUpper, upper_b);
      int expected = 0;
      // expected receives the comparison result, and only its sign is used below.
      ASSERT_EQ(platform::CompareString(kGerman, platform::kSortStringSort | platform::kNormIgnoreNonSpace, upper_a,
                                        upper_b, &expected),
                platform::kErrorSuccess);
      // An empty text is a null key, which sorts first whatever the locale says.
      if (a.empty() || b.empty()) expected = Compare(!a.empty(), !b.empty());
      const auto key_a = key_of(a);
      const auto key_b = key_of(b);
      ASSERT_EQ(layout.CompareKeys(key_a.data(), key_b.data()), Sign(expected)) << a << " / " << b;
      // The descending layout must invert every answer of the ascending layout on the same keys.
      ASSERT_EQ(descending.CompareKeys(key_a.data(), key_b.data()), -Sign(expected));
    }
  }
}

}  // namespace
}  // namespace orn::engine
