/*
 * Checks and completes a new table's definition before creation, then copies it into a
 * TTableDefinition. CheckTableDefinition runs in a fixed order: table options, then every field
 * with its running record offset, then the primary and secondary indexes, then the text index. The
 * index checks look fields up through TNewFields, so fields must be prepared first. Each step
 * returns the first fault found, with an error code plus a field or index name, and it edits the
 * options, fields and indexes in place. MakeTableDefinition expects arguments that have already
 * passed this check.
 */
#include "engine/cursor/table_creation.h"

#include <algorithm>
#include <optional>

#include "engine/base/data_locale.h"
#include "engine/base/error_codes.h"
#include "engine/base/names.h"
#include "engine/storage/blob_block.h"
#include "engine/storage/field_literal.h"

namespace orn::engine {

namespace {

constexpr std::size_t kMaxPasswordLength = 128;

// The fields of the new table by number, for the index field walk.
class TNewFields final : public TFieldLookup {
 public:
  explicit TNewFields(std::span<const TFieldDefinition> fields) : fields_(fields) {}
  // Field numbers are 1-based positions, so number 3 is fields_[2]; 0, negative or too-large
  // numbers give null.
  const TFieldDefinition* FindFieldDef(std::int32_t number) const override {
    if (number < 1 || static_cast<std::size_t>(number) > fields_.size()) return nullptr;
    return &fields_[static_cast<std::size_t>(number - 1)];
  }

 private:
  std::span<const TFieldDefinition> fields_;
};

// `name` trimmed and cut to `capacity` characters.
std::string TrimmedName(std::string_view name, std::size_t capacity) {
  // The name is trimmed before it is cut, so surrounding blanks don't count against `capacity`.
  return std::string(Trim(name).substr(0, capacity));
}

// Whether the type and subtype name a field type.
bool IsKnownFieldType(std::uint8_t data_type, std::uint8_t sub_type) {
  return std::any_of(kFieldTypes.begin(), kFieldTypes.end(),
                     [&](const TFieldTypeInfo& t) { return t.DataType == data_type && t.SubType == sub_type; });
}

std::uint16_t CheckTableArguments(TTableCreateOptions& options, std::size_t field_count, int secondary_index_count,
                                  const TLocaleList& locales) {
  // Both sizes are rounded up to a multiple of eight before their range checks, so a size just
  // below a limit can round past it.
  options.BlobBlockSize = RoundUpToEight(options.BlobBlockSize);
  options.IndexPageSize = RoundUpToEight(options.IndexPageSize);
  if (options.Encrypted) {
    const std::string_view password = Trim(options.Password);
    if (password.empty() || password.size() > kMaxPasswordLength) return KALDOR_INVALIDPASSWORD;
  }
  // Locale 0 is accepted without being looked up.
  if (options.LocaleID != 0 && !locales.IsValidLocaleId(options.LocaleID)) return KALDOR_CANNOTLOADLDDRV;
  if (field_count == 0 || field_count > static_cast<std::size_t>(kMaxFieldCount)) return KALDOR_FLDLIMIT;
  if (options.IndexPageSize < kMinIndexPageSize || options.IndexPageSize > kMaxIndexPageSize) return KALDOR_INDEXLIMIT;
  if (secondary_index_count < 0 || secondary_index_count > kMaxSecondaryIndexes) return KALDOR_INDEXLIMIT;
  if (options.BlobBlockSize < kMinBlobBlockSize || options.BlobBlockSize > kMaxBlobBlockSize) return KALDOR_BLOBLIMIT;
  return 0;
}

// Checks and completes the field at `position` (1-based); `offset` is the
// running record offset.
std::uint16_t PrepareField(std::span<TFieldDefinition> fields, std::size_t position, std::uint32_t& offset) {
  TFieldDefinition& field = fields[position - 1];
  field.FieldName = TrimmedName(field.FieldName, kFieldNameLength);
  const std::string& name = field.FieldName;
  // A name is refused when it is empty, matches the record ID or record hash field name, or starts
  // with a character IsFieldNameStart rejects.
  if (name.empty() || SameText(name, RecordIDFieldDefinition().FieldName) ||
      SameText(name, RecordHashFieldDefinition().FieldName) || !IsFieldNameStart(name.front())) {
    return KALDOR_INVALIDFIELDNAME;
  }
  // The name is compared with every other field, whether it comes before or after this one.
  for (std::size_t other = 0; other < fields.size(); ++other) {
    if (other + 1 != position && CompareNames(name, fields[other].FieldName) == 0) return KALDOR_INVALIDFIELDNAME;
  }
  // An unset number takes the field's position; any other number must already equal that position.
  if (field.FieldNumber == 0) field.FieldNumber = static_cast<std::int32_t>(position);
  if (field.FieldNumber != static_cast<std::int32_t>(position)) return KALDOR_INVALIDFLDTYPE;

  if (field.DataType == 0 || !IsKnownFieldType(field.DataType, field.SubType)) return KALDOR_INVALIDFLDTYPE;
  if (HasDeclaredSize(field.DataType)) {
    if (field.Size < 1 || field.Size > MaxDeclaredSize(field.DataType, field.SubType)) return KALDOR_INVALIDFLDTYPE;
  } else {
    // Types without a declared size have their size reset to 0.
    field.Size = 0;
  }
  for (const std::string* literal : {&field.DefaultValue, &field.MinValue, &field.MaxValue}) {
    if (!IsValidFieldLiteral(field.DataType, *literal)) return KALDOR_INVALIDVCHKSTRUCT;
  }
  // Only BLOB fields may be compressed, up to kMaxCompressionLevel; for every other type any
  // compression is refused.
  const std::uint8_t max_compression = field.IsBlob() ? kMaxCompressionLevel : 0;
  if (field.Compression > max_compression || field.NotStored) return KALDOR_INVALIDFLDTYPE;
  if (field.CharCase > kCharCaseUpper) return KALDOR_INVALIDFLDTYPE;
  if (field.DataType != kFieldTypeDecimal) field.Decimals = 0;
  if (field.Decimals > kMaxDecimals) return KALDOR_INVALIDFLDTYPE;

  const std::optional<std::uint16_t> physical = PhysicalSizeOf(field.DataType, field.SubType, field.Size);
  if (!physical) return KALDOR_INVALIDFLDTYPE;
  field.PhysicalSize = *physical;
  field.PhysicalDecimals = field.Decimals;
  // Offsets beyond the largest record are refused with the record size.
  field.Offset = static_cast<std::uint16_t>(std::min<std::uint32_t>(offset, 0xFFFF));
  // Each field occupies one byte beyond its physical size, so a 4-byte field placed at offset 20
  // moves the next field to 25.
  offset += field.PhysicalSize + 1u;
  return 0;
}

TCreateFault PrepareFields(std::span<TFieldDefinition> fields) {
  // Field offsets start after the record header.
  std::uint32_t offset = kRecordHeaderSize;
  int blob_fields = 0;
  for (std::size_t position = 1; position <= fields.size(); ++position) {
    const std::uint16_t code = PrepareField(fields, position, offset);
    // The fault names the field that failed, so the caller can report it.
    if (code != 0) return {code, fields[position - 1].FieldName, {}};
    if (fields[position - 1].IsBlob()) ++blob_fields;
  }
  if (blob_fields > kMaxBlobFieldCount) return {KALDOR_BLOBLIMIT, {}, {}};
  // The total is rounded up to eight before it is compared with kMaxRecordSize.
  if (static_cast<std::uint32_t>(RoundUpToEight(static_cast<std::int32_t>(offset))) > kMaxRecordSize) {
    return {KALDOR_RECTOOBIG, {}, {}};
  }
  return {};
}

// The fault of a field walk of the index `index_name`: the field number as
// text for KALDOR_INVALIDIDXDESC, the field's name for KALDOR_SEARCHCOLREQD.
TCreateFault WalkFault(const TIndexFieldWalk& walk, const TNewFields& fields, const std::string& index_name) {
  // The field's name is used only for KALDOR_SEARCHCOLREQD and only when the number resolves;
  // otherwise the fault carries the number as text.
  const TFieldDefinition* field = walk.BadField > 0 ? fields.FindFieldDef(walk.BadField) : nullptr;
  if (walk.Error == KALDOR_SEARCHCOLREQD && field) return {walk.Error, field->FieldName, index_name};
  return {walk.Error, std::to_string(walk.BadField), index_name};
}

// Checks and completes the primary (slot 0) or a secondary index.
TCreateFault PrepareIndex(std::span<TIndexDefinition, kIndexSlotCount> indexes, int slot, const TNewFields& fields,
                          std::int32_t page_size) {
  TIndexDefinition& index = indexes[static_cast<std::size_t>(slot)];
  if (slot == kPrimaryIndexSlot) {
    // A primary index with no first field becomes the default primary index; its name is always
    // cleared and it is always unique.
    if (index.IndexFields[0] == 0) index = DefaultPrimaryIndex();
    index.IndexName.clear();
    index.Unique = true;
  } else {
    index.IndexName = TrimmedName(index.IndexName, kIndexNameLength);
    if (index.IndexName.empty()) return {KALDOR_INDEXNAMEREQUIRED, {}, {}};
    if (!IsFieldNameStart(index.IndexName.front())) return {KALDOR_INVALIDINDEXNAME, {}, index.IndexName};
    // Only secondary slots 1 to slot-1 are compared, so each duplicate name is reported at its
    // second use.
    for (int other = 1; other < slot; ++other) {
      if (CompareNames(index.IndexName, indexes[static_cast<std::size_t>(other)].IndexName) == 0) {
        return {KALDOR_INDEXEXISTS, {}, index.IndexName};
      }
    }
  }
  // The primary index has no name of its own, so faults report it under kPrimaryIndexErrorName.
  const std::string error_name = slot == kPrimaryIndexSlot ? kPrimaryIndexErrorName : index.IndexName;
  index.TextIndex = false;
  if (index.Compression > static_cast<std::uint8_t>(TIndexCompression::icFull)) {
    return {KALDOR_INDEXLIMIT, {}, error_name};
  }
  const TIndexFieldWalk walk = WalkIndexFields(index, fields, false);
  if (walk.Error != 0) return WalkFault(walk, fields, error_name);
  // The key width must be at least 1 and fit the index page size.
  if (walk.Width < 1 || walk.Width > MaxKeyWidthFor(page_size)) return {KALDOR_INVALIDKEY, {}, error_name};
  index.IndexFieldCount = static_cast<std::uint8_t>(walk.FieldCount);
  // A non-unique key is four bytes wider than its fields, so a 10-byte width gives KeySize 14,
  // against 10 when unique.
  index.KeySize = static_cast<std::uint16_t>(walk.Width + (index.Unique ? 0 : 4));
  // Descending flags past the walked fields are zeroed.
  std::fill(index.FieldDescending.begin() + walk.FieldCount, index.FieldDescending.end(), 0);
  return {};
}

// The text index has a fixed name, key size and full compression, and any fields already set in it
// are walked in text mode.
TCreateFault PrepareTextIndex(TIndexDefinition& index, const TNewFields& fields) {
  index.IndexName = kTextIndexName;
  index.KeySize = kTextIndexKeySize;
  index.Compression = static_cast<std::uint8_t>(TIndexCompression::icFull);
  index.TextIndex = true;
  const TIndexFieldWalk walk = WalkIndexFields(index, fields, true);
  if (walk.Error != 0) return WalkFault(walk, fields, index.IndexName);
  index.IndexFieldCount = static_cast<std::uint8_t>(walk.FieldCount);
  return {};
}

}  // namespace

TCreateFault CheckTableDefinition(TTableCreateOptions& options, std::span<TFieldDefinition> fields,
                                  std::span<TIndexDefinition, kIndexSlotCount> indexes, int secondary_index_count,
                                  const TLocaleList& locales) {
  if (const std::uint16_t code = CheckTableArguments(options, fields.size(), secondary_index_count, locales)) {
    return {code, {}, {}};
  }
  if (TCreateFault fault = PrepareFields(fields); fault.Code != 0) return fault;
  const TNewFields lookup(fields);
  // Slots 0 through secondary_index_count inclusive are checked, which is the primary index plus
  // each secondary index.
  for (int slot = 0; slot <= secondary_index_count; ++slot) {
    if (TCreateFault fault = PrepareIndex(indexes, slot, lookup, options.IndexPageSize); fault.Code != 0) {
      return fault;
    }
  }
  return PrepareTextIndex(indexes[kTextIndexSlot], lookup);
}

TTableDefinition MakeTableDefinition(const TTableCreateOptions& options, std::span<const TFieldDefinition> fields,
                                     std::span<const TIndexDefinition, kIndexSlotCount> indexes,
                                     int secondary_index_count) {
  TTableDefinition definition;
  TDataTableProperties& p = definition.Properties;
  p.LocaleID = options.LocaleID;
  p.UserMajorVersion = options.UserMajorVersion;
  p.UserMinorVersion = options.UserMinorVersion;
  // A stored value of -1 becomes 0; any other value is kept as given.
  p.LastAutoIncValue = options.LastAutoIncValue == -1 ? 0 : options.LastAutoIncValue;
  p.BlobBlockSize = options.BlobBlockSize;
  p.IndexPageSize = options.IndexPageSize;
  // The description is cut to kFieldTextLength characters.
  p.Description = options.Description.substr(0, kFieldTextLength);
  p.Encrypted = options.Encrypted;
  definition.Fields.assign(fields.begin(), fields.end());
  // Only the primary index and the used secondary slots are copied; the text index is copied
  // separately.
  definition.Indexes.assign(indexes.begin(), indexes.begin() + secondary_index_count + 1);
  definition.TextIndex = indexes[kTextIndexSlot];
  // The password is kept only for encrypted tables.
  if (options.Encrypted) definition.Password = options.Password;
  return definition;
}

}  // namespace orn::engine
