/*
 * Converts a table's definition between the engine's structures and JSON, in both directions.
 * SchemaToJson reads the data file header, each field definition, the primary index, the secondary
 * index slots and the text-index slot from an open cursor, and builds an ordered JSON object that
 * leaves out values equal to their defaults. ReadSchemaFile parses a file or standard input.
 * SchemaFromJson then reads the options, then every field, then the indexes, because index entries
 * name fields and are resolved against the field list already built. Texts are UTF-8 in JSON and
 * ANSI in the engine, and every reading error is a TCommandError naming the path of the offending
 * key.
 */
#include "tools/kaldor/schema_json.h"

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "engine/database/data_table.h"
#include "engine/storage/text_index_params.h"
#include "platform/codepage.h"
#include "tools/kaldor/command.h"

namespace orn::tools::kaldor {
namespace {

using namespace orn::engine;
using nlohmann::json;
using ojson = nlohmann::ordered_json;

// A name's position in each array is the number stored in the definition, both when writing (code
// to name) and when reading through Keyword (name to code), so reordering the names changes the
// meaning of stored values.
constexpr std::array<std::string_view, 4> kCompressionNames = {"none", "duplicate", "trailing", "full"};
constexpr std::array<std::string_view, 3> kCharCaseNames = {"none", "lower", "upper"};

// Every text written passes through here; every text read passes through platform::Utf8ToAnsi.
std::string Utf8(std::string_view ansi) { return platform::AnsiToUtf8(ansi); }

// Writing.

ojson FieldToJson(const TFieldDefinition& field) {
  // ordered_json keeps insertion order, so each written field lists name and type first and the
  // optional keys after them.
  ojson out;
  out["name"] = Utf8(field.FieldName);
  out["type"] = std::string(field.TypeName());
  // "size" appears only for types HasDeclaredSize accepts, and "decimals" only for decimal fields,
  // so other fields carry neither key.
  if (HasDeclaredSize(field.DataType)) out["size"] = field.Size;
  if (field.DataType == kFieldTypeDecimal) out["decimals"] = field.Decimals;
  if (!field.Description.empty()) out["description"] = Utf8(field.Description);
  if (field.Required) out["required"] = true;
  // A char case code with no entry in kCharCaseNames is left out rather than indexing past the
  // array.
  if (field.CharCase != kCharCaseNoChange && field.CharCase < kCharCaseNames.size()) {
    out["char_case"] = kCharCaseNames[field.CharCase];
  }
  if (!field.DefaultValue.empty()) out["default"] = Utf8(field.DefaultValue);
  if (!field.MinValue.empty()) out["min"] = Utf8(field.MinValue);
  if (!field.MaxValue.empty()) out["max"] = Utf8(field.MaxValue);
  // BLOB compression is written as a raw number, unlike index compression, which is written as a
  // keyword.
  if (field.IsBlob() && field.Compression != 0) out["compression"] = field.Compression;
  return out;
}

// Index definitions hold field numbers; this searches the definitions for a matching FieldNumber
// rather than assuming it equals the position, and falls back to the number as text, so an
// unmatched number still shows up in the output.
std::string FieldNameOf(TDataCursor& cursor, std::int16_t number) {
  if (number == kRecordIDFieldNumber) return "RecordID";
  if (number == kRecordHashFieldNumber) return "RecordHash";
  for (std::int32_t i = 1; i <= cursor.FieldCount(); ++i) {
    if (cursor.FieldDef(i).FieldNumber == number) return Utf8(cursor.FieldDef(i).FieldName);
  }
  return std::to_string(number);
}

ojson IndexFieldsToJson(TDataCursor& cursor, const TIndexDefinition& index) {
  ojson fields = ojson::array();
  for (int i = 0; i < index.IndexFieldCount; ++i) {
    const std::string name = FieldNameOf(cursor, index.IndexFields[i]);
    // A descending field becomes an object and an ascending one a bare name; IndexFieldsFromJson
    // accepts both forms.
    if (index.FieldDescending[i] != 0) {
      fields.push_back({{"field", name}, {"descending", true}});
    } else {
      fields.push_back(name);
    }
  }
  return fields;
}

ojson IndexToJson(TDataCursor& cursor, const TIndexDefinition& index, bool primary) {
  ojson out;
  // The primary index is written without name or uniqueness, and IndexFromJson with primary set
  // rejects those keys, so a written schema reads back.
  if (!primary) {
    out["name"] = Utf8(index.IndexName);
    out["unique"] = index.Unique;
  }
  out["fields"] = IndexFieldsToJson(cursor, index);
  out["case_insensitive"] = index.CaseInsensitive;
  out["descending"] = index.Descending;
  // A compression code outside the name table is written as "none".
  out["compression"] = index.Compression < kCompressionNames.size() ? kCompressionNames[index.Compression] : "none";
  return out;
}

ojson CharSetToJson(const TCharSet& set) {
  ojson codes = ojson::array();
  // The set is a bitmap with bit c % 8 of byte c / 8 for code c; for example, code 65 is bit 1 of
  // byte 8.
  for (int c = 0; c < 256; ++c) {
    if ((set[static_cast<std::size_t>(c / 8)] >> (c % 8)) & 1) codes.push_back(c);
  }
  return codes;
}

ojson TextIndexToJson(TDataCursor& cursor) {
  const TIndexDefinition& index = cursor.IndexDef(kTextIndexSlot);
  ojson out;
  out["fields"] = IndexFieldsToJson(cursor, index);
  const TTextIndexParams params = ReadTextIndexParams(cursor.Table().IndexFile());
  // A parameter set built with no stop words or character sets gives the values to compare
  // against.
  const TTextIndexParams defaults = MakeTextIndexParams(std::nullopt, {}, {});
  if (params.StopWords != defaults.StopWords) {
    ojson words = ojson::array();
    for (const std::string& word : params.StopWords) words.push_back(Utf8(word));
    out["stop_words"] = words;
  }
  if (params.SpaceChars != defaults.SpaceChars) out["space_chars"] = CharSetToJson(params.SpaceChars);
  if (params.IncludeChars != defaults.IncludeChars) out["include_chars"] = CharSetToJson(params.IncludeChars);
  return out;
}

// Reading.

[[noreturn]] void Fail(const std::string& path, std::string_view problem) {
  // Produces messages such as "schema: fields[2].type: missing".
  std::string message = "schema: ";
  message += path;
  message += ": ";
  message += problem;
  throw TCommandError(message);
}

// Rejects any key not in `keys`, so a misspelt key fails instead of being ignored; none of the
// listed keys is required here.
void RequireObject(const json& value, const std::string& path, std::initializer_list<std::string_view> keys) {
  if (!value.is_object()) Fail(path, "expected an object");
  for (const auto& [key, member] : value.items()) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) Fail(path, "unknown key \"" + key + "\"");
  }
}

// Top-level keys pass an empty path, so Path("", "locale") is "locale" while Path("fields[0]",
// "name") is "fields[0].name".
std::string Path(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

std::string Path(const std::string& path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }

// The member `key` of `object` when present and not null.
const json* Member(const json& object, std::string_view key) {
  const auto found = object.find(key);
  // A null member counts as absent, so "primary_index": null and a missing key behave alike.
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

std::optional<std::string> Text(const json& object, std::string_view key, const std::string& path) {
  const json* member = Member(object, key);
  if (member == nullptr) return std::nullopt;
  if (!member->is_string()) Fail(Path(path, key), "expected a text");
  // The returned text is already in ANSI, ready for the engine's structures.
  return platform::Utf8ToAnsi(member->get<std::string>());
}

std::optional<bool> Flag(const json& object, std::string_view key, const std::string& path) {
  const json* member = Member(object, key);
  if (member == nullptr) return std::nullopt;
  if (!member->is_boolean()) Fail(Path(path, key), "expected true or false");
  return member->get<bool>();
}

template <typename T>
std::optional<T> Number(const json& object, std::string_view key, const std::string& path) {
  const json* member = Member(object, key);
  if (member == nullptr) return std::nullopt;
  // Only integer JSON numbers pass; 3.0 parses as a float and is refused.
  if (!member->is_number_integer()) Fail(Path(path, key), "expected a whole number");
  const auto value = member->get<std::int64_t>();
  // The range is that of the target type: 300 fails for std::uint8_t and -1 for std::uint16_t.
  if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
    Fail(Path(path, key), "out of range");
  }
  return static_cast<T>(value);
}

// The position of a named keyword in `names`.
template <std::size_t N>
std::uint8_t Keyword(const json& object, std::string_view key, const std::string& path,
                     const std::array<std::string_view, N>& names) {
  const std::optional<std::string> text = Text(object, key, path);
  // A missing key gives 0, which is "none" in both name tables.
  if (!text) return 0;
  const auto found = std::find(names.begin(), names.end(), *text);
  if (found == names.end()) Fail(Path(path, key), "unknown value \"" + *text + "\"");
  // The offset is the stored code: "trailing" gives 2.
  return static_cast<std::uint8_t>(found - names.begin());
}

TFieldDefinition FieldFromJson(const json& object, const std::string& path) {
  RequireObject(object, path,
                {"name", "type", "size", "decimals", "description", "required", "char_case", "default", "min", "max",
                 "compression"});
  // Keys left out keep 0, false or empty text, the engine's defaults per the header.
  TFieldDefinition field;
  const std::optional<std::string> name = Text(object, "name", path);
  if (!name) Fail(Path(path, "name"), "missing");
  field.FieldName = *name;
  const std::optional<std::string> type = Text(object, "type", path);
  if (!type) Fail(Path(path, "type"), "missing");
  // The type name gives both DataType and SubType.
  const TFieldTypeInfo* info = FindFieldType(*type);
  if (info == nullptr) Fail(Path(path, "type"), "unknown type \"" + *type + "\"");
  field.DataType = info->DataType;
  field.SubType = info->SubType;
  field.Size = Number<std::uint16_t>(object, "size", path).value_or(0);
  field.Decimals = Number<std::uint8_t>(object, "decimals", path).value_or(0);
  field.Description = Text(object, "description", path).value_or("");
  field.Required = Flag(object, "required", path).value_or(false);
  field.CharCase = Keyword(object, "char_case", path, kCharCaseNames);
  field.DefaultValue = Text(object, "default", path).value_or("");
  field.MinValue = Text(object, "min", path).value_or("");
  field.MaxValue = Text(object, "max", path).value_or("");
  field.Compression = Number<std::uint8_t>(object, "compression", path).value_or(0);
  return field;
}

// The inverse of FieldNameOf for a schema being read: "RecordID" in any case maps to its fixed
// number, and each field is numbered by its position from 1, so the second field listed is 2. No
// other pseudo-field name is accepted.
std::int16_t FieldNumberOf(const std::vector<TFieldDefinition>& fields, const std::string& name,
                           const std::string& path) {
  if (platform::AnsiCompareNoCase(name, "RecordID") == 0) return kRecordIDFieldNumber;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (platform::AnsiCompareNoCase(fields[i].FieldName, name) == 0) return static_cast<std::int16_t>(i + 1);
  }
  // Fail never returns, so the function needs no return after it.
  Fail(path, "no field named \"" + platform::AnsiToUtf8(name) + "\"");
}

void IndexFieldsFromJson(const json& object, const std::string& path, const std::vector<TFieldDefinition>& fields,
                         TIndexDefinition& index) {
  const json* list = Member(object, "fields");
  const std::string list_path = Path(path, "fields");
  // A missing or non-list "fields" fails, but an empty list passes this check.
  if (list == nullptr || !list->is_array()) Fail(list_path, "expected a list of fields");
  // The length is checked before any entry is stored at position i.
  if (list->size() > kMaxIndexFields) Fail(list_path, "too many fields");
  for (std::size_t i = 0; i < list->size(); ++i) {
    const json& entry = (*list)[i];
    const std::string entry_path = Path(list_path, i);
    std::string name;
    bool descending = false;
    if (entry.is_string()) {
      name = platform::Utf8ToAnsi(entry.get<std::string>());
    } else {
      RequireObject(entry, entry_path, {"field", "descending"});
      const std::optional<std::string> field = Text(entry, "field", entry_path);
      if (!field) Fail(Path(entry_path, "field"), "missing");
      name = *field;
      descending = Flag(entry, "descending", entry_path).value_or(false);
    }
    // Names are looked up among the fields already read, which is why SchemaFromJson reads all
    // fields before any index.
    index.IndexFields[i] = FieldNumberOf(fields, name, entry_path);
    index.FieldDescending[i] = descending ? 1 : 0;
  }
}

TIndexDefinition IndexFromJson(const json& object, const std::string& path, const std::vector<TFieldDefinition>& fields,
                               bool primary) {
  // The two branches differ only in whether "name" and "unique" are allowed.
  if (primary) {
    RequireObject(object, path, {"fields", "case_insensitive", "descending", "compression"});
  } else {
    RequireObject(object, path, {"name", "unique", "fields", "case_insensitive", "descending", "compression"});
  }
  TIndexDefinition index;
  if (!primary) {
    index.IndexName = Text(object, "name", path).value_or("");
    index.Unique = Flag(object, "unique", path).value_or(false);
  }
  IndexFieldsFromJson(object, path, fields, index);
  index.CaseInsensitive = Flag(object, "case_insensitive", path).value_or(false);
  index.Descending = Flag(object, "descending", path).value_or(false);
  index.Compression = Keyword(object, "compression", path, kCompressionNames);
  return index;
}

// A missing key gives a set with no bits set; repeated codes just set the same bit again.
TCharSet CharSetFromJson(const json& object, std::string_view key, const std::string& path) {
  TCharSet set{};
  const json* list = Member(object, key);
  if (list == nullptr) return set;
  if (!list->is_array()) Fail(Path(path, key), "expected a list of character codes");
  for (const json& code : *list) {
    // Each code is checked to be 0..255 before get<int>, so the byte index stays within 0..31 and
    // the shift within 0..7.
    if (!code.is_number_integer() || code.get<std::int64_t>() < 0 || code.get<std::int64_t>() > 255) {
      Fail(Path(path, key), "character codes are 0..255");
    }
    const auto c = code.get<int>();
    set[static_cast<std::size_t>(c / 8)] |= static_cast<std::uint8_t>(1 << (c % 8));
  }
  return set;
}

void TextIndexFromJson(const json& object, const std::string& path, TTableSchema& schema) {
  RequireObject(object, path, {"fields", "stop_words", "space_chars", "include_chars"});
  // The text index's fields go into its own index slot, while its words and character sets go into
  // the table options.
  IndexFieldsFromJson(object, path, schema.Fields, schema.Indexes[kTextIndexSlot]);
  // When "stop_words" is absent, the options keep whatever list they already hold.
  if (const json* words = Member(object, "stop_words")) {
    if (!words->is_array()) Fail(Path(path, "stop_words"), "expected a list of words");
    std::vector<std::string> list;
    for (const json& word : *words) {
      if (!word.is_string()) Fail(Path(path, "stop_words"), "expected a list of words");
      list.push_back(platform::Utf8ToAnsi(word.get<std::string>()));
    }
    schema.Options.TextIndexStopWords = std::move(list);
  }
  schema.Options.TextIndexSpaceChars = CharSetFromJson(object, "space_chars", path);
  schema.Options.TextIndexIncludeChars = CharSetFromJson(object, "include_chars", path);
}

void OptionsFromJson(const json& schema, const TLocaleList& locales, TTableCreateOptions& options) {
  // Top-level keys pass an empty path, so errors name the key alone.
  options.Description = Text(schema, "description", "").value_or("");
  if (const json* locale = Member(schema, "locale")) {
    // A locale may be given as a number, taken as it stands, or as a name looked up in `locales`;
    // a name that maps to 0 is unknown, while an empty name gives 0 without error.
    if (locale->is_number_integer()) {
      options.LocaleID = Number<std::uint32_t>(schema, "locale", "").value_or(0);
    } else {
      const std::string name = Text(schema, "locale", "").value_or("");
      options.LocaleID = locales.LocaleIdOf(name);
      if (options.LocaleID == 0 && !name.empty()) Fail("locale", "unknown locale \"" + Utf8(name) + "\"");
    }
  }
  if (const json* version = Member(schema, "user_version")) {
    // Both parts must be unsigned integers up to 65535; [1, 70000] or [1] fails.
    if (!version->is_array() || version->size() != 2 || !(*version)[0].is_number_unsigned() ||
        !(*version)[1].is_number_unsigned() || (*version)[0].get<std::uint64_t>() > 65535 ||
        (*version)[1].get<std::uint64_t>() > 65535) {
      Fail("user_version", "expected [major, minor]");
    }
    options.UserMajorVersion = (*version)[0].get<std::uint16_t>();
    options.UserMinorVersion = (*version)[1].get<std::uint16_t>();
  }
  // Keys left out keep the value the options already had.
  options.BlobBlockSize = Number<std::int32_t>(schema, "blob_block_size", "").value_or(options.BlobBlockSize);
  options.IndexPageSize = Number<std::int32_t>(schema, "index_page_size", "").value_or(options.IndexPageSize);
  options.LastAutoIncValue = Number<std::int32_t>(schema, "last_autoinc_value", "").value_or(options.LastAutoIncValue);
  options.Password = Text(schema, "password", "").value_or("");
  // Unless "encrypted" is given, the table is encrypted exactly when a password is given.
  options.Encrypted = Flag(schema, "encrypted", "").value_or(!options.Password.empty());
}

}  // namespace

nlohmann::ordered_json SchemaToJson(engine::TDataCursor& cursor, const engine::TLocaleList& locales) {
  const TDataFile& data = cursor.Table().DataFile();
  ojson out;
  out["description"] = Utf8(data.Description());
  // The locale starts as null. It becomes a name when the list has the file's nonzero ID, and
  // otherwise the bare number below.
  out["locale"] = nullptr;
  for (const TDataLocale& locale : locales.Locales()) {
    if (locale.LocaleId == data.LocaleID() && data.LocaleID() != 0) {
      out["locale"] = Utf8(locale.LocaleName);
      break;
    }
  }
  // A nonzero ID missing from the list is written as a number, which OptionsFromJson accepts back.
  if (data.LocaleID() != 0 && out["locale"].is_null()) out["locale"] = data.LocaleID();
  out["user_version"] = {data.UserMajorVersion(), data.UserMinorVersion()};
  out["blob_block_size"] = data.BlobBlockSize();
  out["index_page_size"] = data.IndexPageSize();
  out["last_autoinc_value"] = data.LastAutoIncValue();
  out["encrypted"] = data.Encrypted();
  ojson fields = ojson::array();
  for (std::int32_t i = 1; i <= cursor.FieldCount(); ++i) fields.push_back(FieldToJson(cursor.FieldDef(i)));
  out["fields"] = fields;
  const TIndexDefinition& primary = cursor.IndexDef(kPrimaryIndexSlot);
  // The default primary index is written as null, which SchemaFromJson treats as absent.
  out["primary_index"] = IsDefaultPrimary(primary) ? ojson(nullptr) : IndexToJson(cursor, primary, true);
  ojson indexes = ojson::array();
  // Secondary indexes are read from slots 1 to SecondaryIndexCount, the slots SchemaFromJson
  // fills.
  for (int slot = 1; slot <= cursor.SecondaryIndexCount(); ++slot) {
    indexes.push_back(IndexToJson(cursor, cursor.IndexDef(slot), false));
  }
  out["indexes"] = indexes;
  // The key is written only when the text-index slot has fields, and only this key reads the
  // text-index parameters from the index file.
  if (cursor.IndexDef(kTextIndexSlot).IndexFieldCount > 0) out["text_index"] = TextIndexToJson(cursor);
  return out;
}

nlohmann::json ReadSchemaFile(const std::string& file) {
  std::ifstream in_file;
  // "-" selects standard input; only a named file is opened, in binary mode.
  if (file != "-") {
    in_file.open(file, std::ios::binary);
    if (!in_file) throw TCommandError("cannot read the schema file " + file);
  }
  // With exceptions off, bad JSON yields a discarded value instead of a throw.
  nlohmann::json schema = nlohmann::json::parse(file == "-" ? std::cin : in_file, nullptr, false);
  if (schema.is_discarded()) throw TCommandError("the schema file " + file + " is not valid JSON");
  return schema;
}

TTableSchema SchemaFromJson(const nlohmann::json& schema, const engine::TLocaleList& locales) {
  // "(top)" names the outermost object in the messages.
  RequireObject(schema, "(top)",
                {"description", "locale", "user_version", "blob_block_size", "index_page_size", "last_autoinc_value",
                 "encrypted", "password", "fields", "primary_index", "indexes", "text_index"});
  TTableSchema out;
  OptionsFromJson(schema, locales, out.Options);
  const json* fields = Member(schema, "fields");
  // At least one field is required; an empty list is refused.
  if (fields == nullptr || !fields->is_array() || fields->empty()) Fail("fields", "expected a list of fields");
  for (std::size_t i = 0; i < fields->size(); ++i) {
    out.Fields.push_back(FieldFromJson((*fields)[i], Path("fields", i)));
  }
  if (const json* primary = Member(schema, "primary_index")) {
    // The primary index is read after the fields so its names resolve.
    out.Indexes[kPrimaryIndexSlot] = IndexFromJson(*primary, "primary_index", out.Fields, true);
  }
  if (const json* indexes = Member(schema, "indexes")) {
    if (!indexes->is_array()) Fail("indexes", "expected a list of indexes");
    if (indexes->size() > kMaxSecondaryIndexes) Fail("indexes", "too many indexes");
    for (std::size_t i = 0; i < indexes->size(); ++i) {
      // Secondary index i goes to slot i + 1, the slots SchemaToJson reads back.
      out.Indexes[i + 1] = IndexFromJson((*indexes)[i], Path("indexes", i), out.Fields, false);
    }
    out.SecondaryIndexCount = static_cast<int>(indexes->size());
  }
  // The text index is read last, after the fields it names.
  if (const json* text_index = Member(schema, "text_index")) TextIndexFromJson(*text_index, "text_index", out);
  return out;
}

}  // namespace orn::tools::kaldor
