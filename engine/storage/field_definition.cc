/*
 * Converts field definitions between the 768-byte file entry and TFieldDefinition, and answers
 * size and name questions about type codes from the kFieldTypes table. Encoding and decoding share
 * the offset constants below, so moving one offset changes reading and writing alike.
 * PhysicalSizeOf, FieldTypeName and FindFieldType each scan kFieldTypes linearly. The two
 * system-field definitions are built once and handed out by reference.
 */
#include "engine/storage/field_definition.h"

#include <algorithm>
#include <cstring>

#include "engine/base/packed_bytes.h"

namespace orn::engine {

namespace {

// Offsets within the 768-byte entry.
constexpr std::size_t kNumberAt = 0;
// Each text slot is a length byte plus its capacity: the name spans 2 + 1 + 60 up to 63, where the
// description starts, and the description spans 63 + 1 + 100 up to 164, where DataType starts.
constexpr std::size_t kNameAt = 2;
constexpr std::size_t kDescriptionAt = 63;
constexpr std::size_t kDataTypeAt = 164;
constexpr std::size_t kSubTypeAt = 165;
constexpr std::size_t kSizeAt = 166;
constexpr std::size_t kDecimalsAt = 168;
constexpr std::size_t kPhysicalSizeAt = 169;
constexpr std::size_t kPhysicalDecimalsAt = 171;
constexpr std::size_t kOffsetAt = 172;
constexpr std::size_t kRequiredAt = 174;
constexpr std::size_t kCharCaseAt = 175;
// The three value texts follow each other at 101-byte strides (176, 277, 378), and Compression at
// 479 is the last stored byte, just below kFieldDefinitionStoredSize.
constexpr std::size_t kMinValueAt = 176;
constexpr std::size_t kMaxValueAt = 277;
constexpr std::size_t kDefaultValueAt = 378;
constexpr std::size_t kCompressionAt = 479;

// Folds only ASCII letters and ignores the locale, so bytes 128 and above compare exactly.
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Members not set here keep their defaults: empty texts, Decimals 0, Required false, CharCase no
// change.
TFieldDefinition MakeSystemField(std::int32_t number, const char* name, std::uint8_t type, std::uint8_t sub_type,
                                 std::uint16_t size, std::uint16_t physical_size, std::uint16_t offset) {
  TFieldDefinition definition;
  definition.FieldNumber = number;
  definition.FieldName = name;
  definition.DataType = type;
  definition.SubType = sub_type;
  definition.Size = size;
  definition.PhysicalSize = physical_size;
  definition.Offset = offset;
  return definition;
}

}  // namespace

std::optional<std::uint16_t> PhysicalSizeOf(std::uint8_t data_type, std::uint8_t sub_type, std::uint16_t size) {
  if (data_type == kFieldTypeString) {
    // Strings take one byte beyond their characters: VARCHAR of Size 10 gives 11, and WIDECHAR of
    // Size 10 gives 2 x 10 + 1 = 21.
    return static_cast<std::uint16_t>(sub_type == kSubTypeWideChar ? 2 * size + 1 : size + 1);
  }
  if (data_type == kFieldTypeBytes || data_type == kFieldTypeVarBytes) return size;
  // For all other types Size is ignored. The first table entry with the code gives the size, and
  // the table keeps it equal across subtypes (INTEGER and AUTOINC both 4, the three BLOB kinds all
  // 8).
  for (const TFieldTypeInfo& info : kFieldTypes) {
    if (info.DataType == data_type) return info.FixedSize;
  }
  return std::nullopt;
}

std::string_view FieldTypeName(std::uint8_t data_type, std::uint8_t sub_type) {
  // Keeps the subtype-0 entry as a fallback while looking for an exact subtype: (6, 29) gives
  // AUTOINC, (6, 77) gives INTEGER, and code 13, which is not in the table, gives UNKNOWN.
  const TFieldTypeInfo* base = nullptr;
  for (const TFieldTypeInfo& info : kFieldTypes) {
    if (info.DataType != data_type) continue;
    if (info.SubType == sub_type) return info.Name;
    if (info.SubType == kSubTypeNone) base = &info;
  }
  return base != nullptr ? base->Name : "UNKNOWN";
}

const TFieldTypeInfo* FindFieldType(std::string_view name) {
  for (const TFieldTypeInfo& info : kFieldTypes) {
    // Both sides are projected through AsciiUpper and lengths must match, so "varchar" finds
    // VARCHAR but "VARCHAR2" finds nothing.
    if (std::ranges::equal(info.Name, name, {}, AsciiUpper, AsciiUpper)) return &info;
  }
  return nullptr;
}

const TFieldDefinition& RecordIDFieldDefinition() {
  // This function-local static is built on the first call, and the language serializes that first
  // initialization across threads; every later call returns the same object.
  static const TFieldDefinition definition =
      MakeSystemField(kRecordIDFieldNumber, "RecordID", kFieldTypeInteger, kSubTypeNone, 0, 4, 5);
  return definition;
}

const TFieldDefinition& RecordHashFieldDefinition() {
  // RecordID holds bytes 5..8 and RecordHash starts right after at 9, so the hash ends at 9 + 16 =
  // 25, which is kRecordHeaderSize.
  static const TFieldDefinition definition =
      MakeSystemField(kRecordHashFieldNumber, "RecordHash", kFieldTypeBytes, kSubTypeRecordHash, 16, 16, 9);
  return definition;
}

void EncodeFieldDefinition(const TFieldDefinition& definition, std::span<std::uint8_t, kFieldDefinitionSize> entry) {
  std::uint8_t* p = entry.data();
  // Zeroing first keeps every byte that no store below touches at zero, including the run-time
  // area 480..767.
  std::memset(p, 0, entry.size());
  StoreLE<std::uint16_t>(p + kNumberAt, static_cast<std::uint16_t>(definition.FieldNumber));
  StoreShortString(p + kNameAt, kFieldNameLength, definition.FieldName);
  StoreShortString(p + kDescriptionAt, kFieldTextLength, definition.Description);
  p[kDataTypeAt] = definition.DataType;
  p[kSubTypeAt] = definition.SubType;
  StoreLE<std::uint16_t>(p + kSizeAt, definition.Size);
  p[kDecimalsAt] = definition.Decimals;
  StoreLE<std::uint16_t>(p + kPhysicalSizeAt, definition.PhysicalSize);
  p[kPhysicalDecimalsAt] = definition.PhysicalDecimals;
  StoreLE<std::uint16_t>(p + kOffsetAt, definition.Offset);
  p[kRequiredAt] = definition.Required ? 1 : 0;
  p[kCharCaseAt] = definition.CharCase;
  StoreShortString(p + kMinValueAt, kFieldTextLength, definition.MinValue);
  StoreShortString(p + kMaxValueAt, kFieldTextLength, definition.MaxValue);
  StoreShortString(p + kDefaultValueAt, kFieldTextLength, definition.DefaultValue);
  p[kCompressionAt] = definition.Compression;
}

TFieldDefinition DecodeFieldDefinition(std::span<const std::uint8_t, kFieldDefinitionSize> entry) {
  const std::uint8_t* p = entry.data();
  // Default construction supplies the run-time members NotStored, Hidden and Position, because
  // nothing below reads bytes 480 and up.
  TFieldDefinition definition;
  definition.FieldNumber = LoadLE<std::uint16_t>(p + kNumberAt);
  definition.FieldName = LoadShortString(p + kNameAt, kFieldNameLength);
  definition.Description = LoadShortString(p + kDescriptionAt, kFieldTextLength);
  definition.DataType = p[kDataTypeAt];
  definition.SubType = p[kSubTypeAt];
  definition.Size = LoadLE<std::uint16_t>(p + kSizeAt);
  definition.Decimals = p[kDecimalsAt];
  definition.PhysicalSize = LoadLE<std::uint16_t>(p + kPhysicalSizeAt);
  definition.PhysicalDecimals = p[kPhysicalDecimalsAt];
  definition.Offset = LoadLE<std::uint16_t>(p + kOffsetAt);
  definition.Required = p[kRequiredAt] != 0;
  definition.CharCase = p[kCharCaseAt];
  definition.MinValue = LoadShortString(p + kMinValueAt, kFieldTextLength);
  definition.MaxValue = LoadShortString(p + kMaxValueAt, kFieldTextLength);
  definition.DefaultValue = LoadShortString(p + kDefaultValueAt, kFieldTextLength);
  definition.Compression = p[kCompressionAt];
  return definition;
}

}  // namespace orn::engine
