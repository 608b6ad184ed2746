// The checks a new table's definition passes before any of its files is
// created, and the completion of its field and index definitions (names
// trimmed, physical sizes, offsets, key sizes, the default primary index and
// the text index slot). TDataCursor::CreateTable runs them; they touch no
// file, so a refused definition leaves the disk as it was.
//
// Threads: pure functions over the caller's values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/database/data_table.h"
#include "engine/storage/field_definition.h"
#include "engine/storage/index_definition.h"
#include "engine/storage/text_index_params.h"

namespace orn::engine {

class TLocaleList;

// The table arguments of a new table besides its fields and indexes.
struct TTableCreateOptions {
  std::uint32_t LocaleID = 0;  // 0: none
  std::uint16_t UserMajorVersion = 0;
  std::uint16_t UserMinorVersion = 0;
  bool ReplaceExisting = false;        // overwrite an existing table's files
  std::int32_t LastAutoIncValue = -1;  // -1: not given, stored as 0
  std::int32_t BlobBlockSize = 512;    // rounded up to a multiple of 8; 64..65536
  std::int32_t IndexPageSize = 4096;   // rounded up to a multiple of 8; 1024..16384
  std::string Description;             // the first 100 characters are stored
  std::string Password;                // used only when Encrypted
  bool Encrypted = false;
  // Full-text indexing: the stop words (none: the engine's list) and the
  // character sets (all zero: the engine's sets).
  std::optional<std::vector<std::string>> TextIndexStopWords;
  TCharSet TextIndexSpaceChars{};
  TCharSet TextIndexIncludeChars{};
};

// The first check a definition failed: an engine error code and the field
// and index its message names (empty when the message names none).
struct TCreateFault {
  std::uint16_t Code = 0;
  std::string Field;
  std::string Index;
};

// Rounds `size` up to the next multiple of 8 (a multiple of 8 stays).
constexpr std::int32_t RoundUpToEight(std::int32_t size) { return (size + 7) / 8 * 8; }

// Checks the table arguments, the field definitions and the index
// definitions (slot 0 the primary index, slots 1..`secondary_index_count`
// the secondary ones, slot 31 the text index) in that order and completes
// them in place; the block and page sizes of `options` are rounded up. A
// field numbered 0 takes its position; any other number must be its
// position. The record size and the BLOB field count are checked here too.
// Answers the first failure (Code 0: none); after a failure the arguments
// may be partly completed.
TCreateFault CheckTableDefinition(TTableCreateOptions& options, std::span<TFieldDefinition> fields,
                                  std::span<TIndexDefinition, kIndexSlotCount> indexes, int secondary_index_count,
                                  const TLocaleList& locales);

// The definition TDataDirectory::CreateTable takes, built from arguments
// CheckTableDefinition accepted.
TTableDefinition MakeTableDefinition(const TTableCreateOptions& options, std::span<const TFieldDefinition> fields,
                                     std::span<const TIndexDefinition, kIndexSlotCount> indexes,
                                     int secondary_index_count);

}  // namespace orn::engine
