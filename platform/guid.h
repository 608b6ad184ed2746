// Globally unique identifiers as CoCreateGuid makes them: 122 random bits
// from the operating system's random source, with the version (4, random)
// and the variant (RFC 4122) set, and their Windows text form. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/error.h"

namespace orn::platform {

// The 16 bytes of a GUID as Windows keeps them in memory: Data1 (32 bits),
// Data2 and Data3 (16 bits each) in little-endian order, then the 8 bytes of
// Data4.
struct Guid {
  std::array<std::uint8_t, 16> bytes{};
};

// Sets `guid` to a new random GUID: Data3's top four bits are 4 and the top
// two bits of Data4's first byte are 10. An error code when the random
// source fails.
ErrorCode NewGuid(Guid* guid);

// The text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38 characters,
// upper-case hexadecimal): Data1, Data2 and Data3 as numbers, then Data4's
// bytes in order, the first two apart from the other six.
std::string GuidToString(const Guid& guid);

}  // namespace orn::platform
