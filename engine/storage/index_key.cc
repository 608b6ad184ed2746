/*
 * Builds and compares the byte keys of a table's indexes. TKeyLayout::Compile turns an index
 * definition and the table's field definitions into two lists: the fields to encode and the
 * segments to compare. BuildKey writes each field as a presence byte followed by an
 * order-preserving big-endian value, then the record ID for a non-unique index. CompareKeys walks
 * the segments, comparing bytes, comparing text by locale, or reversing the result for descending
 * fields. A layout must compile as valid before BuildKey is used on it.
 */
#include "engine/storage/index_key.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "engine/base/packed_bytes.h"
#include "engine/storage/field_value.h"
#include "platform/check.h"
#include "platform/collation.h"
#include "platform/locale_case.h"

namespace orn::engine {
namespace {

// The text index key: 3 leading bytes, the word (bytes 3..63), 4 trailing
// bytes.
constexpr std::uint16_t kTextWordStart = 3;
constexpr std::uint16_t kTextWordLength = 61;

// These flags are passed to the locale comparison of string segments in CompareText.
constexpr std::uint32_t kLocaleCompareFlags = platform::kSortStringSort | platform::kNormIgnoreNonSpace;

// Stores the value most significant byte first, so memcmp of the key orders unsigned values
// numerically; for example, 0x1234 becomes 12 34.
template <typename T>
void StoreBE(std::uint8_t* key, T value) {
  for (int i = sizeof(T) - 1; i >= 0; --i) {
    key[i] = static_cast<std::uint8_t>(value & 0xFF);
    value >>= 8;
  }
}

// Reduces any comparison result to -1, 0 or 1, so a descending segment can simply negate it.
int Sign(int value) { return (value > 0) - (value < 0); }

}  // namespace

void EncodeInt16Key(std::int16_t value, std::uint8_t* key) {
  // Flipping the sign bit maps signed order onto unsigned byte order: -1 (0xFFFF) becomes 0x7FFF
  // and 0 becomes 0x8000, so negatives sort first.
  StoreBE(key, static_cast<std::uint16_t>(static_cast<std::uint16_t>(value) ^ 0x8000u));
}

void EncodeUInt16Key(std::uint16_t value, std::uint8_t* key) { StoreBE(key, value); }

void EncodeInt32Key(std::int32_t value, std::uint8_t* key) {
  StoreBE(key, static_cast<std::uint32_t>(value) ^ 0x8000'0000u);
}

void EncodeInt64Key(std::int64_t value, std::uint8_t* key) {
  StoreBE(key, static_cast<std::uint64_t>(value) ^ 0x8000'0000'0000'0000ull);
}

void EncodeDoubleKey(double value, std::uint8_t* key) {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  // Negative values have every bit inverted, so a larger magnitude sorts lower. Non-negative
  // values get the sign bit set and sort above them. For example, 1.0 (0x3FF0…) becomes 0xBFF0…,
  // and -1.0 becomes 0x400F…. Both zeros encode as 0x8000… and compare equal.
  bits = value < 0 ? ~bits : (bits | 0x8000'0000'0000'0000ull);
  StoreBE(key, bits);
}

// Any check that fails returns the layout with valid_ still false: an unknown compression, a wrong
// text key size, a field walk error, a width outside 1..max_width, or a KeySize that differs from
// the width plus 4 bytes for a non-unique index.
TKeyLayout TKeyLayout::Compile(const TIndexDefinition& definition, const TFieldLookup& fields, std::uint32_t locale_id,
                               int max_width) {
  TKeyLayout layout;
  layout.key_size_ = definition.KeySize;
  layout.unique_ = definition.Unique;
  layout.text_index_ = definition.TextIndex;
  layout.case_insensitive_ = definition.CaseInsensitive;
  layout.locale_id_ = locale_id;
  if (definition.Compression > static_cast<std::uint8_t>(TIndexCompression::icFull)) return layout;
  layout.compression_ = static_cast<TIndexCompression>(definition.Compression);

  // The word is compared by locale only when a locale is set. The leading and trailing bytes
  // compare as raw bytes. Validity depends on walking the fields in text mode.
  if (definition.TextIndex) {
    if (definition.KeySize != kTextIndexKeySize) return layout;
    layout.AddSegment({.Start = 0, .Length = kTextWordStart});
    layout.AddSegment({.Start = kTextWordStart, .Length = kTextWordLength, .Locale = locale_id != 0});
    layout.AddSegment(
        {.Start = kTextWordStart + kTextWordLength, .Length = kTextIndexKeySize - kTextWordStart - kTextWordLength});
    layout.valid_ = WalkIndexFields(definition, fields, true).Error == 0;
    return layout;
  }

  const TIndexFieldWalk walk = WalkIndexFields(definition, fields, false);
  if (walk.Error != 0 || walk.Width < 1 || walk.Width > max_width ||
      walk.Width + (definition.Unique ? 0 : 4) != definition.KeySize) {
    return layout;
  }
  // Each field takes one flag byte followed by its value. For widths 4 and 10, the flags sit at 0
  // and 5, the values at 1..4 and 6..15, and a non-unique record ID at 16..19.
  std::uint16_t position = 0;
  for (int i = 0; i < walk.FieldCount; ++i) {
    const std::int32_t number = definition.IndexFields[i];
    // The record ID and record hash resolve to built-in definitions; any other number relies on
    // the walk above having found the field.
    const TFieldDefinition& field = number == kRecordIDFieldNumber     ? RecordIDFieldDefinition()
                                    : number == kRecordHashFieldNumber ? RecordHashFieldDefinition()
                                                                       : *fields.FindFieldDef(number);
    TEncoding encoding = TEncoding::kRaw;
    switch (field.DataType) {
      case kFieldTypeString: encoding = TEncoding::kString; break;
      case kFieldTypeSmallInt: encoding = TEncoding::kInt16; break;
      case kFieldTypeBoolean:
      case kFieldTypeWord: encoding = TEncoding::kUInt16; break;
      case kFieldTypeDate:
      case kFieldTypeTime:
      case kFieldTypeInteger: encoding = TEncoding::kInt32; break;
      case kFieldTypeLargeInt: encoding = TEncoding::kInt64; break;
      case kFieldTypeFloat:
      case kFieldTypeTimeStamp: encoding = TEncoding::kDouble; break;
      case kFieldTypeDecimal: encoding = TEncoding::kDecimal; break;
      default: break;
    }
    const std::uint16_t width = KeyWidthOf(field);
    // A system field has no null flag in the record, so BuildKey always treats it as present.
    const bool has_flag = !field.IsSystemField();
    // The packed decimal is read whole; every other value is read as wide as its key.
    const std::uint16_t read_width = encoding == TEncoding::kDecimal ? kDecimalPhysicalSize : width;
    layout.fields_.push_back({encoding, has_flag, field.Offset, field.ValueOffset(), width});
    // Tracks the end of the furthest record byte that BuildKey reads.
    layout.record_extent_ = std::max<std::size_t>(layout.record_extent_, field.ValueOffset() + read_width);
    const bool descending = definition.FieldDescending[i] != 0;
    // The flag and the value share the field's direction, so an absent value (flag 0) sorts before
    // every value ascending and after every value descending.
    layout.AddSegment({.Start = position, .Length = 1, .Descending = descending});
    layout.AddSegment({.Start = static_cast<std::uint16_t>(position + 1),
                       .Length = width,
                       .Locale = field.IsString() && locale_id != 0,
                       .Descending = descending});
    position += width + 1;
  }
  // The trailing record ID makes every key distinct and orders equal field values by record ID.
  if (!definition.Unique) {
    const TFieldDefinition& record_id = RecordIDFieldDefinition();
    layout.record_extent_ = std::max<std::size_t>(layout.record_extent_, record_id.ValueOffset() + 4u);
    layout.AddSegment({.Start = position, .Length = 4});
  }
  layout.valid_ = true;
  return layout;
}

// Adjacent segments that are neither locale-compared and share a direction merge into one memcmp
// range. For example, an ascending non-unique Integer index merges its flag, value and record ID
// into a single segment. plain_ then holds, and CompareKeys can use one memcmp.
void TKeyLayout::AddSegment(const TSegment& segment) {
  if (!segments_.empty()) {
    TSegment& last = segments_.back();
    if (!segment.Locale && !last.Locale && last.Descending == segment.Descending) {
      last.Length += segment.Length;
      plain_ = segments_.size() == 1 && !segment.Descending;
      return;
    }
  }
  segments_.push_back(segment);
  plain_ = segments_.size() == 1 && !segment.Locale && !segment.Descending;
}

void TKeyLayout::BuildKey(const std::uint8_t* record, std::uint8_t* key) const {
  ORN_DCHECK(valid_);
  // Zero-filling first leaves absent values and the tail of short strings as zeros, so these
  // compare equal.
  std::memset(key, 0, key_size_);
  std::uint8_t* out = key;
  for (const TField& field : fields_) {
    const bool has_value = !field.HasFlag || record[field.FlagOffset] != 0;
    out[0] = has_value ? 1 : 0;
    std::uint8_t* bytes = out + 1;
    out += 1 + field.Width;
    if (!has_value) continue;
    const std::uint8_t* value = record + field.ValueOffset;
    switch (field.Encoding) {
      case TEncoding::kString: {
        const auto* text = reinterpret_cast<const char*>(value);
        // A string ends at its first NUL or at the field width; only those bytes are copied and
        // upper-cased.
        const std::size_t length = strnlen(text, field.Width);
        std::memcpy(bytes, text, length);
        if (case_insensitive_ && length > 0) {
          // An unknown locale leaves the text as it is; the table's checks
          // refuse such a locale before keys are built.
          platform::MapLocaleCase(locale_id_, platform::CaseMapping::kUpper, {reinterpret_cast<char*>(bytes), length});
        }
        break;
      }
      case TEncoding::kInt16: EncodeInt16Key(LoadLE<std::int16_t>(value), bytes); break;
      case TEncoding::kUInt16: EncodeUInt16Key(LoadLE<std::uint16_t>(value), bytes); break;
      case TEncoding::kInt32: EncodeInt32Key(LoadLE<std::int32_t>(value), bytes); break;
      case TEncoding::kInt64: EncodeInt64Key(LoadLE<std::int64_t>(value), bytes); break;
      case TEncoding::kDouble: EncodeDoubleKey(LoadLE<double>(value), bytes); break;
      case TEncoding::kDecimal:
        // A value the engine cannot read (it writes none) sorts as zero.
        EncodeInt64Key(
            DecodeDecimal(std::span<const std::uint8_t, kDecimalPhysicalSize>(value, kDecimalPhysicalSize)).value_or(0),
            bytes);
        break;
      case TEncoding::kRaw: std::memcpy(bytes, value, field.Width); break;
    }
  }
  // out now points just past the last field. The record ID uses the signed 32-bit encoding so that
  // IDs order numerically.
  if (!unique_ && !text_index_) {
    EncodeInt32Key(LoadLE<std::int32_t>(record + RecordIDFieldDefinition().ValueOffset()), out);
  }
}

int TKeyLayout::CompareText(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) const {
  const auto* text_a = reinterpret_cast<const char*>(a);
  const auto* text_b = reinterpret_cast<const char*>(b);
  const std::size_t length_a = strnlen(text_a, length);
  const std::size_t length_b = strnlen(text_b, length);
  // Identical text skips the locale call. Only bytes before a NUL take part in the comparison.
  if (length_a == length_b && std::memcmp(a, b, length_a) == 0) return 0;
  int result = 0;
  if (platform::CompareString(locale_id_, kLocaleCompareFlags, {text_a, length_a}, {text_b, length_b}, &result) !=
      platform::kErrorSuccess) {
    // A locale the system does not know sorts as bytes.
    result = std::memcmp(a, b, length);
  }
  return Sign(result);
}

int TKeyLayout::CompareKeys(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) const {
  // A shorter length compares a key prefix: segments starting past it are skipped, and a
  // straddling segment is cut. For length 3 with segments at 0 (1 byte) and 1 (4 bytes), the
  // second segment compares 2 bytes.
  length = std::min<std::size_t>(length, key_size_);
  // An empty key (an open range end may come without bytes) equals any.
  if (length == 0) return 0;
  if (plain_) return Sign(std::memcmp(a, b, length));
  for (const TSegment& segment : segments_) {
    if (segment.Start >= length) break;
    const std::size_t n = std::min<std::size_t>(segment.Length, length - segment.Start);
    const int result = segment.Locale ? CompareText(a + segment.Start, b + segment.Start, n)
                                      : Sign(std::memcmp(a + segment.Start, b + segment.Start, n));
    if (result != 0) return segment.Descending ? -result : result;
  }
  return 0;
}

}  // namespace orn::engine
