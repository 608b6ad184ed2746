// A set of the values of a flag enumeration (an enum class whose values are
// distinct single bits of an 8-bit underlying type), such as the options of
// an index. A plain value; any thread.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace orn::framework {

template <class Flag>
class TEnumSet {
 public:
  TEnumSet() = default;
  TEnumSet(std::initializer_list<Flag> flags) {
    for (Flag flag : flags) Include(flag);
  }

  bool Contains(Flag flag) const { return (bits_ & static_cast<std::uint8_t>(flag)) != 0; }
  void Include(Flag flag) { bits_ |= static_cast<std::uint8_t>(flag); }
  bool operator==(const TEnumSet&) const = default;

 private:
  std::uint8_t bits_ = 0;
};

}  // namespace orn::framework
