/*
 * Implements the field classes. CreateField checks a definition's type and size and builds the
 * matching class. Each class turns its type's native bytes, read and written through the dataset's
 * ReadField and WriteField, into text, numbers, Booleans or date-time values and back. Reading
 * goes through GetData, which reports null as false, so each getter a class overrides returns an
 * empty or zero value for null. Setters fill a zeroed buffer of DataSize() bytes, encode the value
 * into it and pass it to SetData. Conversions a class does not override fall to TField's versions,
 * which raise AccessError.
 */
#include "framework/field.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "framework/dataset.h"
#include "framework/exception.h"
#include "platform/codepage.h"
#include "platform/date_format.h"
#include "platform/date_time.h"

namespace orn::framework {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
// The day number of 30 December 1899, day 0 of a date-time value.
constexpr std::int64_t kDayNumberOfZero = 693'594;
// These are the largest Size for text and byte types and for ftBCD; Make checks sizes against
// them.
constexpr int kMaxSize = 8192;
constexpr int kMaxBCDSize = 32;

// Reads a T from the start of `data` by copying its bytes, so alignment does not matter; `data`
// must hold at least sizeof(T) bytes, in host order.
template <class T>
T Load(std::span<const std::uint8_t> data) {
  T value;
  std::memcpy(&value, data.data(), sizeof value);
  return value;
}

// Writes `value`'s bytes to the start of `data`, which must hold sizeof(T) bytes; the rest of
// `data` is left as it was.
template <class T>
void Store(std::span<std::uint8_t> data, T value) {
  std::memcpy(data.data(), &value, sizeof value);
}

// Widens each char to one UTF-16 unit; the callers pass only ASCII produced by to_chars and
// to_string.
std::u16string AsciiText(std::string_view text) { return std::u16string(text.begin(), text.end()); }

std::u16string IntegerText(std::int64_t value) {
  // 24 chars hold any int64, whose longest text is 20 chars including the sign.
  std::array<char, 24> buffer;
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return AsciiText({buffer.data(), result.ptr});
}

std::u16string FloatText(double value) {
  std::array<char, 32> buffer;
  // Uses fifteen significant digits in general form, so 0.1 shows as "0.1" and 1e20 as "1e+20".
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general, 15);
  return AsciiText({buffer.data(), result.ptr});
}

// A count of ten-thousandths as a decimal without trailing zeros.
std::u16string DecimalText(std::int64_t scaled) {
  // Negating in unsigned arithmetic keeps the minimum int64 valid. Traced: -12345 gives "-1" and
  // the fraction 2345, so "-1.2345"; 10500 gives fraction 500, padded through 10500 to "0500" and
  // stripped to "05", so "1.05".
  const std::uint64_t magnitude =
      scaled < 0 ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
  std::string text = scaled < 0 ? "-" : "";
  text += std::to_string(magnitude / 10'000);
  if (const std::uint64_t fraction = magnitude % 10'000; fraction != 0) {
    std::string digits = std::to_string(fraction + 10'000).substr(1);
    digits.erase(digits.find_last_not_of('0') + 1);
    text += '.';
    text += digits;
  }
  return AsciiText(text);
}

// `text` as ASCII, or false when it holds anything else.
bool ToAscii(std::u16string_view text, std::string* ascii) {
  ascii->clear();
  for (char16_t c : text) {
    if (c > 0x7F) return false;
    *ascii += static_cast<char>(c);
  }
  return true;
}

// Parses the whole of `text` as a decimal integer or (`T` double) a number.
template <class T>
bool Parse(std::u16string_view text, T* value) {
  std::string ascii;
  if (!ToAscii(text, &ascii) || ascii.empty()) return false;
  const char* end = ascii.data() + ascii.size();
  // from_chars takes no leading '+' or blanks and reports out-of-range numbers as an error, so
  // "+5", " 5" and an int64 overflow all fail; "5 " fails because the whole text is not read.
  auto result = std::from_chars(ascii.data(), end, *value);
  if constexpr (std::is_floating_point_v<T>) {
    // from_chars accepts "inf" and "nan", which are turned away here.
    if (result.ec == std::errc() && !std::isfinite(*value)) return false;
  }
  return result.ec == std::errc() && result.ptr == end;
}

[[noreturn]] void RangeError(const TField& field, std::u16string_view value, std::u16string_view min,
                             std::u16string_view max) {
  DatabaseErrorFmt(u"%s is not a valid value for field '%s'. The allowed range is %s to %s",
                   {value, field.DisplayLabel(), min, max});
}

[[noreturn]] void InvalidDateTime(const TField& field) {
  DatabaseErrorFmt(u"Invalid date-time value for field '%s'", {field.DisplayLabel()});
}

// The date-time value of a day number and a time of day.
double DateTimeOf(std::int64_t day_number, std::int64_t ms) {
  // Day 0 is kDayNumberOfZero. Before it the fraction is subtracted, so it still counts away from
  // day 0: day number 693595 with 43,200,000 ms gives 1.5, and day number 693593 with 21,600,000
  // ms gives -1.25.
  const double day = static_cast<double>(day_number - kDayNumberOfZero);
  const double time = static_cast<double>(ms) / kMsPerDay;
  return day < 0 ? day - time : day + time;
}

// A field of class T for `def`, once its size suits the type: 1 to 8192
// characters or bytes for text and byte types, 0 to 32 decimals for ftBCD,
// 0 for the others.
template <class T>
std::unique_ptr<TField> Make(TDataSet& dataset, const TFieldDef& def) {
  using enum TFieldType;
  const TFieldType type = def.DataType();
  const int size = def.Size();
  // Any type outside these two cases must declare size 0, so an ftInteger definition with size 4
  // raises "Invalid field size".
  const bool sized = type == ftString || type == ftFixedChar || type == ftGuid || type == ftWideString ||
                     type == ftBytes || type == ftVarBytes;
  const bool valid = sized           ? size >= 1 && size <= kMaxSize
                     : type == ftBCD ? size >= 0 && size <= kMaxBCDSize
                                     : size == 0;
  if (!valid) DatabaseError(u"Invalid field size");
  return std::make_unique<T>(dataset, def);
}

}  // namespace

TField::TField(TDataSet& dataset, const TFieldDef& def) : dataset_(dataset), def_(def) {}

bool TField::IsNull() const { return !GetData({}); }

void TField::Clear() { SetData({}); }

// Every base conversion raises, naming the type asked for; subclasses override only the
// conversions their native form supports. TBlobField overrides none, so even its AsString raises.
std::u16string TField::AsString() const { AccessError(u"String"); }
std::int32_t TField::AsInteger() const { AccessError(u"Integer"); }
std::int64_t TField::AsLargeInt() const { AccessError(u"LargeInt"); }
double TField::AsFloat() const { AccessError(u"Float"); }
bool TField::AsBoolean() const { AccessError(u"Boolean"); }
double TField::AsDateTime() const { AccessError(u"DateTime"); }
void TField::SetAsString(std::u16string_view) { AccessError(u"String"); }
void TField::SetAsInteger(std::int32_t) { AccessError(u"Integer"); }
void TField::SetAsLargeInt(std::int64_t) { AccessError(u"LargeInt"); }
void TField::SetAsFloat(double) { AccessError(u"Float"); }
void TField::SetAsBoolean(bool) { AccessError(u"Boolean"); }
void TField::SetAsDateTime(double) { AccessError(u"DateTime"); }

bool TField::GetData(std::span<std::uint8_t> data) const { return dataset_.ReadField(*this, data); }

void TField::SetData(std::span<const std::uint8_t> data) { dataset_.WriteField(*this, data); }

void TField::AccessError(std::u16string_view type) const {
  // Names the field by FieldName, while range and Boolean errors use DisplayLabel.
  DatabaseErrorFmt(u"Cannot access field '%s' as type %s", {FieldName(), type});
}

// Text fields.

std::size_t TStringField::DataSize() const { return static_cast<std::size_t>(Size()) + 1; }

std::u16string TStringField::AsString() const {
  std::vector<std::uint8_t> data(DataSize());
  if (!GetData(data)) return {};
  // Searches only the first Size bytes, so the text ends at the first 0 byte, or after Size bytes
  // even when the last byte is not 0.
  const auto end = std::find(data.begin(), data.end() - 1, 0);
  return platform::AnsiToUtf16(std::string(data.begin(), end));
}

void TStringField::SetAsString(std::u16string_view value) {
  // The text is cut after conversion, so the limit counts code-page bytes, not UTF-16 units.
  const std::string text = platform::Utf16ToAnsi(value).substr(0, static_cast<std::size_t>(Size()));
  // The buffer starts zeroed, so the bytes after the text, including the terminator, are 0.
  std::vector<std::uint8_t> data(DataSize());
  std::copy(text.begin(), text.end(), data.begin());
  SetData(data);
}

std::size_t TWideStringField::DataSize() const { return (static_cast<std::size_t>(Size()) + 1) * sizeof(char16_t); }

std::u16string TWideStringField::AsString() const {
  std::vector<std::uint8_t> data(DataSize());
  if (!GetData(data)) return {};
  // Copies only Size units, then stops at the first 0 unit; the terminating unit is read but not
  // used.
  std::u16string text(static_cast<std::size_t>(Size()), u'\0');
  std::memcpy(text.data(), data.data(), text.size() * sizeof(char16_t));
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  return text;
}

void TWideStringField::SetAsString(std::u16string_view value) {
  value = value.substr(0, static_cast<std::size_t>(Size()));
  std::vector<std::uint8_t> data(DataSize());
  // Units past the cut text stay zero, which gives the terminator.
  std::memcpy(data.data(), value.data(), value.size() * sizeof(char16_t));
  SetData(data);
}

// Integer fields.

std::size_t TIntegerField::DataSize() const {
  // ftInteger and ftAutoInc take the default 4 bytes.
  switch (DataType()) {
    case TFieldType::ftSmallint:
    case TFieldType::ftWord: return 2;
    case TFieldType::ftLargeint: return 8;
    default: return 4;
  }
}

bool TIntegerField::Read(std::int64_t* value) const {
  // A zeroed 8-byte buffer fits the largest type; the span limits the read to DataSize().
  std::array<std::uint8_t, 8> buffer{};
  const std::span<std::uint8_t> data(buffer.data(), DataSize());
  if (!GetData(data)) return false;
  switch (DataType()) {
    case TFieldType::ftSmallint: *value = Load<std::int16_t>(data); break;
    // ftWord loads unsigned, so a stored 0xFFFF reads as 65535, not -1.
    case TFieldType::ftWord: *value = Load<std::uint16_t>(data); break;
    case TFieldType::ftLargeint: *value = Load<std::int64_t>(data); break;
    default: *value = Load<std::int32_t>(data); break;
  }
  return true;
}

std::u16string TIntegerField::AsString() const {
  std::int64_t value = 0;
  return Read(&value) ? IntegerText(value) : std::u16string();
}

std::int32_t TIntegerField::AsInteger() const {
  const std::int64_t value = AsLargeInt();
  // An ftLargeint holding 5,000,000,000 raises here rather than being cut to 32 bits.
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    AccessError(u"Integer");
  }
  return static_cast<std::int32_t>(value);
}

std::int64_t TIntegerField::AsLargeInt() const {
  std::int64_t value = 0;
  // Read leaves `value` at 0 for null.
  Read(&value);
  return value;
}

double TIntegerField::AsFloat() const { return static_cast<double>(AsLargeInt()); }

void TIntegerField::SetAsString(std::u16string_view value) {
  if (value.empty()) return Clear();
  std::int64_t number = 0;
  // Parsing covers the whole text. The range is checked afterwards by SetAsLargeInt, so "70000"
  // into an ftWord raises the range error, not the parse error.
  if (!Parse(value, &number)) DatabaseErrorFmt(u"'%s' is not a valid integer value", {value});
  SetAsLargeInt(number);
}

void TIntegerField::SetAsLargeInt(std::int64_t value) {
  std::int64_t min = std::numeric_limits<std::int32_t>::min();
  std::int64_t max = std::numeric_limits<std::int32_t>::max();
  switch (DataType()) {
    case TFieldType::ftSmallint:
      min = std::numeric_limits<std::int16_t>::min();
      max = std::numeric_limits<std::int16_t>::max();
      break;
    case TFieldType::ftWord:
      min = 0;
      max = std::numeric_limits<std::uint16_t>::max();
      break;
    case TFieldType::ftLargeint:
      min = std::numeric_limits<std::int64_t>::min();
      max = std::numeric_limits<std::int64_t>::max();
      break;
    default: break;
  }
  // Traced: 70000 into an ftWord gives "70000 is not a valid value for field '<label>'. The
  // allowed range is 0 to 65535".
  if (value < min || value > max) {
    RangeError(*this, IntegerText(value), IntegerText(min), IntegerText(max));
  }
  // After the range check, each narrowing cast below keeps the value exactly.
  std::array<std::uint8_t, 8> buffer{};
  const std::span<std::uint8_t> data(buffer.data(), DataSize());
  switch (DataType()) {
    case TFieldType::ftSmallint: Store(data, static_cast<std::int16_t>(value)); break;
    case TFieldType::ftWord: Store(data, static_cast<std::uint16_t>(value)); break;
    case TFieldType::ftLargeint: Store(data, value); break;
    default: Store(data, static_cast<std::int32_t>(value)); break;
  }
  SetData(data);
}

// Floating-point and fixed-point fields.

std::size_t TFloatField::DataSize() const { return 8; }

std::u16string TFloatField::AsString() const {
  std::array<std::uint8_t, 8> data{};
  if (!GetData(data)) return {};
  // ftBCD stores ten-thousandths, so a stored 12345 shows as "1.2345" and reads as 1.2345 in
  // AsFloat.
  if (DataType() == TFieldType::ftBCD) return DecimalText(Load<std::int64_t>(data));
  return FloatText(Load<double>(data));
}

double TFloatField::AsFloat() const {
  std::array<std::uint8_t, 8> data{};
  if (!GetData(data)) return 0;
  if (DataType() == TFieldType::ftBCD) {
    return static_cast<double>(Load<std::int64_t>(data)) / 10'000;
  }
  return Load<double>(data);
}

void TFloatField::SetAsString(std::u16string_view value) {
  if (value.empty()) return Clear();
  double number = 0;
  // Texts such as "1e3" and "2.5" parse; "inf", "nan" and a number too large for a double raise.
  if (!Parse(value, &number)) {
    DatabaseErrorFmt(u"'%s' is not a valid floating point value", {value});
  }
  SetAsFloat(number);
}

void TFloatField::SetAsFloat(double value) {
  if (!std::isfinite(value)) {
    DatabaseErrorFmt(u"'%s' is not a valid floating point value", {FloatText(value)});
  }
  std::array<std::uint8_t, 8> data{};
  if (DataType() == TFieldType::ftBCD) {
    // 2^63 ten-thousandths bound the range on both sides.
    const double scaled = std::round(value * 10'000);
    // The test is written negated so that a product overflowing to infinity also fails; 2^63 is
    // exact in a double, so every accepted value fits the int64 cast. Traced: 1.23456 scales to
    // 12345.6, rounds to 12346 and is stored as 1.2346.
    if (!(scaled >= -0x1p63 && scaled < 0x1p63)) {
      // The range shown runs from -922337203685477.5808 to 922337203685477.5807.
      RangeError(*this, FloatText(value), DecimalText(std::numeric_limits<std::int64_t>::min()),
                 DecimalText(std::numeric_limits<std::int64_t>::max()));
    }
    Store(std::span<std::uint8_t>(data), static_cast<std::int64_t>(scaled));
  } else {
    Store(std::span<std::uint8_t>(data), value);
  }
  SetData(data);
}

// Boolean fields.

std::u16string TBooleanField::AsString() const {
  // Checked first because AsBoolean gives false for null as well as for a stored 0.
  if (IsNull()) return {};
  return AsBoolean() ? u"True" : u"False";
}

bool TBooleanField::AsBoolean() const {
  std::array<std::uint8_t, 2> data{};
  return GetData(data) && Load<std::uint16_t>(data) != 0;
}

void TBooleanField::SetAsString(std::u16string_view value) {
  if (value.empty()) return Clear();
  // Compared without regard to case, so "TRUE" and "false" are accepted.
  if (SameText(value, u"True")) return SetAsBoolean(true);
  if (SameText(value, u"False")) return SetAsBoolean(false);
  DatabaseErrorFmt(u"'%s' is not a valid boolean value for field '%s'", {value, DisplayLabel()});
}

void TBooleanField::SetAsBoolean(bool value) {
  std::array<std::uint8_t, 2> data{};
  Store(std::span<std::uint8_t>(data), static_cast<std::uint16_t>(value ? 1 : 0));
  SetData(data);
}

// Date and time fields.

std::size_t TDateTimeField::DataSize() const { return DataType() == TFieldType::ftDateTime ? 8 : 4; }

bool TDateTimeField::Read(double* value) const {
  std::array<std::uint8_t, 8> buffer{};
  const std::span<std::uint8_t> data(buffer.data(), DataSize());
  if (!GetData(data)) return false;
  switch (DataType()) {
    case TFieldType::ftDate: *value = DateTimeOf(Load<std::int32_t>(data), 0); break;
    // A time alone sits on day 0: 21,600,000 ms gives 0.25.
    case TFieldType::ftTime: *value = DateTimeOf(kDayNumberOfZero, Load<std::int32_t>(data)); break;
    default: {
      // The stored double is day number × 86,400,000 + ms; rounding it to an integer lets division
      // and remainder split it back into day number and time of day.
      const auto total = std::llround(Load<double>(data));
      *value = DateTimeOf(total / kMsPerDay, total % kMsPerDay);
      break;
    }
  }
  return true;
}

std::u16string TDateTimeField::AsString() const {
  double value = 0;
  if (!Read(&value)) return {};
  std::string text;
  // ftTime skips the date, so its text starts with the time and has no blank; ftDate skips the
  // time.
  if (DataType() != TFieldType::ftTime &&
      platform::FormatDate(value, platform::ShortDateFormat(), &text) != platform::kErrorSuccess) {
    // A value FormatDate cannot format raises here instead of showing a partial text, as does one
    // DecodeDateTime rejects below.
    InvalidDateTime(*this);
  }
  if (DataType() != TFieldType::ftDate) {
    platform::DateTimeParts parts;
    if (platform::DecodeDateTime(value, &parts) != platform::kErrorSuccess) InvalidDateTime(*this);
    std::array<char, 16> time;
    // Seconds only; milliseconds are left out of the text.
    std::snprintf(time.data(), time.size(), "%02d:%02d:%02d", parts.hour, parts.minute, parts.second);
    if (!text.empty()) text += ' ';
    text += time.data();
  }
  return platform::AnsiToUtf16(text);
}

double TDateTimeField::AsDateTime() const {
  double value = 0;
  Read(&value);
  return value;
}

void TDateTimeField::SetAsDateTime(double value) {
  platform::DateTimeParts parts;
  // The value is validated before encoding, so a value DecodeDateTime rejects is never stored.
  if (platform::DecodeDateTime(value, &parts) != platform::kErrorSuccess) InvalidDateTime(*this);
  // The whole part counts days and the fraction's size the time of day, on
  // both sides of day 0; rounding to the millisecond may reach the next day.
  const double day = std::trunc(value);
  // Traced: 1.75 gives day 1, day number 693595 and 64,800,000 ms, which is 18:00.
  std::int64_t day_number = static_cast<std::int64_t>(day) + kDayNumberOfZero;
  std::int64_t ms = std::llround(std::fabs(value - day) * kMsPerDay);
  if (ms == kMsPerDay) {
    ms = 0;
    ++day_number;
  }
  std::array<std::uint8_t, 8> buffer{};
  const std::span<std::uint8_t> data(buffer.data(), DataSize());
  switch (DataType()) {
    // ftDate keeps only the day and ftTime only the time of day; ftDateTime stores day number ×
    // 86,400,000 + ms as a double.
    case TFieldType::ftDate: Store(data, static_cast<std::int32_t>(day_number)); break;
    case TFieldType::ftTime: Store(data, static_cast<std::int32_t>(ms)); break;
    default: Store(data, static_cast<double>(day_number * kMsPerDay + ms)); break;
  }
  SetData(data);
}

// Byte fields.

std::size_t TBinaryField::DataSize() const {
  return static_cast<std::size_t>(Size()) + (DataType() == TFieldType::ftVarBytes ? 2 : 0);
}

std::u16string TBinaryField::AsString() const {
  std::vector<std::uint8_t> data(DataSize());
  if (!GetData(data)) return {};
  auto begin = data.begin();
  auto end = data.end();
  if (DataType() == TFieldType::ftVarBytes) {
    // The stored length is clamped to Size, so a larger prefix never reads past the buffer.
    const std::size_t length = std::min<std::size_t>(Load<std::uint16_t>(data), Size());
    begin += 2;
    end = begin + static_cast<std::ptrdiff_t>(length);
  }
  return platform::AnsiToUtf16(std::string(begin, end));
}

void TBinaryField::SetAsString(std::u16string_view value) {
  const std::string bytes = platform::Utf16ToAnsi(value).substr(0, static_cast<std::size_t>(Size()));
  std::vector<std::uint8_t> data(DataSize());
  auto at = data.begin();
  if (DataType() == TFieldType::ftVarBytes) {
    // The prefix records the length after the cut; for both types, unused bytes stay 0.
    Store(std::span<std::uint8_t>(data), static_cast<std::uint16_t>(bytes.size()));
    at += 2;
  }
  std::copy(bytes.begin(), bytes.end(), at);
  SetData(data);
}

// Every branch goes through Make, which checks the size before building the field.
std::unique_ptr<TField> CreateField(TDataSet& dataset, const TFieldDef& def) {
  using enum TFieldType;
  switch (def.DataType()) {
    case ftString:
    case ftFixedChar:
    case ftGuid: return Make<TStringField>(dataset, def);
    case ftWideString: return Make<TWideStringField>(dataset, def);
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint: return Make<TIntegerField>(dataset, def);
    case ftFloat:
    case ftCurrency:
    case ftBCD: return Make<TFloatField>(dataset, def);
    case ftBoolean: return Make<TBooleanField>(dataset, def);
    case ftDate:
    case ftTime:
    case ftDateTime: return Make<TDateTimeField>(dataset, def);
    case ftBytes:
    case ftVarBytes: return Make<TBinaryField>(dataset, def);
    case ftBlob:
    case ftMemo:
    case ftGraphic: return Make<TBlobField>(dataset, def);
    // Types without a case, such as ftUnknown, raise here; DatabaseErrorFmt never returns, so no
    // value is needed.
    default: DatabaseErrorFmt(u"Field '%s' is of an unknown type", {def.Name()});
  }
}

}  // namespace orn::framework
