// How the engine's fields appear to the datasets: the dataset field type and
// size of an engine field definition, and the move of one field's value
// between an engine record and the dataset's native form of its type
// (framework/field.h). The conversions:
//   strings          code-page characters, zero-terminated
//   "WIDECHAR"       UTF-16 in the dataset; UTF-8 in the record, which the
//                    engine copies up to the first zero byte (cut at a
//                    character boundary to the room the field has)
//   "DECIMAL"        packed decimal in the record; ten-thousandths in the
//                    dataset, stored with the field's decimal places
//   "VARBYTES"       Size bytes in the record; a length and Size bytes in
//                    the dataset (the length is always Size on reading)
//   BLOB types       only whether there is a value
//   the others       the same bytes on both sides
// Pure functions over the given buffers; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "engine/storage/field_definition.h"
#include "framework/field_defs.h"

namespace orn::components {

// The dataset's view of an engine field's type.
struct TDataSetFieldType {
  framework::TFieldType Type;
  int Size;
};

// The dataset type and size of an engine field (by its type, subtype, size
// and decimals); nothing for a type the datasets do not show (type 0, 14,
// 16, 17, 24 and above).
std::optional<TDataSetFieldType> DataSetFieldTypeOf(const engine::TFieldDefinition& field);

// The engine field type (DataType, SubType, and Size or, for DECIMAL,
// Decimals) a dataset field of `type` and `size` is stored as: the one
// DataSetFieldTypeOf shows as that type; nothing for types the engine does
// not store.
std::optional<engine::TFieldDefinition> EngineFieldOf(framework::TFieldType type, int size);

// Copies the value of `field` in `record` into `data` in the native form of
// `type` (the field's dataset type), or only reports when `data` is empty.
// False for null; `data` is then left alone.
bool ReadFieldValue(const engine::TFieldDefinition& field, framework::TFieldType type,
                    std::span<const std::uint8_t> record, std::span<std::uint8_t> data);

// Stores `data`, the native form of `type`, as the value of `field` in
// `record` (case-mapped in `locale_id` as the field says); empty `data`
// makes it null. A decimal the field cannot hold raises "<value> is not a
// valid value for field '<name>'" as a database error. Not for BLOB fields,
// whose values the cursor's BLOB operations write.
void WriteFieldValue(const engine::TFieldDefinition& field, framework::TFieldType type, std::span<std::uint8_t> record,
                     std::uint32_t locale_id, std::span<const std::uint8_t> data);

}  // namespace orn::components
