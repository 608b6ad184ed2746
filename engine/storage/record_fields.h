// Field values in record buffers (the slot layout of record.h): reading and
// writing one field, the record hash, a new record's defaults and the
// Required, minimum and maximum constraints.
//
// Value encodings (after the field's flag byte; see field_value.h for the
// date, time and decimal forms):
//   strings (1)        characters, zero-terminated, zero-filled; VARCHAR
//                      drops trailing blanks, CHAR keeps them; upper- or
//                      lower-cased by the field's CharCase in the table's
//                      locale; WIDECHAR bytes copied up to the first zero byte
//   BLOB types (3)     4 bytes BLOB reference, 4 bytes revision stamp
//   BOOLEAN (4)        uint16 0 or 1        SMALLINT (5)  int16
//   INTEGER, AUTOINC   int32                FLOAT, MONEY  double
//   BYTES, VARBYTES    raw bytes            WORD (12)     uint16
//   LARGEINT (18)      int64
// A null field has flag 0 and all-zero value bytes; RecordID and RecordHash
// have no flag byte.
//
// Every record span must hold the whole record the definitions describe
// (RecordSize bytes); a shorter one raises std::out_of_range.
//
// Pure functions over the given buffers; any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/md5.h"
#include "engine/storage/field_definition.h"

namespace orn::engine {

class TEngineContext;

// Room for one value of `field` as GetField fills it (PhysicalSize bytes,
// at least 8), kept inside the object for the usual small fields. Neither
// copied nor moved: Span points into it.
class TFieldValueBuffer {
 public:
  explicit TFieldValueBuffer(const TFieldDefinition& field) : size_(std::max<std::size_t>(field.PhysicalSize, 8)) {
    if (size_ > small_.size()) large_.resize(size_);
  }
  TFieldValueBuffer(const TFieldValueBuffer&) = delete;
  TFieldValueBuffer& operator=(const TFieldValueBuffer&) = delete;

  std::span<std::uint8_t> Span() {
    return large_.empty() ? std::span<std::uint8_t>(small_.data(), size_) : std::span<std::uint8_t>(large_);
  }

 private:
  std::size_t size_;
  std::array<std::uint8_t, 64> small_{};
  std::vector<std::uint8_t> large_;
};

// Copies the value of `field` into `value` and answers whether it is null.
// `value` receives PhysicalSize bytes, except 4 (the BLOB reference) for a
// BLOB field; the system fields are never null.
bool GetField(const TFieldDefinition& field, std::span<const std::uint8_t> record, std::span<std::uint8_t> value);

// The value bytes of `field` in `record` (PhysicalSize of them, read in
// place), or empty when the value is null.
std::span<const std::uint8_t> FieldBytes(const TFieldDefinition& field, std::span<const std::uint8_t> record);

// Stores `value` in `field`: for strings the characters up to the first zero
// byte (or the end of `value`); for BLOB fields 4 bytes, the flag being set
// for a positive block number, cleared for 0, and for a negative handle of
// an open value set unless `is_null`; for every other type PhysicalSize
// bytes (a BOOLEAN other than 0 or 1 stored as 1). `locale_id` is the
// table's, for CharCase. The system fields and fields that are not stored
// are left alone.
void SetField(const TFieldDefinition& field, std::span<std::uint8_t> record, std::uint32_t locale_id,
              std::span<const std::uint8_t> value, bool is_null = false);

// Makes `field` null: flag 0, value bytes zero (only the reference of a BLOB
// field). The system fields and fields that are not stored are left alone.
void SetFieldNull(const TFieldDefinition& field, std::span<std::uint8_t> record);

// Whether a text went into a string field (StoreFieldText), or why not.
enum class TTextFit : std::uint8_t { kStored, kNotInCodePage, kTooLong, kZeroCharacter };

// Stores the UTF-8 text `utf8` in the string field `field` of `record` (a
// WIDECHAR field keeps UTF-8, the others the system code page; `locale_id`
// is the table's, for CharCase). A text the code page cannot hold, longer
// than the field's `Room` characters or holding a zero character is not
// stored, and the answer says which.
TTextFit StoreFieldText(const TFieldDefinition& field, std::span<std::uint8_t> record, std::uint32_t locale_id,
                        std::string_view utf8);
// The characters (bytes of UTF-8 for WIDECHAR) a string field holds.
std::size_t TextRoom(const TFieldDefinition& field);
// What was wrong with a text StoreFieldText did not store (not kStored),
// `shown` being the text as the message shows it (quoted): "… has
// characters the table's code page lacks", "… is longer than N
// characters", "text holds a zero character".
std::string TextFitProblem(TTextFit fit, const TFieldDefinition& field, std::string_view shown);

// The RecordHash of `record`: the MD5 digest of its bytes from 25 on, with
// the flag and value bytes of BLOB fields and hidden fields counted as zero.
TDigest ComputeRecordHash(std::span<const std::uint8_t> record, std::span<const TFieldDefinition> fields);

// Zero-fills `record`, then stores the default of every field that has one
// (BLOB fields have none); "CURRENT_..." defaults take the current date,
// time or a new GUID text. A failure of the system's random source raises
// its engine error.
void InitRecord(TEngineContext& engine, std::span<std::uint8_t> record, std::span<const TFieldDefinition> fields,
                std::uint32_t locale_id);

// Checks every field's Required, MinValue and MaxValue: KALDOR_REQDERR for a required
// field without a value, KALDOR_MINVALERR below the minimum, KALDOR_MAXVALERR above the maximum,
// naming the field, the table and the database. A field with a value, and
// any string field (a null one as empty text), is compared with the limits;
// strings in the table's locale, everything else by value.
void CheckConstraints(TEngineContext& engine, std::span<const std::uint8_t> record,
                      std::span<const TFieldDefinition> fields, std::uint32_t locale_id, std::string_view table_name,
                      std::string_view database_name);

}  // namespace orn::engine
