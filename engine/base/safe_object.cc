#include "engine/base/safe_object.h"

#include <cstring>

namespace orn::engine {
namespace {

constexpr std::array<std::uint8_t, 16> kTag = {10, 'K', 'A', 'L', 'D', 'O', 'R', '_', 'T', 'A', 'G', 0, 0, 0, 0, 0};

}  // namespace

TSafeObject::TSafeObject() : tag_(kTag) {}

TSafeObject::TSafeObject(const TSafeObject&) : tag_(kTag) {}

TSafeObject::~TSafeObject() {
  // Cleared through a volatile pointer so that the store is not optimised
  // away as dead.
  volatile std::uint8_t* length = tag_.data();
  *length = 0;
}

bool TSafeObject::IsValid(const TSafeObject* object) {
  return object != nullptr && std::memcmp(object->tag_.data(), kTag.data(), kTag.size()) == 0;
}

}  // namespace orn::engine
