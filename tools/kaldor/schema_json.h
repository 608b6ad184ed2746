// The JSON form of a table's definition, written by `kaldor schema` and read
// by `kaldor create --schema`:
//   {"description": "...", "locale": "ANSI Standard" | null,
//    "user_version": [1, 0], "blob_block_size": 512, "index_page_size": 4096,
//    "last_autoinc_value": 0, "encrypted": false, "password": "..." (read only),
//    "fields": [{"name": "Code", "type": "VARCHAR", "size": 8,
//                "decimals": 2, "description": "...", "required": true,
//                "char_case": "upper" | "lower", "default": "...",
//                "min": "...", "max": "...", "compression": 6}, ...],
//    "primary_index": {"fields": ["Code", {"field": "Date", "descending": true}],
//                      "case_insensitive": false, "descending": false,
//                      "compression": "none" | "duplicate" | "trailing" | "full"},
//    "indexes": [{"name": "ByCity", "unique": false, ...same keys}, ...],
//    "text_index": {"fields": ["Notes"], "stop_words": ["a", ...],
//                   "space_chars": [32, ...], "include_chars": [48, ...]}}
// Keys left out take the engine's defaults; "primary_index" left out (or
// null) is the default primary index on RecordID. Texts are UTF-8. The
// text-index stop words and character sets are written only when they
// differ from the engine's defaults.
//
// Pure conversions on the caller's thread.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/base/data_locale.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table_creation.h"
#include "engine/maintenance/table_layout.h"
#include "engine/storage/field_definition.h"
#include "engine/storage/index_definition.h"

namespace orn::tools::kaldor {

// What TDataCursor::CreateTable takes.
using TTableSchema = engine::TTableLayout;

// The JSON schema in `file`, or on standard input for "-". TCommandError
// when it cannot be read or is not JSON.
nlohmann::json ReadSchemaFile(const std::string& file);

// The definition of the table `cursor` has open.
nlohmann::ordered_json SchemaToJson(engine::TDataCursor& cursor, const engine::TLocaleList& locales);

// The table a schema describes. TCommandError naming the key for a key that
// is unknown or holds a value of the wrong kind, an unknown type, locale or
// field name; the engine checks everything else when it creates the table.
TTableSchema SchemaFromJson(const nlohmann::json& schema, const engine::TLocaleList& locales);

}  // namespace orn::tools::kaldor
