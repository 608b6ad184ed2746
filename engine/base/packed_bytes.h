// The packed fields of the table files' headers, definitions and records:
// little-endian integers and doubles, and length-prefixed single-byte
// strings of fixed capacity. Pure functions; any thread.
#pragma once

#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace orn::engine {

static_assert(std::endian::native == std::endian::little, "table files are read and written in host order");

// The T stored at `p` (no alignment needed).
template <typename T>
requires std::integral<T> || std::floating_point<T> T LoadLE(const std::uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

// Stores `value` at `p` (no alignment needed).
template <typename T>
requires std::integral<T> || std::floating_point<T>
void StoreLE(std::uint8_t* p, T value) { std::memcpy(p, &value, sizeof(T)); }

// The `N` bytes at `p` (a digest, say).
template <std::size_t N>
std::array<std::uint8_t, N> LoadArray(const std::uint8_t* p) {
  std::array<std::uint8_t, N> bytes;
  std::memcpy(bytes.data(), p, N);
  return bytes;
}

// The string at `p`: a length byte, then the characters, in a field of
// 1 + `capacity` bytes. A length above the capacity is cut to it.
inline std::string LoadShortString(const std::uint8_t* p, std::size_t capacity) {
  const std::size_t length = p[0] < capacity ? p[0] : capacity;
  return std::string(reinterpret_cast<const char*>(p + 1), length);
}

// Stores `text`, cut to `capacity` characters, as a length byte and the
// characters; the unused capacity becomes zero.
inline void StoreShortString(std::uint8_t* p, std::size_t capacity, std::string_view text) {
  const std::size_t length = text.size() < capacity ? text.size() : capacity;
  std::memset(p, 0, capacity + 1);
  p[0] = static_cast<std::uint8_t>(length);
  std::memcpy(p + 1, text.data(), length);
}

}  // namespace orn::engine
