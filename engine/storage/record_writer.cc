#include "engine/storage/record_writer.h"

#include <vector>

#include "engine/base/error_codes.h"
#include "engine/storage/index_tree.h"

namespace orn::engine {

namespace {

std::vector<std::uint8_t> KeyOf(const TIndexTree& tree, const std::uint8_t* image) {
  std::vector<std::uint8_t> key(tree.Layout().KeySize());
  tree.Layout().BuildKey(image, key.data());
  return key;
}

}  // namespace

void TRecordWriter::CheckUniqueKeys(const std::uint8_t* image, const std::uint8_t* before) {
  for (int slot = kPrimaryIndexSlot; slot <= LastSlot(); ++slot) {
    const TIndexDefinition& definition = index_.IndexDef(slot);
    if (slot != kPrimaryIndexSlot && !definition.Unique) continue;
    TIndexTree tree(index_, slot);
    const std::vector<std::uint8_t> key = KeyOf(tree, image);
    if (before && tree.Layout().CompareKeys(KeyOf(tree, before).data(), key.data()) == 0) continue;
    if (tree.Contains(key.data(), key.size())) {
      index_.Raise(KALDOR_KEYVIOL, slot == kPrimaryIndexSlot ? "Primary" : definition.IndexName);
    }
  }
}

void TRecordWriter::AddKeys(const std::uint8_t* image, std::int32_t record) {
  for (int slot = kPrimaryIndexSlot; slot <= LastSlot(); ++slot) {
    TIndexTree tree(index_, slot);
    tree.InsertKey(KeyOf(tree, image).data(), record);
  }
}

void TRecordWriter::RemoveKeys(const std::uint8_t* image) {
  for (int slot = kPrimaryIndexSlot; slot <= LastSlot(); ++slot) {
    TIndexTree tree(index_, slot);
    tree.DeleteKey(KeyOf(tree, image).data());
  }
}

bool TRecordWriter::MoveKeys(const std::uint8_t* before, const std::uint8_t* image, std::int32_t record) {
  bool moved = false;
  for (int slot = kPrimaryIndexSlot; slot <= LastSlot(); ++slot) {
    TIndexTree tree(index_, slot);
    const std::vector<std::uint8_t> old_key = KeyOf(tree, before);
    const std::vector<std::uint8_t> new_key = KeyOf(tree, image);
    if (tree.Layout().CompareKeys(old_key.data(), new_key.data()) == 0) continue;
    tree.DeleteKey(old_key.data());
    tree.InsertKey(new_key.data(), record);
    moved = true;
  }
  return moved;
}

}  // namespace orn::engine
