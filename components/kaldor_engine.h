// The engine component: the component face of the process's engine object.
// It holds the engine's configuration as properties with defaults, starts and
// stops the engine, keeps the list of session components and turns the
// engine's hooks into component events.
//
// One engine, many handles: the first engine component made in a process
// creates the process-wide engine state (the TDataEngine with its locales,
// the settings, the session list and numbers, the lock); the component layer
// makes it at start-up. A second engine component, typically one placed on a
// form, is another handle to the same state: properties set through either
// handle configure the one engine. A third raises "An engine component
// already exists". Destroying a handle drops one use; destroying the last
// sets Active to false, frees every registered session component (last
// registered first, owned or not), frees the TDataEngine and clears Engine().
//
// Settings are changed from the GUI thread while the engine is inactive. The
// session list and the session numbers are guarded by a lock and may be used
// from any thread; event handlers run on whatever thread the engine calls
// its hook from.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "components/kaldor_functions.h"
#include "components/kaldor_params.h"
#include "engine/base/engine_settings.h"
#include "engine/base/write_hooks.h"
#include "framework/component.h"
#include "framework/data_action.h"
#include "framework/exception.h"

namespace orn::engine {
class TDataEngine;
}  // namespace orn::engine

namespace orn::components {

class TKALDORDatabase;
class TKALDORRecord;
class TKALDORSession;
class TKALDOREngine;

enum class TEngineType { etClient, etServer };

// What an error handler tells the engine to do with a failed change.
using framework::TDataAction;

// Encryption: Init prepares a cipher for a key and hands back its context
// (the context's size is OutDataBytes); the block events transform one
// 8-byte block in place; Reset rewinds the cipher's chaining.
using TCryptoInitEvent = std::function<void(TKALDOREngine* sender, const std::uint8_t* key, std::size_t key_length,
                                            std::vector<std::uint8_t>& out_data)>;
using TEncryptBlockEvent =
    std::function<void(TKALDOREngine* sender, std::vector<std::uint8_t>& data, std::uint8_t* block_buffer)>;
using TDecryptBlockEvent = TEncryptBlockEvent;
using TCryptoResetEvent = std::function<void(TKALDOREngine* sender, std::vector<std::uint8_t>& data)>;

// Compression: replace the engine's built-in zlib steps.
using TCompressEvent = std::function<void(TKALDOREngine* sender, const std::uint8_t* in_buffer, std::size_t in_bytes,
                                          std::uint8_t level, std::vector<std::uint8_t>& out_buffer)>;
using TDecompressEvent = std::function<void(TKALDOREngine* sender, const std::uint8_t* in_buffer, std::size_t in_bytes,
                                            std::vector<std::uint8_t>& out_buffer)>;

// Text indexing of a field value and of one of its words.
using TTextIndexFilterEvent = std::function<void(TKALDOREngine* sender, const std::u16string& table_name,
                                                 const std::u16string& field_name, std::u16string& text_to_index)>;
using TTextIndexTokenFilterEvent =
    std::function<void(TKALDOREngine* sender, const std::u16string& table_name, const std::u16string& field_name,
                       const std::u16string& text_index_token, bool& include)>;

// A record is about to be, or has been, inserted, updated or deleted.
using TTriggerEvent =
    std::function<void(TKALDOREngine* sender, TKALDORSession* trigger_session, TKALDORDatabase* trigger_database,
                       const std::u16string& table_name, TKALDORRecord* current_record)>;

// Inserting, updating or deleting a record failed; `action` starts as daFail.
using TErrorEvent =
    std::function<void(TKALDOREngine* sender, TKALDORSession* error_session, TKALDORDatabase* error_database,
                       const std::u16string& table_name, TKALDORRecord* current_record, const framework::Exception& e,
                       TDataAction& action)>;

// A notification of the database server. The server is not part of this
// build; its notifications carry only the sender until it is.
using TServerEvent = std::function<void(TKALDOREngine* sender)>;
// Computes a custom function of Functions called from SQL or a filter:
// `function_params` holds the arguments as the parameters' data types
// give them; `result` comes in null.
using TCustomFunctionEvent = std::function<void(TKALDOREngine* sender, const std::u16string& function_name,
                                                const std::vector<TParamValue>& function_params, TParamValue& result)>;

class TKALDOREngine : public framework::TComponent {
 public:
  // Makes a handle to the process-wide engine, creating the engine on first
  // use. Raises "An engine component already exists" when two handles exist.
  explicit TKALDOREngine(framework::TComponent* owner);

  // Drops one use; the last one frees the engine (see the top of this file).
  ~TKALDOREngine() override;

  // Active: true starts the engine (OnStartup, then TDataEngine::Start with
  // LockFileName); false deactivates every session, stops the engine, then
  // calls OnShutdown. While a stored form is loading the value is only
  // remembered and applied by Loaded. Engine errors pass on. (A server
  // engine starts like a client one: the database server is not part of
  // this build.)
  bool Active() const;
  void SetActive(bool value);

  // The engine object this component is the face of.
  engine::TDataEngine& DataEngine() const;

  // Always "4.27 Build 4"; assigning is ignored.
  std::u16string EngineVersion() const;
  void SetEngineVersion(std::u16string_view) {}

  // The settings below are "inactive only": assigning a value that leaves
  // the setting as it is does nothing; any other change while the engine is
  // active raises "Cannot perform this operation when the engine is active"
  // (except while a stored form loads). Settings are copied into the
  // TDataEngine at once; texts go to the engine in the system code page,
  // cut to 255 characters.

  TEngineType EngineType() const { return Settings().IsServer ? TEngineType::etServer : TEngineType::etClient; }
  void SetEngineType(TEngineType value) { SetEngineSetting(&S::IsServer, value == TEngineType::etServer); }

  // The engine recomputes its signature digest.
  const std::u16string& EngineSignature() const;
  void SetEngineSignature(std::u16string_view value);

  bool LargeFileSupport() const { return Settings().LargeFileSupport; }
  void SetLargeFileSupport(bool value) { SetEngineSetting(&S::LargeFileSupport, value); }

  // Passed to the engine when it starts.
  const std::u16string& LockFileName() const;
  void SetLockFileName(std::u16string_view value);

  // Buffer cache bounds; a value below the minimum becomes the minimum
  // (data 8192 bytes / 16 buffers, index 32768 / 8, BLOB 8192 / 32).
  std::int32_t MaxTableDataBufferSize() const { return Settings().MaxTableDataBufferSize; }
  void SetMaxTableDataBufferSize(std::int32_t value) { SetAtLeast(&S::MaxTableDataBufferSize, value, 8192); }
  std::int32_t MaxTableDataBufferCount() const { return Settings().MaxTableDataBufferCount; }
  void SetMaxTableDataBufferCount(std::int32_t value) { SetAtLeast(&S::MaxTableDataBufferCount, value, 16); }
  std::int32_t MaxTableIndexBufferSize() const { return Settings().MaxTableIndexBufferSize; }
  void SetMaxTableIndexBufferSize(std::int32_t value) { SetAtLeast(&S::MaxTableIndexBufferSize, value, 32768); }
  std::int32_t MaxTableIndexBufferCount() const { return Settings().MaxTableIndexBufferCount; }
  void SetMaxTableIndexBufferCount(std::int32_t value) { SetAtLeast(&S::MaxTableIndexBufferCount, value, 8); }
  std::int32_t MaxTableBlobBufferSize() const { return Settings().MaxTableBlobBufferSize; }
  void SetMaxTableBlobBufferSize(std::int32_t value) { SetAtLeast(&S::MaxTableBlobBufferSize, value, 8192); }
  std::int32_t MaxTableBlobBufferCount() const { return Settings().MaxTableBlobBufferCount; }
  void SetMaxTableBlobBufferCount(std::int32_t value) { SetAtLeast(&S::MaxTableBlobBufferCount, value, 32); }

  // Table file extensions: a "." is put in front of a value that does not
  // start with one; an empty value raises "A table file extension cannot be
  // empty".
  const std::u16string& TableDataExtension() const { return Extension(kData); }
  void SetTableDataExtension(std::u16string_view value) { SetExtension(kData, value); }
  const std::u16string& TableIndexExtension() const { return Extension(kIndex); }
  void SetTableIndexExtension(std::u16string_view value) { SetExtension(kIndex, value); }
  const std::u16string& TableBlobExtension() const { return Extension(kBlob); }
  void SetTableBlobExtension(std::u16string_view value) { SetExtension(kBlob, value); }
  const std::u16string& TableDataBackupExtension() const { return Extension(kDataBackup); }
  void SetTableDataBackupExtension(std::u16string_view value) { SetExtension(kDataBackup, value); }
  const std::u16string& TableIndexBackupExtension() const { return Extension(kIndexBackup); }
  void SetTableIndexBackupExtension(std::u16string_view value) { SetExtension(kIndexBackup, value); }
  const std::u16string& TableBlobBackupExtension() const { return Extension(kBlobBackup); }
  void SetTableBlobBackupExtension(std::u16string_view value) { SetExtension(kBlobBackup, value); }
  const std::u16string& TableDataUpgradeExtension() const { return Extension(kDataUpgrade); }
  void SetTableDataUpgradeExtension(std::u16string_view value) { SetExtension(kDataUpgrade, value); }
  const std::u16string& TableIndexUpgradeExtension() const { return Extension(kIndexUpgrade); }
  void SetTableIndexUpgradeExtension(std::u16string_view value) { SetExtension(kIndexUpgrade, value); }
  const std::u16string& TableBlobUpgradeExtension() const { return Extension(kBlobUpgrade); }
  void SetTableBlobUpgradeExtension(std::u16string_view value) { SetExtension(kBlobUpgrade, value); }
  const std::u16string& TableDataTempExtension() const { return Extension(kDataTemp); }
  void SetTableDataTempExtension(std::u16string_view value) { SetExtension(kDataTemp, value); }
  const std::u16string& TableIndexTempExtension() const { return Extension(kIndexTemp); }
  void SetTableIndexTempExtension(std::u16string_view value) { SetExtension(kIndexTemp, value); }
  const std::u16string& TableBlobTempExtension() const { return Extension(kBlobTemp); }
  void SetTableBlobTempExtension(std::u16string_view value) { SetExtension(kBlobTemp, value); }

  // Temporary tables go into the database directory instead of their
  // session's private directory.
  bool CreateTempTablesInDatabase() const { return Settings().CreateTempTablesInDatabase; }
  void SetCreateTempTablesInDatabase(bool value) { SetEngineSetting(&S::CreateTempTablesInDatabase, value); }

  // A value above 100 is ignored.
  std::uint8_t TableFilterIndexThreshhold() const { return Settings().TableFilterIndexThreshhold; }
  void SetTableFilterIndexThreshhold(std::uint8_t value) {
    if (value <= 100) SetEngineSetting(&S::TableFilterIndexThreshhold, value);
  }

  // Lock waits (milliseconds) and retries of table read, write and
  // transaction locks.
  std::uint16_t TableReadLockWaitTime() const { return Settings().TableReadLockWaitTime; }
  void SetTableReadLockWaitTime(std::uint16_t value) { SetEngineSetting(&S::TableReadLockWaitTime, value); }
  std::uint16_t TableReadLockRetryCount() const { return Settings().TableReadLockRetryCount; }
  void SetTableReadLockRetryCount(std::uint16_t value) { SetEngineSetting(&S::TableReadLockRetryCount, value); }
  std::uint16_t TableWriteLockWaitTime() const { return Settings().TableWriteLockWaitTime; }
  void SetTableWriteLockWaitTime(std::uint16_t value) { SetEngineSetting(&S::TableWriteLockWaitTime, value); }
  std::uint16_t TableWriteLockRetryCount() const { return Settings().TableWriteLockRetryCount; }
  void SetTableWriteLockRetryCount(std::uint16_t value) { SetEngineSetting(&S::TableWriteLockRetryCount, value); }
  std::uint16_t TableTransLockWaitTime() const { return Settings().TableTransLockWaitTime; }
  void SetTableTransLockWaitTime(std::uint16_t value) { SetEngineSetting(&S::TableTransLockWaitTime, value); }
  std::uint16_t TableTransLockRetryCount() const { return Settings().TableTransLockRetryCount; }
  void SetTableTransLockRetryCount(std::uint16_t value) { SetEngineSetting(&S::TableTransLockRetryCount, value); }

  // A scan over N records gives up its table read lock at least every
  // max(1, N div TableMaxReadLockCount) records. Every cursor operation of
  // this build releases the read lock when it ends, so its scans give it up
  // after each record: the bound always holds, and binds the filter and SQL
  // scans that keep the lock across records. 0 is ignored.
  std::uint16_t TableMaxReadLockCount() const { return Settings().TableMaxReadLockCount; }
  void SetTableMaxReadLockCount(std::uint16_t value) {
    if (value != 0) SetEngineSetting(&S::TableMaxReadLockCount, value);
  }

  // Read by the datasets; may change at any time.
  bool FilterRecordCounts() const;
  void SetFilterRecordCounts(bool value);

  // Settings of the database server (a server engine only): inactive only,
  // kept for the server, which is not part of this build.
  const std::u16string& ServerName() const { return Server().ServerName; }
  void SetServerName(std::u16string_view value) { SetServerSetting(&TServerSettings::ServerName, value); }
  const std::u16string& ServerDescription() const { return Server().ServerDescription; }
  void SetServerDescription(std::u16string_view value) { SetServerSetting(&TServerSettings::ServerDescription, value); }
  const std::u16string& ServerMainAddress() const { return Server().ServerMainAddress; }
  void SetServerMainAddress(std::u16string_view value) { SetServerSetting(&TServerSettings::ServerMainAddress, value); }
  std::int32_t ServerMainPort() const { return Server().ServerMainPort; }
  void SetServerMainPort(std::int32_t value) { SetServerSetting(&TServerSettings::ServerMainPort, value); }
  std::int32_t ServerMainThreadCacheSize() const { return Server().ServerMainThreadCacheSize; }
  void SetServerMainThreadCacheSize(std::int32_t value) {
    SetServerSetting(&TServerSettings::ServerMainThreadCacheSize, value);
  }
  const std::u16string& ServerAdminAddress() const { return Server().ServerAdminAddress; }
  void SetServerAdminAddress(std::u16string_view value) {
    SetServerSetting(&TServerSettings::ServerAdminAddress, value);
  }
  std::int32_t ServerAdminPort() const { return Server().ServerAdminPort; }
  void SetServerAdminPort(std::int32_t value) { SetServerSetting(&TServerSettings::ServerAdminPort, value); }
  std::int32_t ServerAdminThreadCacheSize() const { return Server().ServerAdminThreadCacheSize; }
  void SetServerAdminThreadCacheSize(std::int32_t value) {
    SetServerSetting(&TServerSettings::ServerAdminThreadCacheSize, value);
  }
  bool ServerEncryptedOnly() const { return Server().ServerEncryptedOnly; }
  void SetServerEncryptedOnly(bool value) { SetServerSetting(&TServerSettings::ServerEncryptedOnly, value); }
  const std::u16string& ServerEncryptionPassword() const { return Server().ServerEncryptionPassword; }
  void SetServerEncryptionPassword(std::u16string_view value) {
    SetServerSetting(&TServerSettings::ServerEncryptionPassword, value);
  }
  const std::u16string& ServerConfigFileName() const { return Server().ServerConfigFileName; }
  void SetServerConfigFileName(std::u16string_view value) {
    SetServerSetting(&TServerSettings::ServerConfigFileName, value);
  }
  const std::u16string& ServerConfigPassword() const { return Server().ServerConfigPassword; }
  void SetServerConfigPassword(std::u16string_view value) {
    SetServerSetting(&TServerSettings::ServerConfigPassword, value);
  }

  // Encryption and compression events: assigning one installs the matching
  // hook on the engine at once (the engine then calls the event instead of
  // its built-in step, with Engine() as sender); clearing it removes the
  // hook.
  void SetOnCryptoInit(TCryptoInitEvent event);
  void SetOnEncryptBlock(TEncryptBlockEvent event);
  void SetOnDecryptBlock(TDecryptBlockEvent event);
  void SetOnCryptoReset(TCryptoResetEvent event);
  void SetOnCompress(TCompressEvent event);
  void SetOnDecompress(TDecompressEvent event);

  // The custom functions SQL statements and filters may call (a copy of
  // the collection assigned), and the event that computes them
  // (custom_functions.h).
  const TKALDORFunctions& Functions() const;
  void SetFunctions(const TKALDORFunctions& functions);
  const TCustomFunctionEvent& OnCustomFunction() const;
  void SetOnCustomFunction(TCustomFunctionEvent event);

  // Events kept for the subsystems that raise them: text indexing and the
  // database server.
  void SetOnTextIndexFilter(TTextIndexFilterEvent event);
  void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent event);

  // Trigger and error events. While one of the six triggers (three error
  // events) is assigned, the engine's trigger (write-error) hook is
  // installed; clearing the last removes it. The engine calls them on the
  // writing cursor's thread, before and after each record it inserts,
  // updates or deletes (for a failed write), with this engine component as
  // sender, a session and a database component wrapping the cursor's
  // engine session and engine database (Attached, made once per engine
  // session and engine database and kept until the engine stops), the
  // table name, and a TKALDORRecord showing the record: before an insert or
  // update, and in an error event, its fields may be set and the engine
  // writes what they hold; otherwise it is read-only. An error event's
  // Action starts as daFail (the error passes on); daAbort ends the write
  // with a silent abort (framework::EAbort), daRetry runs the whole write
  // again from its before trigger. A handler's engine error or silent abort
  // passes through; any other exception becomes engine error KALDOR_TRIGGERERROR on the
  // table with the exception's message.
  void SetBeforeInsertTrigger(TTriggerEvent event);
  void SetAfterInsertTrigger(TTriggerEvent event);
  void SetBeforeUpdateTrigger(TTriggerEvent event);
  void SetAfterUpdateTrigger(TTriggerEvent event);
  void SetBeforeDeleteTrigger(TTriggerEvent event);
  void SetAfterDeleteTrigger(TTriggerEvent event);
  void SetOnInsertError(TErrorEvent event);
  void SetOnUpdateError(TErrorEvent event);
  void SetOnDeleteError(TErrorEvent event);

  void SetOnServerStart(TServerEvent event);
  void SetOnServerStop(TServerEvent event);
  void SetOnServerLogEvent(TServerEvent event);
  void SetOnServerLogCount(TServerEvent event);
  void SetOnServerLogRecord(TServerEvent event);
  void SetOnServerConnect(TServerEvent event);
  void SetOnServerReconnect(TServerEvent event);
  void SetOnServerLogin(TServerEvent event);
  void SetOnServerLogout(TServerEvent event);
  void SetOnServerDisconnect(TServerEvent event);
  void SetOnServerScheduledEvent(TServerEvent event);
  void SetOnServerProcedure(TServerEvent event);

  // Called just before the engine starts and just after it has stopped,
  // with this handle as sender.
  void SetOnStartup(framework::TNotifyEvent event);
  void SetOnShutdown(framework::TNotifyEvent event);

  // The session list. Every session component registers itself from its
  // constructor and leaves from its destructor. Any thread.
  void AddSession(TKALDORSession& session);
  void RemoveSession(TKALDORSession& session);

  // The session that an empty session name means: set once by the
  // component layer's start-up; none after it has been destroyed.
  TKALDORSession* DefaultSession() const;
  void SetDefaultSession(TKALDORSession* session);

  // An empty name gives DefaultSession(); otherwise the first registered
  // session whose SessionName equals `name` exactly (case-sensitive), or
  // nullptr.
  TKALDORSession* FindSession(std::u16string_view name) const;

  // As FindSession, but raises "Session name '<name>' is not valid" when
  // none is found.
  TKALDORSession& GetSession(std::u16string_view name) const;

  // Sets Active to false on every registered session, last registered first.
  void DeactivateSessions();

  // Numbers of auto-named sessions: Alloc marks the lowest free number as
  // used and returns it; Free marks `number` free (negative or unknown
  // numbers are ignored).
  int AllocSessionNumber();
  void FreeSessionNumber(int number);

 protected:
  // Applies the Active value remembered while the form was loading (when
  // the form stored one); an error passes on.
  void Loaded() override;

 private:
  struct TShared;
  using S = engine::TEngineSettings;

  // Settings of the database server with their defaults.
  struct TServerSettings {
    std::u16string ServerName = u"KALDORSRV";
    std::u16string ServerDescription = u"KALDOR Database Server";
    std::u16string ServerMainAddress;
    std::int32_t ServerMainPort = 12005;
    std::int32_t ServerMainThreadCacheSize = 10;
    std::u16string ServerAdminAddress;
    std::int32_t ServerAdminPort = 12006;
    std::int32_t ServerAdminThreadCacheSize = 1;
    bool ServerEncryptedOnly = false;
    std::u16string ServerEncryptionPassword = u"quartzfield";
    std::u16string ServerConfigFileName = u"kaldorsrv.scf";
    std::u16string ServerConfigPassword = u"quartzfield";
  };

  // The table file extensions, in the order of the engine's settings.
  enum TExtensionSlot {
    kData,
    kIndex,
    kBlob,
    kDataBackup,
    kIndexBackup,
    kBlobBackup,
    kDataUpgrade,
    kIndexUpgrade,
    kBlobUpgrade,
    kDataTemp,
    kIndexTemp,
    kBlobTemp,
    kExtensionSlots
  };

  // Takes one use of the process-wide state, creating it when there is none.
  static TShared& AcquireUse();
  TKALDOREngine(framework::TComponent* owner, TShared& shared);

  // Raises when the engine is active, unless a stored form is loading.
  void CheckInactive() const;

  // Starts or stops the engine when `value` differs from its state.
  void ApplyActive(bool value);

  void SetTrigger(engine::TTriggerKind kind, TTriggerEvent event);
  void SetErrorEvent(std::size_t slot, TErrorEvent event);

  const S& Settings() const;
  S& MutableSettings();
  const TServerSettings& Server() const;
  TServerSettings& MutableServer();
  const std::u16string& Extension(TExtensionSlot slot) const;
  void SetExtension(TExtensionSlot slot, std::u16string_view value);

  // Inactive-only assignment of an engine setting.
  template <class T>
  void SetEngineSetting(T S::*field, T value) {
    if (Settings().*field == value) return;
    CheckInactive();
    MutableSettings().*field = value;
  }
  void SetAtLeast(std::int32_t S::*field, std::int32_t value, std::int32_t minimum) {
    SetEngineSetting(field, std::max(value, minimum));
  }

  // Inactive-only assignment of a stored server setting.
  template <class T, class V>
  void SetServerSetting(T TServerSettings::*field, const V& value) {
    if (Server().*field == value) return;
    CheckInactive();
    MutableServer().*field = T(value);
  }

  friend TKALDOREngine* Engine();

  static TShared* process_;  // the process-wide state; none without handles
  TShared* shared_;
};

// The process's engine component: the first live handle, or nullptr before
// the component layer's start-up and after its shutdown. GUI thread.
TKALDOREngine* Engine();

// The default session component "Default", or nullptr when there is none.
// GUI thread.
TKALDORSession* DefaultSession();

}  // namespace orn::components
