/*
 * Translates one index definition to and from its fixed 768-byte slot, gives the key width of each
 * field type, and walks an index's field list to check it and sum its key width. The encoder and
 * decoder use the same offset table, and each flag is written as 0 or 1. WalkIndexFields looks up
 * the system fields itself and all other fields through TFieldLookup. It stops at the first
 * problem found and reports it with the entry's position and the width summed so far.
 */
#include "engine/storage/index_definition.h"

#include <cstring>

#include "engine/base/error_codes.h"
#include "engine/base/packed_bytes.h"

namespace orn::engine {
namespace {

// Offsets within the 768-byte slot.
constexpr std::size_t kNameAt = 0;
// The name takes a length byte plus 60 characters, bytes 0 to 60.
constexpr std::size_t kKeySizeAt = 61;
// 63 reserved bytes run up to the Descending flag at 126.
constexpr std::size_t kReservedAt = 63;
constexpr std::size_t kDescendingAt = 126;
constexpr std::size_t kCaseInsensitiveAt = 127;
constexpr std::size_t kUniqueAt = 128;
constexpr std::size_t kCompressionAt = 129;
constexpr std::size_t kFieldCountAt = 130;
// One byte per field for 128 fields, bytes 131 to 258.
constexpr std::size_t kFieldDescendingAt = 131;
// Two bytes per field for 128 fields, bytes 259 to 514; the TextIndex flag follows at 515.
constexpr std::size_t kFieldsAt = 259;
constexpr std::size_t kTextIndexAt = 515;

}  // namespace

void EncodeIndexDefinition(const TIndexDefinition& definition, std::span<std::uint8_t, kIndexDefinitionSize> slot) {
  std::uint8_t* p = slot.data();
  // Zeroing the whole slot first leaves every byte not written below as 0, up to byte 767.
  std::memset(p, 0, slot.size());
  StoreShortString(p + kNameAt, kIndexNameLength, definition.IndexName);
  StoreLE<std::uint16_t>(p + kKeySizeAt, definition.KeySize);
  std::memcpy(p + kReservedAt, definition.Reserved.data(), definition.Reserved.size());
  p[kDescendingAt] = definition.Descending ? 1 : 0;
  p[kCaseInsensitiveAt] = definition.CaseInsensitive ? 1 : 0;
  p[kUniqueAt] = definition.Unique ? 1 : 0;
  p[kCompressionAt] = definition.Compression;
  p[kFieldCountAt] = definition.IndexFieldCount;
  for (int i = 0; i < kMaxIndexFields; ++i) {
    // All 128 entries are written, including those past IndexFieldCount.
    p[kFieldDescendingAt + i] = definition.FieldDescending[i] != 0 ? 1 : 0;
    StoreLE<std::int16_t>(p + kFieldsAt + 2 * i, definition.IndexFields[i]);
  }
  p[kTextIndexAt] = definition.TextIndex ? 1 : 0;
}

TIndexDefinition DecodeIndexDefinition(std::span<const std::uint8_t, kIndexDefinitionSize> slot) {
  const std::uint8_t* p = slot.data();
  TIndexDefinition definition;
  definition.IndexName = LoadShortString(p + kNameAt, kIndexNameLength);
  definition.KeySize = LoadLE<std::uint16_t>(p + kKeySizeAt);
  std::memcpy(definition.Reserved.data(), p + kReservedAt, definition.Reserved.size());
  definition.Descending = p[kDescendingAt] != 0;
  definition.CaseInsensitive = p[kCaseInsensitiveAt] != 0;
  definition.Unique = p[kUniqueAt] != 0;
  definition.Compression = p[kCompressionAt];
  definition.IndexFieldCount = p[kFieldCountAt];
  for (int i = 0; i < kMaxIndexFields; ++i) {
    definition.FieldDescending[i] = p[kFieldDescendingAt + i] != 0 ? 1 : 0;
    definition.IndexFields[i] = LoadLE<std::int16_t>(p + kFieldsAt + 2 * i);
  }
  definition.TextIndex = p[kTextIndexAt] != 0;
  return definition;
}

TIndexDefinition DefaultPrimaryIndex() {
  TIndexDefinition definition;
  // 5 is what the walk's width rule (key bytes plus one flag byte) gives for one 4-byte field in a
  // unique index.
  definition.KeySize = 5;
  definition.Unique = true;
  definition.IndexFieldCount = 1;
  definition.IndexFields[0] = static_cast<std::int16_t>(kRecordIDFieldNumber);
  return definition;
}

std::uint16_t KeyWidthOf(const TFieldDefinition& field) {
  switch (field.DataType) {
    case kFieldTypeString:
    case kFieldTypeBytes:
    // These types use their full physical size as the key width.
    case kFieldTypeVarBytes: return field.PhysicalSize;
    case kFieldTypeDate:
    case kFieldTypeTime:
    case kFieldTypeInteger: return 4;
    case kFieldTypeSmallInt:
    case kFieldTypeBoolean:
    case kFieldTypeWord: return 2;
    case kFieldTypeLargeInt:
    case kFieldTypeFloat:
    case kFieldTypeTimeStamp:
    case kFieldTypeDecimal: return 8;
    // 0 marks a field that cannot be in a non-text key; WalkIndexFields refuses it with
    // KALDOR_SEARCHCOLREQD.
    default: return 0;
  }
}

TIndexFieldWalk WalkIndexFields(const TIndexDefinition& definition, const TFieldLookup& fields, bool text_index) {
  TIndexFieldWalk walk;
  int i = 0;
  // The walk ends at the first 0 entry, or after 128 entries.
  for (; i < kMaxIndexFields && definition.IndexFields[i] != 0; ++i) {
    const std::int32_t number = definition.IndexFields[i];
    const TFieldDefinition* field = nullptr;
    if (number == kRecordIDFieldNumber) {
      field = &RecordIDFieldDefinition();
    } else if (number == kRecordHashFieldNumber) {
      field = &RecordHashFieldDefinition();
    } else if (number > 0) {
      // Negative numbers other than -1 and -2 leave field null and are reported as an invalid
      // description.
      field = fields.FindFieldDef(number);
    }
    if (field == nullptr) return {KALDOR_INVALIDIDXDESC, number, i, walk.Width};
    const bool allowed =
        text_index ? field->IsString() || (field->IsBlob() && field->SubType == kSubTypeMemo) : KeyWidthOf(*field) > 0;
    if (!allowed) return {KALDOR_SEARCHCOLREQD, number, i, walk.Width};
    // The text index does not sum a width; its key size is fixed elsewhere.
    if (!text_index) walk.Width += KeyWidthOf(*field) + 1;
  }
  walk.FieldCount = i;
  for (int j = i; j < kMaxIndexFields; ++j) {
    // Any non-zero entry after the end is a gap: with fields {3, 0, 5}, FieldCount is 1 and the
    // error names 5.
    if (definition.IndexFields[j] != 0) return {KALDOR_INVALIDIDXDESC, definition.IndexFields[j], i, walk.Width};
  }
  return walk;
}

}  // namespace orn::engine
