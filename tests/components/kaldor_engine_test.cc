/*
 * Checks the engine component that fronts the process's one data engine, reached through
 * TDataEngine::Current(). Setters normalise or refuse values and copy each accepted one into the
 * data engine's settings, and the settings tested here refuse changes while the engine is active
 * unless the assigned value leaves them as they are. Each test runs inside a component layer, from
 * a TComponentLayerScope or from StartComponentLayer and StopComponentLayer, which brings up
 * Engine(), DefaultSession() and the data engine; the shutdown tests show the order in which the
 * layer stops, and others cover engine handles on forms, session lookup and numbering, and the
 * crypto and compression events becoming data-engine hooks.
 */
#include "components/kaldor_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/component_layer.h"
#include "components/kaldor_session.h"
#include "engine/database/data_engine.h"
#include "framework/exception.h"
#include "framework/form_loader.h"
#include "tests/components/component_test_support.h"

namespace orn::components::test {
namespace {

using engine::TDataEngine;
using engine::TEngineSettings;
using framework::TComponent;
using ::testing::ElementsAre;

// The text ErrorOf returns when a setting from the inactive-only cases is changed while the engine
// runs.
constexpr char kEngineActive[] = "Cannot perform this operation when the engine is active";

// Dereferences TDataEngine::Current() without a check, so it is only called while a layer or an
// engine component keeps a data engine alive.
TDataEngine& Data() { return *TDataEngine::Current(); }

// A session that writes its name into a log when it is destroyed.
class TLoggedSession : public TKALDORSession {
 public:
  // The log is borrowed, not owned: it must outlive the session, as the local vector in the
  // shutdown test does.
  TLoggedSession(TComponent* owner, std::u16string name, std::vector<std::string>* log)
      : TKALDORSession(owner), log_(log) {
    SetSessionName(name);
  }
  // Writes "~" and the name, e.g. "~B", so the shutdown test can see the order in which sessions
  // are freed.
  ~TLoggedSession() override {
    std::string line = "~";
    line += Utf8(SessionName());
    log_->push_back(line);
  }

 private:
  std::vector<std::string>* log_;
};

class KALDOREngineTest : public ::testing::Test {
 protected:
  // The scope is declared before kaldor_, so Engine() already exists when the reference binds.
  TComponentLayerScope layer_;
  TKALDOREngine& kaldor_ = *Engine();
};

TEST_F(KALDOREngineTest, StartUpMakesInactiveEngineAndDefaultSessionWithEveryDefault) {
  ASSERT_NE(DefaultSession(), nullptr);
  EXPECT_EQ(DefaultSession()->SessionName(), u"Default");
  EXPECT_FALSE(DefaultSession()->Active());
  EXPECT_FALSE(kaldor_.Active());
  EXPECT_FALSE(Data().Active());
  ASSERT_FALSE(Data().Locales().Locales().empty());
  EXPECT_EQ(Data().Locales().Locales().front().LocaleName, "ANSI Standard");

  const TKALDOREngine& e = kaldor_;
  EXPECT_EQ(e.EngineVersion(), u"4.27 Build 4");
  EXPECT_EQ(e.EngineType(), TEngineType::etClient);
  EXPECT_EQ(e.EngineSignature(), u"KALDOR_TAG");
  // The default signature's digest is the one the data engine reports before any assignment.
  EXPECT_EQ(Data().SignatureDigest(), TDataEngine::DefaultSignatureDigest());
  EXPECT_FALSE(e.LargeFileSupport());
  EXPECT_TRUE(e.FilterRecordCounts());
  EXPECT_EQ(e.LockFileName(), u"kaldor.lck");
  EXPECT_EQ(e.MaxTableDataBufferSize(), 32768);
  EXPECT_EQ(e.MaxTableDataBufferCount(), 8192);
  EXPECT_EQ(e.MaxTableIndexBufferSize(), 65536);
  EXPECT_EQ(e.MaxTableIndexBufferCount(), 8192);
  EXPECT_EQ(e.MaxTableBlobBufferSize(), 32768);
  EXPECT_EQ(e.MaxTableBlobBufferCount(), 8192);
  EXPECT_EQ(e.TableDataExtension(), u".dat");
  EXPECT_EQ(e.TableIndexExtension(), u".idx");
  EXPECT_EQ(e.TableBlobExtension(), u".blb");
  EXPECT_EQ(e.TableDataBackupExtension(), u".dbk");
  EXPECT_EQ(e.TableIndexBackupExtension(), u".ibk");
  EXPECT_EQ(e.TableBlobBackupExtension(), u".bbk");
  EXPECT_EQ(e.TableDataUpgradeExtension(), u".dup");
  EXPECT_EQ(e.TableIndexUpgradeExtension(), u".iup");
  EXPECT_EQ(e.TableBlobUpgradeExtension(), u".bup");
  // The temporary-table extensions default to the same texts as the table extensions.
  EXPECT_EQ(e.TableDataTempExtension(), u".dat");
  EXPECT_EQ(e.TableIndexTempExtension(), u".idx");
  EXPECT_EQ(e.TableBlobTempExtension(), u".blb");
  EXPECT_FALSE(e.CreateTempTablesInDatabase());
  EXPECT_EQ(e.TableFilterIndexThreshhold(), 1);
  EXPECT_EQ(e.TableReadLockWaitTime(), 3);
  EXPECT_EQ(e.TableReadLockRetryCount(), 32768);
  EXPECT_EQ(e.TableWriteLockWaitTime(), 3);
  EXPECT_EQ(e.TableWriteLockRetryCount(), 32768);
  EXPECT_EQ(e.TableTransLockWaitTime(), 3);
  EXPECT_EQ(e.TableTransLockRetryCount(), 32768);
  EXPECT_EQ(e.TableMaxReadLockCount(), 100);
  EXPECT_EQ(e.ServerName(), u"KALDORSRV");
  EXPECT_EQ(e.ServerDescription(), u"KALDOR Database Server");
  EXPECT_EQ(e.ServerMainAddress(), u"");
  EXPECT_EQ(e.ServerMainPort(), 12005);
  EXPECT_EQ(e.ServerMainThreadCacheSize(), 10);
  EXPECT_EQ(e.ServerAdminAddress(), u"");
  EXPECT_EQ(e.ServerAdminPort(), 12006);
  EXPECT_EQ(e.ServerAdminThreadCacheSize(), 1);
  EXPECT_FALSE(e.ServerEncryptedOnly());
  EXPECT_EQ(e.ServerEncryptionPassword(), u"quartzfield");
  EXPECT_EQ(e.ServerConfigFileName(), u"kaldorsrv.scf");
  EXPECT_EQ(e.ServerConfigPassword(), u"quartzfield");
}

// A numeric or Boolean setting: what is assigned, what the component then
// reports, and the engine's copy.
struct NumberCase {
  std::string name;
  // assign calls the setter, read the getter, and copied reads the same setting from
  // TEngineSettings; every value is widened to int64 so bool, uint8, uint16 and int settings fit
  // in one vector.
  std::function<void(TKALDOREngine&)> assign;
  std::function<std::int64_t(const TKALDOREngine&)> read;
  std::function<std::int64_t(const TEngineSettings&)> copied;
  std::int64_t expected;
};

// T is deduced from the member pointers and from value and expected, which must all agree, so the
// cases write std::uint8_t{150} and the like instead of plain literals that would deduce int.
template <class T>
NumberCase Number(std::string name, void (TKALDOREngine::*set)(T), T (TKALDOREngine::*get)() const,
                  T TEngineSettings::*field, T value, T expected) {
  return {std::move(name), [=](TKALDOREngine& e) { (e.*set)(value); },
          [=](const TKALDOREngine& e) { return static_cast<std::int64_t>((e.*get)()); },
          [=](const TEngineSettings& s) { return static_cast<std::int64_t>(s.*field); },
          static_cast<std::int64_t>(expected)};
}

// Limits shown by the cases: data and blob sizes below 8192 (100, -5) become 8192 and index size
// 1000 becomes 32768; counts 15, 7 and 1 become 16, 8 and 32; a threshold over 100 and a read lock
// count of 0 are ignored, keeping 1 and 100; lock wait times and retries take any value, 0 and
// 65535 included.
TEST(KALDOREngineSettingsTest, LimitsApplyAndValuesReachTheEngine) {
  using E = TKALDOREngine;
  using S = TEngineSettings;
  const std::vector<NumberCase> cases = {
      Number("data size below minimum", &E::SetMaxTableDataBufferSize, &E::MaxTableDataBufferSize,
             &S::MaxTableDataBufferSize, 100, 8192),
      Number("data size", &E::SetMaxTableDataBufferSize, &E::MaxTableDataBufferSize, &S::MaxTableDataBufferSize, 9000,
             9000),
      Number("data count", &E::SetMaxTableDataBufferCount, &E::MaxTableDataBufferCount, &S::MaxTableDataBufferCount, 15,
             16),
      Number("index size", &E::SetMaxTableIndexBufferSize, &E::MaxTableIndexBufferSize, &S::MaxTableIndexBufferSize,
             1000, 32768),
      Number("index count", &E::SetMaxTableIndexBufferCount, &E::MaxTableIndexBufferCount, &S::MaxTableIndexBufferCount,
             7, 8),
      Number("blob size negative", &E::SetMaxTableBlobBufferSize, &E::MaxTableBlobBufferSize,
             &S::MaxTableBlobBufferSize, -5, 8192),
      Number("blob count", &E::SetMaxTableBlobBufferCount, &E::MaxTableBlobBufferCount, &S::MaxTableBlobBufferCount, 1,
             32),
      Number("threshold above 100 ignored", &E::SetTableFilterIndexThreshhold, &E::TableFilterIndexThreshhold,
             &S::TableFilterIndexThreshhold, std::uint8_t{150}, std::uint8_t{1}),
      Number("threshold 100", &E::SetTableFilterIndexThreshhold, &E::TableFilterIndexThreshhold,
             &S::TableFilterIndexThreshhold, std::uint8_t{100}, std::uint8_t{100}),
      Number("read lock count 0 ignored", &E::SetTableMaxReadLockCount, &E::TableMaxReadLockCount,
             &S::TableMaxReadLockCount, std::uint16_t{0}, std::uint16_t{100}),
      Number("read lock count", &E::SetTableMaxReadLockCount, &E::TableMaxReadLockCount, &S::TableMaxReadLockCount,
             std::uint16_t{1}, std::uint16_t{1}),
      Number("read wait", &E::SetTableReadLockWaitTime, &E::TableReadLockWaitTime, &S::TableReadLockWaitTime,
             std::uint16_t{50}, std::uint16_t{50}),
      Number("read retries", &E::SetTableReadLockRetryCount, &E::TableReadLockRetryCount, &S::TableReadLockRetryCount,
             std::uint16_t{0}, std::uint16_t{0}),
      Number("write wait", &E::SetTableWriteLockWaitTime, &E::TableWriteLockWaitTime, &S::TableWriteLockWaitTime,
             std::uint16_t{65535}, std::uint16_t{65535}),
      Number("write retries", &E::SetTableWriteLockRetryCount, &E::TableWriteLockRetryCount,
             &S::TableWriteLockRetryCount, std::uint16_t{9}, std::uint16_t{9}),
      Number("trans wait", &E::SetTableTransLockWaitTime, &E::TableTransLockWaitTime, &S::TableTransLockWaitTime,
             std::uint16_t{7}, std::uint16_t{7}),
      Number("trans retries", &E::SetTableTransLockRetryCount, &E::TableTransLockRetryCount,
             &S::TableTransLockRetryCount, std::uint16_t{11}, std::uint16_t{11}),
      Number("large files", &E::SetLargeFileSupport, &E::LargeFileSupport, &S::LargeFileSupport, true, true),
      Number("temp tables", &E::SetCreateTempTablesInDatabase, &E::CreateTempTablesInDatabase,
             &S::CreateTempTablesInDatabase, true, true),
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh layer per case, so each starts from the default settings and nothing set by the
    // previous case carries over.
    TComponentLayerScope layer;
    c.assign(*Engine());
    EXPECT_EQ(c.read(*Engine()), c.expected);
    EXPECT_EQ(c.copied(Data().Settings()), c.expected);
  }
}

// etServer reaches the engine as IsServer; the signature is handed over in the system code page,
// where é is the byte 0xE9, and the digest is Md5 of those bytes.
TEST_F(KALDOREngineTest, EngineTypeAndSignatureReachTheEngine) {
  kaldor_.SetEngineType(TEngineType::etServer);
  EXPECT_TRUE(Data().Settings().IsServer);

  kaldor_.SetEngineSignature(u"Geheimnis \u00e9");
  EXPECT_EQ(kaldor_.EngineSignature(), u"Geheimnis \u00e9");
  EXPECT_EQ(Data().EngineSignature(), "Geheimnis \xe9");
  EXPECT_EQ(Data().SignatureDigest(), engine::Md5("Geheimnis \xe9"));

  // The component keeps all 300 characters, but the engine's copy stops at 255.
  kaldor_.SetEngineSignature(std::u16string(300, u'x'));
  EXPECT_EQ(kaldor_.EngineSignature().size(), 300u);
  EXPECT_EQ(Data().EngineSignature(), std::string(255, 'x'));
}

// Every table file extension, with the engine's copy of it.
struct ExtensionProperty {
  const char* name;
  // Member pointers to the setter, the getter and the TEngineSettings field, called through
  // std::invoke and .* below.
  void (TKALDOREngine::*set)(std::u16string_view);
  const std::u16string& (TKALDOREngine::*get)() const;
  std::string TEngineSettings::*copied;
};

TEST_F(KALDOREngineTest, ExtensionsGetALeadingDotAndRefuseEmptyText) {
  using E = TKALDOREngine;
  using S = TEngineSettings;
  const ExtensionProperty properties[] = {
      {"data", &E::SetTableDataExtension, &E::TableDataExtension, &S::TableDataExtension},
      {"index", &E::SetTableIndexExtension, &E::TableIndexExtension, &S::TableIndexExtension},
      {"blob", &E::SetTableBlobExtension, &E::TableBlobExtension, &S::TableBlobExtension},
      {"data backup", &E::SetTableDataBackupExtension, &E::TableDataBackupExtension, &S::TableDataBackupExtension},
      {"index backup", &E::SetTableIndexBackupExtension, &E::TableIndexBackupExtension, &S::TableIndexBackupExtension},
      {"blob backup", &E::SetTableBlobBackupExtension, &E::TableBlobBackupExtension, &S::TableBlobBackupExtension},
      {"data upgrade", &E::SetTableDataUpgradeExtension, &E::TableDataUpgradeExtension, &S::TableDataUpgradeExtension},
      {"index upgrade", &E::SetTableIndexUpgradeExtension, &E::TableIndexUpgradeExtension,
       &S::TableIndexUpgradeExtension},
      {"blob upgrade", &E::SetTableBlobUpgradeExtension, &E::TableBlobUpgradeExtension, &S::TableBlobUpgradeExtension},
      {"data temp", &E::SetTableDataTempExtension, &E::TableDataTempExtension, &S::TableDataTempExtension},
      {"index temp", &E::SetTableIndexTempExtension, &E::TableIndexTempExtension, &S::TableIndexTempExtension},
      {"blob temp", &E::SetTableBlobTempExtension, &E::TableBlobTempExtension, &S::TableBlobTempExtension},
  };
  struct Value {
    std::u16string assigned;
    std::u16string reads;
    std::string copied;
  };
  // long_read is a dot plus 300 letters; the engine keeps a dot plus 254, 255 characters in all.
  std::u16string long_read = u".";
  long_read.append(300, u'e');
  std::string long_copied = ".";
  long_copied.append(254, 'e');
  // A missing leading dot is added, an existing one kept, and é becomes 0xE9 in the engine's copy.
  const Value values[] = {
      {u"dat", u".dat", ".dat"},
      {u".x", u".x", ".x"},
      {u"\u00e9t\u00e9", u".\u00e9t\u00e9", ".\xe9t\xe9"},
      {long_read.substr(1), long_read, long_copied},
  };
  for (const ExtensionProperty& p : properties) {
    SCOPED_TRACE(p.name);
    for (const Value& v : values) {
      std::invoke(p.set, kaldor_, v.assigned);
      EXPECT_EQ(std::invoke(p.get, kaldor_), v.reads);
      EXPECT_EQ(Data().Settings().*p.copied, v.copied);
    }
    // Setting ".keep" first shows that the refused empty text leaves the previous value in place.
    std::invoke(p.set, kaldor_, u".keep");
    EXPECT_EQ(ErrorOf([&] { std::invoke(p.set, kaldor_, u""); }), "A table file extension cannot be empty");
    EXPECT_EQ(std::invoke(p.get, kaldor_), u".keep");
  }
}

// An inactive-only setting: an assignment that leaves it as it is, and a
// change.
struct InactiveOnlyCase {
  const char* name;
  // keep assigns a value that leaves the property reading as before (the default, or a value the
  // setter normalises or ignores back to it); change assigns one that differs.
  std::function<void(TKALDOREngine&)> keep;
  std::function<void(TKALDOREngine&)> change;
};

TEST_F(KALDOREngineTest, ChangesWhileActiveRaiseButAssigningTheCurrentValueDoesNot) {
  // 65536 is the current index size while 1000 would become 32768; 150 and 0 are ignored values
  // and so no change; "dat" becomes ".dat", the current text.
  const InactiveOnlyCase cases[] = {
      {"LockFileName", [](auto& e) { e.SetLockFileName(u"kaldor.lck"); },
       [](auto& e) { e.SetLockFileName(u"other.lck"); }},
      {"EngineSignature", [](auto& e) { e.SetEngineSignature(u"KALDOR_TAG"); },
       [](auto& e) { e.SetEngineSignature(u"other"); }},
      {"EngineType", [](auto& e) { e.SetEngineType(TEngineType::etClient); },
       [](auto& e) { e.SetEngineType(TEngineType::etServer); }},
      {"LargeFileSupport", [](auto& e) { e.SetLargeFileSupport(false); }, [](auto& e) { e.SetLargeFileSupport(true); }},
      {"MaxTableIndexBufferSize below minimum", [](auto& e) { e.SetMaxTableIndexBufferSize(65536); },
       [](auto& e) { e.SetMaxTableIndexBufferSize(1000); }},
      {"TableFilterIndexThreshhold ignored", [](auto& e) { e.SetTableFilterIndexThreshhold(150); },
       [](auto& e) { e.SetTableFilterIndexThreshhold(2); }},
      {"TableMaxReadLockCount ignored", [](auto& e) { e.SetTableMaxReadLockCount(0); },
       [](auto& e) { e.SetTableMaxReadLockCount(5); }},
      {"TableDataExtension without dot", [](auto& e) { e.SetTableDataExtension(u"dat"); },
       [](auto& e) { e.SetTableDataExtension(u"dax"); }},
      {"TableTransLockWaitTime", [](auto& e) { e.SetTableTransLockWaitTime(3); },
       [](auto& e) { e.SetTableTransLockWaitTime(4); }},
      {"ServerName", [](auto& e) { e.SetServerName(u"KALDORSRV"); }, [](auto& e) { e.SetServerName(u"Other"); }},
      {"ServerMainPort", [](auto& e) { e.SetServerMainPort(12005); }, [](auto& e) { e.SetServerMainPort(1); }},
      {"ServerEncryptedOnly", [](auto& e) { e.SetServerEncryptedOnly(false); },
       [](auto& e) { e.SetServerEncryptedOnly(true); }},
  };
  kaldor_.SetActive(true);
  for (const InactiveOnlyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf([&] { c.keep(kaldor_); }), "(none)");
    EXPECT_EQ(ErrorOf([&] { c.change(kaldor_); }), kEngineActive);
  }
  // The refused changes left the earlier values in place.
  EXPECT_EQ(kaldor_.LockFileName(), u"kaldor.lck");
  EXPECT_EQ(Data().EngineSignature(), "KALDOR_TAG");
  EXPECT_EQ(kaldor_.MaxTableIndexBufferSize(), 65536);
  EXPECT_EQ(kaldor_.ServerName(), u"KALDORSRV");

  // Not inactive-only: stored at any time.
  kaldor_.SetFilterRecordCounts(false);
  // FilterRecordCounts changes even while active; the EngineVersion setter is accepted but the
  // fixed version stays.
  EXPECT_FALSE(kaldor_.FilterRecordCounts());
  kaldor_.SetEngineVersion(u"1.0");
  EXPECT_EQ(kaldor_.EngineVersion(), u"4.27 Build 4");

  kaldor_.SetActive(false);
  // Once inactive, every change passes, and the last one of each case stays, e.g. other.lck.
  for (const InactiveOnlyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf([&] { c.change(kaldor_); }), "(none)");
  }
  EXPECT_EQ(kaldor_.LockFileName(), u"other.lck");
}

// For both file-size modes, starting sets the data engine's lock layout top and maximum file size;
// OnStartup fires before the data engine starts and OnShutdown after it stops, each once.
TEST(KALDOREngineActiveTest, StartsWithLockFileAndLayoutAndStops) {
  struct Case {
    bool large_files;
    std::uint64_t top;
    std::int64_t max_file_size;
  };
  for (const Case& c : {Case{false, engine::TLockLayout::kNormalTop, 4'000'000'000},
                        Case{true, engine::TLockLayout::kLargeFileTop, 128'000'000'000}}) {
    SCOPED_TRACE(c.large_files);
    TComponentLayerScope layer;
    TKALDOREngine& e = *Engine();
    std::vector<std::string> log;
    e.SetOnStartup([&](TComponent* sender) {
      log.push_back(sender == &e && !Data().Active() ? "startup before start" : "startup wrong");
    });
    e.SetOnShutdown([&](TComponent* sender) {
      log.push_back(sender == &e && !Data().Active() ? "shutdown after stop" : "shutdown wrong");
    });
    e.SetLargeFileSupport(c.large_files);
    // é reaches the data engine as byte 0xE9 of the system code page.
    e.SetLockFileName(u"sp\u00e9cial.lck");

    e.SetActive(true);
    EXPECT_TRUE(e.Active());
    EXPECT_TRUE(Data().Active());
    // The literal is split because "\xe9c" would be read as one hex escape, 'c' being a hex digit.
    EXPECT_EQ(Data().LockFileName(),
              "sp\xe9"
              "cial.lck");
    EXPECT_EQ(Data().LockLayout().Top(), c.top);
    EXPECT_EQ(Data().MaxFileSize(), c.max_file_size);
    // A second activation fires no second OnStartup, as the two log entries show.
    e.SetActive(true);  // no second start

    e.SetActive(false);
    EXPECT_FALSE(Data().Active());
    EXPECT_THAT(log, ElementsAre("startup before start", "shutdown after stop"));
  }
}

// Stopping the engine deactivates the active sessions in reverse order of creation, not of
// activation, each session's OnShutdown seeing the data engine still running; the engine's own
// OnShutdown comes last.
TEST_F(KALDOREngineTest, StoppingDeactivatesSessionsLastRegisteredFirstWhileTheEngineRuns) {
  TComponent owner(nullptr);
  auto* first = framework::Create<TKALDORSession>(owner);
  auto* second = framework::Create<TKALDORSession>(owner);
  first->SetSessionName(u"First");
  second->SetSessionName(u"Second");
  std::vector<std::string> log;
  for (TKALDORSession* s : {DefaultSession(), first, second}) {
    s->SetOnShutdown([&log](TComponent* sender) {
      std::string line = Utf8(static_cast<TKALDORSession*>(sender)->SessionName());
      log.push_back(line + (Data().Active() ? " engine running" : " engine stopped"));
    });
  }
  kaldor_.SetOnShutdown([&](TComponent*) { log.push_back("engine shutdown"); });

  second->SetActive(true);  // activates the engine on demand
  EXPECT_TRUE(kaldor_.Active());
  first->SetActive(true);
  DefaultSession()->SetActive(true);
  kaldor_.SetActive(false);

  EXPECT_THAT(
      log, ElementsAre("Second engine running", "First engine running", "Default engine running", "engine shutdown"));
  EXPECT_FALSE(first->Active() || second->Active() || DefaultSession()->Active());
}

// A second engine component shares the first one's settings: its assignments show through kaldor_,
// and Engine() still names kaldor_.
TEST_F(KALDOREngineTest, HandlesShareOneEngineAndAThirdIsRefused) {
  auto second = std::make_unique<TKALDOREngine>(nullptr);
  second->SetLockFileName(u"shared.lck");
  second->SetMaxTableBlobBufferCount(1);
  EXPECT_EQ(kaldor_.LockFileName(), u"shared.lck");
  // The assigned count 1 is stored as 32, as in the limits test.
  EXPECT_EQ(kaldor_.MaxTableBlobBufferCount(), 32);
  EXPECT_EQ(Engine(), &kaldor_);

  // A third handle is refused whether constructed alone or through Create, and Create leaves the
  // owner with no component.
  EXPECT_EQ(ErrorOf([] { TKALDOREngine third(nullptr); }), "An engine component already exists");
  TComponent owner(nullptr);
  EXPECT_EQ(ErrorOf([&] { framework::Create<TKALDOREngine>(owner); }), "An engine component already exists");
  EXPECT_EQ(owner.ComponentCount(), 0);

  second->SetActive(true);
  second.reset();  // not the last use: the engine runs on
  EXPECT_TRUE(kaldor_.Active());
  EXPECT_EQ(kaldor_.LockFileName(), u"shared.lck");
  // With the second handle gone, one more can be constructed again.
  EXPECT_EQ(ErrorOf([] { TKALDOREngine another(nullptr); }), "(none)");
}

// An engine on a stored form applies its stored Active after loading and accepts a lock file while
// loading even when the engine runs; Engine() keeps naming the layer's component, and freeing the
// form leaves Engine(), the data engine and its active state as they were.
TEST_F(KALDOREngineTest, EngineOnAFormConfiguresTheProcessEngineAndOutlivesTheForm) {
  struct Case {
    const char* name;
    bool active_before;
    std::optional<bool> stored_active;
    bool active_after;
  };
  const Case cases[] = {
      {"stored true starts", false, true, true},
      {"stored false stops", true, false, false},
      {"nothing stored keeps running", true, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kaldor_.SetActive(c.active_before);
    framework::TStoredForm<TComponent> form(u"Form1");
    const std::u16string lock_file = c.active_before ? u"form_a.lck" : u"form_b.lck";
    form.Add<TKALDOREngine>(u"KALDOREngine1", [&](TKALDOREngine& e) {
      if (c.stored_active) e.SetActive(*c.stored_active);
      e.SetLockFileName(lock_file);  // accepted while loading, even when the engine runs
      e.SetMaxTableIndexBufferSize(1000);
    });
    std::unique_ptr<TComponent> root = framework::LoadForm(form);
    ASSERT_EQ(root->ComponentCount(), 1);
    EXPECT_EQ(Engine(), &kaldor_);
    EXPECT_EQ(kaldor_.LockFileName(), lock_file);
    // 1000 is raised to the index minimum of 32768.
    EXPECT_EQ(kaldor_.MaxTableIndexBufferSize(), 32768);
    EXPECT_EQ(kaldor_.Active(), c.active_after);
    if (c.active_after && !c.active_before) {
      // Only in the starting case is the form's lock file the one the data engine started with;
      // "form_b.lck" belongs to the case that was inactive before.
      EXPECT_EQ(Data().LockFileName(), "form_b.lck");
    }

    TDataEngine* data = TDataEngine::Current();
    root.reset();
    EXPECT_EQ(Engine(), &kaldor_);
    EXPECT_EQ(TDataEngine::Current(), data);
    EXPECT_EQ(kaldor_.Active(), c.active_after);
  }
}

// Stopping the layer fires the engine's OnShutdown, then frees every session in reverse order of
// creation, owned or not, removes the owned one from its owner, and clears Engine(),
// DefaultSession() and the data engine.
TEST(KALDOREngineShutdownTest, LastUseStopsTheEngineAndFreesSessionsLastFirst) {
  std::vector<std::string> log;
  TComponent owner(nullptr);
  // Started by hand, without a scope, so the effects of the stop can be checked afterwards.
  StartComponentLayer();
  // Sessions made with new and no owner are freed by the layer stop, as ~A in the log shows.
  new TLoggedSession(nullptr, u"A", &log);
  framework::Create<TLoggedSession>(owner, u"Owned", &log);
  auto* b = new TLoggedSession(nullptr, u"B", &log);
  b->SetActive(true);
  Engine()->SetOnShutdown([&](TComponent*) { log.push_back("engine shutdown"); });

  StopComponentLayer();
  EXPECT_THAT(log, ElementsAre("engine shutdown", "~B", "~Owned", "~A"));
  EXPECT_EQ(owner.ComponentCount(), 0);
  EXPECT_EQ(Engine(), nullptr);
  EXPECT_EQ(DefaultSession(), nullptr);
  EXPECT_EQ(TDataEngine::Current(), nullptr);
}

// An engine component on a form keeps the engine, the default session and the running data engine
// past the layer stop; deleting it then clears Engine() and the data engine and removes it from
// the form.
TEST(KALDOREngineShutdownTest, AnEngineOnAFormKeepsTheEngineUntilTheFormGoes) {
  StartComponentLayer();
  TComponent form(nullptr);
  auto* on_form = framework::Create<TKALDOREngine>(form);
  on_form->SetActive(true);

  StopComponentLayer();
  EXPECT_EQ(Engine(), on_form);
  ASSERT_NE(DefaultSession(), nullptr);
  EXPECT_TRUE(Data().Active());

  delete on_form;
  EXPECT_EQ(Engine(), nullptr);
  EXPECT_EQ(TDataEngine::Current(), nullptr);
  EXPECT_EQ(form.ComponentCount(), 0);
}

TEST(KALDOREngineShutdownTest, LayerStartsOnceAndSessionsNeedAnEngine) {
  // Constructing a session with no engine component raises.
  EXPECT_EQ(ErrorOf([] { TKALDORSession session(nullptr); }), "There is no engine component");
  TComponentLayerScope layer;
  // A second start inside a running layer raises.
  EXPECT_EQ(ErrorOf(StartComponentLayer), "The component layer has been started already");
}

// Lookup compares the whole name exactly, so case and trailing blanks matter, and an empty name
// means the default session; FindSession returns null for an unknown name while GetSession raises.
TEST_F(KALDOREngineTest, FindsSessionsByExactNameAndRaisesForUnknownNames) {
  TKALDORSession mine(nullptr);
  mine.SetSessionName(u"Mine");
  struct Case {
    std::u16string name;
    TKALDORSession* found;
  };
  const Case cases[] = {
      {u"", DefaultSession()}, {u"Default", DefaultSession()},
      {u"default", nullptr},   {u"Mine", &mine},
      {u"Mine ", nullptr},     {u"x", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.name));
    EXPECT_EQ(kaldor_.FindSession(c.name), c.found);
  }
  EXPECT_EQ(&kaldor_.GetSession(u"Mine"), &mine);
  EXPECT_EQ(ErrorOf([&] { kaldor_.GetSession(u"x"); }), "Session name 'x' is not valid");
}

// Numbers come from the lowest free slot: after 0, 1, 2 and freeing 1, the next two are 1 and 3;
// freeing -1 and 99, never handed out, changes nothing.
TEST_F(KALDOREngineTest, SessionNumbersAllocateLowestFree) {
  EXPECT_EQ(kaldor_.AllocSessionNumber(), 0);
  EXPECT_EQ(kaldor_.AllocSessionNumber(), 1);
  EXPECT_EQ(kaldor_.AllocSessionNumber(), 2);
  kaldor_.FreeSessionNumber(1);
  kaldor_.FreeSessionNumber(-1);
  kaldor_.FreeSessionNumber(99);
  EXPECT_EQ(kaldor_.AllocSessionNumber(), 1);
  EXPECT_EQ(kaldor_.AllocSessionNumber(), 3);
  kaldor_.FreeSessionNumber(0);
  EXPECT_EQ(kaldor_.AllocSessionNumber(), 0);
}

// Each event installs a hook in the data engine that calls the handler with the engine component
// as sender; clearing all six removes the crypto hooks and compression falls back to the built-in
// codec.
TEST_F(KALDOREngineTest, CryptoAndCompressionEventsInstallAndRemoveEngineHooks) {
  std::vector<std::string> log;
  auto sender_ok = [](TKALDOREngine* sender) { return sender == Engine() ? "" : " wrong sender"; };
  kaldor_.SetOnCryptoInit(
      [&](TKALDOREngine* sender, const std::uint8_t* key, std::size_t length, std::vector<std::uint8_t>& out) {
        log.push_back("init " + std::string(reinterpret_cast<const char*>(key), length) + sender_ok(sender));
        // Three bytes of 7 become the context that the later block calls receive.
        out.assign(3, 7);
      });
  kaldor_.SetOnEncryptBlock([&](TKALDOREngine* sender, std::vector<std::uint8_t>& data, std::uint8_t* block) {
    // The context holds 3 bytes, so block[0] goes from 0 to 3, the value checked below.
    block[0] = static_cast<std::uint8_t>(block[0] + data.size());
    log.push_back(std::string("encrypt") + sender_ok(sender));
  });
  kaldor_.SetOnDecryptBlock([&](TKALDOREngine* sender, std::vector<std::uint8_t>&, std::uint8_t*) {
    log.push_back(std::string("decrypt") + sender_ok(sender));
  });
  kaldor_.SetOnCryptoReset([&](TKALDOREngine* sender, std::vector<std::uint8_t>&) {
    log.push_back(std::string("reset") + sender_ok(sender));
  });
  kaldor_.SetOnCompress([&](TKALDOREngine* sender, const std::uint8_t*, std::size_t in_bytes, std::uint8_t level,
                            std::vector<std::uint8_t>& out) {
    log.push_back("compress " + std::to_string(in_bytes) + " " + std::to_string(level) + sender_ok(sender));
    out = {1, 2};
  });
  kaldor_.SetOnDecompress(
      [&](TKALDOREngine* sender, const std::uint8_t*, std::size_t in_bytes, std::vector<std::uint8_t>& out) {
        log.push_back("decompress " + std::to_string(in_bytes) + sender_ok(sender));
        out = {3};
      });

  engine::TCryptoHooks& crypto = Data().CryptoHooks();
  std::vector<std::uint8_t> context = crypto.Init(reinterpret_cast<const std::uint8_t*>("key"), 3);
  std::uint8_t block[8] = {};
  crypto.EncryptBlock(context, block);
  crypto.DecryptBlock(context, block);
  crypto.Reset(context);
  EXPECT_EQ(block[0], 3);
  // The input size 4 and the level 6 reach the handler, and the handler's output becomes the
  // result.
  EXPECT_EQ(Data().CompressBuffer("abcd", 4, 6), (std::vector<std::uint8_t>{1, 2}));
  // The third argument, 10, is not passed to the handler; only the input size 2 is logged.
  EXPECT_EQ(Data().UncompressBuffer("ab", 2, 10), (std::vector<std::uint8_t>{3}));
  EXPECT_THAT(log, ElementsAre("init key", "encrypt", "decrypt", "reset", "compress 4 6", "decompress 2"));

  kaldor_.SetOnCryptoInit(nullptr);
  kaldor_.SetOnEncryptBlock(nullptr);
  kaldor_.SetOnDecryptBlock(nullptr);
  kaldor_.SetOnCryptoReset(nullptr);
  kaldor_.SetOnCompress(nullptr);
  kaldor_.SetOnDecompress(nullptr);
  EXPECT_FALSE(crypto.Init || crypto.EncryptBlock || crypto.DecryptBlock || crypto.Reset);
  std::vector<std::uint8_t> packed = Data().CompressBuffer("abcd", 4, 6);  // zlib again
  // The built-in compressor and decompressor round-trip "abcd".
  EXPECT_EQ(Data().UncompressBuffer(packed.data(), packed.size(), 10), (std::vector<std::uint8_t>{'a', 'b', 'c', 'd'}));
}

}  // namespace
}  // namespace orn::components::test
