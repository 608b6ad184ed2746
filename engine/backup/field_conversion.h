// Converting a stored field value from one field's type and size to
// another's, for records that arrive with definitions of their own (table
// streams). The conversions are the lossless ones:
//   numbers     BOOLEAN, SMALLINT, INTEGER, WORD, LARGEINT, FLOAT, MONEY and
//               DECIMAL into one another, when the value fits the target
//               (a whole number for the integer types, 0 or 1 for BOOLEAN)
//   dates       DATE into TIMESTAMP; TIMESTAMP into DATE (its day) and into
//               TIME (its time of day)
//   texts       strings and byte values into one another, cut to the target
//               and zero-filled; a string into a number, date or time by the
//               literal forms of field_literal.h
//   into text   numbers into strings in the literal forms, when they fit
// BLOB fields and anything else do not convert.
//
// Pure functions over the given buffers; any thread.
#pragma once

#include <cstdint>
#include <span>

#include "engine/storage/field_definition.h"

namespace orn::engine {

// Stores `value`, the PhysicalSize value bytes of a field described by
// `from`, as the value of `to` in `record` (a whole record of `to`'s table;
// `locale_id` is that table's). False, with `record` unchanged, when the
// value does not convert, or when `from` declares fewer bytes than its
// type's fixed size.
bool ConvertFieldValue(const TFieldDefinition& from, std::span<const std::uint8_t> value, const TFieldDefinition& to,
                       std::span<std::uint8_t> record, std::uint32_t locale_id);

}  // namespace orn::engine
