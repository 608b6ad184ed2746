// The session component: defaults and change rules of its properties,
// activation and the engine session it configures, session names and
// auto-named sessions, passwords, and the database components it finds,
// creates and closes for datasets.
#include "components/kaldor_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/component_layer.h"
#include "components/kaldor_database.h"
#include "components/kaldor_engine.h"
#include "engine/base/error_codes.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "framework/form_loader.h"
#include "tests/components/component_test_support.h"
#include "tests/support/test_env.h"

namespace orn::components::test {
namespace {

using framework::TComponent;
using ::testing::ElementsAre;

// Compared whole against the message a session raises when a setting that needs an inactive
// session is changed after activation; ErrorOf gives "(none)" when the call raises nothing.
constexpr char kActive[] = "Cannot perform this operation on an active session";
// Expected from the password operations when they are called before the session is activated.
constexpr char kInactive[] = "Cannot perform this operation on an inactive session";

class KALDORSessionTest : public ::testing::Test {
 protected:
  // Creates the host folder for drive c's Data directory, so the path C:\Data that the database
  // tests open exists before any session reaches it.
  void SetUp() override { std::filesystem::create_directories(orn::test::DrivesRoot() / "c" / "Data"); }

  // A session owned by `owner_` with a name.
  TKALDORSession& NewSession(std::u16string name) {
    // The session belongs to owner_ and gets its name before it is returned; a nameless session
    // cannot activate.
    auto* session = framework::Create<TKALDORSession>(owner_);
    session->SetSessionName(name);
    return *session;
  }

  // Members are initialised in declaration order, so the layer scope exists before
  // DefaultSession() is read. They are destroyed in reverse order, so owner_ and the sessions and
  // databases it owns go before the layer.
  TComponentLayerScope layer_;
  TKALDORSession& default_ = *DefaultSession();
  // Has no owner of its own. It owns every session made by NewSession and the databases that tests
  // create on it, and it is destroyed first because it is declared last.
  TComponent owner_{nullptr};
};

TEST_F(KALDORSessionTest, StartsInactiveWithEveryDefault) {
  // A session with no owner on the stack, so none of the defaults can come from an owner.
  TKALDORSession s(nullptr);
  EXPECT_FALSE(s.Active());
  EXPECT_EQ(s.EngineSession(), nullptr);
  EXPECT_EQ(s.EngineVersion(), u"4.27 Build 4");
  // The engine version is fixed: the setter is accepted but the next read still gives the built-in
  // value.
  s.SetEngineVersion(u"1.0");
  EXPECT_EQ(s.EngineVersion(), u"4.27 Build 4");
  EXPECT_FALSE(s.AutoSessionName());
  EXPECT_FALSE(s.ForceBufferFlush());
  EXPECT_TRUE(s.KeepConnections());
  EXPECT_EQ(s.LockRetryCount(), 15);
  EXPECT_EQ(s.LockWaitTime(), 100);
  EXPECT_EQ(s.LockProtocol(), TLockProtocol::lpPessimistic);
  EXPECT_EQ(s.PrivateDir(), u"");
  EXPECT_EQ(s.ProgressSteps(), 20);
  EXPECT_EQ(s.SessionName(), u"");
  EXPECT_FALSE(s.StrictChangeDetection());
  EXPECT_EQ(s.SessionType(), TSessionType::stLocal);
  EXPECT_FALSE(s.RemoteEncryption());
  EXPECT_EQ(s.RemoteEncryptionPassword(), u"quartzfield");
  EXPECT_EQ(s.RemoteCompression(), 0);
  EXPECT_EQ(s.RemoteHost(), u"");
  EXPECT_EQ(s.RemoteAddress(), u"127.0.0.1");
  EXPECT_EQ(s.RemotePort(), 12005);
  EXPECT_EQ(s.RemoteService(), u"");
  EXPECT_FALSE(s.RemoteTrace());
  EXPECT_EQ(s.RemoteUser(), u"");
  EXPECT_EQ(s.RemotePassword(), u"");
  EXPECT_EQ(s.RemoteTimeout(), 300);
  EXPECT_FALSE(s.RemotePing());
  EXPECT_EQ(s.RemotePingInterval(), 60);
  EXPECT_TRUE(s.Databases().empty());
}

// ProgressSteps keeps its old value when the new one is out of range: 100 is taken, then 101
// leaves it at 100. The two remote intervals are raised to their floor instead of being refused: a
// timeout of 10 becomes 60 and a ping interval of 5 becomes 30. Values just above a floor (61 and
// 31) pass unchanged.
TEST_F(KALDORSessionTest, BoundedSettingsKeepOrRaiseOutOfRangeValues) {
  TKALDORSession s(nullptr);
  s.SetProgressSteps(100);
  s.SetProgressSteps(101);
  EXPECT_EQ(s.ProgressSteps(), 100);
  s.SetRemoteTimeout(10);
  EXPECT_EQ(s.RemoteTimeout(), 60);
  s.SetRemoteTimeout(61);
  EXPECT_EQ(s.RemoteTimeout(), 61);
  s.SetRemotePingInterval(5);
  EXPECT_EQ(s.RemotePingInterval(), 30);
  s.SetRemotePingInterval(31);
  EXPECT_EQ(s.RemotePingInterval(), 31);
}

// Each setting that needs an inactive session is tried twice on an active one. Writing back the
// current value raises nothing, and writing a different value raises kActive.
TEST_F(KALDORSessionTest, InactiveOnlySettingsRefuseChangesWhileActive) {
  TKALDORSession& s = NewSession(u"S");
  s.SetActive(true);
  struct Case {
    const char* name;
    std::function<void()> same;
    std::function<void()> change;
  };
  // The "same" value of each case must match the session's current value: the defaults from the
  // first test, or "S" for the name given by NewSession.
  const Case cases[] = {
      {"SessionType", [&] { s.SetSessionType(TSessionType::stLocal); },
       [&] { s.SetSessionType(TSessionType::stRemote); }},
      {"RemoteEncryption", [&] { s.SetRemoteEncryption(false); }, [&] { s.SetRemoteEncryption(true); }},
      {"RemoteEncryptionPassword", [&] { s.SetRemoteEncryptionPassword(u"quartzfield"); },
       [&] { s.SetRemoteEncryptionPassword(u"x"); }},
      {"RemoteHost", [&] { s.SetRemoteHost(u""); }, [&] { s.SetRemoteHost(u"h"); }},
      {"RemoteAddress", [&] { s.SetRemoteAddress(u"127.0.0.1"); }, [&] { s.SetRemoteAddress(u"10.0.0.1"); }},
      {"RemotePort", [&] { s.SetRemotePort(12005); }, [&] { s.SetRemotePort(1); }},
      {"RemoteService", [&] { s.SetRemoteService(u""); }, [&] { s.SetRemoteService(u"svc"); }},
      {"RemoteUser", [&] { s.SetRemoteUser(u""); }, [&] { s.SetRemoteUser(u"u"); }},
      {"RemotePassword", [&] { s.SetRemotePassword(u""); }, [&] { s.SetRemotePassword(u"p"); }},
      {"SessionName", [&] { s.SetSessionName(u"S"); }, [&] { s.SetSessionName(u"T"); }},
  };
  for (const Case& c : cases) {
    // Puts the property's name into the failure message of the two checks below.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf(c.same), "(none)");
    EXPECT_EQ(ErrorOf(c.change), kActive);
  }
  // The refused changes left the session's values as they were.
  EXPECT_EQ(s.SessionType(), TSessionType::stLocal);
  EXPECT_EQ(s.SessionName(), u"S");
  EXPECT_EQ(s.RemotePort(), 12005);
}

// Settings made before activation are copied into the engine session when it is created. Settings
// made while the session is active go through to the engine session at once.
TEST_F(KALDORSessionTest, SettingsReachTheEngineSessionAtActivationAndAtOnceWhileActive) {
  TKALDORSession& s = NewSession(u"S");
  // The engine side trims the surrounding blanks, appends a backslash and keeps é as the single
  // byte 0xE9. So "  C:\Privé " arrives as "C:\Privé\" in the engine's narrow string.
  s.SetPrivateDir(u"  C:\\Priv\u00e9 ");
  s.SetLockRetryCount(3);
  s.SetLockWaitTime(7);
  s.SetLockProtocol(TLockProtocol::lpOptimistic);
  s.SetProgressSteps(4);
  s.SetForceBufferFlush(true);
  s.SetStrictChangeDetection(true);
  s.SetActive(true);

  const engine::TDataSession& e = *s.EngineSession();
  EXPECT_EQ(e.PrivateDir(), "C:\\Priv\xe9\\");
  EXPECT_EQ(e.LockRetryCount(), 3);
  EXPECT_EQ(e.LockWaitTime(), 7);
  EXPECT_EQ(e.LockProtocol(), TLockProtocol::lpOptimistic);
  EXPECT_EQ(e.ProgressSteps(), 4);
  EXPECT_TRUE(e.ForceBufferFlush());
  EXPECT_TRUE(e.StrictChangeDetection());
  EXPECT_FALSE(e.IsRemote());
  // The engine session is named after the component's SessionName, followed by an underscore and a
  // number.
  EXPECT_THAT(e.SessionName(), ::testing::MatchesRegex("S_[0-9]+"));

  // The same engine session object e is read again, so each setter must have reached it directly.
  // An empty private directory stays empty and gets no backslash.
  s.SetPrivateDir(u"");
  s.SetLockRetryCount(9);
  s.SetLockWaitTime(11);
  s.SetLockProtocol(TLockProtocol::lpPessimistic);
  s.SetProgressSteps(0);
  s.SetForceBufferFlush(false);
  s.SetStrictChangeDetection(false);
  EXPECT_EQ(e.PrivateDir(), "");
  EXPECT_EQ(e.LockRetryCount(), 9);
  EXPECT_EQ(e.LockWaitTime(), 11);
  EXPECT_EQ(e.LockProtocol(), TLockProtocol::lpPessimistic);
  EXPECT_EQ(e.ProgressSteps(), 0);
  EXPECT_FALSE(e.ForceBufferFlush());
  EXPECT_FALSE(e.StrictChangeDetection());
}

// The log shows the order of activation. The engine starts first, then the session's own OnStartup
// runs, and only then is the default session started. Deactivating a session leaves the default
// session active.
TEST_F(KALDORSessionTest, ActivationStartsTheEngineAndTheDefaultSessionFirst) {
  std::vector<std::string> log;
  // Returns a handler bound to a label. The handler casts its sender back to a session and logs
  // that session's name followed by the label.
  auto logger = [&log](const char* what) {
    return [&log, what](TComponent* sender) {
      std::string line = Utf8(static_cast<TKALDORSession*>(sender)->SessionName());
      log.push_back(line + " " + what);
    };
  };
  TKALDORSession& s = NewSession(u"S");
  // The same pair of handlers goes on both the default session and s, so the log tells them apart
  // by session name.
  for (TKALDORSession* session : {&default_, &s}) {
    session->SetOnStartup(logger("startup"));
    session->SetOnShutdown(logger("shutdown"));
  }
  Engine()->SetOnStartup([&](TComponent*) { log.push_back("engine startup"); });

  s.SetActive(true);
  EXPECT_TRUE(Engine()->Active());
  EXPECT_TRUE(default_.Active());
  // Each session has an engine session of its own.
  EXPECT_NE(s.EngineSession(), default_.EngineSession());
  EXPECT_THAT(log, ElementsAre("engine startup", "S startup", "Default startup"));

  log.clear();
  s.SetActive(false);
  EXPECT_EQ(s.EngineSession(), nullptr);
  EXPECT_TRUE(default_.Active());
  EXPECT_THAT(log, ElementsAre("S shutdown"));
  default_.SetOnShutdown({});  // the log ends with the test
}

TEST_F(KALDORSessionTest, ActivationFailuresLeaveTheSessionInactive) {
  // No owner and no SessionName.
  TKALDORSession nameless(nullptr);
  EXPECT_EQ(ErrorOf([&] { nameless.SetActive(true); }), "Session name is missing");
  EXPECT_FALSE(nameless.Active());
  EXPECT_TRUE(Engine()->Active());  // started before the name is checked

  // A failing OnStartup, or a default session that cannot start, stops the
  // activation part-way: no engine session is left behind.
  TKALDORSession& second = NewSession(u"Second");
  // DatabaseError raises, so an OnStartup handler can refuse the activation.
  second.SetOnStartup([](TComponent*) { framework::DatabaseError(u"Not now"); });
  EXPECT_EQ(ErrorOf([&] { second.SetActive(true); }), "Not now");
  EXPECT_FALSE(second.Active());
  EXPECT_EQ(second.EngineSession(), nullptr);
  // Setting an empty handler removes the one set before.
  second.SetOnStartup({});
  // When the default session cannot start, activating another session fails with the default
  // session's error, and neither session is left active.
  default_.SetOnStartup([](TComponent*) { framework::DatabaseError(u"Default refuses"); });
  EXPECT_EQ(ErrorOf([&] { second.SetActive(true); }), "Default refuses");
  EXPECT_FALSE(second.Active());
  EXPECT_FALSE(default_.Active());
  default_.SetOnStartup({});
  // Both handlers are gone now, so the same activation succeeds and brings up the default session
  // with it.
  second.SetActive(true);
  EXPECT_TRUE(second.Active());
  EXPECT_TRUE(default_.Active());
  second.SetActive(false);

  // The engine type can only be changed while the engine is inactive.
  Engine()->SetActive(false);
  Engine()->SetEngineType(TEngineType::etServer);
  TKALDORSession& remote = NewSession(u"Remote");
  remote.SetSessionType(TSessionType::stRemote);
  // This refusal comes before the engine is started, which is unlike the missing-name case above.
  // The engine stays inactive.
  EXPECT_EQ(ErrorOf([&] { remote.SetActive(true); }), "Cannot activate a remote session with the server engine");
  EXPECT_FALSE(remote.Active());
  EXPECT_FALSE(Engine()->Active());
}

// Names clash only with other sessions' exact names, including the default session's "Default". A
// refused rename keeps the old name, and any number of sessions may have an empty name.
TEST_F(KALDORSessionTest, SessionNamesAreUnique) {
  TKALDORSession& first = NewSession(u"First");
  TKALDORSession& second = NewSession(u"Second");
  EXPECT_EQ(ErrorOf([&] { second.SetSessionName(u"First"); }), "Session name 'First' already exists");
  EXPECT_EQ(ErrorOf([&] { second.SetSessionName(u"Default"); }), "Session name 'Default' already exists");
  EXPECT_EQ(second.SessionName(), u"Second");
  EXPECT_EQ(ErrorOf([&] { second.SetSessionName(u"first"); }), "(none)");  // names are case-sensitive
  // Clearing first's name frees "First", and second can then also be set to the empty name without
  // a clash.
  EXPECT_EQ(ErrorOf([&] { first.SetSessionName(u""); }), "(none)");
  EXPECT_EQ(ErrorOf([&] { second.SetSessionName(u""); }), "(none)");
}

TEST_F(KALDORSessionTest, AutoSessionNameNamesTheSessionAndItsDatabases) {
  TComponent module(nullptr);
  module.SetName(u"DataModule1");
  // A database made before any session exists in its owner falls to the default session.
  auto* database = framework::Create<TKALDORDatabase>(module);
  EXPECT_EQ(database->Session(), &default_);
  auto* session = framework::Create<TKALDORSession>(module);
  session->SetName(u"Session1");
  // Turning the auto name on sets SessionName to the component's name, an underscore and a number
  // from the engine, so the first one is "Session1_1". Databases of the same owner move over to
  // this session, which leaves the default session without them.
  session->SetAutoSessionName(true);
  EXPECT_EQ(session->SessionName(), u"Session1_1");
  EXPECT_EQ(database->SessionName(), u"Session1_1");
  EXPECT_EQ(database->Session(), session);
  EXPECT_THAT(default_.Databases(), ElementsAre());

  // A database made later in the same owner joins the auto-session at once.
  auto* later = framework::Create<TKALDORDatabase>(module);
  EXPECT_EQ(later->Session(), session);
  EXPECT_EQ(later->SessionName(), u"Session1_1");

  // Renaming the component renames the session and its databases and keeps the number:
  // "Session1_1" becomes "Renamed_1".
  session->SetName(u"Renamed");
  EXPECT_EQ(session->SessionName(), u"Renamed_1");
  EXPECT_EQ(database->SessionName(), u"Renamed_1");
  // While the auto name is on, SessionName cannot be set by hand.
  EXPECT_EQ(ErrorOf([&] { session->SetSessionName(u"Mine"); }),
            "Cannot perform this operation on the active auto-session");
  // An owner can hold only one auto-session, and the second one is refused while it is being
  // created.
  EXPECT_EQ(ErrorOf([&] { framework::Create<TKALDORSession>(module); }), "This auto-session already exists");

  TComponent other_module(nullptr);
  // A different owner, but the same component name as the first auto-session had, so it gets the
  // next number: "Session1_2".
  auto* other = framework::Create<TKALDORSession>(other_module);
  other->SetName(u"Session1");
  other->SetAutoSessionName(true);
  EXPECT_EQ(other->SessionName(), u"Session1_2");
  other->SetAutoSessionName(false);  // gives the number back
  EXPECT_EQ(other->SessionName(), u"Session1_2");
  EXPECT_EQ(Engine()->AllocSessionNumber(), 1);
}

// Turning the auto name on is refused when the owner holds another session, and also when the
// session is already active. In both cases the flag stays off.
TEST_F(KALDORSessionTest, AutoSessionNameNeedsAnInactiveSessionAloneInItsOwner) {
  // Together with the next line, this puts two sessions in owner_.
  TKALDORSession& first = NewSession(u"A");
  NewSession(u"B");
  EXPECT_EQ(ErrorOf([&] { first.SetAutoSessionName(true); }), "The active auto-session can be the only active session");
  EXPECT_FALSE(first.AutoSessionName());

  // This one has no owner, so only its active state can be the reason for the refusal.
  TKALDORSession alone(nullptr);
  alone.SetSessionName(u"Alone");
  alone.SetActive(true);
  EXPECT_EQ(ErrorOf([&] { alone.SetAutoSessionName(true); }), kActive);
  EXPECT_FALSE(alone.AutoSessionName());
}

TEST_F(KALDORSessionTest, PasswordsNeedAnActiveSessionAndReachTheEngineSession) {
  TKALDORSession& s = NewSession(u"S");
  // Each operation is tried before activation and must raise kInactive. The streamed name labels
  // any failure.
  const std::pair<const char*, std::function<void()>> operations[] = {
      {"add", [&] { s.AddPassword(u"secret"); }},
      {"remove", [&] { s.RemovePassword(u"secret"); }},
      {"remove all", [&] { s.RemoveAllPasswords(); }},
  };
  for (const auto& [name, operation] : operations) EXPECT_EQ(ErrorOf(operation), kInactive) << name;

  s.SetActive(true);
  // The UTF-16 é is stored in the engine session as the single byte 0xE9.
  s.AddPassword(u"s\u00e9cret");
  s.AddPassword(u"other");
  // The narrow literal is split after the escape because "\xe9c" would be read as one longer hex
  // escape that swallows the 'c'.
  EXPECT_TRUE(
      s.EngineSession()->HasPassword("s\xe9"
                                     "cret"));
  s.RemovePassword(u"s\u00e9cret");
  EXPECT_FALSE(
      s.EngineSession()->HasPassword("s\xe9"
                                     "cret"));
  // After one password has been removed, clearing all of them leaves the engine session's list
  // empty.
  s.RemoveAllPasswords();
  EXPECT_TRUE(s.EngineSession()->Passwords().empty());
}

TEST_F(KALDORSessionTest, OnPasswordAnswersTheEnginesRequestForAPassword) {
  TKALDORSession& s = NewSession(u"S");
  s.SetActive(true);
  // A password object on the session's engine session is set to "orders". Its CheckValue is the
  // digest that RequirePassword has to match.
  engine::TDataPassword table(*s.EngineSession());
  table.SetPassword("orders");
  const engine::TDigest check = table.CheckValue();

  // RequirePassword raises an engine error with this code when no password matches.
  EXPECT_THAT(ErrorOf([&] { s.EngineSession()->RequirePassword(check, "Orders"); }),
              ::testing::HasSubstr("# 10498 "));  // no handler: no password

  int asked = 0;
  // The handler is entered with continue_ false. It adds the missing password itself and sets
  // continue_ to ask the engine to try again.
  s.SetOnPassword([&](TKALDORSession* sender, bool& continue_) {
    EXPECT_FALSE(continue_);
    ++asked;
    sender->AddPassword(u"orders");
    continue_ = true;
  });
  // The retry finds the added password and returns it. The handler ran exactly once.
  EXPECT_EQ(s.EngineSession()->RequirePassword(check, "Orders").Password(), "orders");
  EXPECT_EQ(asked, 1);
}

// Plain database names match only exactly. Names that are directory paths match without regard to
// case and with '/' taken as '\'. A trailing backslash is not ignored, and a name starting with a
// backslash counts as plain.
TEST_F(KALDORSessionTest, FindsPathsWithoutRegardToCaseAndOtherNamesExactly) {
  TKALDORSession& s = NewSession(u"S");
  // All three databases are owned by session s, which FindDatabase searches.
  auto* plain = framework::Create<TKALDORDatabase>(s);
  plain->SetDatabaseName(u"Orders");
  auto* path = framework::Create<TKALDORDatabase>(s);
  path->SetTemporary(true);
  path->SetDatabaseName(u"C:\\Data");
  auto* memory = framework::Create<TKALDORDatabase>(s);
  memory->SetTemporary(true);
  memory->SetDatabaseName(u"\\Memory\\");
  struct Case {
    std::u16string name;
    TKALDORDatabase* found;
  };
  // Eight lookups, each with the database it must return; nullptr means no match.
  const Case cases[] = {
      {u"Orders", plain}, {u"orders", nullptr},     {u"C:\\Data", path},     {u"c:\\DATA", path},
      {u"c:/data", path}, {u"C:\\Data\\", nullptr}, {u"\\Memory\\", memory}, {u"\\memory\\", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.name));
    EXPECT_EQ(s.FindDatabase(c.name), c.found);
  }
}

// OpenDatabase on a directory path activates the session and creates a temporary database owned by
// it. The database name uses backslashes, and its KeepConnection is copied from the session's
// KeepConnections. Each open adds a reference and each close removes one. At zero the database
// either stays connected or is destroyed, depending on that setting.
TEST_F(KALDORSessionTest, ADatasetOnADirectoryPathGetsATemporaryDatabase) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    // A different name per round, since session names must be unique and both sessions live in
    // owner_.
    TKALDORSession& s = NewSession(keep ? u"Keep" : u"Drop");
    s.SetKeepConnections(keep);
    TKALDORDatabase& database = s.OpenDatabase(u"C:/Data");
    EXPECT_TRUE(s.Active());
    EXPECT_TRUE(database.Temporary());
    EXPECT_EQ(database.Owner(), &s);
    EXPECT_EQ(database.DatabaseName(), u"C:\\Data");
    EXPECT_EQ(database.Directory(), u"C:\\Data");
    EXPECT_EQ(database.KeepConnection(), keep);
    ASSERT_TRUE(database.Connected());
    // The engine directory carries a trailing backslash that the component's Directory does not
    // have.
    EXPECT_EQ(database.Handle()->Directory(), "C:\\Data\\");
    // A second open with another case and other slashes finds the same database and raises its
    // count to 2.
    EXPECT_EQ(&s.OpenDatabase(u"c:\\data"), &database);
    EXPECT_EQ(database.RefCount(), 2);

    s.CloseDatabase(&database);
    EXPECT_EQ(database.RefCount(), 1);
    // The count drops to zero here, and KeepConnection decides what happens next.
    s.CloseDatabase(&database);
    if (keep) {
      EXPECT_TRUE(database.Connected());
      EXPECT_EQ(database.RefCount(), 0);
      s.CloseDatabase(&database);  // not below 0
      EXPECT_EQ(database.RefCount(), 0);
    } else {
      // Without KeepConnection, the temporary database is destroyed. The session is left with no
      // databases and owns no components.
      EXPECT_TRUE(s.Databases().empty());
      EXPECT_EQ(s.ComponentCount(), 0);
    }
  }
}

// The database is owned by owner_ but joins session S through its SessionName. OpenDatabase finds
// it by name and connects it. When the count falls to zero, KeepConnection false disconnects it,
// but a permanent database stays in the session's list.
TEST_F(KALDORSessionTest, ClosingTheLastDatasetDisconnectsAPermanentDatabaseWithoutKeepConnection) {
  TKALDORSession& s = NewSession(u"S");
  auto* database = framework::Create<TKALDORDatabase>(owner_);
  database->SetSessionName(u"S");
  database->SetDatabaseName(u"Orders");
  database->SetDirectory(u"C:\\Data");
  database->SetKeepConnection(false);
  EXPECT_EQ(&s.OpenDatabase(u"Orders"), database);
  EXPECT_EQ(database->Handle()->Directory(), "C:\\Data\\");
  s.CloseDatabase(database);
  EXPECT_FALSE(database->Connected());
  EXPECT_THAT(s.Databases(), ElementsAre(database));
}

// On deactivation the session's databases are disconnected in the reverse order of their creation.
// The temporary one is destroyed, and the two permanent ones remain disconnected.
TEST_F(KALDORSessionTest, DeactivatingDestroysTemporaryDatabasesAndDisconnectsTheOthersLastFirst) {
  TKALDORSession& s = NewSession(u"S");
  std::vector<std::string> log;
  // Each permanent database is owned by the session and connected at once on C:\Data.
  auto add_permanent = [&](std::u16string name) {
    auto* database = framework::Create<TKALDORDatabase>(s);
    database->SetDatabaseName(name);
    database->SetDirectory(u"C:\\Data");
    database->Open();
    return database;
  };
  // The logged line is the database name, prefixed with "temporary " for a database the session
  // made itself.
  auto log_disconnect = [&](TKALDORDatabase* database) {
    database->SetBeforeDisconnect([&log](TComponent* sender) {
      auto* d = static_cast<TKALDORDatabase*>(sender);
      std::string line = d->Temporary() ? "temporary " : "";
      log.push_back(line + Utf8(d->DatabaseName()));
    });
  };
  log_disconnect(add_permanent(u"First"));
  // Made through OpenDatabase on the same directory, so it is temporary and sits between the two
  // permanent databases.
  log_disconnect(&s.OpenDatabase(u"C:\\Data"));
  TKALDORDatabase* last = add_permanent(u"Last");
  log_disconnect(last);
  EXPECT_EQ(last->Handle()->UseCount(), 3);  // one engine database for the directory

  // Expected order: Last, then the temporary one, then First. That is the reverse of the three
  // creations above.
  s.SetActive(false);
  EXPECT_THAT(log, ElementsAre("Last", "temporary C:\\Data", "First"));
  ASSERT_EQ(s.Databases().size(), 2u);
  EXPECT_FALSE(s.Databases()[0]->Connected() || s.Databases()[1]->Connected());
}

// Deleting a session disconnects its databases, clears their SessionName and hands them to the
// default session. Opening such a database afterwards activates the default session.
TEST_F(KALDORSessionTest, DestroyingASessionMovesItsDatabasesToTheDefaultSession) {
  // Kept as a pointer because the test deletes the session itself.
  auto* s = &NewSession(u"S");
  auto* database = framework::Create<TKALDORDatabase>(owner_);
  database->SetSessionName(u"S");
  database->SetDatabaseName(u"Orders");
  database->SetDirectory(u"C:\\Data");
  database->Open();
  EXPECT_EQ(database->Session(), s);

  delete s;
  EXPECT_FALSE(database->Connected());
  EXPECT_EQ(database->SessionName(), u"");
  EXPECT_EQ(database->Session(), &default_);
  EXPECT_THAT(default_.Databases(), ElementsAre(database));
  database->Open();
  EXPECT_TRUE(default_.Active());
}

// AttachEngineSession makes the wrapper active on an engine session that another session created.
// The wrapper reads its settings from that engine session and puts its password hook there.
// Deactivating the wrapper detaches it without freeing the engine session and gives the hook back
// to the owner.
TEST_F(KALDORSessionTest, AttachingAnEngineSessionTakesItOverWithoutOwningIt) {
  TKALDORSession& s = NewSession(u"S");
  s.SetPrivateDir(u"C:\\Private");
  s.SetStrictChangeDetection(true);
  s.SetForceBufferFlush(true);
  s.SetLockRetryCount(3);
  s.SetLockWaitTime(7);
  s.SetLockProtocol(TLockProtocol::lpOptimistic);
  s.SetProgressSteps(50);
  // Activation copies these settings into the engine session that the wrapper will read them from.
  s.SetActive(true);
  engine::TDataSession& engine_session = *s.EngineSession();

  TKALDORSession wrapper(nullptr);
  wrapper.AttachEngineSession(engine_session);
  EXPECT_TRUE(wrapper.Active());
  EXPECT_TRUE(wrapper.Attached());
  EXPECT_EQ(wrapper.EngineSession(), &engine_session);
  EXPECT_EQ(Utf8(wrapper.SessionName()), engine_session.SessionName());
  EXPECT_EQ(wrapper.PrivateDir(), u"C:\\Private\\");  // as the engine session keeps it
  EXPECT_TRUE(wrapper.StrictChangeDetection());
  EXPECT_TRUE(wrapper.ForceBufferFlush());
  EXPECT_EQ(wrapper.LockRetryCount(), 3);
  EXPECT_EQ(wrapper.LockWaitTime(), 7);
  EXPECT_EQ(wrapper.LockProtocol(), TLockProtocol::lpOptimistic);
  EXPECT_EQ(wrapper.ProgressSteps(), 50);
  // The engine session asks through the wrapper's handler now, which sets continue_.
  wrapper.SetOnPassword([](TKALDORSession*, bool& continue_) { continue_ = true; });
  EXPECT_TRUE(engine_session.AskPassword());

  // Detaching must leave the engine session's settings alone: its lock wait time is still 7.
  wrapper.SetActive(false);
  EXPECT_FALSE(wrapper.Attached());
  EXPECT_EQ(s.EngineSession(), &engine_session);  // still alive: not freed by the wrapper
  EXPECT_EQ(engine_session.LockWaitTime(), 7);
  EXPECT_FALSE(engine_session.AskPassword());  // the owner's hook again: it has no handler
}

// A wrapper that is destroyed without being deactivated first still hands the password hook back.
// After that, the owner's handler answers each request.
TEST_F(KALDORSessionTest, AWrapperThatGoesGivesTheEngineSessionItsPasswordHookBack) {
  TKALDORSession& s = NewSession(u"S");
  int asked = 0;
  // Counts the requests that reach the owning session. Both requests below must land here.
  s.SetOnPassword([&](TKALDORSession* sender, bool& continue_) {
    EXPECT_EQ(sender, &s);
    ++asked;
    continue_ = true;
  });
  s.SetActive(true);
  engine::TDataSession& engine_session = *s.EngineSession();
  {
    // Held in a unique_ptr so that the wrapper is destroyed at the end of the block, with no
    // SetActive(false) before it.
    auto wrapper = std::make_unique<TKALDORSession>(nullptr);
    wrapper->AttachEngineSession(engine_session);
    EXPECT_TRUE(engine_session.AskPassword());  // a wrapper without handler asks the owner's
  }
  EXPECT_TRUE(engine_session.AskPassword());  // not the destroyed wrapper
  // Both requests reached the owner's handler.
  EXPECT_EQ(asked, 2);
}

// While a form is being read, Active is only recorded, and the session activates after loading.
// This is why the name, stored after Active, is already in place when activation needs it.
TEST_F(KALDORSessionTest, AStoredActiveSessionActivatesWhenLoaded) {
  framework::TStoredForm<TComponent> form(u"Form1");
  // The lambda sets the stored properties on the session while the form is read, in the order
  // written.
  form.Add<TKALDORSession>(u"Session1", [](TKALDORSession& s) {
    s.SetActive(true);
    EXPECT_FALSE(s.Active());  // only remembered while reading
    s.SetSessionName(u"Stored");
  });
  std::unique_ptr<TComponent> root = framework::LoadForm(form);
  // The first component of the loaded root is the stored session.
  auto* session = static_cast<TKALDORSession*>(root->Components(0));
  EXPECT_TRUE(session->Active());
  EXPECT_EQ(session->SessionName(), u"Stored");
}

// After loading, an auto-session also takes over a database of the same form. The database's
// stored SessionName is replaced by the auto name.
TEST_F(KALDORSessionTest, AStoredAutoSessionNamesTheFormsDatabasesWhenLoaded) {
  framework::TStoredForm<TComponent> form(u"Form1");
  form.Add<TKALDORSession>(u"Session1", [](TKALDORSession& s) { s.SetAutoSessionName(true); });
  form.Add<TKALDORDatabase>(u"Database1", [](TKALDORDatabase& d) { d.SetSessionName(u"Default"); });
  std::unique_ptr<TComponent> root = framework::LoadForm(form);
  auto* session = static_cast<TKALDORSession*>(root->Components(0));
  auto* database = static_cast<TKALDORDatabase*>(root->Components(1));
  EXPECT_EQ(session->SessionName(), u"Session1_1");
  EXPECT_EQ(database->SessionName(), u"Session1_1");
  EXPECT_EQ(database->Session(), session);
}

}  // namespace
}  // namespace orn::components::test
