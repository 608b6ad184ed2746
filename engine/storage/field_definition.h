// One field of a table: the 768-byte field definition entry of the data file
// in its in-memory form, the field type codes with their names and sizes, and
// the two system fields every table has (RecordID and RecordHash).
//
// Entry i of the data file's field definitions (at 512 + 768 x (i - 1))
// describes field number i. Bytes 0..479 are stored; bytes 480..767 are a
// run-time area that is zero in the file and never read from it.
//
// Threads: plain values and pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orn::engine {

// Field type codes (DataType).
inline constexpr std::uint8_t kFieldTypeString = 1;      // VARCHAR, CHAR, WIDECHAR, GUID
inline constexpr std::uint8_t kFieldTypeDate = 2;        // DATE
inline constexpr std::uint8_t kFieldTypeBlob = 3;        // BLOB, MEMO, GRAPHIC
inline constexpr std::uint8_t kFieldTypeBoolean = 4;     // BOOLEAN
inline constexpr std::uint8_t kFieldTypeSmallInt = 5;    // SMALLINT
inline constexpr std::uint8_t kFieldTypeInteger = 6;     // INTEGER, AUTOINC
inline constexpr std::uint8_t kFieldTypeFloat = 7;       // FLOAT, MONEY
inline constexpr std::uint8_t kFieldTypeDecimal = 8;     // DECIMAL
inline constexpr std::uint8_t kFieldTypeBytes = 9;       // BYTES (and the record hash)
inline constexpr std::uint8_t kFieldTypeTime = 10;       // TIME
inline constexpr std::uint8_t kFieldTypeTimeStamp = 11;  // TIMESTAMP
inline constexpr std::uint8_t kFieldTypeWord = 12;       // WORD
inline constexpr std::uint8_t kFieldTypeVarBytes = 15;   // VARBYTES
inline constexpr std::uint8_t kFieldTypeLargeInt = 18;   // LARGEINT

// Subtype codes (SubType); 0 = none.
inline constexpr std::uint8_t kSubTypeNone = 0;
inline constexpr std::uint8_t kSubTypeMoney = 21;
inline constexpr std::uint8_t kSubTypeMemo = 22;
inline constexpr std::uint8_t kSubTypeGraphic = 26;
inline constexpr std::uint8_t kSubTypeAutoInc = 29;
inline constexpr std::uint8_t kSubTypeFixedChar = 31;
inline constexpr std::uint8_t kSubTypeWideChar = 32;
inline constexpr std::uint8_t kSubTypeGuid = 50;
inline constexpr std::uint8_t kSubTypeRecordHash = 100;

// CharCase values.
inline constexpr std::uint8_t kCharCaseNoChange = 0;
inline constexpr std::uint8_t kCharCaseLower = 1;
inline constexpr std::uint8_t kCharCaseUpper = 2;

// Limits and sizes of the field definitions and the record layout.
inline constexpr std::size_t kFieldDefinitionSize = 768;
inline constexpr std::size_t kFieldDefinitionStoredSize = 480;  // bytes 480.. are run-time state
inline constexpr std::size_t kFieldNameLength = 60;
inline constexpr std::size_t kFieldTextLength = 100;  // Description, MinValue, MaxValue, DefaultValue
inline constexpr int kMaxFieldCount = 1024;
inline constexpr int kMaxBlobFieldCount = 128;
inline constexpr std::uint16_t kMaxStringSize = 512;      // types 1, 9 and 15
inline constexpr std::uint16_t kMaxWideStringSize = 256;  // subtype 32
inline constexpr std::uint16_t kRecordHeaderSize = 25;    // status, slot link, RecordID, RecordHash
inline constexpr std::uint32_t kMaxRecordSize = 65534;
inline constexpr std::uint16_t kDecimalPhysicalSize = 34;
inline constexpr std::uint16_t kGuidTextLength = 38;     // "{8-4-4-4-12}"
inline constexpr std::uint8_t kMaxDecimals = 32;         // DECIMAL places
inline constexpr std::uint8_t kMaxCompressionLevel = 9;  // BLOB fields

// Field numbers of the system fields.
inline constexpr std::int32_t kRecordIDFieldNumber = -1;
inline constexpr std::int32_t kRecordHashFieldNumber = -2;

// One named combination of type and subtype.
struct TFieldTypeInfo {
  std::uint8_t DataType;
  std::uint8_t SubType;
  std::string_view Name;
  // Bytes of the value in the record; 0 for the types whose size follows
  // from the declared Size (see PhysicalSizeOf).
  std::uint16_t FixedSize;
};

// Every named field type, in type-code order.
inline constexpr std::array<TFieldTypeInfo, 21> kFieldTypes{{
    {kFieldTypeString, kSubTypeNone, "VARCHAR", 0},
    {kFieldTypeString, kSubTypeFixedChar, "CHAR", 0},
    {kFieldTypeString, kSubTypeWideChar, "WIDECHAR", 0},
    {kFieldTypeString, kSubTypeGuid, "GUID", 0},
    {kFieldTypeDate, kSubTypeNone, "DATE", 4},
    {kFieldTypeBlob, kSubTypeNone, "BLOB", 8},
    {kFieldTypeBlob, kSubTypeMemo, "MEMO", 8},
    {kFieldTypeBlob, kSubTypeGraphic, "GRAPHIC", 8},
    {kFieldTypeBoolean, kSubTypeNone, "BOOLEAN", 2},
    {kFieldTypeSmallInt, kSubTypeNone, "SMALLINT", 2},
    {kFieldTypeInteger, kSubTypeNone, "INTEGER", 4},
    {kFieldTypeInteger, kSubTypeAutoInc, "AUTOINC", 4},
    {kFieldTypeFloat, kSubTypeNone, "FLOAT", 8},
    {kFieldTypeFloat, kSubTypeMoney, "MONEY", 8},
    {kFieldTypeDecimal, kSubTypeNone, "DECIMAL", kDecimalPhysicalSize},
    {kFieldTypeBytes, kSubTypeNone, "BYTES", 0},
    {kFieldTypeTime, kSubTypeNone, "TIME", 4},
    {kFieldTypeTimeStamp, kSubTypeNone, "TIMESTAMP", 8},
    {kFieldTypeWord, kSubTypeNone, "WORD", 2},
    {kFieldTypeVarBytes, kSubTypeNone, "VARBYTES", 0},
    {kFieldTypeLargeInt, kSubTypeNone, "LARGEINT", 8},
}};

// Whether the type takes a declared Size (1, 9, 15).
constexpr bool HasDeclaredSize(std::uint8_t data_type) {
  return data_type == kFieldTypeString || data_type == kFieldTypeBytes || data_type == kFieldTypeVarBytes;
}

// The largest Size the type and subtype allow; 0 for types without a size.
constexpr std::uint16_t MaxDeclaredSize(std::uint8_t data_type, std::uint8_t sub_type) {
  if (!HasDeclaredSize(data_type)) return 0;
  return sub_type == kSubTypeWideChar ? kMaxWideStringSize : kMaxStringSize;
}

// The bytes a value of this type occupies in the record (not counting its
// flag byte), or nothing for a type code the engine does not know. The
// subtype only matters for strings (WIDECHAR holds 2 x Size + 1).
std::optional<std::uint16_t> PhysicalSizeOf(std::uint8_t data_type, std::uint8_t sub_type, std::uint16_t size);

// The engine's name of the type ("VARCHAR", "AUTOINC", ...). An unnamed
// subtype gives the name of the type's subtype 0; an unknown type code gives
// "UNKNOWN".
std::string_view FieldTypeName(std::uint8_t data_type, std::uint8_t sub_type);

// The type of the given name (without regard to case), or null.
const TFieldTypeInfo* FindFieldType(std::string_view name);

// One field definition entry.
struct TFieldDefinition {
  // Stored part (offsets within the 768-byte entry).
  std::int32_t FieldNumber = 0;               // 0 (uint16): 1..FieldCount; -1/-2 for the system fields
  std::string FieldName;                      // 2: at most 60 characters
  std::string Description;                    // 63: at most 100
  std::uint8_t DataType = 0;                  // 164
  std::uint8_t SubType = 0;                   // 165
  std::uint16_t Size = 0;                     // 166
  std::uint8_t Decimals = 0;                  // 168
  std::uint16_t PhysicalSize = 0;             // 169
  std::uint8_t PhysicalDecimals = 0;          // 171
  std::uint16_t Offset = 0;                   // 172: the flag byte; the value follows
  bool Required = false;                      // 174
  std::uint8_t CharCase = kCharCaseNoChange;  // 175
  std::string MinValue;                       // 176: at most 100
  std::string MaxValue;                       // 277: at most 100
  std::string DefaultValue;                   // 378: at most 100
  std::uint8_t Compression = 0;               // 479: 0..9, BLOB fields only

  // Run-time part, never read from a table's file.
  bool NotStored = false;      // occupies no record space (cursor field lists only)
  bool Hidden = false;         // not listed by the component layer
  std::uint16_t Position = 0;  // 1-based position, set by the look-ups

  bool IsBlob() const { return DataType == kFieldTypeBlob; }
  bool IsString() const { return DataType == kFieldTypeString; }
  bool IsAutoInc() const { return DataType == kFieldTypeInteger && SubType == kSubTypeAutoInc; }
  // RecordID and RecordHash: no flag byte, never null.
  bool IsSystemField() const { return FieldNumber < 0; }
  // The offset of the first value byte: Offset + 1, or Offset itself for a
  // system field.
  std::uint16_t ValueOffset() const { return IsSystemField() ? Offset : static_cast<std::uint16_t>(Offset + 1); }
  // The engine's type name of this field.
  std::string_view TypeName() const { return FieldTypeName(DataType, SubType); }
};

// The fixed system fields.
const TFieldDefinition& RecordIDFieldDefinition();
const TFieldDefinition& RecordHashFieldDefinition();

// Writes the stored part of `definition` into the 768-byte `entry`: texts
// cut to their capacity, unused text capacity, the run-time area and every
// byte the writer does not set are zero.
void EncodeFieldDefinition(const TFieldDefinition& definition, std::span<std::uint8_t, kFieldDefinitionSize> entry);

// Reads the stored part of the 768-byte `entry`; the run-time part is
// cleared. A text length byte above the capacity is cut to the capacity.
TFieldDefinition DecodeFieldDefinition(std::span<const std::uint8_t, kFieldDefinitionSize> entry);

// Whether `c` may start a field name: "A".."Z", "a".."z", "_" or 128..254.
constexpr bool IsFieldNameStart(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || (b >= 128 && b <= 254);
}

}  // namespace orn::engine
