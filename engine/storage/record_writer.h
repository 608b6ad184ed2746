// Keeps every index of a table in step with its record slots while a record
// is inserted, changed or deleted: the unique-key test that runs before
// anything is changed, and the key moves that follow the slot's change.
// Text-index words are not maintained here.
//
// Threads: used by the writing cursor's thread, under the table's write lock
// (or inside its transaction).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/index_file.h"
#include "engine/storage/index_tree.h"

namespace orn::engine {

class TRecordWriter {
 public:
  // Works on the indexes of `index`, which must outlive the writer.
  explicit TRecordWriter(TIndexFile& index) : index_(index) {}

  // Reads only: raises KALDOR_KEYVIOL naming the index ("Primary" for the primary
  // one) when a unique index, in slot order, already holds the key of
  // record image `image`. With `before` (a change), indexes whose key of
  // `before` equals that of `image` are skipped.
  void CheckUniqueKeys(const std::uint8_t* image, const std::uint8_t* before = nullptr);

  // Inserts the key of `image` for physical record `record` into every
  // index (primary, then secondary ones in slot order).
  void AddKeys(const std::uint8_t* image, std::int32_t record);

  // Removes the key of `image` from every index; KALDOR_INDEXCORRUPT when one is missing.
  void RemoveKeys(const std::uint8_t* image);

  // Moves the keys that differ between `before` and `image` (by the
  // index's key comparison) to `record`'s new key; answers whether any
  // index changed. KALDOR_INDEXCORRUPT when an old key is missing.
  bool MoveKeys(const std::uint8_t* before, const std::uint8_t* image, std::int32_t record);

 private:
  int LastSlot() const { return index_.SecondaryIndexCount(); }
  // Builds the key of `image` for `tree` into `key` (its room reused from
  // one index to the next); answers its bytes.
  static const std::uint8_t* KeyOf(const TIndexTree& tree, const std::uint8_t* image, std::vector<std::uint8_t>& key);

  TIndexFile& index_;
  std::vector<std::uint8_t> key_;
  std::vector<std::uint8_t> other_key_;
};

}  // namespace orn::engine
