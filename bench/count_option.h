// Options of the benchmark programs that take a count ("--rows=N"): parsed
// in one place so that every program refuses a bad value the same way.
//
// Threads: pure functions; any thread.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

namespace orn::engine::bench {

inline constexpr std::int32_t kMaxCount = 10'000'000;

// A whole number from 1 to kMaxCount from `text`.
inline std::optional<std::int32_t> ParseCount(std::string_view text) {
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxCount) return std::nullopt;
  return value;
}

// The value of option `name` ("--name=N") when `arg` is that option: the
// count, or -1 after printing why the value is refused; nullopt when `arg`
// is another option.
inline std::optional<std::int32_t> CountOption(std::string_view arg, std::string_view name) {
  if (!arg.starts_with(name) || arg.size() == name.size() || arg[name.size()] != '=') return std::nullopt;
  if (const auto value = ParseCount(arg.substr(name.size() + 1))) return value;
  std::fprintf(stderr, "%.*s takes a whole number from 1 to %d\n", static_cast<int>(name.size()), name.data(),
               kMaxCount);
  return -1;
}

}  // namespace orn::engine::bench
