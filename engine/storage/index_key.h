// Index keys: the order-preserving key bytes of each field type, and the key
// layout of one index compiled from its definition, which builds a record's
// key and compares two keys.
//
// A key is, for each index field in order, a flag byte (1 = the field has a
// value, 0 = null) and the field's key bytes (all zero for a null), then for
// a non-unique index the record's RecordID as 4 key bytes. Keys compare as
// unsigned bytes, except that a string field of a table with a locale
// compares the way the locale sorts (string sort, accents ignored), that a
// descending field inverts its result, and that the text index compares its
// word bytes (3..63) by the locale.
//
// Threads: a compiled layout is a plain value; any thread may build and
// compare keys with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/storage/index_definition.h"

namespace orn::engine {

// Key bytes of single values, most significant byte first: comparing them as
// unsigned bytes orders them as the values. Integers have their sign bit
// inverted; a double has its top bit set when it is not negative and every
// bit inverted when it is (so -0.0 and 0.0 give the same key).
void EncodeInt16Key(std::int16_t value, std::uint8_t* key);    // 2 bytes
void EncodeUInt16Key(std::uint16_t value, std::uint8_t* key);  // 2 bytes, unchanged
void EncodeInt32Key(std::int32_t value, std::uint8_t* key);    // 4 bytes
void EncodeInt64Key(std::int64_t value, std::uint8_t* key);    // 8 bytes
void EncodeDoubleKey(double value, std::uint8_t* key);         // 8 bytes

// The keys of one index. A default-constructed layout belongs to no index
// (KeySize 0).
class TKeyLayout {
 public:
  TKeyLayout() = default;

  // The layout of `definition` for a table whose strings sort by
  // `locale_id` (0: as bytes). The layout is not Valid when the definition
  // does not describe keys of its own KeySize: an unknown compression mode,
  // a field list WalkIndexFields rejects, a width sum outside
  // 1..`max_width`, or a KeySize that differs from the sum (68 for the text
  // index).
  static TKeyLayout Compile(const TIndexDefinition& definition, const TFieldLookup& fields, std::uint32_t locale_id,
                            int max_width);

  bool Valid() const { return valid_; }
  std::uint16_t KeySize() const { return key_size_; }
  bool Unique() const { return unique_; }
  TIndexCompression Compression() const { return compression_; }
  bool TextIndex() const { return text_index_; }

  // The bytes of a record BuildKey reads: records passed to it are at least
  // this long.
  std::size_t RecordExtent() const { return record_extent_; }

  // Writes the KeySize bytes of the key of `record` (a record slot image)
  // to `key`. String values are upper-cased by the table's locale when the
  // index is case-insensitive. Text-index keys are made by full-text
  // indexing, not here: for the text index this writes zeros. The layout
  // must be Valid.
  void BuildKey(const std::uint8_t* record, std::uint8_t* key) const;

  // Compares the first `length` bytes of keys `a` and `b` (at most KeySize;
  // a shorter length compares a leading part, cutting a field where it
  // ends): -1, 0 or 1. Allocates nothing for strings up to 256 characters.
  int CompareKeys(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) const;
  int CompareKeys(const std::uint8_t* a, const std::uint8_t* b) const { return CompareKeys(a, b, key_size_); }

 private:
  // How a field's value turns into key bytes.
  enum class TEncoding : std::uint8_t { kString, kInt16, kUInt16, kInt32, kInt64, kDouble, kDecimal, kRaw };

  struct TField {
    TEncoding Encoding;
    bool HasFlag;              // system fields have none and are never null
    std::uint16_t FlagOffset;  // in the record
    std::uint16_t ValueOffset;
    std::uint16_t Width;  // key bytes after the flag byte
  };

  // A run of key bytes compared the same way.
  struct TSegment {
    std::uint16_t Start = 0;
    std::uint16_t Length = 0;
    bool Locale = false;      // compared as text by the locale, else as bytes
    bool Descending = false;  // result inverted
  };

  void AddSegment(const TSegment& segment);
  int CompareText(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) const;

  bool valid_ = false;
  std::uint16_t key_size_ = 0;
  bool unique_ = true;
  TIndexCompression compression_ = TIndexCompression::icNone;
  bool text_index_ = false;
  bool case_insensitive_ = false;
  std::uint32_t locale_id_ = 0;
  std::size_t record_extent_ = 0;
  std::vector<TField> fields_;
  std::vector<TSegment> segments_;
  // The whole key compares as bytes, ascending.
  bool plain_ = true;
};

}  // namespace orn::engine
