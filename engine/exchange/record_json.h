// Whole records and index keys as JSON objects keyed by field name (names
// matched without regard to case), built on the field values of
// field_values.h. Used on the cursor's thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/cursor/cursor.h"

namespace orn::engine {

// The value of every field of `record`, in field order.
std::vector<nlohmann::json> RecordValues(TDataCursor& cursor, std::span<const std::uint8_t> record);

// The field names in field order (UTF-8).
std::vector<std::string> FieldNames(TDataCursor& cursor);

// ERowError for the first of `names` (UTF-8) that names no field.
void CheckFieldNames(TDataCursor& cursor, const std::vector<std::string>& names);

// The positions of the cursor's fields by name (UTF-8, matched without
// regard to case), each name looked up once.
class TFieldPositions {
 public:
  explicit TFieldPositions(TDataCursor& cursor) : cursor_(cursor) {}

  TDataCursor& Cursor() { return cursor_; }

  // The position (1..FieldCount) of the field named `name`; 0 when there is
  // none.
  std::int32_t Of(std::string_view name);

 private:
  TDataCursor& cursor_;
  std::vector<std::pair<std::string, std::int32_t>> known_;
};

// Stores each value of `values` in the field of its name. ERowError for
// a name the table lacks or a value its field cannot hold.
void FillRecord(TFieldPositions& fields, std::span<std::uint8_t> record, const nlohmann::json& values);

// The key values a command-line or input text gives for the cursor's
// current index: a JSON object of key fields, a JSON string, or plain text
// for the index's first field.
nlohmann::json KeyValues(TDataCursor& cursor, std::string_view text);

// A key of the cursor's current index and how many of its leading bytes to
// search.
struct TSearchKey {
  std::vector<std::uint8_t> Bytes;
  std::size_t Length = 0;
  // The key fields given, by name.
  nlohmann::json Values = nlohmann::json::object();
};

// The key of `values` (an object of key fields) for the current index.
// With `partial`, values for the first fields alone give a key of their
// bytes (none: length 0); otherwise every key field must be given.
// Values of other fields are an error unless `other_fields`. ERowError
// for a missing key field or a value its field cannot hold.
TSearchKey BuildSearchKey(TDataCursor& cursor, const nlohmann::json& values, bool partial, bool other_fields = false);

// Text of the key values of the record at hand for error messages.
std::string KeyText(const nlohmann::json& values);

}  // namespace orn::engine
