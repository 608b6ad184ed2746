// The engine's error code table: for each code its constant name, its
// message format and the context fields that fill the format's placeholders.
// The table is immutable: any thread may read it.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace orn::engine {

// A value of the error context that can fill a message placeholder.
enum class TErrorField : std::uint8_t {
  ServerAddress,
  UserName,
  DatabaseName,
  TableName,
  FieldName,
  IndexName,
  Detail,
  ProcedureName,
  EventName,
  Line,
  Column,
  FileErrorCode,
};

// True for the fields printed as unsigned decimal ("%u"); the others are
// strings ("%s").
constexpr bool IsNumberField(TErrorField field) {
  return field == TErrorField::Line || field == TErrorField::Column || field == TErrorField::FileErrorCode;
}

// The fields that fill a message's placeholders, in order (at most four).
class TErrorFills {
 public:
  static constexpr std::size_t kMaxFills = 4;

  constexpr TErrorFills() = default;
  constexpr TErrorFills(std::initializer_list<TErrorField> fields) {
    for (TErrorField field : fields) fields_[count_++] = field;
  }

  constexpr const TErrorField* begin() const { return fields_.data(); }
  constexpr const TErrorField* end() const { return fields_.data() + count_; }
  constexpr std::size_t size() const { return count_; }

 private:
  std::array<TErrorField, kMaxFills> fields_{};
  std::size_t count_ = 0;
};

struct TErrorEntry {
  std::uint16_t Code;
  std::string_view Name;    // empty for a code without a constant name
  std::string_view Format;  // printf-style ("%s", "%u"); empty for a code without a message
  TErrorFills Fills;        // one field per placeholder of Format, in order
};

// The entry of `code`, or nullptr when the table does not list it.
const TErrorEntry* FindErrorEntry(std::uint16_t code);

}  // namespace orn::engine
