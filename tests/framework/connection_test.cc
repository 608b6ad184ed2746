/*
 * Checks how a connection runs its connect and disconnect sequences. On connect it runs the before
 * event, then DoConnect, then tells each registered client, then the after event. On disconnect it
 * runs the before event, tells the clients, then DoDisconnect, then the after event. The fixture
 * builds an owner "Module" that holds "Client" and "DB", watches all four events and registers
 * Client, so each line lands in one log in call order. The streamed tests load a stored form and
 * check that a stored Connected value only takes effect in Loaded.
 */
#include "framework/connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/exception.h"
#include "framework/form_loader.h"
#include "tests/framework/probe.h"

namespace orn::framework::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A connection to nothing that logs its steps into its owner's log.
class TTestConnection : public TCustomConnection {
 public:
  // The log comes from the owner, so the DoConnect and DoDisconnect lines go into the same log as
  // the events and the probes' destructor lines.
  explicit TTestConnection(TComponent* owner) : TCustomConnection(owner), log_(TProbe::LogOf(owner)) {}
  ~TTestConnection() override {
    // Close runs the whole disconnect sequence if the connection is still open, which is what
    // DestroyingTheOwnerDisconnects expects to see in its log.
    Destroying();
    Close();
  }

  void SetFailConnect(bool value) { fail_connect_ = value; }

 protected:
  void DoConnect() override {
    log_->lines.push_back("DoConnect");
    // DatabaseError throws before connected_ is set, so a failed DoConnect leaves the connection
    // reporting not connected.
    if (fail_connect_) DatabaseError(u"Cannot connect");
    connected_ = true;
  }
  void DoDisconnect() override {
    log_->lines.push_back("DoDisconnect");
    connected_ = false;
  }
  bool GetConnected() const override { return connected_; }

 private:
  TProbeLog* log_;
  bool fail_connect_ = false;
  bool connected_ = false;
};

// The handler holds `log` by reference, so it must not outlive that log. Each line is the text
// plus the sender's label, for example "BeforeConnect DB".
TNotifyEvent Logging(TProbeLog& log, std::string text) {
  return [&log, text](TComponent* sender) { log.lines.push_back(text + " " + TProbe::LabelOf(sender)); };
}

// Gives lines such as "Client connected DB" or "Client disconnecting DB", depending on
// `connecting`.
TCustomConnection::ConnectChangeEvent LoggingClient(TProbeLog& log, std::string client) {
  return [&log, client](TCustomConnection* sender, bool connecting) {
    log.lines.push_back(client + (connecting ? " connected " : " disconnecting ") + TProbe::LabelOf(sender));
  };
}

// Installs logging handlers for the four events.
void Watch(TTestConnection& db, TProbeLog& log) {
  db.SetBeforeConnect(Logging(log, "BeforeConnect"));
  db.SetAfterConnect(Logging(log, "AfterConnect"));
  db.SetBeforeDisconnect(Logging(log, "BeforeDisconnect"));
  db.SetAfterDisconnect(Logging(log, "AfterDisconnect"));
}

class ConnectionTest : public ::testing::Test {
 protected:
  ConnectionTest() {
    module->SetName(u"Module");
    client->SetName(u"Client");
    db->SetName(u"DB");
    Watch(*db, log);
    db->RegisterClient(*client, LoggingClient(log, "Client"));
  }

  TProbeLog log;
  // `log` is declared before `module`, so it is destroyed after it; destroying the module writes
  // destructor and disconnect lines into `log`.
  std::unique_ptr<TProbe> module = std::make_unique<TProbe>(nullptr, &log);
  // `client` and `db` are owned by `module`, and these raw pointers dangle once `module` is reset.
  TProbe* client = Create<TProbe>(*module);
  TTestConnection* db = Create<TTestConnection>(*module);
};

TEST_F(ConnectionTest, ConnectAndDisconnectRunTheirStepsInOrder) {
  db->Open();
  EXPECT_TRUE(db->Connected());
  db->SetConnected(true);  // no change: nothing runs
  EXPECT_THAT(log.lines, ElementsAre("BeforeConnect DB", "DoConnect", "Client connected DB", "AfterConnect DB"));

  log.lines.clear();
  db->Close();
  EXPECT_FALSE(db->Connected());
  db->SetConnected(false);
  EXPECT_THAT(log.lines,
              ElementsAre("BeforeDisconnect DB", "Client disconnecting DB", "DoDisconnect", "AfterDisconnect DB"));
}

TEST_F(ConnectionTest, ConnectErrorPassesOnAndEndsTheSequence) {
  const struct {
    const char* failing;
    bool connected;
  } kCases[] = {{"BeforeConnect", false}, {"DoConnect", false}, {"Client", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.failing);
    // Closing first undoes the Client case, which is left connected, so that every case starts
    // closed.
    db->Close();
    log.lines.clear();
    std::string failing = c.failing;
    // The handler is generic so that it fits both the notify event and the client change event
    // signatures.
    auto fail = [](auto&&...) { DatabaseError(u"Cannot connect"); };
    // Watch puts the logging handlers back, replacing a failing BeforeConnect left by an earlier
    // case.
    Watch(*db, log);
    if (failing == "BeforeConnect") db->SetBeforeConnect(fail);
    db->SetFailConnect(failing == "DoConnect");
    db->RegisterClient(
        *client, failing == "Client" ? TCustomConnection::ConnectChangeEvent(fail) : LoggingClient(log, "Client"));
    try {
      db->Open();
      ADD_FAILURE() << "connected";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), u"Cannot connect");
    }
    EXPECT_EQ(db->Connected(), c.connected);
    for (const std::string& line : log.lines) EXPECT_NE(line, "AfterConnect DB");
    // Registering again replaces the failing client handler, so the next case starts from the
    // logging one.
    db->RegisterClient(*client, LoggingClient(log, "Client"));
  }
}

TEST_F(ConnectionTest, ClientsAreToldInOrderAndDataSetsAreListed) {
  TProbe* first = Create<TProbe>(*module);
  TProbe* second = Create<TProbe>(*module);
  first->SetName(u"First");
  second->SetName(u"Second");
  // Only clients registered as kDataSet are counted and listed by DataSets; an empty handler is
  // allowed.
  db->RegisterClient(*first, {}, TCustomConnection::ClientKind::kDataSet);
  db->RegisterClient(*second, LoggingClient(log, "Second"), TCustomConnection::ClientKind::kDataSet);
  ASSERT_EQ(db->DataSetCount(), 2);
  EXPECT_EQ(db->DataSets(0), first);
  EXPECT_EQ(db->DataSets(1), second);
  EXPECT_THROW(db->DataSets(2), EListError);

  // Registering again replaces the entry; a client unregistered while the
  // clients are told is not told any more.
  db->RegisterClient(*first, [&](TCustomConnection*, bool) { db->UnRegisterClient(*second); });
  EXPECT_EQ(db->DataSetCount(), 1);
  db->Open();
  EXPECT_THAT(log.lines, ElementsAre("BeforeConnect DB", "DoConnect", "Client connected DB", "AfterConnect DB"));
  EXPECT_EQ(db->DataSetCount(), 0);

  log.lines.clear();
  db->UnRegisterClient(*client);
  // Unregistering a client that is not registered does nothing and does not throw.
  db->UnRegisterClient(*client);
  db->Close();
  EXPECT_THAT(log.lines, ElementsAre("BeforeDisconnect DB", "DoDisconnect", "AfterDisconnect DB"));
}

TEST_F(ConnectionTest, DestroyingTheOwnerDisconnects) {
  db->Open();
  log.lines.clear();

  module.reset();

  // The components are destroyed last created first: DB goes before Client and runs the full
  // disconnect sequence. DB is not a probe, so it logs no destructor line of its own.
  EXPECT_THAT(log.lines, ElementsAre("~Module not destroying", "BeforeDisconnect DB", "Client disconnecting DB",
                                     "DoDisconnect", "AfterDisconnect DB", "~Client"));
}

// A component whose Loaded opens the connection named "DB" of its owner, as
// a dataset read before its database does.
class TEarlyOpener : public TProbe {
 public:
  using TProbe::TProbe;

 protected:
  void Loaded() override {
    TProbe::Loaded();
    // The cast is on a reference, so it throws if the owner's "DB" is not a connection.
    dynamic_cast<TCustomConnection&>(*Owner()->FindComponent(u"DB")).Open();
  }
};

TEST(StreamedConnectedTest, StoredConnectedActsOnlyInLoaded) {
  for (bool stored : {false, true}) {
    SCOPED_TRACE(stored);
    TProbeLog log;
    TStoredForm<TProbe> form(u"Module");
    form.Add<TTestConnection>(u"DB", [&](TTestConnection& db) {
      Watch(db, log);
      // Watch is installed before SetConnected, so any connect step taken while reading would
      // appear ahead of "read DB".
      db.SetConnected(stored);
      log.lines.push_back("read DB");
    });

    auto module = LoadForm(form, &log);

    auto& db = dynamic_cast<TTestConnection&>(*module->Components(0));
    EXPECT_EQ(db.Connected(), stored);
    if (stored) {
      EXPECT_THAT(log.lines,
                  ElementsAre("read DB", "Loaded Module", "BeforeConnect DB", "DoConnect", "AfterConnect DB"));
    } else {
      EXPECT_THAT(log.lines, ElementsAre("read DB", "Loaded Module"));
    }
  }
}

// Table is read before DB, so its Loaded opens the connection. DB's own Loaded then finds it
// already connected and does not run DoConnect a second time. No handlers are watched here, so
// only DoConnect is logged.
TEST(StreamedConnectedTest, ConnectionOpenedEarlierIsNotConnectedAgain) {
  TProbeLog log;
  TStoredForm<TProbe> form(u"Module");
  form.Add<TEarlyOpener>(u"Table").Add<TTestConnection>(u"DB", [](TTestConnection& db) { db.SetConnected(true); });

  auto module = LoadForm(form, &log);

  EXPECT_THAT(log.lines, ElementsAre("Loaded Module", "Loaded Table", "DoConnect"));
}

TEST(StreamedConnectedTest, FailedConnectInLoadedDestroysTheModule) {
  TProbeLog log;
  TStoredForm<TProbe> form(u"Module");
  form.Add<TProbe>(u"Table").Add<TTestConnection>(u"DB", [](TTestConnection& db) {
    db.SetConnected(true);
    db.SetFailConnect(true);
  });

  try {
    LoadForm(form, &log);
    ADD_FAILURE() << "loaded";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Cannot connect");
  }
  // The error from the connect attempt in Loaded passes out of LoadForm, and every probe of the
  // module has been destroyed.
  EXPECT_EQ(log.live, 0);
}

}  // namespace
}  // namespace orn::framework::test
