// The base of engine objects whose addresses are handed out as handles
// (databases, cursors, BLOB buffers): a tag written by the constructor and
// cleared by the destructor lets IsValid reject handles of objects that are
// gone. Any thread may ask.
#pragma once

#include <array>
#include <cstdint>

namespace orn::engine {

class TSafeObject {
 public:
  TSafeObject();
  virtual ~TSafeObject();
  TSafeObject(const TSafeObject&);
  TSafeObject& operator=(const TSafeObject&) = default;

  // True for a live object: non-null and still carrying the tag.
  static bool IsValid(const TSafeObject* object);

 private:
  // The default signature as a length-prefixed string: 10, "KALDOR_TAG",
  // then zeros; the destructor sets the length byte to 0.
  std::array<std::uint8_t, 16> tag_;
};

}  // namespace orn::engine
