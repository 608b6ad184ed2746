/*
 * Makes random GUIDs from the system's random source, marked as version 4, and prints them in
 * braced, hyphenated text whose first three fields are byte-reversed.
 */
#include "platform/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>

namespace orn::platform {

ErrorCode NewGuid(Guid* guid) {
  Guid result;
  size_t filled = 0;
  while (filled < result.bytes.size()) {
    const ssize_t n = getrandom(result.bytes.data() + filled, result.bytes.size() - filled, 0);
    // A signal may interrupt getrandom, and a call may fill fewer bytes than asked, so the loop
    // retries until every byte is filled.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(ErrorFromErrno(errno));
    filled += static_cast<size_t>(n);
  }
  result.bytes[7] = static_cast<std::uint8_t>((result.bytes[7] & 0x0F) | 0x40);  // Data3's top byte
  // Sets the variant's top two bits to 10.
  result.bytes[8] = static_cast<std::uint8_t>((result.bytes[8] & 0x3F) | 0x80);
  *guid = result;
  return kErrorSuccess;
}

std::string GuidToString(const Guid& guid) {
  const auto& b = guid.bytes;
  // 38 printed characters plus the terminating zero.
  char text[39];
  std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3], b[2],
                b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

}  // namespace orn::platform
