// Field values of records as text rows read and write them: one JSON value
// per field. Strings and memos are text, BOOLEAN true or false, the number
// types numbers (DECIMAL a text with the field's decimal places, so that no
// digit is lost), dates, times and timestamps ISO 8601 texts
// ("2009-03-15", "14:30:05.250", "2009-03-15T14:30:05"), and BYTES,
// VARBYTES, BLOB and GRAPHIC values base64 texts. A null field is null.
// Writing also takes every value as the text a CSV cell holds ("42",
// "true", "2009-03-15 14:30").
//
// Used on the cursor's thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/cursor.h"

namespace orn::engine {

// The value of field `position` (1..FieldCount) of `record`, a record the
// cursor read (BLOB values are loaded through the cursor).
nlohmann::json ReadValue(TDataCursor& cursor, std::int32_t position, std::span<const std::uint8_t> record);

// Stores `value` in field `position` of `record`; a BLOB value is opened
// through the cursor and written with the record (the caller frees the
// cursor's open values after the write). ERowError naming the field
// for a value the field cannot hold.
void WriteValue(TDataCursor& cursor, std::int32_t position, std::span<std::uint8_t> record,
                const nlohmann::json& value);

// Stores the text `text` in field `position` of `record` as WriteValue
// stores a JSON string (the text of a CSV cell: a string field's text, a
// number, a date, "true", base64 bytes).
void WriteText(TDataCursor& cursor, std::int32_t position, std::span<std::uint8_t> record, std::string_view text);

// The text a CSV cell shows for `value`: empty for null, a string as it
// stands, anything else as JSON writes it.
std::string CellText(const nlohmann::json& value);

// Appends the text a CSV cell shows for field `position` of `record` (what
// CellText of its ReadValue gives) to `out`, without building the value;
// false, appending nothing, for a null field.
bool AppendCellText(TDataCursor& cursor, std::int32_t position, std::span<const std::uint8_t> record, std::string& out);

// A double as the rows write it in JSON and CSV: the fewest digits that read
// back as the same value, with a decimal point ("2.0", "0.001") while the
// point lies within 15 digits of the first and after at most 4 zeros,
// otherwise in exponent notation ("1e+20", "1.5e-07"); null for infinities
// and NaN, which JSON cannot hold.
std::string FloatText(double value);

// The base64 text of `bytes`, and the bytes of a base64 text (false when
// it is not one).
std::string EncodeBase64(std::span<const std::uint8_t> bytes);
bool DecodeBase64(std::string_view text, std::vector<std::uint8_t>* bytes);

// The JSON form of `value` on one line (a float as FloatText writes it);
// text that is not valid UTF-8 is shown with replacement characters.
std::string JsonLine(const nlohmann::json& value);

}  // namespace orn::engine
