/*
 * Tests the Windows-style path layer. CheckPath accepts or rejects whole names, ParsePath splits
 * them into a root, a drive letter and normalised components, and the Extract helpers pull out
 * pieces of a name. MatchWildcard compares names against patterns. PathMapper turns Windows paths
 * into native paths under a drives root, one lower-case folder per drive letter, matching each
 * component without regard to case, and ToWindows maps native folders back.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/env.h"
#include "platform/path_mapper.h"
#include "tests/support/test_env.h"

namespace orn::platform {
namespace {

// The cases show where the limits fall: 259 characters pass and 260 fail, an empty path reports
// path-not-found rather than invalid-name, a drive must be a letter, a colon after the drive is
// invalid, '*' and '?' pass only when wildcards are allowed, and UNC paths in either slash form
// are not found.
TEST(PathCheck, RejectsWhatWindowsRejects) {
  struct Case {
    std::string path;
    bool wildcards;
    ErrorCode expected;
  } cases[] = {
      {"C:\\ORNTest\\Data\\x.dat", false, kErrorSuccess},
      {"relative\\x.dat", false, kErrorSuccess},
      {"/usr/share/x", false, kErrorSuccess},
      {"", false, kErrorPathNotFound},
      {std::string(259, 'a'), false, kErrorSuccess},
      {std::string(260, 'a'), false, kErrorFilenameTooLong},
      {"C:\\a<b", false, kErrorInvalidName},
      {"C:\\a>b", false, kErrorInvalidName},
      {"C:\\a|b", false, kErrorInvalidName},
      {"C:\\a\"b", false, kErrorInvalidName},
      {"C:\\a\tb", false, kErrorInvalidName},
      {"C:\\a:b", false, kErrorInvalidName},
      {"1:\\x", false, kErrorInvalidName},
      {"C:\\*.dat", false, kErrorInvalidName},
      {"C:\\*.dat", true, kErrorSuccess},
      {"C:\\dat?", true, kErrorSuccess},
      {"\\\\server\\share\\x", false, kErrorPathNotFound},
      {"//server/share/x", false, kErrorPathNotFound},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckPath(c.path, c.wildcards), c.expected) << c.path;
}

// Drive letters come out in lower case, and a rooted path without a drive, like "\ORNTest", or a
// drive-relative one, like "C:x", lands on drive 'c'. Empty components and "." are dropped, ".."
// cannot climb above the root, and trailing dots and spaces are cut, so "file. " becomes "file".
TEST(PathParse, SplitsAndNormalises) {
  struct Case {
    std::string path;
    ParsedPath::Root root;
    char drive;
    std::vector<std::string> components;
  } cases[] = {
      {"C:\\ORNTest\\Data", ParsedPath::Root::kDrive, 'c', {"ORNTest", "Data"}},
      {"d:/x/y/", ParsedPath::Root::kDrive, 'd', {"x", "y"}},
      {"\\ORNTest\\Data\\", ParsedPath::Root::kDrive, 'c', {"ORNTest", "Data"}},
      {"C:x", ParsedPath::Root::kDrive, 'c', {"x"}},
      {"/tmp/a//b", ParsedPath::Root::kNative, 0, {"tmp", "a", "b"}},
      {"a\\.\\b\\..\\c", ParsedPath::Root::kRelative, 0, {"a", "c"}},
      {"C:\\..\\..\\x", ParsedPath::Root::kDrive, 'c', {"x"}},
      {"C:\\Data.\\file. ", ParsedPath::Root::kDrive, 'c', {"Data", "file"}},
  };
  for (const auto& c : cases) {
    ParsedPath p = ParsePath(c.path);
    EXPECT_EQ(p.root, c.root) << c.path;
    EXPECT_EQ(p.drive, c.drive) << c.path;
    EXPECT_EQ(p.components, c.components) << c.path;
  }
}

// ExtractFilePath keeps the trailing separator, or just "C:" for a drive-relative name,
// ExtractFileExt looks only at the last component, so the dot in "Data.x" is ignored, and
// IncludeTrailingBackslash leaves an empty string empty.
TEST(PathParts, ExtractsNamesAndExtensions) {
  EXPECT_EQ(ExtractFileName("C:\\Data\\Setup.dat"), "Setup.dat");
  EXPECT_EQ(ExtractFileName("C:Setup.dat"), "Setup.dat");
  EXPECT_EQ(ExtractFileName("Setup"), "Setup");
  EXPECT_EQ(ExtractFilePath("C:\\Data\\Setup.dat"), "C:\\Data\\");
  EXPECT_EQ(ExtractFilePath("C:Setup.dat"), "C:");
  EXPECT_EQ(ExtractFileExt("C:\\Data.x\\Setup.dat"), ".dat");
  EXPECT_EQ(ExtractFileExt("C:\\Data.x\\Setup"), "");
  EXPECT_EQ(IncludeTrailingBackslash("C:\\Data"), "C:\\Data\\");
  EXPECT_EQ(IncludeTrailingBackslash("C:\\Data\\"), "C:\\Data\\");
  EXPECT_EQ(IncludeTrailingBackslash(""), "");
}

// Matching ignores case and must cover the whole name, so "s?t" fails on "setup". "*.*" also
// matches a name without a dot, "*" matches the empty name, and "a*b*c" has to retry past the
// first 'b'.
TEST(PathWildcard, MatchesAsWindowsDoes) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.dat", "Setup.DAT", true}, {"*.dat", "Setup.idx", false}, {"*.*", "noext", true},
      {"s?t*", "SETUP", true},      {"s?t", "setup", false},       {"*", "", true},
      {"a*b*c", "aXbYbZc", true},   {"a*b*c", "aXbYbZ", false},    {"\xe9t\xe9*", "\xc9T\xc9.dat", true},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchWildcard(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

// Only drive c is created under the scratch root, so the other drive letters have no folder.
class PathMapping : public testing::Test {
 protected:
  void SetUp() override {
    root_ = test::MakeScratchDir("drives");
    std::filesystem::create_directories(root_ / "c" / "ORNTest" / "Data");
    std::filesystem::create_directories(root_ / "c" / "ORNTest" / "Backup");
    test::WriteFile(root_ / "c" / "ORNTest" / "Data" / "SetupLocations.dat", "x");
    // "é" in UTF-8 on disk, "\xe9" in the code page.
    test::WriteFile(root_ / "c" / "ORNTest" / "Data" / "Caf\xc3\xa9.dat", "x");
  }
  std::filesystem::path root_;
};

// The field existing counts leading components found on disk, and those take the on-disk spelling
// while the rest keep the caller's. For "c:/orntest/backup/10072009.bkp", ORNTest and Backup are
// found (2 of 3). For "...\setuplocations.dat\x", the file's name gets its disk spelling, yet
// existing stops at 2 because the path goes on below a file. "C:\" maps to the drive folder
// itself, with 0 components.
TEST_F(PathMapping, ResolvesNamesWithoutRegardToCase) {
  PathMapper mapper(root_.string());
  const std::string c = (root_ / "c").string();
  struct Case {
    std::string path;
    std::string native;
    size_t existing;
    size_t components;
  } cases[] = {
      {"C:\\ORNTest\\Data\\SetupLocations.dat", c + "/ORNTest/Data/SetupLocations.dat", 3, 3},
      {"c:\\orntest\\data\\setuplocations.dat", c + "/ORNTest/Data/SetupLocations.dat", 3, 3},
      {"c:\\orntest\\backup\\", c + "/ORNTest/Backup", 2, 2},
      {"\\ORNTEST\\DATA\\CAF\xc9.DAT", c + "/ORNTest/Data/Caf\xc3\xa9.dat", 3, 3},
      {"c:/orntest/backup/10072009.bkp", c + "/ORNTest/Backup/10072009.bkp", 2, 3},
      {"c:\\orntest\\missing\\x.dat", c + "/ORNTest/missing/x.dat", 1, 3},
      {"c:\\orntest\\data\\setuplocations.dat\\x", c + "/ORNTest/Data/SetupLocations.dat/x", 2, 4},
      {"C:\\", c, 0, 0},
  };
  for (const auto& k : cases) {
    NativePath native;
    ASSERT_EQ(mapper.Map(k.path, &native), kErrorSuccess) << k.path;
    EXPECT_EQ(native.path, k.native) << k.path;
    EXPECT_EQ(native.existing, k.existing) << k.path;
    EXPECT_EQ(native.components, k.components) << k.path;
  }
}

TEST_F(PathMapping, MissingDriveAndBadPathsFail) {
  PathMapper mapper(root_.string());
  NativePath native;
  // Drive Q has no folder under the root, a '?' is an invalid name because Map takes no wildcards,
  // and a UNC path is not found.
  EXPECT_EQ(mapper.Map("Q:\\x", &native), kErrorPathNotFound);
  EXPECT_EQ(mapper.Map("C:\\a?b", &native), kErrorInvalidName);
  EXPECT_EQ(mapper.Map("\\\\server\\share", &native), kErrorPathNotFound);
}

// The root is given with a trailing slash and still matches, drive folders map to an upper-case
// letter, "d" becomes "D:\" even though it was never created, and paths outside the root come back
// unchanged.
TEST_F(PathMapping, TranslatesNativeDirectoriesBack) {
  PathMapper mapper(root_.string() + "/");
  EXPECT_EQ(mapper.ToWindows((root_ / "c" / "ORNTest" / "Data").string()), "C:\\ORNTest\\Data");
  EXPECT_EQ(mapper.ToWindows((root_ / "d").string()), "D:\\");
  EXPECT_EQ(mapper.ToWindows("/tmp/x"), "/tmp/x");
}

TEST(PathDefaultRoot, FollowsTheEnvironment) {
  // The test main points ORN_DRIVES at the test's own root.
  EXPECT_EQ(PathMapper::DefaultDrivesRoot(), test::DrivesRoot().string());
}

}  // namespace
}  // namespace orn::platform
