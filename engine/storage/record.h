// One record slot of a table's data file, and the buffer that caches it.
//
// Slot layout (RecordSize bytes, integers little-endian):
//   0   uint8     status: 0 active, 1 deleted (in the free chain), 3 written
//                 by the component layer's cached-update work tables
//   1   int32     slot link: a deleted slot's next deleted slot (0 ends the
//                 chain); in an active record 0 or its own slot number
//   5   int32     RecordID
//   9   16 bytes  RecordHash
//   25  ...       per field: a flag byte (1 value, 0 null) and the value
//   ... zero padding up to RecordSize
// Record buffers handed between the cursor, the index and BLOB code and the
// component layer have the same layout.
//
// Threads: a TRecord belongs to its data file's cache (one session's thread
// at a time).
#pragma once

#include <cstdint>
#include <span>

#include "engine/base/md5.h"
#include "engine/files/buffer.h"

namespace orn::engine {

class TDataFile;

inline constexpr std::uint8_t kRecordActive = 0;
inline constexpr std::uint8_t kRecordDeleted = 1;
inline constexpr std::uint8_t kRecordCachedUpdate = 3;

inline constexpr std::size_t kRecordStatusAt = 0;
inline constexpr std::size_t kRecordSlotLinkAt = 1;
inline constexpr std::size_t kRecordIDAt = 5;
inline constexpr std::size_t kRecordHashAt = 9;

class TRecord : public TBuffer {
 public:
  explicit TRecord(TDataFile& file);

  std::uint8_t Status() const { return Data()[kRecordStatusAt]; }
  // Sets the status and marks the buffer dirty.
  void SetStatus(std::uint8_t status);

  // The slot link of a deleted slot; 0 for any other status.
  std::int32_t NextFree() const;
  std::int32_t SlotLink() const;
  // Sets the slot link; `mark_dirty` when a slot is freed, not when it is
  // read or allocated.
  void SetSlotLink(std::int32_t link, bool mark_dirty);

  std::int32_t GetRecordID() const;
  void SetRecordID(std::int32_t id);
  TDigest GetRecordHash() const;
  void SetRecordHash(const TDigest& digest);

  // Loads the slot, decrypting it in one call when the table is encrypted;
  // a slot that is not deleted gets its own number as its slot link.
  void LoadFrom(std::span<const std::uint8_t> source) override;

  // Saves the slot, encrypting the saved copy in one call when the table is
  // encrypted.
  void SaveTo(std::span<std::uint8_t> target) override;

 private:
  TDataFile& file_;
};

}  // namespace orn::engine
