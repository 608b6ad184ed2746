// Field values as SQL values: how each field type of a table appears in SQL
// (its declared column type and the value a query sees), how an SQL value is
// stored into a field, and how a value compared with a field becomes part of
// an index key.
//
//   field type                  SQL type   value
//   VARCHAR, CHAR, GUID         TEXT       the text, converted from the table's
//                                          code page to UTF-8 (CHAR keeps its
//                                          trailing blanks)
//   WIDECHAR                    TEXT       the text as stored (UTF-8)
//   MEMO                        TEXT       the memo's text, as VARCHAR
//   BLOB, GRAPHIC               BLOB       the value's bytes
//   BYTES, VARBYTES             BLOB       the field's bytes (its whole size)
//   BOOLEAN                     BOOLEAN    the integer 0 or 1
//   SMALLINT, WORD, INTEGER,
//   AUTOINC, LARGEINT           INTEGER    the integer
//   FLOAT, MONEY                REAL       the double
//   DECIMAL                     DECIMAL    text with the field's decimal places
//                                          ("12.50"), every digit kept; the
//                                          declared type gives comparisons
//                                          numeric affinity
//   DATE                        DATE       ISO 8601 text "2009-03-15"
//   TIME                        TIME       "14:30:05", or "14:30:05.250" when
//                                          there are milliseconds
//   TIMESTAMP                   TIMESTAMP  "2009-03-15T14:30:05[.250]"
// A null field is SQL NULL.
//
// Storing takes the SQL value that reads back as the field's value, and
// also: integers given as REAL with no fraction or as decimal text; BOOLEAN
// as 0/1 or "true"/"false"; FLOAT and MONEY as any number or numeric text;
// DECIMAL as a number or decimal text (rounded to four places, then to the
// field's); dates and timestamps with a blank or "T" between date and time;
// BYTES and BLOB values as BLOB or TEXT. A value the field cannot hold (out
// of range, too long, characters the code page lacks, not a date) raises
// ESqlValueError naming the field.
//
// Used on the thread of the cursor given.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/cursor/cursor.h"

namespace orn::engine {

// An SQL value a field cannot hold; the message (UTF-8) names the field.
class ESqlValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The declared SQL type of `field` (the table above).
std::string_view SqlTypeOf(const TFieldDefinition& field);

// How a text result is handed to SQLite.
enum class TTextResult : std::uint8_t {
  // Copied into the memory of SQLite's register, which a walk reuses from
  // one row to the next.
  kRegister,
  // Copied into memory of its own, which SQLite frees with the value: for
  // a statement's only row, cheaper than the register's memory, which the
  // statement's end frees anyway.
  kOwned,
};

// Sets the result of `context` to the value of field `position`
// (1..FieldCount) of `record`, a record `cursor` read (BLOB values are
// loaded through the cursor).
void ResultField(sqlite3_context* context, TDataCursor& cursor, std::int32_t position,
                 std::span<const std::uint8_t> record, TTextResult texts = TTextResult::kRegister);

// Stores `value` in field `position` of `record`; a BLOB value is opened
// through the cursor and written with the record (the caller frees the
// cursor's open values after the write). ESqlValueError when the field
// cannot hold it.
void StoreField(TDataCursor& cursor, std::int32_t position, std::span<std::uint8_t> record, sqlite3_value* value);

// How an index may answer comparisons with a field.
enum class TKeyUse : std::uint8_t {
  kNone,      // not at all (BLOB, byte and DECIMAL fields)
  kEquality,  // equality only: strings, whose index order is not SQL's
  kOrdered,   // equality, ranges and ORDER BY: numbers, BOOLEAN, dates, times
};
TKeyUse KeyUseOf(const TFieldDefinition& field);

// Whether ProbeField answers an equality with the field exactly: kExact
// for each value SQL finds equal to some value of the field, kUnknown
// only for values SQL finds equal to none (text, BLOB and NULL values,
// after numeric affinity). An index search then needs no second check.
bool EqualityIsExact(const TFieldDefinition& field);

// Where a value compared with a field lies among the field's values.
enum class TProbe : std::uint8_t {
  kExact,    // `record` holds the value itself
  kBetween,  // the value lies strictly between two field values; `record`
             // holds the smallest field value above it
  kBelow,    // below every value the field can hold
  kAbove,    // above every value the field can hold
  kUnknown,  // no answer (a type the field does not compare with exactly)
};

// Stores into field `position` of `record` the field value that `value`
// compares with, for building a search key, and says where it lies. A
// value compared with a number field is given numeric affinity first, as
// SQL compares it (`value` may change its type).
TProbe ProbeField(TDataCursor& cursor, std::int32_t position, std::span<std::uint8_t> record, sqlite3_value* value);

}  // namespace orn::engine
