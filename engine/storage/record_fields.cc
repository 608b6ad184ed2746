/*
 * Reads, writes and checks field values inside flat record buffers. Each field has a flag byte at
 * Offset and value bytes at ValueOffset, and every access is bounds-checked by ValueBytes.
 * SetField is the one writer of values: StoreFieldText and InitRecord build value bytes and hand
 * them to it, so trimming, case mapping and flag rules apply to all of them alike. Defaults and
 * constraint limits are parsed as literals and resolved against one lazily read clock per call.
 * They become a TValue, which is compared with the stored value by its kind.
 */
#include "engine/storage/record_fields.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/base/packed_bytes.h"
#include "engine/files/engine_context.h"
#include "engine/storage/field_literal.h"
#include "engine/storage/field_value.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/collation.h"
#include "platform/guid.h"
#include "platform/locale_case.h"

namespace orn::engine {
namespace {

// A field value in the form it is compared in: Integer for the integer,
// BOOLEAN, DATE, TIME and DECIMAL (ten-thousandths) types, Real for FLOAT,
// MONEY and TIMESTAMP, Text for the string and byte types.
struct TValue {
  // Only the member chosen by KindOf of the field's type is compared; the other members keep
  // whatever the literal carried.
  std::int64_t Integer = 0;
  double Real = 0;
  std::string Text;
};

enum class TValueKind { kInteger, kReal, kText };

// Any type not named here compares as an integer; for example, DECIMAL compares its
// ten-thousandths as int64.
TValueKind KindOf(std::uint8_t data_type) {
  switch (data_type) {
    case kFieldTypeFloat:
    case kFieldTypeTimeStamp: return TValueKind::kReal;
    case kFieldTypeString:
    case kFieldTypeBytes:
    case kFieldTypeVarBytes: return TValueKind::kText;
    default: return TValueKind::kInteger;
  }
}

// Whether the field has a place in the record that SetField may write.
bool IsWritable(const TFieldDefinition& field) { return !field.IsSystemField() && !field.NotStored; }

// The field's value bytes in `record`; std::out_of_range when the record is
// too short for them.
template <typename Byte>
std::span<Byte> ValueBytes(const TFieldDefinition& field, std::span<Byte> record) {
  // System fields live in the header and are exempt; a user field below kRecordHeaderSize would
  // overlap the status, link, ID or hash.
  if (!field.IsSystemField() && field.Offset < kRecordHeaderSize)
    throw std::out_of_range("field inside the record header");
  const std::size_t start = field.ValueOffset();
  // Tests the end of the value, so a field that runs past the record throws before any byte is
  // read or written.
  if (record.size() < start + field.PhysicalSize) throw std::out_of_range("record buffer shorter than its fields");
  return record.subspan(start, field.PhysicalSize);
}

// The text of zero-terminated characters in `bytes`.
std::string_view TextOf(std::span<const std::uint8_t> bytes) {
  // With no zero byte, the whole span is the text.
  const auto end = std::find(bytes.begin(), bytes.end(), 0);
  return {reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(end - bytes.begin())};
}

// The local date and time, read at its first use (reading the clock and
// the time zone costs more than a whole record), so that all the values of
// one record that ask for it see the same moment.
class TLazyNow {
 public:
  const TDayAndTime& Get() {
    // If the clock reading cannot be split into a day and a time, a default TDayAndTime is used
    // rather than failing.
    if (!now_) now_ = SplitDateTime(platform::Now()).value_or(TDayAndTime{});
    return *now_;
  }

 private:
  std::optional<TDayAndTime> now_;
};

// The literal with its current value taken from `now`.
TValue Resolve(const TFieldDefinition& field, const TFieldLiteral& literal, TLazyNow& now) {
  // Starts from the literal's own values; only the CURRENT_ cases overwrite them.
  TValue value{literal.Integer, literal.Real, literal.Text};
  switch (literal.Current) {
    case TCurrentValue::kDate:
      // Both forms are filled, Integer for DATE and TIME fields and Real for TIMESTAMP fields, so
      // one literal serves whichever type the field has.
      value.Integer = now.Get().DayNumber;
      value.Real = TimeStampOf(now.Get().DayNumber, 0);
      break;
    case TCurrentValue::kTime:
      value.Integer = now.Get().Milliseconds;
      value.Real = TimeStampOf(0, now.Get().Milliseconds);
      break;
    case TCurrentValue::kTimeStamp: value.Real = TimeStampOf(now.Get().DayNumber, now.Get().Milliseconds); break;
    case TCurrentValue::kNone:
    case TCurrentValue::kGuid:  // only a default, and made there
      break;
  }
  // Byte fields store and compare exactly PhysicalSize bytes, so the literal is padded with zeros
  // or cut to that length; a 2-byte literal for an 8-byte field gets 6 zero bytes.
  if (field.DataType == kFieldTypeBytes || field.DataType == kFieldTypeVarBytes) {
    value.Text.resize(field.PhysicalSize, '\0');
  }
  return value;
}

// The value bytes of `value` for a field of a fixed-size type; false when
// the value cannot be stored (a decimal that does not fit).
bool EncodeFixed(const TFieldDefinition& field, const TValue& value, std::span<std::uint8_t> out) {
  std::uint8_t* p = out.data();
  switch (field.DataType) {
    case kFieldTypeBoolean:
    // The casts truncate without a range check; BOOLEAN and WORD share uint16 storage.
    case kFieldTypeWord: StoreLE(p, static_cast<std::uint16_t>(value.Integer)); return true;
    case kFieldTypeSmallInt: StoreLE(p, static_cast<std::int16_t>(value.Integer)); return true;
    case kFieldTypeDate:
    case kFieldTypeTime:
    case kFieldTypeInteger: StoreLE(p, static_cast<std::int32_t>(value.Integer)); return true;
    case kFieldTypeLargeInt: StoreLE(p, value.Integer); return true;
    case kFieldTypeFloat:
    case kFieldTypeTimeStamp: StoreLE(p, value.Real); return true;
    // DECIMAL is the only type here that can fail, when EncodeDecimal cannot fit the Integer into
    // PhysicalDecimals.
    case kFieldTypeDecimal:
      return EncodeDecimal(value.Integer, field.PhysicalDecimals,
                           std::span<std::uint8_t, kDecimalPhysicalSize>(p, kDecimalPhysicalSize));
    // Text kinds end up here, so callers handle kText before calling.
    default: return false;
  }
}

// The stored value of a field that has one, in its compared form; false
// when it cannot be read (a decimal out of range).
bool ReadValue(const TFieldDefinition& field, std::span<const std::uint8_t> bytes, TValue& value) {
  const std::uint8_t* p = bytes.data();
  switch (field.DataType) {
    // Strings stop at their first zero byte, while byte types keep every byte, zeros included, so
    // their comparisons see the full PhysicalSize.
    case kFieldTypeString: value.Text = TextOf(bytes); return true;
    case kFieldTypeBytes:
    case kFieldTypeVarBytes: value.Text.assign(reinterpret_cast<const char*>(p), bytes.size()); return true;
    case kFieldTypeBoolean:
    case kFieldTypeWord: value.Integer = LoadLE<std::uint16_t>(p); return true;
    case kFieldTypeSmallInt: value.Integer = LoadLE<std::int16_t>(p); return true;
    case kFieldTypeDate:
    case kFieldTypeTime:
    case kFieldTypeInteger: value.Integer = LoadLE<std::int32_t>(p); return true;
    case kFieldTypeLargeInt: value.Integer = LoadLE<std::int64_t>(p); return true;
    case kFieldTypeFloat:
    case kFieldTypeTimeStamp: value.Real = LoadLE<double>(p); return true;
    case kFieldTypeDecimal: {
      const auto decoded = DecodeDecimal(std::span<const std::uint8_t, kDecimalPhysicalSize>(p, kDecimalPhysicalSize));
      if (!decoded) return false;
      value.Integer = *decoded;
      return true;
    }
    default: return false;
  }
}

// With locale 0, or when the platform comparison fails, the texts are compared byte by byte;
// otherwise the platform's string sort decides, ignoring non-spacing marks.
int CompareStrings(std::uint32_t locale_id, std::string_view a, std::string_view b) {
  int result = 0;
  if (locale_id != 0 && platform::CompareString(locale_id, platform::kSortStringSort | platform::kNormIgnoreNonSpace, a,
                                                b, &result) == platform::kErrorSuccess) {
    return result;
  }
  return a.compare(b);
}

// <0, 0 or >0 as `a` sorts before, with or after `b`.
int CompareValues(const TFieldDefinition& field, std::uint32_t locale_id, const TValue& a, const TValue& b) {
  switch (KindOf(field.DataType)) {
    case TValueKind::kInteger: return a.Integer < b.Integer ? -1 : a.Integer > b.Integer ? 1 : 0;
    case TValueKind::kReal: return a.Real < b.Real ? -1 : a.Real > b.Real ? 1 : 0;
    case TValueKind::kText:
      // Only string fields use the locale; BYTES and VARBYTES compare their raw bytes.
      return field.IsString() ? CompareStrings(locale_id, a.Text, b.Text) : a.Text.compare(b.Text);
  }
  return 0;
}

}  // namespace

bool GetField(const TFieldDefinition& field, std::span<const std::uint8_t> record, std::span<std::uint8_t> value) {
  const std::span<const std::uint8_t> bytes = ValueBytes(field, record);
  // A BLOB field holds a reference and a revision stamp, but only the 4-byte reference is handed
  // out.
  const std::size_t count = field.IsBlob() ? 4 : bytes.size();
  if (value.size() < count) throw std::out_of_range("value buffer shorter than the field");
  std::copy_n(bytes.begin(), count, value.begin());
  // Nullness is read from the flag byte; system fields have no flag byte, so they always read as
  // non-null.
  return !field.IsSystemField() && record[field.Offset] == 0;
}

std::span<const std::uint8_t> FieldBytes(const TFieldDefinition& field, std::span<const std::uint8_t> record) {
  const std::span<const std::uint8_t> bytes = ValueBytes(field, record);
  // ValueBytes runs first, so a record that is too short throws even when the field is null.
  if (!field.IsSystemField() && record[field.Offset] == 0) return {};
  return bytes;
}

void SetField(const TFieldDefinition& field, std::span<std::uint8_t> record, std::uint32_t locale_id,
              std::span<const std::uint8_t> value, bool is_null) {
  if (!IsWritable(field)) return;
  const std::span<std::uint8_t> bytes = ValueBytes(field, record);
  std::uint8_t& flag = record[field.Offset];
  if (field.IsString()) {
    // The whole value area is zeroed first so a shorter string leaves no tail of the old one, and
    // equal strings give equal bytes for ComputeRecordHash.
    std::fill(bytes.begin(), bytes.end(), 0);
    // One byte is kept for the terminator; a 10-byte field takes at most 9 characters of a
    // 12-character value.
    std::size_t length = std::min(TextOf(value).size(), bytes.size() - 1);
    std::copy_n(value.begin(), length, bytes.begin());
    if (field.SubType != kSubTypeFixedChar) {
      // For non-CHAR subtypes, trailing blanks become zeros: "ab␣␣" is stored as "ab" followed by
      // zero bytes.
      for (; length > 0 && bytes[length - 1] == ' '; --length) bytes[length - 1] = 0;
    }
    if (field.CharCase == kCharCaseLower || field.CharCase == kCharCaseUpper) {
      // Case mapping covers only the kept characters, after trimming.
      platform::MapLocaleCase(
          locale_id, field.CharCase == kCharCaseUpper ? platform::CaseMapping::kUpper : platform::CaseMapping::kLower,
          std::span<char>(reinterpret_cast<char*>(bytes.data()), length));
    }
    // The flag follows the first byte, so an empty string, or a VARCHAR of blanks only, is stored
    // as null.
    flag = bytes[0] != 0 ? 1 : 0;
    return;
  }
  if (field.IsBlob()) {
    if (value.size() < 4) throw std::out_of_range("value buffer shorter than the field");
    std::copy_n(value.begin(), 4, bytes.begin());
    const std::int32_t reference = LoadLE<std::int32_t>(bytes.data());
    // A positive reference is a stored block and 0 is null. A negative one is an open value's
    // handle, which is null only when `is_null` says so; -3 with `is_null` false sets the flag to
    // 1.
    flag = reference > 0 || (reference < 0 && !is_null) ? 1 : 0;
    return;
  }
  // Exactly PhysicalSize bytes are taken from `value`; any extra bytes are ignored.
  if (value.size() < bytes.size()) throw std::out_of_range("value buffer shorter than the field");
  std::copy_n(value.begin(), bytes.size(), bytes.begin());
  // Any nonzero BOOLEAN becomes 1 (0x0005 is stored as 0x0001), so comparisons and hashes see a
  // single true value.
  if (field.DataType == kFieldTypeBoolean && LoadLE<std::uint16_t>(bytes.data()) > 1) {
    StoreLE<std::uint16_t>(bytes.data(), 1);
  }
  // A fixed-size value is never null after SetField; SetFieldNull is the way to clear it.
  flag = 1;
}

std::size_t TextRoom(const TFieldDefinition& field) {
  // WIDECHAR stores UTF-8 bytes, so its room is the physical size less the terminator; other
  // strings use the declared Size.
  return field.SubType == kSubTypeWideChar ? field.PhysicalSize - 1u : field.Size;
}

TTextFit StoreFieldText(const TFieldDefinition& field, std::span<std::uint8_t> record, std::uint32_t locale_id,
                        std::string_view utf8) {
  bool lossless = true;
  // The text is converted before the length test, so the limit counts the bytes actually stored:
  // UTF-8 bytes for WIDECHAR, converted bytes otherwise.
  std::string text = field.SubType == kSubTypeWideChar ? std::string(utf8) : platform::Utf8ToAnsi(utf8, &lossless);
  if (!lossless) return TTextFit::kNotInCodePage;
  if (text.size() > TextRoom(field)) return TTextFit::kTooLong;
  // An embedded zero would silently cut the text short in SetField, so it is refused instead.
  if (text.find('\0') != std::string::npos) return TTextFit::kZeroCharacter;
  // The terminator makes SetField stop at the text's end.
  text.push_back('\0');
  SetField(field, record, locale_id,
           std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return TTextFit::kStored;
}

std::string TextFitProblem(TTextFit fit, const TFieldDefinition& field, std::string_view shown) {
  switch (fit) {
    case TTextFit::kNotInCodePage: return std::string(shown) + " has characters the table's code page lacks";
    case TTextFit::kTooLong:
      return std::string(shown) + " is longer than " + std::to_string(TextRoom(field)) + " characters";
    case TTextFit::kZeroCharacter: return "text holds a zero character";
    case TTextFit::kStored: break;
  }
  // kStored yields an empty message.
  return {};
}

void SetFieldNull(const TFieldDefinition& field, std::span<std::uint8_t> record) {
  if (!IsWritable(field)) return;
  const std::span<std::uint8_t> bytes = ValueBytes(field, record);
  std::fill_n(bytes.begin(), field.IsBlob() ? 4 : bytes.size(), 0);
  record[field.Offset] = 0;
}

TDigest ComputeRecordHash(std::span<const std::uint8_t> record, std::span<const TFieldDefinition> fields) {
  if (record.size() < kRecordHeaderSize) throw std::out_of_range("record buffer shorter than its header");
  const auto body = record.subspan(kRecordHeaderSize);
  if (std::ranges::none_of(fields, &TFieldDefinition::IsBlob)) return Md5(body.data(), body.size());
  // With BLOB fields present, only the flag and value of each writable, non-hidden, non-BLOB field
  // are copied into a zeroed image; everything else, padding included, hashes as zeros.
  std::vector<std::uint8_t> copy(record.size(), 0);
  for (const TFieldDefinition& field : fields) {
    if (field.IsBlob() || field.Hidden || !IsWritable(field)) continue;
    const std::span<const std::uint8_t> bytes = ValueBytes(field, record);
    copy[field.Offset] = record[field.Offset];
    std::copy(bytes.begin(), bytes.end(), copy.begin() + field.ValueOffset());
  }
  return Md5(copy.data() + kRecordHeaderSize, copy.size() - kRecordHeaderSize);
}

void InitRecord(TEngineContext& engine, std::span<std::uint8_t> record, std::span<const TFieldDefinition> fields,
                std::uint32_t locale_id) {
  // Zeroing first leaves every field without a default null, with zero padding.
  std::fill(record.begin(), record.end(), 0);
  // One clock reading per record, so CURRENT_DATE, CURRENT_TIME and CURRENT_TIMESTAMP defaults all
  // agree.
  TLazyNow now;
  std::vector<std::uint8_t> bytes;
  for (const TFieldDefinition& field : fields) {
    if (field.DefaultValue.empty() || field.IsBlob() || !IsWritable(field)) continue;
    const std::optional<TFieldLiteral> literal = ParseFieldLiteral(field.DataType, field.DefaultValue);
    if (!literal) continue;  // the table's verification rejects such a default
    TValue value = Resolve(field, *literal, now);
    // A GUID default applies only to string fields; other types keep the literal's values.
    if (field.IsString() && literal->Current == TCurrentValue::kGuid) {
      platform::Guid guid;
      if (platform::NewGuid(&guid) != platform::kErrorSuccess) engine.RaiseError(engine.CaptureOSError());
      value.Text = platform::GuidToString(guid);
    }
    // Text kinds pass their bytes as they are: SetField stops strings at their zero, and Resolve
    // has already sized byte types to PhysicalSize.
    if (KindOf(field.DataType) == TValueKind::kText) {
      bytes.assign(value.Text.begin(), value.Text.end());
    } else {
      bytes.assign(field.PhysicalSize, 0);
      // A default that cannot be encoded, such as a decimal out of range, leaves the field null
      // rather than failing.
      if (!EncodeFixed(field, value, bytes)) continue;
    }
    // SetField applies its trimming, case and flag rules to defaults as to any other value.
    SetField(field, record, locale_id, bytes);
  }
}

void CheckConstraints(TEngineContext& engine, std::span<const std::uint8_t> record,
                      std::span<const TFieldDefinition> fields, std::uint32_t locale_id, std::string_view table_name,
                      std::string_view database_name) {
  TLazyNow now;
  for (const TFieldDefinition& field : fields) {
    // Fields that are neither Required nor limited are skipped without reading their bytes.
    if (!IsWritable(field) || (!field.Required && field.MinValue.empty() && field.MaxValue.empty())) continue;
    const auto raise = [&](std::uint16_t code) {
      engine.RaiseError(code, {.DatabaseName = database_name, .TableName = table_name, .FieldName = field.FieldName});
    };
    const std::span<const std::uint8_t> bytes = ValueBytes(field, record);
    const bool has_value = record[field.Offset] != 0;
    if (field.Required && !has_value) raise(KALDOR_REQDERR);
    // A null non-string field skips the limits, but a null string goes on as empty Text; a
    // MinValue of 'A' therefore rejects it.
    if (!has_value && !field.IsString()) continue;
    TValue value;
    // A value that cannot be read, such as a bad decimal, is not checked against the limits.
    if (has_value && !ReadValue(field, bytes, value)) continue;
    const auto compare = [&](const std::string& limit) {
      const std::optional<TFieldLiteral> literal = ParseFieldLiteral(field.DataType, limit);
      // A limit that cannot be parsed compares as equal, so it never fails; CURRENT_ limits
      // resolve against the same clock reading for both bounds.
      return literal ? CompareValues(field, locale_id, value, Resolve(field, *literal, now)) : 0;
    };
    if (!field.MinValue.empty() && compare(field.MinValue) < 0) raise(KALDOR_MINVALERR);
    if (!field.MaxValue.empty() && compare(field.MaxValue) > 0) raise(KALDOR_MAXVALERR);
  }
}

}  // namespace orn::engine
