/*
 * Builds each index's key from a record image and applies it to the primary index and then to each
 * secondary slot, up to SecondaryIndexCount. Two scratch buffers, key_ and other_key_, are reused
 * from one index to the next. Whenever old and new keys are needed together, each goes into its
 * own buffer, since KeyOf overwrites the buffer it is given.
 */
#include "engine/storage/record_writer.h"

#include "engine/base/error_codes.h"
#include "engine/storage/index_tree.h"

namespace orn::engine {

const std::uint8_t* TRecordWriter::KeyOf(const TIndexTree& tree, const std::uint8_t* image,
                                         std::vector<std::uint8_t>& key) {
  key.resize(tree.Layout().KeySize());
  tree.Layout().BuildKey(image, key.data());
  return key.data();
}

void TRecordWriter::CheckUniqueKeys(const std::uint8_t* image, const std::uint8_t* before) {
  for (int slot = kPrimaryIndexSlot; slot <= LastSlot(); ++slot) {
    const TIndexDefinition& definition = index_.IndexDef(slot);
    // The primary index is always checked as unique; secondary ones only when defined Unique.
    if (slot != kPrimaryIndexSlot && !definition.Unique) continue;
    TIndexTree tree(index_, slot);
    const std::uint8_t* key = KeyOf(tree, image, key_);
    // When a change leaves this index's key as it was, the record cannot collide with itself here.
    if (before && tree.Layout().CompareKeys(KeyOf(tree, before, other_key_), key) == 0) continue;
    if (tree.Contains(key, key_.size())) {
      index_.Raise(KALDOR_KEYVIOL, slot == kPrimaryIndexSlot ? "Primary" : definition.IndexName);
    }
  }
}

void TRecordWriter::AddKeys(const std::uint8_t* image, std::int32_t record) {
  for (int slot = kPrimaryIndexSlot; slot <= LastSlot(); ++slot) {
    TIndexTree tree(index_, slot);
    tree.InsertKey(KeyOf(tree, image, key_), record);
  }
}

void TRecordWriter::RemoveKeys(const std::uint8_t* image) {
  for (int slot = kPrimaryIndexSlot; slot <= LastSlot(); ++slot) {
    TIndexTree tree(index_, slot);
    tree.DeleteKey(KeyOf(tree, image, key_));
  }
}

bool TRecordWriter::MoveKeys(const std::uint8_t* before, const std::uint8_t* image, std::int32_t record) {
  bool moved = false;
  for (int slot = kPrimaryIndexSlot; slot <= LastSlot(); ++slot) {
    TIndexTree tree(index_, slot);
    const std::uint8_t* old_key = KeyOf(tree, before, other_key_);
    const std::uint8_t* new_key = KeyOf(tree, image, key_);
    // Unchanged keys stay in place, so a change that touches no key field changes no index and
    // answers false.
    if (tree.Layout().CompareKeys(old_key, new_key) == 0) continue;
    tree.DeleteKey(old_key);
    tree.InsertKey(new_key, record);
    moved = true;
  }
  return moved;
}

}  // namespace orn::engine
