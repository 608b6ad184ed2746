// MD5 digests (RFC 1321) through Nettle: the engine signature digest, the
// compression marker, record hashes and password digests. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace orn::engine {

using TDigest = std::array<std::uint8_t, 16>;

// The MD5 digest of `data`'s bytes.
TDigest Md5(std::string_view data);
TDigest Md5(const void* data, std::size_t size);

}  // namespace orn::engine
