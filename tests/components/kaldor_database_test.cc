// The database component: name, directory and session rules, connecting
// through the session to a shared engine database, transactions, closing
// the dataset clients on disconnect, and loading from a stored form.
#include "components/kaldor_database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/component_layer.h"
#include "components/kaldor_engine.h"
#include "components/kaldor_session.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_session.h"
#include "framework/form_loader.h"
#include "tests/components/component_test_support.h"
#include "tests/framework/memory_dataset.h"
#include "tests/support/test_env.h"

namespace orn::components::test {
namespace {

using framework::TComponent;
using ::testing::ElementsAre;

// Texts of the EDatabaseError that property setters raise on an open database and that transaction
// calls raise on a closed one, as ErrorOf returns them.
constexpr char kOpen[] = "Cannot perform this operation on an open database";
constexpr char kClosed[] = "Cannot perform this operation on a closed database";

// A table-like component of a stored form: when `open_at_load`, it opens
// its database through the default session when loaded, as a table that is
// stored open does.
class TTableProbe : public TComponent {
 public:
  explicit TTableProbe(TComponent* owner) : TComponent(owner) {}
  bool open_at_load = false;

 protected:
  // Called once the form has been read; with open_at_load the probe takes a reference on ORNDB
  // through the default session, which the stored-form test sees as RefCount 1 instead of 0.
  void Loaded() override {
    TComponent::Loaded();
    if (open_at_load) DefaultSession()->OpenDatabase(u"ORNDB");
  }
};

// Members are built in declaration order: the layer scope first, so DefaultSession() exists when
// default_ binds, and owner_ last, so the components it owns are destroyed before the layer stops.
class KALDORDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folders the cases name on the test drive: databases connect to ORNTest\Data, while Other
    // is used by the temporary database and the "other directory" case.
    std::filesystem::create_directories(orn::test::DrivesRoot() / "c" / "ORNTest" / "Data");
    std::filesystem::create_directories(orn::test::DrivesRoot() / "c" / "Other");
  }

  // A closed database owned by `owner_` on the test directory.
  TKALDORDatabase& NewDatabase(std::u16string name) {
    // The database joins the default session when created and is freed with owner_; the name is
    // set before the directory, and a name already used in the session raises here.
    auto* database = framework::Create<TKALDORDatabase>(owner_);
    database->SetDatabaseName(name);
    database->SetDirectory(u"C:\\ORNTest\\Data");
    return *database;
  }

  TComponentLayerScope layer_;
  TKALDORSession& default_ = *DefaultSession();
  TComponent owner_{nullptr};
};

TEST_F(KALDORDatabaseTest, StartsClosedInTheDefaultSessionWithEveryDefault) {
  TKALDORDatabase& d = *framework::Create<TKALDORDatabase>(owner_);
  EXPECT_EQ(d.EngineVersion(), u"4.27 Build 4");
  // The setter is accepted but changes nothing: the version is fixed.
  d.SetEngineVersion(u"x");
  EXPECT_EQ(d.EngineVersion(), u"4.27 Build 4");
  EXPECT_FALSE(d.Connected());
  EXPECT_EQ(d.Handle(), nullptr);
  EXPECT_EQ(d.DatabaseName(), u"");
  EXPECT_EQ(d.Directory(), u"");
  EXPECT_EQ(d.RemoteDatabase(), u"");
  EXPECT_TRUE(d.KeepConnection());
  EXPECT_FALSE(d.KeepTablesOpen());
  EXPECT_EQ(d.SessionName(), u"Default");
  EXPECT_EQ(d.Session(), &default_);
  EXPECT_FALSE(d.Temporary());
  EXPECT_EQ(d.RefCount(), 0);
  EXPECT_FALSE(d.Attached());
  EXPECT_FALSE(d.InTransaction());
  // Creation registers the database in the default session without activating that session.
  EXPECT_THAT(default_.Databases(), ElementsAre(&d));
  EXPECT_FALSE(default_.Active());
}

TEST_F(KALDORDatabaseTest, NamesAndDirectoriesFollowTheNameRules) {
  struct Case {
    const char* property;
    std::u16string value;
    std::u16string stored;
    std::string error;
  };
  // 300 characters, of which only the first 255 are stored.
  const std::u16string long_name(300, u'n');
  // Names with a drive or a path separator are refused and leave the name empty, reported with
  // slashes turned into backslashes; a character outside the code page is stored as '?';
  // directories lose surrounding blanks and trailing separators; remote names lose blanks and
  // outer backslashes; an unknown session name is accepted.
  const Case cases[] = {
      {"DatabaseName", u"ORNDB", u"ORNDB", "(none)"},
      {"DatabaseName", u"Memory", u"Memory", "(none)"},
      {"DatabaseName", u"C:\\Data", u"", "Database name 'C:\\Data' is not valid"},
      {"DatabaseName", u"C:/Data", u"", "Database name 'C:\\Data' is not valid"},
      {"DatabaseName", u"Sub/Dir", u"", "Database name 'Sub\\Dir' is not valid"},
      {"DatabaseName", long_name, long_name.substr(0, 255), "(none)"},
      {"DatabaseName", u"\u4e2d", u"?", "(none)"},
      {"Directory", u"C:/Data/", u"C:\\Data", "(none)"},
      {"Directory", u" C:\\Data\\\\ \t", u"C:\\Data", "(none)"},
      {"RemoteDatabase", u" \\Remote\\ ", u"Remote", "(none)"},
      {"RemoteDatabase", u"a/b", u"a\\b", "(none)"},
      {"SessionName", u"Nowhere", u"Nowhere", "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.property) + " " + Utf8(c.value));
    // A fresh unowned database per case, destroyed at the end of the iteration, so each case
    // starts from the empty defaults and no earlier name is still in the session.
    TKALDORDatabase d(nullptr);
    const std::string property = c.property;
    std::function<void()> set;
    std::function<std::u16string()> get;
    // The property text picks one setter and getter pair; any name other than the first three
    // falls to SessionName.
    if (property == "DatabaseName") {
      set = [&] { d.SetDatabaseName(c.value); };
      get = [&] { return d.DatabaseName(); };
    } else if (property == "Directory") {
      set = [&] { d.SetDirectory(c.value); };
      get = [&] { return d.Directory(); };
    } else if (property == "RemoteDatabase") {
      set = [&] { d.SetRemoteDatabase(c.value); };
      get = [&] { return d.RemoteDatabase(); };
    } else {
      set = [&] { d.SetSessionName(c.value); };
      get = [&] { return d.SessionName(); };
    }
    EXPECT_EQ(ErrorOf(set), c.error);
    EXPECT_EQ(get(), c.stored);
  }
}

// Values read from a stored form are kept with only slashes turned into backslashes: the directory
// keeps its trailing separator and the path-like database name is not refused, unlike the same
// assignments made at run time.
TEST_F(KALDORDatabaseTest, AStoredFormKeepsNamesAsReadWithSlashesConverted) {
  framework::TStoredForm<TComponent> form(u"Module");
  form.Add<TKALDORDatabase>(u"DB", [](TKALDORDatabase& d) {
    d.SetDirectory(u"C:/Data/");
    d.SetDatabaseName(u"C:/Data");  // only checked when it is used
    d.SetSessionName(u"Elsewhere");
  });
  std::unique_ptr<TComponent> root = framework::LoadForm(form);
  // Index 0 is DB, the form's only component.
  auto* d = static_cast<TKALDORDatabase*>(root->Components(0));
  EXPECT_EQ(d->Directory(), u"C:\\Data\\");
  EXPECT_EQ(d->DatabaseName(), u"C:\\Data");
  EXPECT_EQ(d->SessionName(), u"Elsewhere");
  EXPECT_EQ(d->Session(), &default_);  // an unknown name keeps the session
}

// With the database open, each setter accepts its current value and refuses any other with kOpen;
// a trailing backslash on the same directory counts as a change, and SetKeepTablesOpen refuses
// even the value it already has.
TEST_F(KALDORDatabaseTest, AnOpenDatabaseRefusesChangesButAcceptsItsCurrentValues) {
  TKALDORDatabase& d = NewDatabase(u"ORNDB");
  d.SetRemoteDatabase(u"Remote");
  d.Open();
  struct Case {
    const char* name;
    std::function<void()> action;
    std::string error;
  };
  const Case cases[] = {
      {"same name", [&] { d.SetDatabaseName(u"ORNDB"); }, "(none)"},
      {"same directory", [&] { d.SetDirectory(u"C:\\ORNTest\\Data"); }, "(none)"},
      {"same remote database", [&] { d.SetRemoteDatabase(u"Remote"); }, "(none)"},
      {"same session", [&] { d.SetSessionName(u"Default"); }, "(none)"},
      {"other directory", [&] { d.SetDirectory(u"C:\\Other"); }, kOpen},
      {"directory with backslash", [&] { d.SetDirectory(u"C:\\ORNTest\\Data\\"); }, kOpen},
      {"other name", [&] { d.SetDatabaseName(u"Other"); }, kOpen},
      {"other remote database", [&] { d.SetRemoteDatabase(u"Other"); }, kOpen},
      {"other session", [&] { d.SetSessionName(u"Other"); }, kOpen},
      {"same KeepTablesOpen", [&] { d.SetKeepTablesOpen(false); }, kOpen},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.action), c.error) << c.name;
  EXPECT_EQ(d.DatabaseName(), u"ORNDB");
  EXPECT_EQ(d.Directory(), u"C:\\ORNTest\\Data");
  EXPECT_EQ(d.SessionName(), u"Default");
  // The component's directory has no trailing backslash, while the engine database's directory has
  // one.
  EXPECT_EQ(d.Handle()->Directory(), "C:\\ORNTest\\Data\\");
}

// First ORNDB is taken by a closed database; then a database the session opened for C:\Other holds
// that path as its name, so even a temporary database cannot take it while it is in use, but once
// closed and unused it is destroyed when another database takes the name.
TEST_F(KALDORDatabaseTest, NamesAreUniqueInASessionButTemporaryOnesGiveWay) {
  NewDatabase(u"ORNDB");
  TKALDORDatabase& second = NewDatabase(u"");
  EXPECT_EQ(ErrorOf([&] { second.SetDatabaseName(u"ORNDB"); }), "Database name 'ORNDB' already exists");
  EXPECT_EQ(second.DatabaseName(), u"");

  // The session makes a database named after the path it was given, as the clash messages below
  // show.
  TKALDORDatabase& used = default_.OpenDatabase(u"C:\\Other");
  EXPECT_EQ(ErrorOf([&] { second.SetDatabaseName(u"Scratch"); }), "(none)");
  second.SetTemporary(true);
  // The clash is found though the case differs from "C:\Other".
  EXPECT_EQ(ErrorOf([&] { second.SetDatabaseName(u"c:\\other"); }), "Database name 'c:\\other' already exists");

  default_.CloseDatabase(&used);  // KeepConnection: stays, unused
  ASSERT_THAT(default_.Databases(), ::testing::Contains(&used));
  EXPECT_EQ(ErrorOf([&] { second.SetDatabaseName(u"c:\\other"); }), "(none)");
  EXPECT_THAT(default_.Databases(), ::testing::Not(::testing::Contains(&used)));  // destroyed
  // The lookup ignores case: "C:\Other" finds the database named "c:\other".
  EXPECT_EQ(default_.FindDatabase(u"C:\\Other"), &second);
}

// Every failure raises and leaves its database unconnected; a bad session name fails before the
// default session is activated, while the remote session is activated before its server connection
// fails.
TEST_F(KALDORDatabaseTest, ConnectFailuresLeaveTheDatabaseClosed) {
  TKALDORDatabase& nameless = NewDatabase(u"");
  EXPECT_EQ(ErrorOf([&] { nameless.Open(); }), "Database name is missing");

  TKALDORDatabase& lost = NewDatabase(u"Lost");
  lost.SetSessionName(u"Nope");
  EXPECT_EQ(ErrorOf([&] { lost.Open(); }), "Session name 'Nope' is not valid");
  EXPECT_FALSE(default_.Active());

  auto* remote = framework::Create<TKALDORSession>(owner_);
  remote->SetSessionName(u"Remote");
  remote->SetSessionType(TSessionType::stRemote);
  remote->SetRemoteHost(u"server.example");
  TKALDORDatabase& far = NewDatabase(u"Far");
  far.SetSessionName(u"Remote");
  EXPECT_EQ(ErrorOf([&] { far.Open(); }),
            "KALDOR Engine Error # 11280 A connection to the database server at 'server.example' cannot be "
            "established");
  EXPECT_TRUE(remote->Active());
  for (TKALDORDatabase* d : {&nameless, &lost, &far}) EXPECT_FALSE(d->Connected());
}

// Two components whose directories differ only in case and trailing backslash share one engine
// database, whose UseCount counts the connected components; the last Close removes it from the
// engine session.
TEST_F(KALDORDatabaseTest, ConnectingActivatesSessionAndEngineAndSharesTheEngineDatabase) {
  TKALDORDatabase& first = NewDatabase(u"First");
  first.SetKeepTablesOpen(true);
  first.Open();
  EXPECT_TRUE(Engine()->Active());
  EXPECT_TRUE(default_.Active());
  engine::TDataDirectory* handle = first.Handle();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->Directory(), "C:\\ORNTest\\Data\\");
  EXPECT_EQ(handle->DatabaseName(), "First");
  EXPECT_TRUE(handle->KeepTablesOpen);

  TKALDORDatabase& second = NewDatabase(u"Second");
  second.SetDirectory(u"c:\\orntest\\data\\");
  second.Open();
  EXPECT_EQ(second.Handle(), handle);
  EXPECT_EQ(handle->UseCount(), 2);

  first.Close();
  EXPECT_EQ(first.Handle(), nullptr);
  EXPECT_EQ(handle->UseCount(), 1);
  second.Close();
  EXPECT_TRUE(default_.EngineSession()->Directories().empty());
}

TEST_F(KALDORDatabaseTest, TheMemoryDatabaseConnectsWithoutADirectory) {
  // The name matches in any case; although NewDatabase set a directory, the engine database has an
  // empty one and reports IsMemory.
  for (std::u16string name : {u"Memory", u"MEMORY"}) {
    TKALDORDatabase& d = NewDatabase(name);
    d.Open();
    ASSERT_TRUE(d.Connected());
    EXPECT_EQ(d.Handle()->Directory(), "");
    EXPECT_TRUE(d.Handle()->IsMemory());
  }
}

// All three transaction calls need a connection; on an open database commit and rollback need a
// transaction, a second start is refused, and a commit ends the transaction.
TEST_F(KALDORDatabaseTest, TransactionsNeedAConnectionAndFollowTheEngineDatabase) {
  TKALDORDatabase& d = NewDatabase(u"ORNDB");
  EXPECT_EQ(ErrorOf([&] { d.StartTransaction(nullptr); }), kClosed);
  EXPECT_EQ(ErrorOf([&] { d.Commit(true); }), kClosed);
  EXPECT_EQ(ErrorOf([&] { d.Rollback(); }), kClosed);

  d.Open();
  ASSERT_FALSE(d.Handle()->ReadOnly());
  EXPECT_EQ(ErrorOf([&] { d.Commit(false); }), "Database 'ORNDB' has no active transaction");
  EXPECT_EQ(ErrorOf([&] { d.Rollback(); }), "Database 'ORNDB' has no active transaction");

  d.StartTransaction(nullptr);
  EXPECT_TRUE(d.InTransaction());
  EXPECT_EQ(ErrorOf([&] { d.StartTransaction(nullptr); }), "Database 'ORNDB' already has an active transaction");
  d.Commit(true);
  EXPECT_FALSE(d.InTransaction());

  // A restricted transaction opens the tables it names; a missing one fails
  // and leaves no transaction.
  framework::TStringList tables;
  tables.Add("Customers");
  EXPECT_EQ(ErrorOf([&] { d.StartTransaction(&tables); }),
            "KALDOR Engine Error # 11010 Table or backup file 'C:\\ORNTest\\Data\\Customers.dat' does not exist");
  EXPECT_FALSE(d.InTransaction());
}

// Close runs BeforeClose on the attached datasets while Handle is still set, last attached first,
// then AfterDisconnect; the session reference taken by OpenDatabase is dropped and the engine
// database released.
TEST_F(KALDORDatabaseTest, DisconnectClosesTheDataSetsBeforeReleasingTheEngineDatabase) {
  std::vector<std::string> log;
  TKALDORDatabase& d = NewDatabase(u"ORNDB");
  d.SetAfterDisconnect([&](TComponent*) { log.push_back("after disconnect"); });
  d.Open();
  for (const char16_t* name : {u"Table1", u"Table2"}) {
    auto* dataset = framework::Create<framework::test::TMemoryDataSet>(owner_);
    dataset->SetName(name);
    dataset->Attach(&d);
    dataset->Open();
    // Set after Open, so only the closes caused by d.Close are logged.
    dataset->SetBeforeClose([&d, &log](framework::TDataSet* sender) {
      std::string line = "close ";
      line += Utf8(sender->Name());
      line += d.Handle() != nullptr ? " before release" : " after release";
      log.push_back(line);
    });
  }
  ASSERT_EQ(d.DataSetCount(), 2);
  // The session hands back the already open ORNDB and adds a reference to it.
  default_.OpenDatabase(u"ORNDB");
  EXPECT_EQ(d.RefCount(), 1);

  d.Close();
  EXPECT_THAT(log, ElementsAre("close Table2 before release", "close Table1 before release", "after disconnect"));
  // Closed datasets stay with their database, ready to open again.
  ASSERT_EQ(d.DataSetCount(), 2);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(static_cast<framework::TDataSet*>(d.DataSets(i))->Active());
  EXPECT_EQ(d.RefCount(), 0);
  EXPECT_TRUE(default_.EngineSession()->Directories().empty());
}

// SetKeepConnection(false) disconnects only when no reference is left: OpenDatabase took one,
// CloseDatabase gave it back, and KeepConnection true held the connection until the flag dropped.
TEST_F(KALDORDatabaseTest, DroppingKeepConnectionDisconnectsAnUnusedDatabase) {
  TKALDORDatabase& d = NewDatabase(u"ORNDB");
  default_.OpenDatabase(u"ORNDB");
  d.SetKeepConnection(false);
  EXPECT_TRUE(d.Connected());  // a dataset uses it
  d.SetKeepConnection(true);
  default_.CloseDatabase(&d);
  EXPECT_TRUE(d.Connected());
  d.SetKeepConnection(false);
  EXPECT_FALSE(d.Connected());
}

// A database attached to another's handle reads its name and directory from the handle, trailing
// backslash included; Close drops the attachment without lowering UseCount or disturbing the
// owning database.
TEST_F(KALDORDatabaseTest, AnAttachedHandleIsOnlyForgottenOnDisconnect) {
  TKALDORDatabase& owner_db = NewDatabase(u"ORNDB");
  owner_db.Open();
  engine::TDataDirectory& handle = *owner_db.Handle();

  TKALDORDatabase wrapper(nullptr);
  wrapper.AttachHandle(handle);
  EXPECT_TRUE(wrapper.Connected());
  EXPECT_TRUE(wrapper.Attached());
  EXPECT_EQ(wrapper.DatabaseName(), u"ORNDB");
  EXPECT_EQ(wrapper.Directory(), u"C:\\ORNTest\\Data\\");
  wrapper.Close();
  EXPECT_FALSE(wrapper.Attached());
  EXPECT_EQ(handle.UseCount(), 1);
  EXPECT_EQ(owner_db.Handle(), &handle);
}

// Deleting a connected database disconnects it and removes it from the session, leaving no engine
// database behind.
TEST_F(KALDORDatabaseTest, DestroyingADatabaseDisconnectsItAndLeavesTheSession) {
  TKALDORDatabase* d = &NewDatabase(u"ORNDB");
  d->Open();
  delete d;
  EXPECT_TRUE(default_.Databases().empty());
  EXPECT_TRUE(default_.EngineSession()->Directories().empty());
}

// Connected assigned while reading is applied after loading, which activates the engine (stopped
// first) and the default session; either way one engine connection results, and the probe's open
// only adds a component reference.
TEST_F(KALDORDatabaseTest, AStoredConnectedDatabaseConnectsWhenLoadedThroughTheDefaultSession) {
  for (bool table_opens : {false, true}) {
    SCOPED_TRACE(table_opens ? "the table opens it first" : "the table stays closed");
    Engine()->SetActive(false);
    framework::TStoredForm<TComponent> form(u"DataModule1");
    form.Add<TTableProbe>(u"Table1", [&](TTableProbe& t) { t.open_at_load = table_opens; });
    form.Add<TKALDORDatabase>(u"ORNDB", [](TKALDORDatabase& d) {
      d.SetConnected(true);
      EXPECT_FALSE(d.Connected());  // only recorded while reading
      d.SetDatabaseName(u"ORNDB");
      d.SetDirectory(u"C:/ORNTest/Data");
      d.SetKeepTablesOpen(false);
    });
    std::unique_ptr<TComponent> module = framework::LoadForm(form);
    // Index 1 because Table1 was added before ORNDB.
    auto* database = static_cast<TKALDORDatabase*>(module->Components(1));
    ASSERT_TRUE(database->Connected());
    EXPECT_TRUE(Engine()->Active());
    EXPECT_TRUE(default_.Active());
    EXPECT_EQ(database->Session(), &default_);
    EXPECT_EQ(database->Handle()->Directory(), "C:\\ORNTest\\Data\\");
    EXPECT_FALSE(database->Handle()->KeepTablesOpen);
    EXPECT_EQ(database->Handle()->UseCount(), 1);
    EXPECT_EQ(database->RefCount(), table_opens ? 1 : 0);

    // Freeing the module frees the database, which releases the engine database.
    module.reset();
    EXPECT_TRUE(default_.EngineSession()->Directories().empty());
  }
}

}  // namespace
}  // namespace orn::components::test
