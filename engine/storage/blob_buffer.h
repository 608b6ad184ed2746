// One open BLOB value, held whole in memory: loaded completely from its chain
// of blocks when it is opened, read and changed in memory, written back as a
// chain when its record is posted. The value's stored bytes are its bytes,
// or their compressed form when the field has a compression level; the first
// block's TotalSize counts the stored bytes, and every block of the chain
// carries the value's revision stamp.
//
// Threads: owned by the open-value list of one cursor and used by the thread
// that uses the cursor.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "engine/base/safe_object.h"
#include "engine/storage/field_definition.h"

namespace orn::engine {

class TBlobFile;

// The largest value: its size is a signed 32-bit count.
inline constexpr std::int64_t kMaxBlobSize = std::numeric_limits<std::int32_t>::max();

// How a value was opened.
enum class TBlobOpenMode : std::uint8_t {
  kRead = 1,
  kReadWrite = 2,
  kEvent = 3,  // read for record event handlers; never written back
};

class TBlobBuffer : public TSafeObject {
 public:
  // An empty value of `field` (copied), opened in `mode`.
  TBlobBuffer(const TFieldDefinition& field, TBlobOpenMode mode, bool internal);

  const TFieldDefinition& FieldDef() const { return field_; }
  std::int64_t Size() const { return static_cast<std::int64_t>(data_.size()); }
  std::span<const std::uint8_t> Data() const { return data_; }

  // The value as loaded; kept only when KeepLoadedData was called (fields
  // of the table's full-text index).
  std::span<const std::uint8_t> LoadedData() const { return loaded_data_; }
  void KeepLoadedData() { loaded_data_ = data_; }

  // Copies the bytes from `offset` (at most buffer.size(), none past the
  // end) into `buffer` and answers how many it copied. `offset` >= 0.
  std::int64_t Read(std::int64_t offset, std::span<std::uint8_t> buffer) const;

  // Writes `bytes` at `offset`, growing the value (zero-filled) when they
  // end past it, and marks it modified. `offset` >= 0 and offset +
  // bytes.size() <= kMaxBlobSize.
  void Write(std::int64_t offset, std::span<const std::uint8_t> bytes);

  // Makes the value `size` bytes long (new bytes zero) and marks it
  // modified. 0 <= `size` <= kMaxBlobSize.
  void Truncate(std::int64_t size);

  // Loads the chain FirstBlock names (nothing when 0) and clears Modified.
  // Answers false, leaving the value empty, when the table changed on disk
  // or a block carries another revision: the value was rewritten since its
  // record was read. Raises KALDOR_MEMOCORRUPT for a chain that leaves the file, comes
  // back to one of its blocks or states an impossible TotalSize, KALDOR_ENDOFBLOB when
  // the chain holds fewer bytes than its TotalSize, KALDOR_UNCOMPRESS when compressed
  // bytes do not inflate.
  bool LoadBlob(TBlobFile& file);

  // Writes the value (Size > 0) as a chain stamped with Revision: the
  // existing chain's blocks are rewritten in order, then free blocks are
  // taken, then blocks appended; what is left of a longer old chain goes to
  // the free list. Sets FirstBlock when the value had no chain and clears
  // Modified. Raises KALDOR_MEMOCORRUPT for an old chain or free list that leaves the
  // file or comes back to a block, KALDOR_TABLEFULL when the file is full, NSSZFI_VNVBRESS when
  // compressing fails.
  void SaveBlob(TBlobFile& file);

  // Frees the value's chain (stamping its blocks with Revision), sets
  // FirstBlock to 0 and clears Modified; nothing to free when FirstBlock
  // is 0. Raises KALDOR_MEMOCORRUPT as SaveBlob.
  void DeleteBlob(TBlobFile& file);

  bool Modified = false;
  std::int32_t Revision = 0;
  std::int32_t FirstBlock = 0;  // 0: no chain
  std::int32_t RecordSlot = 0;  // the slot of the record the value belongs to
  TBlobOpenMode Mode;
  std::uint16_t OpenCount = 0;
  bool Internal = false;    // opened by the engine itself, not by the application
  std::int32_t Handle = 0;  // negative: identifies the value in its cursor's list

 private:
  TFieldDefinition field_;
  std::vector<std::uint8_t> data_;
  std::vector<std::uint8_t> loaded_data_;
};

}  // namespace orn::engine
