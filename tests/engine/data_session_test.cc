// Engine sessions: sharing one database object per directory, the in-memory
// database, settings, passwords and the password hook, and the engine's
// session list.
#include "engine/database/data_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "tests/support/test_env.h"

namespace orn::engine {
namespace {

// SetUp creates the folder that this drive path names under the test drives root, so opening
// kDataDir finds a real directory.
constexpr char kDataDir[] = "C:\\ORNTest\\Data";

class DataSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    // create_directories leaves an existing folder in place, so it does no harm that the fixture
    // for every test asks for the same folder.
    std::filesystem::create_directories(test::DrivesRoot() / "c" / "ORNTest" / "Data");
    engine_.Start("kaldor.lck");
  }

  // Runs `body` and returns the engine error it raised (code 0 for none).
  template <class F>
  static TErrorContext ErrorOf(F&& body, std::string* message = nullptr) {
    // Only engine errors are caught. Any other exception passes through to the test framework and
    // fails the test. When body returns normally, the default-constructed context is returned.
    try {
      body();
    } catch (const EKALDOREngineError& e) {
      if (message) *message = e.what();
      return e.Context();
    }
    return {};
  }

  // Asks the engine's own platform environment for the working directory and adds a trailing
  // backslash when there is none. This matches how the engine reports directories:
  // "C:\ORNTest\Data" comes back as "C:\ORNTest\Data\".
  std::string CurrentDirectory() {
    std::string current;
    EXPECT_EQ(engine_.Env().GetCurrentDirectory(&current), platform::kErrorSuccess);
    if (current.back() != '\\') current += '\\';
    return current;
  }

  // Declared before session_, so the engine exists when the initializer below calls CreateSession.
  // That call runs while the fixture is constructed, before SetUp calls Start.
  TDataEngine engine_;
  TDataSession& session_ = engine_.CreateSession();
};

TEST_F(DataSessionTest, EveryOpenOfOneDirectoryInASessionSharesOneDatabase) {
  TDataDirectory& first = session_.OpenDirectory("Data", kDataDir, true);
  EXPECT_EQ(first.Directory(), "C:\\ORNTest\\Data\\");
  EXPECT_EQ(first.DatabaseName(), "Data");
  EXPECT_TRUE(first.KeepTablesOpen);
  // Both spellings differ from kDataDir only in case, in surrounding blanks and in the trailing
  // backslash. The name "Other" and the false flag are ignored once the directory matches.
  for (const char* spelling : {"c:\\orntest\\data\\ ", " C:\\ORNTEST\\DATA"}) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(&session_.OpenDirectory("Other", spelling, false), &first);
  }
  // One open before the loop plus two inside it gives 3.
  EXPECT_EQ(first.UseCount(), 3);
  EXPECT_TRUE(first.KeepTablesOpen);  // set by the first open only

  // Each close drops one use. After two closes the count is 1 and the object is still listed.
  session_.CloseDirectory(&first);
  session_.CloseDirectory(&first);
  ASSERT_EQ(session_.Directories().size(), 1u);
  EXPECT_EQ(first.UseCount(), 1);
  // The third close gives up the last use, and the database leaves the session's list.
  session_.CloseDirectory(&first);
  EXPECT_TRUE(session_.Directories().empty());
  session_.CloseDirectory(&first);  // not open any more: nothing happens
}

// With the fourth argument set, the name takes part in the match as well. " data " equals "Data"
// once trimmed and compared without case, so it shares the object. "Other" on the same directory
// gets an object of its own.
TEST_F(DataSessionTest, MatchingTheNameOpensASecondDatabaseOnTheSameDirectory) {
  TDataDirectory& data = session_.OpenDirectory("Data", kDataDir, false, true);
  EXPECT_EQ(&session_.OpenDirectory(" data ", kDataDir, false, true), &data);
  TDataDirectory& other = session_.OpenDirectory("Other", kDataDir, false, true);
  EXPECT_NE(&other, &data);
  EXPECT_EQ(data.UseCount(), 2);
  EXPECT_EQ(other.UseCount(), 1);
}

// Sharing stays within one session. The same name and directory opened through another session
// give a separate object, and that object reports the session that opened it.
TEST_F(DataSessionTest, TwoSessionsOpenTwoDatabasesOnOneDirectory) {
  TDataSession& second = engine_.CreateSession();
  TDataDirectory& mine = session_.OpenDirectory("Data", kDataDir, false);
  TDataDirectory& theirs = second.OpenDirectory("Data", kDataDir, false);
  EXPECT_NE(&mine, &theirs);
  EXPECT_EQ(mine.UseCount(), 1);
  EXPECT_EQ(theirs.UseCount(), 1);
  EXPECT_EQ(&theirs.Session(), &second);
}

// A name of "memory" in any case, once trimmed, selects the in-memory database. Its directory is
// then the trimmed text with a backslash added, or empty when blank. Any other name with a blank
// directory gets the current directory.
TEST_F(DataSessionTest, WorksOutTheDirectoryFromNameAndDirectory) {
  struct Case {
    const char* name;
    const char* directory;
    std::string path;
    bool memory;
  };
  const Case cases[] = {
      {"memory", "", "", true},
      {" MEMORY ", "  ", "", true},
      {"Memory", " M1 ", "M1\\", true},
      {"Data", "", CurrentDirectory(), false},
      {"Data", " \t", CurrentDirectory(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "|" + c.directory);
    // Each case uses a fresh session, so an earlier case's database cannot be shared. The session
    // is freed again at the end of the case.
    TDataSession& session = engine_.CreateSession();
    TDataDirectory& opened = session.OpenDirectory(c.name, c.directory, false);
    EXPECT_EQ(opened.Directory(), c.path);
    EXPECT_EQ(opened.IsMemory(), c.memory);
    engine_.FreeSession(&session);
  }
}

// While the session is marked remote, OpenDirectory throws the remote-connect error, whose message
// carries the given address, and adds nothing to the list.
TEST_F(DataSessionTest, RemoteSessionRefusesToOpenDatabases) {
  session_.SetRemote(true, "10.1.2.3");
  std::string message;
  const TErrorContext error = ErrorOf([&] { session_.OpenDirectory("Data", kDataDir, false); }, &message);
  EXPECT_EQ(error.Code, KALDOR_REMOTECONNECT);
  EXPECT_EQ(message,
            "KALDOR Engine Error # 11280 A connection to the database server at '10.1.2.3' cannot be established");
  EXPECT_TRUE(session_.Directories().empty());

  // Clearing the remote flag lets the same open succeed, as the first use of a new database.
  session_.SetRemote(false);
  EXPECT_EQ(session_.OpenDirectory("Data", kDataDir, false).UseCount(), 1);
}

TEST_F(DataSessionTest, StartsWithTheDefaultSettings) {
  std::string temp;
  ASSERT_EQ(engine_.Env().GetTempPath(&temp), platform::kErrorSuccess);
  // The private directory defaults to the platform temp path exactly as returned, with nothing
  // trimmed or appended.
  EXPECT_EQ(session_.PrivateDir(), temp);
  EXPECT_EQ(session_.ProgressSteps(), 20);
  EXPECT_FALSE(session_.ForceBufferFlush());
  EXPECT_FALSE(session_.StrictChangeDetection());
  EXPECT_EQ(session_.LockRetryCount(), 15);
  EXPECT_EQ(session_.LockWaitTime(), 100);
  EXPECT_EQ(session_.LockProtocol(), TLockProtocol::lpPessimistic);
  EXPECT_FALSE(session_.IsRemote());
  EXPECT_TRUE(session_.SessionName().empty());
  EXPECT_FALSE(session_.AskPassword());
}

TEST_F(DataSessionTest, PrivateDirIsTrimmedAndEmptyMeansTheCurrentDirectory) {
  // The setter trims spaces and tabs and adds a trailing backslash. A path that already ends in
  // one is not given a second.
  session_.SetPrivateDir("  C:\\Private \t");
  EXPECT_EQ(session_.PrivateDir(), "C:\\Private\\");
  EXPECT_EQ(session_.GetPrivateDir(), "C:\\Private\\");
  session_.SetPrivateDir("C:\\Private\\");
  EXPECT_EQ(session_.PrivateDir(), "C:\\Private\\");
  // A blank value is stored as empty. GetPrivateDir then falls back to the current directory,
  // while PrivateDir itself stays empty.
  session_.SetPrivateDir("   ");
  EXPECT_EQ(session_.PrivateDir(), "");
  EXPECT_EQ(session_.GetPrivateDir(), CurrentDirectory());
}

TEST_F(DataSessionTest, ProgressStepIsAHundredDividedBySteps) {
  // Integer division of 100 by the step count, with 0 treated as 1: 3 gives 33 with the remainder
  // dropped, and 20 gives 5.
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {{0, 100}, {1, 100}, {3, 33}, {20, 5}, {100, 1}};
  for (auto [steps, step] : cases) {
    session_.SetProgressSteps(steps);
    EXPECT_EQ(session_.ProgressStep(), step) << steps;
  }
}

TEST_F(DataSessionTest, PasswordsAreKeptOnceAndComeBackAsTheSameObject) {
  // A repeated password is kept once and an empty one is not kept at all. Four adds therefore
  // leave two entries, "Secret" and "secret".
  session_.AddPassword("Secret");
  session_.AddPassword("Secret");
  session_.AddPassword("");
  session_.AddPassword("secret");  // case-sensitive: another password
  ASSERT_EQ(session_.Passwords().size(), 2u);
  TDataPassword* secret = session_.FindPassword("Secret");
  ASSERT_NE(secret, nullptr);
  // The cipher pointer is saved so that later steps can show the same object comes back after
  // removal.
  TCipher* cipher = secret->Cipher();
  EXPECT_EQ(secret->PasswordDigest(), Md5("Secret"));

  // Removal hides the password from lookups, but the object is not discarded. Adding the same text
  // again brings back the same pointer with the same cipher.
  session_.RemovePassword("Secret");
  EXPECT_FALSE(session_.HasPassword("Secret"));
  EXPECT_TRUE(session_.HasPassword("secret"));
  session_.AddPassword("Secret");
  EXPECT_EQ(session_.FindPassword("Secret"), secret);
  EXPECT_EQ(secret->Cipher(), cipher);

  // RemoveAllPasswords behaves the same way: the list empties, yet re-adding "Secret" returns the
  // earlier object.
  session_.RemoveAllPasswords();
  EXPECT_TRUE(session_.Passwords().empty());
  session_.AddPassword("Secret");
  EXPECT_EQ(session_.FindPassword("Secret"), secret);
}

TEST_F(DataSessionTest, LongPasswordsAreCutToAShortString) {
  // A 300-character password is stored as its first 255 characters. HasPassword still finds it
  // when given the full 300-character text, so lookups cut their argument the same way.
  const std::string long_password(300, 'p');
  session_.AddPassword(long_password);
  ASSERT_EQ(session_.Passwords().size(), 1u);
  EXPECT_EQ(session_.Passwords()[0]->Password(), long_password.substr(0, 255));
  EXPECT_TRUE(session_.HasPassword(long_password));
}

TEST_F(DataSessionTest, ATableCheckValueMatchesOnlyItsOwnPassword) {
  session_.AddPassword("alpha");
  session_.AddPassword("beta");
  TDataPassword& alpha = *session_.FindPassword("alpha");
  TDataPassword& beta = *session_.FindPassword("beta");
  // The check value is what a table stores. It differs from the password's plain digest, and
  // MatchesDigest accepts only the check value, never the raw digest.
  const TDigest check = alpha.CheckValue();
  EXPECT_NE(check, alpha.PasswordDigest());  // encrypted, not the plain digest

  EXPECT_TRUE(alpha.MatchesDigest(check));
  EXPECT_FALSE(beta.MatchesDigest(check));
  EXPECT_FALSE(alpha.MatchesDigest(alpha.PasswordDigest()));
  // FindPasswordByDigest returns the session password whose check value matches, and null when
  // none does.
  EXPECT_EQ(session_.FindPasswordByDigest(check), &alpha);
  EXPECT_EQ(session_.FindPasswordByDigest(beta.CheckValue()), &beta);
  EXPECT_EQ(session_.FindPasswordByDigest(TDigest{}), nullptr);

  // This password is built on the session but never added to it. Assign copies the text and shares
  // the same cipher object, so the copy matches alpha's check value.
  TDataPassword copy(session_);
  copy.Assign(alpha);
  EXPECT_EQ(copy.Password(), "alpha");
  EXPECT_EQ(copy.Cipher(), alpha.Cipher());
  EXPECT_TRUE(copy.MatchesDigest(check));
}

TEST_F(DataSessionTest, AMissingPasswordIsAskedForUntilTheHookDeclines) {
  // The table's password is never added to the session. Only its check value is used, so
  // RequirePassword must obtain the text through the hook.
  TDataPassword table_password(session_);
  table_password.SetPassword("orders");
  const TDigest check = table_password.CheckValue();

  std::vector<std::string> offered = {"wrong", "orders"};
  int asked = 0;
  // The hook adds the next offered text and returns true to make RequirePassword search again.
  // Returning false ends the search.
  session_.SetPasswordHook([&] {
    ++asked;
    if (offered.empty()) return false;
    session_.AddPassword(offered.front());
    offered.erase(offered.begin());
    return true;
  });
  // Trace: nothing matches, so the hook adds "wrong" (asked 1); still no match, so it adds
  // "orders" (asked 2), which matches and is returned.
  EXPECT_EQ(session_.RequirePassword(check, "Orders").Password(), "orders");
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(session_.RequirePassword(check, "Orders").Password(), "orders");
  EXPECT_EQ(asked, 2);  // found without asking

  TDataPassword other(session_);
  other.SetPassword("customers");
  std::string message;
  // The hook has nothing left to offer and returns false (asked 3). The call then throws
  // insufficient rights, naming the table given as the second argument.
  const TErrorContext error = ErrorOf([&] { session_.RequirePassword(other.CheckValue(), "Customers"); }, &message);
  EXPECT_EQ(error.Code, KALDOR_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(message,
            "KALDOR Engine Error # 10498 Insufficient rights to the table 'Customers', a password is required");
  EXPECT_EQ(asked, 3);
}

TEST(DataEngineSessionsTest, FreesItsSessionsWithTheirOpenDatabases) {
  std::filesystem::create_directories(test::DrivesRoot() / "c" / "ORNTest" / "Data");
  // The engine is held in a unique_ptr so that the test can destroy it at a chosen point with
  // sessions still open.
  auto engine = std::make_unique<TDataEngine>();
  engine->Start("kaldor.lck");
  TDataSession& first = engine->CreateSession();
  TDataSession& second = engine->CreateSession();
  first.OpenDirectory("Data", kDataDir, false);
  second.OpenDirectory("Memory", "", false);
  second.AddPassword("secret");

  // Built directly on the engine rather than through CreateSession, so the engine does not list it
  // and FreeSession leaves it alone.
  TDataSession stranger(*engine);
  engine->FreeSession(&stranger);  // not one of the engine's: nothing happens
  engine->FreeSession(&first);
  // The second free of the same session finds it gone and does nothing.
  engine->FreeSession(&first);
  engine.reset();  // frees the second session, then stops
}

}  // namespace
}  // namespace orn::engine
