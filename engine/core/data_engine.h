// The engine object: one per process, made and owned by the engine component,
// reached below the component layer through TDataEngine::Current(). It holds
// the engine settings and what Start derives from them (size limits, lock
// layout), the signature digest that marks every table, backup and stream
// file, the error state, the two tables of shared open files, the locales,
// the cipher and compression hooks, and the clock-seeded random generator.
//
// Threads: any thread may use it. Settings change only while it is inactive
// and are read without locks; the error state, each file table and the
// general lock have locks of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/backup/compression.h"
#include "engine/core/cipher.h"
#include "engine/core/data_locale.h"
#include "engine/core/engine_error.h"
#include "engine/core/engine_settings.h"
#include "engine/core/file_table.h"
#include "engine/core/lock_layout.h"
#include "engine/core/md5.h"
#include "engine/core/write_hooks.h"
#include "platform/env.h"
#include "platform/random.h"

namespace orn::engine {

class TDataSession;

// Version texts of the engine.
inline constexpr char kEngineVersion[] = "4.27 Build 4";
inline constexpr int kEngineVersionNumber = 42700;
inline constexpr char kDefaultSignature[] = "KALDOR_TAG";

class TDataEngine {
 public:
  // Sets the defaults and computes the default signature digest. The locales
  // are loaded separately (LoadLocales), by the engine component. `env` is the
  // file system the engine works on; it must outlive the engine.
  explicit TDataEngine(platform::Env* env = platform::Env::Default());

  // Frees every session (last made first), stops the engine and frees
  // everything it holds.
  ~TDataEngine();

  TDataEngine(const TDataEngine&) = delete;
  TDataEngine& operator=(const TDataEngine&) = delete;

  // The process's engine object, set by its owner; nullptr when none.
  static TDataEngine* Current();
  static void SetCurrent(TDataEngine* engine);

  platform::Env& Env() const { return *env_; }

  // Settings: written while inactive, read freely.
  TEngineSettings& Settings() { return settings_; }
  const TEngineSettings& Settings() const { return settings_; }

  // Seeds the random generator, stores the lock file name, computes the size
  // limits and the lock layout, and becomes active.
  void Start(std::string_view lock_file_name);

  // Frees every shared open file (the contents of memory databases are lost)
  // and becomes inactive.
  void Stop();

  bool Active() const { return active_; }
  std::int64_t MaxFileSize() const { return max_file_size_; }
  std::int32_t MaxRecords() const { return max_records_; }
  const TLockLayout& LockLayout() const { return lock_layout_; }
  const std::string& LockFileName() const { return lock_file_name_; }

  // The signature text and its MD5 digest. A file is accepted when it carries
  // this digest or the default signature's.
  void SetSignature(std::string_view signature);
  const std::string& EngineSignature() const { return signature_; }
  const TDigest& SignatureDigest() const { return signature_digest_; }
  static const TDigest& DefaultSignatureDigest();
  bool AcceptsDigest(const TDigest& digest) const;

  // Table format versions: supported below 7; "1.00" ... "4.00" for 0..6.
  static bool IsSupportedTableVersion(std::uint8_t version);
  static std::string TableVersionText(std::uint8_t version);

  // Errors.
  [[noreturn]] void RaiseError(std::uint16_t code, const TErrorArgs& args = {});
  std::uint16_t CaptureOSError() { return errors_.CaptureOSError(); }
  TErrorState& Errors() { return errors_; }

  // Shared open files: the memory table when `in_memory`, else the physical
  // one.
  TFileTable& Files(bool in_memory) { return in_memory ? memory_files_ : physical_files_; }

  // The directory with a trailing backslash, the first five digits of the
  // calling thread's number, the smallest counter from 0 for which no file
  // exists, and `extension`.
  std::string MakeTempFileName(std::string_view directory, std::string_view extension, bool in_memory);

  // Locales.
  void LoadLocales() { locales_.Load(); }
  TLocaleList& Locales() { return locales_; }

  // Encryption: a cipher keyed with `key`, built in or through the hooks.
  TCryptoHooks& CryptoHooks() { return crypto_hooks_; }

  // Compression through the hooks when installed, else zlib. Any failure
  // raises 15001 (compress) or 15002 (uncompress); uncompressing more than
  // `max_out` bytes counts as a failure.
  TCompressionHooks& CompressionHooks() { return compression_hooks_; }
  std::vector<std::uint8_t> CompressBuffer(const void* in, std::size_t in_bytes, std::uint8_t level);
  std::vector<std::uint8_t> UncompressBuffer(const void* in, std::size_t in_bytes, std::size_t max_out);

  // The trigger and write-error hooks of record writes (none installed by
  // default).
  TWriteHooks& WriteHooks() { return write_hooks_; }

  // The clock-seeded generator of read-lock slots.
  platform::Random& Random() { return random_; }

  // Sessions. CreateSession makes a session with the default settings and
  // keeps it; FreeSession frees a session of this engine with everything it
  // has open (nothing for one it does not know); FreeAllSessions frees them
  // all, last made first. Any thread: the list has a lock of its own.
  TDataSession& CreateSession();
  void FreeSession(TDataSession* session);
  void FreeAllSessions();

  // Held while process-wide number and date formats are switched.
  std::mutex& GeneralLock() { return general_lock_; }

 private:
  platform::Env* env_;
  TEngineSettings settings_;
  bool active_ = false;
  std::int64_t max_file_size_ = 4'000'000'000;
  std::int32_t max_records_ = 200'000'000;
  TLockLayout lock_layout_;
  std::string lock_file_name_;
  std::string signature_ = kDefaultSignature;
  TDigest signature_digest_;
  TErrorState errors_;
  TFileTable physical_files_{*this, false};
  TFileTable memory_files_{*this, true};
  TLocaleList locales_;
  TCryptoHooks crypto_hooks_;
  TCompressionHooks compression_hooks_;
  TWriteHooks write_hooks_;
  platform::Random random_;
  std::mutex general_lock_;
  std::mutex sessions_lock_;
  std::vector<std::unique_ptr<TDataSession>> sessions_;
};

}  // namespace orn::engine
