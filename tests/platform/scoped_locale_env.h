// Sets the POSIX locale variables for the length of one test and puts the
// previous values back afterwards, so that tests of the user's regional
// settings see exactly the settings they make. Single-threaded use.
#pragma once

#include <stdlib.h>

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orn::test {

class TScopedLocaleEnv {
 public:
  using Setting = std::pair<const char*, const char*>;  // {"LANG", "de_DE.UTF-8"}
  using Settings = std::vector<Setting>;

  // Unsets LC_ALL, LC_COLLATE, LC_TIME and LANG, then sets the given
  // variables.
  explicit TScopedLocaleEnv(std::initializer_list<Setting> settings) : TScopedLocaleEnv(Settings(settings)) {}
  explicit TScopedLocaleEnv(const Settings& settings) {
    for (size_t i = 0; i < kNames.size(); ++i) {
      if (const char* value = getenv(kNames[i])) saved_[i] = value;
      unsetenv(kNames[i]);
    }
    for (const auto& [name, value] : settings) setenv(name, value, 1);
  }
  ~TScopedLocaleEnv() {
    for (size_t i = 0; i < kNames.size(); ++i) {
      if (saved_[i]) {
        setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }
  TScopedLocaleEnv(const TScopedLocaleEnv&) = delete;
  TScopedLocaleEnv& operator=(const TScopedLocaleEnv&) = delete;

 private:
  static constexpr std::array<const char*, 4> kNames = {"LC_ALL", "LC_COLLATE", "LC_TIME", "LANG"};
  std::array<std::optional<std::string>, 4> saved_;
};

}  // namespace orn::test
