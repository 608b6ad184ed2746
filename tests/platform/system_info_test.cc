/*
 * Tests system queries and identifiers: the computer name derived from a host name, process and
 * thread ids, the OS version text, GUID text form and generation, and the seeded Random generator
 * and its ranges.
 */
#include "platform/system_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>

#include "platform/guid.h"
#include "platform/random.h"

namespace orn::platform {
namespace {

using ::testing::MatchesRegex;

// ComputerNameOf keeps the first dot-separated label, upper-cases it and cuts it to 15 characters;
// an empty host name gives an empty name.
TEST(SystemInfoTest, ComputerNameRules) {
  struct Case {
    const char* host_name;
    const char* name;
  };
  const Case cases[] = {
      {"buildhost", "BUILDHOST"},
      {"build-server-01.example.org", "BUILD-SERVER-01"},
      {"averyveryverylonghostname", "AVERYVERYVERYLO"},  // 15 characters at most
      {"web.local", "WEB"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ComputerNameOf(c.host_name), c.name) << c.host_name;

  std::string name;
  ASSERT_EQ(GetComputerName(&name), kErrorSuccess);
  // The real name must have 1 to 15 characters with no dots and no lower-case letters.
  EXPECT_THAT(name, MatchesRegex("[^.a-z]{1,15}"));
}

TEST(SystemInfoTest, ProcessAndThreadIds) {
  EXPECT_EQ(CurrentProcessId(), static_cast<std::uint32_t>(getpid()));
  // The kernel gives the main thread the process's id and every other thread
  // an id of its own.
  EXPECT_EQ(CurrentThreadId(), CurrentProcessId());
  std::uint32_t other = 0;
  // The thread is joined before other is read, so the capture by reference cannot race.
  std::thread([&] { other = CurrentThreadId(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, CurrentThreadId());
}

// The pattern expects "Linux", a dotted numeric release, then one more word without spaces.
TEST(SystemInfoTest, OsVersionText) { EXPECT_THAT(OsVersionText(), MatchesRegex("Linux [0-9]+(\\.[0-9]+)* [^ ]+")); }

TEST(SystemInfoGuidTest, TextForm) {
  Guid guid;
  for (std::uint8_t i = 0; i < 16; ++i) guid.bytes[i] = i;
  // The first three groups show their 4, 2 and 2 bytes reversed, so bytes 00 01 02 03 read
  // "03020100", while the last 8 bytes appear in order, in upper-case hex.
  EXPECT_EQ(GuidToString(guid), "{03020100-0504-0706-0809-0A0B0C0D0E0F}");
}

TEST(SystemInfoGuidTest, NewGuidsAreRandomVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    Guid guid;
    ASSERT_EQ(NewGuid(&guid), kErrorSuccess);
    const std::string text = GuidToString(guid);
    // The third group must start with 4 and the fourth with 8, 9, A or B; the set below also
    // requires all 100 texts to differ.
    EXPECT_THAT(text, MatchesRegex("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}"));
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 100u);
}

// Next(range) must stay below range, including 0xFFFFFFFF, Next(0) gives 0, and 1000 draws over 4
// reach every value from 0 to 3.
TEST(SystemInfoRandomTest, StaysInRangeAndReachesItsEnds) {
  Random random;
  for (std::uint32_t range : {1u, 2u, 10u, 65535u, 0xFFFFFFFFu}) {
    for (int i = 0; i < 1000; ++i) EXPECT_LT(random.Next(range), range) << range;
  }
  EXPECT_EQ(random.Next(0), 0u);
  std::set<std::uint32_t> values;
  for (int i = 0; i < 1000; ++i) values.insert(random.Next(4));
  EXPECT_EQ(values, (std::set<std::uint32_t>{0, 1, 2, 3}));
}

// Equal seeds must repeat the same sequence, and seed 43 must differ from seed 42 at least once in
// 20 draws.
TEST(SystemInfoRandomTest, SameSeedSameNumbers) {
  Random a(42), b(42), c(43);
  bool differs = false;
  for (int i = 0; i < 20; ++i) {
    const std::uint32_t value = a.Next(65535);
    EXPECT_EQ(value, b.Next(65535));
    differs |= value != c.Next(65535);
  }
  EXPECT_TRUE(differs);
}

}  // namespace
}  // namespace orn::platform
