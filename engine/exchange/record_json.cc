/*
 * Converts between cursor records and JSON objects keyed by UTF-8 field names, and builds index
 * search keys from such objects. Field names are converted to the engine's code page and matched
 * without regard to case by linear scans over positions 1..FieldCount. TFieldPositions caches
 * those scans for the row-by-row path through FillRecord. KeyValues turns typed text into a key
 * object, and BuildSearchKey walks that object in the current index's field order, writing each
 * value into a scratch record before the cursor encodes the key bytes.
 */
#include "engine/exchange/record_json.h"

#include <string>

#include "engine/exchange/exchange_error.h"
#include "engine/exchange/field_values.h"
#include "engine/storage/index_definition.h"
#include "platform/codepage.h"

namespace orn::engine {
namespace {

using nlohmann::json;

// The position of the field named `name` (UTF-8); 0 when there is none.
std::int32_t PositionOf(TDataCursor& cursor, std::string_view name) {
  // The name is converted once per call rather than once per field; positions start at 1, which
  // leaves 0 free to mean no match.
  const std::string ansi = platform::Utf8ToAnsi(name);
  for (std::int32_t i = 1; i <= cursor.FieldCount(); ++i) {
    if (platform::AnsiCompareNoCase(cursor.FieldDef(i).FieldName, ansi) == 0) return i;
  }
  return 0;
}

// Maps a field number, as index definitions list them, to its position in the cursor's field
// order; 0 when no field carries that number.
std::int32_t PositionOfNumber(TDataCursor& cursor, std::int32_t number) {
  for (std::int32_t i = 1; i <= cursor.FieldCount(); ++i) {
    if (cursor.FieldDef(i).FieldNumber == number) return i;
  }
  return 0;
}

// The value of `values` whose key names field `position`; null when none.
const json* ValueFor(TDataCursor& cursor, const json& values, std::int32_t position) {
  // Each key is resolved by name afresh, so a call costs keys times fields comparisons; when two
  // keys name the same field, the first one wins.
  for (const auto& [key, value] : values.items()) {
    if (PositionOf(cursor, key) == position) return &value;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> FieldNames(TDataCursor& cursor) {
  std::vector<std::string> names;
  for (std::int32_t i = 1; i <= cursor.FieldCount(); ++i)
    names.push_back(platform::AnsiToUtf8(cursor.FieldDef(i).FieldName));
  return names;
}

std::vector<nlohmann::json> RecordValues(TDataCursor& cursor, std::span<const std::uint8_t> record) {
  std::vector<json> values;
  for (std::int32_t i = 1; i <= cursor.FieldCount(); ++i) values.push_back(ReadValue(cursor, i, record));
  return values;
}

void CheckFieldNames(TDataCursor& cursor, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (PositionOf(cursor, name) == 0) throw ERowError("no field named \"" + name + "\"");
  }
}

// A linear search over names already asked for. Misses are cached too, so a repeated unknown name
// costs no second scan; names are cached exactly as given.
std::int32_t TFieldPositions::Of(std::string_view name) {
  for (const auto& [known, position] : known_) {
    if (known == name) return position;
  }
  const std::int32_t position = PositionOf(cursor_, name);
  known_.emplace_back(name, position);
  return position;
}

void FillRecord(TFieldPositions& fields, std::span<std::uint8_t> record, const nlohmann::json& values) {
  for (const auto& [key, value] : values.items()) {
    const std::int32_t position = fields.Of(key);
    // Entries of this object handled earlier have already been written into record when an unknown
    // name throws.
    if (position == 0) throw ERowError("no field named \"" + key + "\"");
    WriteValue(fields.Cursor(), position, record, value);
  }
}

nlohmann::json KeyValues(TDataCursor& cursor, std::string_view text) {
  std::string value(text);
  // Only text starting with a brace or a quote is tried as JSON. The parse does not throw, so
  // malformed JSON yields a discarded value that is reported as not a key; the text 42 stays the
  // string "42".
  if (text.starts_with('{') || text.starts_with('"')) {
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_object()) return parsed;
    if (!parsed.is_string()) throw ERowError("not a key: " + value);
    value = parsed.get<std::string>();
  }
  const TIndexDefinition& index = cursor.IndexDef(cursor.IndexSlot());
  // Plain text always keys the index's first field alone, and its value stays a JSON string for
  // WriteValue to convert.
  const std::int32_t position = PositionOfNumber(cursor, index.IndexFields[0]);
  if (position == 0) throw ERowError("the index has no key fields to give");
  return json{{platform::AnsiToUtf8(cursor.FieldDef(position).FieldName), value}};
}

TSearchKey BuildSearchKey(TDataCursor& cursor, const nlohmann::json& values, bool partial, bool other_fields) {
  const TIndexDefinition& index = cursor.IndexDef(cursor.IndexSlot());
  // A zeroed scratch record: only the key fields are written into it, then the cursor encodes the
  // key bytes from it.
  std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
  TSearchKey key;
  std::size_t used = 0;
  for (int i = 0; i < index.IndexFieldCount; ++i) {
    const std::int32_t position = PositionOfNumber(cursor, index.IndexFields[i]);
    const json* value = position == 0 ? nullptr : ValueFor(cursor, values, position);
    if (value == nullptr) {
      // With partial, the first absent field ends the key, and values given for later key fields
      // are not used.
      if (partial) break;
      if (position == 0) throw ERowError("the table has no primary key fields");
      throw ERowError("key field " + platform::AnsiToUtf8(cursor.FieldDef(position).FieldName) + " missing");
    }
    WriteValue(cursor, position, record, *value);
    key.Values[platform::AnsiToUtf8(cursor.FieldDef(position).FieldName)] = *value;
    // Each field adds one byte plus its key width: two fields of widths 4 and 8 give 1+4+1+8 = 14
    // bytes to compare.
    key.Length += 1u + KeyWidthOf(cursor.FieldDef(position));
    ++used;
  }
  // used counts only the key fields matched, so any other entry, including a key field after a
  // partial stop, fails here unless other_fields.
  if (!other_fields && used < values.size()) throw ERowError("not a key of this index: " + KeyText(values));
  // Bytes always gets the index's full key size; Length tells the search how many leading bytes
  // matter.
  key.Bytes.resize(index.KeySize);
  cursor.BuildKey(record, key.Bytes);
  return key;
}

std::string KeyText(const nlohmann::json& values) {
  // A single value is shown as its bare cell text, such as 42, rather than as an object.
  if (values.size() == 1) return CellText(values.begin().value());
  return JsonLine(values);
}

}  // namespace orn::engine
