// Table streams: the records of an open cursor turned into one
// self-describing byte buffer, and such a buffer loaded into a table by
// inserting its records. Integers are little-endian:
//   16 bytes   signature digest of the writing engine
//   8 bytes    engine version number (int64; this engine writes 42700)
//   2 bytes    field count F (uint16, at most 1024)
//   F times    type code (1), PhysicalSize (2; 1 below version 40200),
//              PhysicalDecimals (1), field name (length byte + characters)
//   records    up to the end: in the header modes a record header first
//              (slot number int32, RecordID int32, RecordHash 16 bytes
//              (absent below version 41800), status byte), then per field a
//              presence byte (1: a value follows) and the value: a BLOB
//              value as an int32 byte count and its plain bytes, any other
//              value as its PhysicalSize bytes as stored in a record
// Loading maps stream fields to table fields by name, converting values
// whose type or size differ (field_conversion.h).
//
// Called on the cursor's thread (one thread at a time per cursor).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace orn::engine {

class TDataCursor;

// Which records a stream holds and how loading applies them.
enum class TStreamMode : std::uint8_t {
  // The cursor's records in its current order; loading inserts new records.
  kRecords = 0,
  // The same with record headers; loading keeps each record's slot number,
  // RecordID and RecordHash.
  kRecordsWithHeaders = 1,
  // Every non-active slot in slot order, for cached-update work tables. Not
  // supported here: this engine has no such tables, and a deleted slot's
  // BLOB chains belong to the free list.
  kChangedSlots = 2,
};

// Told the percentage done: whenever it grew by at least the session's
// progress step, and 100 at the end.
using TStreamProgress = std::function<void(std::uint16_t percent_done)>;

// The stream of `cursor`'s records (the cursor must be open). The cursor is
// left after its last record. Raises what reading the records and their
// BLOB values raises; std::invalid_argument for kChangedSlots or a mode
// beyond it.
std::vector<std::uint8_t> SaveToStream(TDataCursor& cursor, TStreamMode mode, const TStreamProgress& progress = {});

// Loads `stream` into the cursor's table (the cursor must be open). An empty
// stream loads nothing. A malformed stream raises KALDOR_LOADSTREAMERROR ("... - <detail>")
// and a stream field the table lacks KALDOR_OUTOFRANGE, both before any record is
// inserted: the whole stream is checked first. Errors of the inserts
// themselves pass through, the records before them staying inserted.
// std::invalid_argument for kChangedSlots or a mode beyond it.
void LoadFromStream(TDataCursor& cursor, std::span<const std::uint8_t> stream, TStreamMode mode,
                    const TStreamProgress& progress = {});

}  // namespace orn::engine
