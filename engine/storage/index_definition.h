// The definition of one index of a table as the index file keeps it: one
// 768-byte slot of the definition block (slot 0 the primary index, slots
// 1..30 the secondary indexes, slot 31 the text index), the key compression
// modes, the key width of each field type, and the walk over an index's field
// list that installing, verifying and compiling a definition share.
//
// Threads: plain values and pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "engine/storage/field_definition.h"

namespace orn::engine {

inline constexpr int kIndexSlotCount = 32;
inline constexpr int kPrimaryIndexSlot = 0;
inline constexpr int kTextIndexSlot = 31;
inline constexpr int kMaxSecondaryIndexes = 30;
inline constexpr int kMaxIndexFields = 128;
inline constexpr std::size_t kIndexDefinitionSize = 768;
inline constexpr std::size_t kIndexNameLength = 60;
// The largest key width sum (flag bytes included, the appended RecordID not).
inline constexpr int kMaxKeyWidth = 4106;
// The largest KeySize: the widest key of a non-unique index.
inline constexpr int kMaxKeySize = kMaxKeyWidth + 4;
inline constexpr std::uint16_t kTextIndexKeySize = 68;
inline constexpr char kTextIndexName[] = "Sys Text";
// The name errors give the primary index.
inline constexpr char kPrimaryIndexErrorName[] = "Primary";
// Index pages: a 13-byte page header, then the entries.
inline constexpr int kPageHeaderSize = 13;
inline constexpr std::int32_t kMinIndexPageSize = 1024;
inline constexpr std::int32_t kMaxIndexPageSize = 16384;

// Key compression of leaf pages (the definition's Compression byte).
enum class TIndexCompression : std::uint8_t {
  icNone = 0,
  icDuplicateByte = 1,  // leading bytes shared with the previous key are left out
  icTrailingByte = 2,   // trailing zero bytes are left out
  icFull = 3,           // both
};

// One definition slot. The field list is kept as stored: IndexFieldCount
// entries, then zeros; -1 stands for RecordID, -2 for RecordHash.
struct TIndexDefinition {
  std::string IndexName;                                        // 0: 1 + 60
  std::uint16_t KeySize = 0;                                    // 61
  std::array<std::uint8_t, 63> Reserved{};                      // 63: not interpreted, kept as read
  bool Descending = false;                                      // 126: declared descending as a whole
  bool CaseInsensitive = false;                                 // 127
  bool Unique = false;                                          // 128
  std::uint8_t Compression = 0;                                 // 129: a TIndexCompression when valid
  std::uint8_t IndexFieldCount = 0;                             // 130
  std::array<std::uint8_t, kMaxIndexFields> FieldDescending{};  // 131
  std::array<std::int16_t, kMaxIndexFields> IndexFields{};      // 259
  bool TextIndex = false;                                       // 515
};

// Writes `definition` into the 768-byte `slot`; the name is cut to 60
// characters, flags are stored as 0 or 1, every other byte is zero.
void EncodeIndexDefinition(const TIndexDefinition& definition, std::span<std::uint8_t, kIndexDefinitionSize> slot);

// Reads the 768-byte `slot`.
TIndexDefinition DecodeIndexDefinition(std::span<const std::uint8_t, kIndexDefinitionSize> slot);

// The primary index of a table that declares none: one field, RecordID;
// KeySize 5, unique, no compression.
TIndexDefinition DefaultPrimaryIndex();

// Whether `definition` is the default primary index (its first field is
// RecordID).
inline bool IsDefaultPrimary(const TIndexDefinition& definition) { return definition.IndexFields[0] == -1; }

// The key bytes of a field of this definition, its flag byte not counted;
// 0 for a field that cannot be part of a key (BLOB fields, unknown types).
std::uint16_t KeyWidthOf(const TFieldDefinition& field);

// Looks up a table's own fields by number (1..FieldCount); null when the
// table has no such field. The system fields (-1, -2) are not asked for.
class TFieldLookup {
 public:
  virtual ~TFieldLookup() = default;
  virtual const TFieldDefinition* FindFieldDef(std::int32_t number) const = 0;
};

// What walking a definition's field list found.
struct TIndexFieldWalk {
  // 0; KALDOR_INVALIDIDXDESC for an unknown field number or a gap in the list; KALDOR_SEARCHCOLREQD for a
  // field that cannot be in this index (BLOB fields; for the text index any
  // field that is neither a string nor a "MEMO").
  std::uint16_t Error = 0;
  std::int32_t BadField = 0;    // the entry Error is about
  std::int32_t FieldCount = 0;  // entries before the first 0
  std::int32_t Width = 0;       // key width sum: key bytes + 1 per field
};

// Walks the field list of `definition` (as the text index's when
// `text_index`). The list ends at its first 0 entry; a non-zero entry after
// that is a gap.
TIndexFieldWalk WalkIndexFields(const TIndexDefinition& definition, const TFieldLookup& fields, bool text_index);

// The largest key width sum pages of `page_size` bytes allow: one third of
// the page's data area, so that a page always holds two entries at least.
constexpr int MaxKeyWidthFor(std::int32_t page_size) {
  const int by_page = (page_size - kPageHeaderSize) / 3;
  return by_page < kMaxKeyWidth ? by_page : kMaxKeyWidth;
}

}  // namespace orn::engine
