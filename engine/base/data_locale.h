// The locales the engine knows, each with its character sort table: the
// engine's own "ANSI Standard" order (identifier 0) first, then every locale
// the system supports by name, plus German phone-book order. Loaded once when
// the engine object is made; any thread afterwards (sort tables are built on
// first use under a lock).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mutex.h"
namespace orn::engine {

using TSortTable = std::array<std::uint8_t, 256>;

struct TDataLocale {
  std::uint32_t LocaleId = 0;
  std::string LocaleName;          // "German (German Phone Book)"
  std::string LocaleAbbreviation;  // "DEP"
};

class TLocaleList {
 public:
  // Enumerates the system's locales (see the top of this file), replacing
  // the list. Before the list is shared with other threads.
  void Load();

  const std::vector<TDataLocale>& Locales() const { return locales_; }

  // True for 0, else whether the system supports the locale.
  bool IsValidLocaleId(std::uint32_t locale_id) const;

  // Whether a locale of that name exists (compared without regard to case).
  bool LocaleExists(std::string_view name) const;

  // The identifier of the first locale of that name; 0 when none.
  std::uint32_t LocaleIdOf(std::string_view name) const;

  // The sort table of the locale, or of "ANSI Standard" (the identity) when
  // no locale has that identifier. Never fails.
  const TSortTable& GetSortTable(std::uint32_t locale_id);

 private:
  std::vector<TDataLocale> locales_;
  platform::Mutex sort_tables_lock_;
  // Parallel to locales_, each built on first use.
  std::vector<std::unique_ptr<TSortTable>> sort_tables_ ORN_GUARDED_BY(sort_tables_lock_);
};

}  // namespace orn::engine
