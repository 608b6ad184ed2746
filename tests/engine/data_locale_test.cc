/*
 * Checks the locale list and its sort tables against the platform's collation. One TLocaleList is
 * loaded for the whole suite in SetUpTestSuite and shared by every test, so a sort table built in
 * one test stays built for the later ones. The list begins with ANSI Standard at id 0, then the
 * system locales in name order. Names are looked up without regard to case. A sort table can be
 * asked for with any id, and ANSI or an unknown id gives plain code order. Tests that need German
 * skip when the system lacks it.
 */
#include "engine/base/data_locale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/collation.h"

namespace orn::engine {
namespace {

constexpr std::uint32_t kEnglishUS = 0x0409;
constexpr std::uint32_t kGerman = 0x0407;
constexpr std::uint32_t kGermanPhoneBook = 0x10407;

// One loaded list for the suite: enumerating every locale is not free.
class LocaleListTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Allocated once for the suite and deleted in TearDownTestSuite; Load enumerates the system
    // locales.
    list_ = new TLocaleList;
    list_->Load();
  }
  static void TearDownTestSuite() {
    delete list_;
    list_ = nullptr;
  }

  static const std::vector<TDataLocale>& Locales() { return list_->Locales(); }

  // Where `c` stands in the locale's order.
  static int PositionOf(const TSortTable& table, unsigned char c) {
    // The table lists characters in sort order, so the index where `c` is found is its rank.
    return static_cast<int>(std::find(table.begin(), table.end(), c) - table.begin());
  }

  static TLocaleList* list_;
};

TLocaleList* LocaleListTest::list_ = nullptr;

TEST_F(LocaleListTest, StartsWithAnsiStandardThenSystemLocalesSortedByName) {
  ASSERT_GT(Locales().size(), 1u);
  // ANSI Standard comes first with id 0, ahead of the sorted system locales.
  EXPECT_EQ(Locales()[0].LocaleId, 0u);
  EXPECT_EQ(Locales()[0].LocaleName, "ANSI Standard");
  EXPECT_EQ(Locales()[0].LocaleAbbreviation, "ANSI");
  for (std::size_t i = 1; i < Locales().size(); ++i) {
    const TDataLocale& locale = Locales()[i];
    SCOPED_TRACE(locale.LocaleName);
    EXPECT_NE(locale.LocaleId, 0u);
    EXPECT_FALSE(locale.LocaleAbbreviation.empty());
    EXPECT_TRUE(list_->IsValidLocaleId(locale.LocaleId));
    if (i > 1) {
      int order = 0;
      ASSERT_EQ(platform::CompareString(platform::kLocaleUserDefault, 0, Locales()[i - 1].LocaleName, locale.LocaleName,
                                        &order),
                platform::kErrorSuccess);
      // An order of 0 or less means the earlier name does not sort after the later one.
      EXPECT_LE(order, 0);
    }
  }
}

TEST_F(LocaleListTest, GermanPhoneBookComesWithGermany) {
  auto with_id = [](std::uint32_t id) {
    return std::count_if(Locales().begin(), Locales().end(),
                         [id](const TDataLocale& locale) { return locale.LocaleId == id; });
  };
  // Without German (Germany) the phone-book entry is not expected, so the test is skipped.
  if (with_id(kGerman) == 0) GTEST_SKIP() << "the system has no German (Germany)";
  ASSERT_EQ(with_id(kGermanPhoneBook), 1);
  auto phone_book = std::find_if(Locales().begin(), Locales().end(),
                                 [](const TDataLocale& locale) { return locale.LocaleId == kGermanPhoneBook; });
  EXPECT_EQ(phone_book->LocaleName, "German (German Phone Book)");
  EXPECT_EQ(phone_book->LocaleAbbreviation, "DEP");
}

TEST_F(LocaleListTest, NamesAreFoundWithoutRegardToCase) {
  struct Case {
    const char* name;
    bool exists;
    std::uint32_t id;
  };
  const Case cases[] = {
      {"ANSI Standard", true, 0},
      {"ansi STANDARD", true, 0},
      {"english (united states)", true, kEnglishUS},
      {"GERMAN (GERMAN PHONE BOOK)", true, kGermanPhoneBook},
      {"English (United States", false, 0},
      {"Klingon (Qo'noS)", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(list_->LocaleExists(c.name), c.exists);
    // An unknown name also gives 0, ANSI Standard's id, so only LocaleExists tells the two apart.
    EXPECT_EQ(list_->LocaleIdOf(c.name), c.id);
  }
}

TEST_F(LocaleListTest, ValidIdentifiers) {
  EXPECT_TRUE(list_->IsValidLocaleId(0));
  EXPECT_TRUE(list_->IsValidLocaleId(kEnglishUS));
  EXPECT_TRUE(list_->IsValidLocaleId(kGermanPhoneBook));
  EXPECT_FALSE(list_->IsValidLocaleId(0xFFFF));
  EXPECT_FALSE(list_->IsValidLocaleId(0xFFFFFFFF));
}

TEST_F(LocaleListTest, AnsiStandardAndUnknownLocalesSortInCodeOrder) {
  // A list that was never loaded still answers, so code-order tables need no system data.
  TLocaleList unloaded;
  for (TLocaleList* list : {list_, &unloaded}) {
    for (std::uint32_t id : {0u, 0xDEADu, 0xFFFFFFFFu}) {
      const TSortTable& table = list->GetSortTable(id);
      // Code order means table[i] equals i for every byte.
      for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], i) << "locale " << id;
    }
  }
}

TEST_F(LocaleListTest, EnglishTableOrdersCharactersAsTheLocaleSorts) {
  const TSortTable& table = list_->GetSortTable(kEnglishUS);
  // A second request returns the same object.
  EXPECT_EQ(&table, &list_->GetSortTable(kEnglishUS));  // built once

  std::vector<int> seen(256, 0);
  for (std::uint8_t c : table) ++seen[c];
  // Each byte appears exactly once, so the table is a permutation.
  EXPECT_EQ(seen, std::vector<int>(256, 1));
  // Codes 0 to 30 keep their places.
  for (int i = 0; i < 31; ++i) EXPECT_EQ(table[i], i);

  // Case does not decide the ranking here, so 'a' comes before 'B' and 'B' before 'c'.
  EXPECT_LT(PositionOf(table, 'a'), PositionOf(table, 'B'));
  EXPECT_LT(PositionOf(table, 'B'), PositionOf(table, 'c'));
  EXPECT_LT(PositionOf(table, '-'), PositionOf(table, '0'));  // string sort: symbols first
  EXPECT_LT(PositionOf(table, '9'), PositionOf(table, 'a'));
  // Accents are ignored, so an accented letter joins its base letter's run:
  // only forms of "e" stand between 'e' and 'é' (0xE9).
  const std::string e_forms = "e\xE8\xE9\xEA\xEB";
  const int e = PositionOf(table, 'e');
  const int e_acute = PositionOf(table, 0xE9);
  ASSERT_LT(e, e_acute);
  for (int i = e; i <= e_acute; ++i) EXPECT_NE(e_forms.find(static_cast<char>(table[i])), std::string::npos) << i;
}

TEST_F(LocaleListTest, PhoneBookSortsUmlautsAsTwoLetters) {
  if (!list_->LocaleExists("German (German Phone Book)")) GTEST_SKIP() << "the system has no German (Germany)";
  const TSortTable& german = list_->GetSortTable(kGerman);
  const TSortTable& phone_book = list_->GetSortTable(kGermanPhoneBook);
  const unsigned char a_umlaut = 0xE4;
  // "ä" is an "a" with an accent in German, "ae" in the phone book.
  EXPECT_LT(PositionOf(german, a_umlaut), PositionOf(german, 'A'));
  // In the phone book 'ä' falls after 'A' and before 'b', as "ae" would.
  EXPECT_GT(PositionOf(phone_book, a_umlaut), PositionOf(phone_book, 'A'));
  EXPECT_LT(PositionOf(phone_book, a_umlaut), PositionOf(phone_book, 'b'));
}

TEST_F(LocaleListTest, ThreadsShareOneTablePerLocale) {
  const std::uint32_t id = 0x040C;  // French (France), not built by another test
  std::vector<const TSortTable*> tables(4, nullptr);
  std::vector<std::thread> threads;
  // Each thread writes only its own element, and all four may ask for the unbuilt table at once.
  for (auto& table : tables) threads.emplace_back([&table, id] { table = &list_->GetSortTable(id); });
  for (auto& thread : threads) thread.join();
  // Every thread got the same table.
  for (const TSortTable* table : tables) EXPECT_EQ(table, tables[0]);
}

}  // namespace
}  // namespace orn::engine
