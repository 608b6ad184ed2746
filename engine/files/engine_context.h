// What every layer of the engine reaches through the engine object: the
// engine settings and what Start derives from them (size limits, lock
// layout), the signature digest that marks every table, backup and stream
// file, the error state, the two tables of shared open files, the locales,
// the cipher and compression hooks, and the clock-seeded random generator.
// The engine object (TDataEngine, data_engine.h) is one of these with the
// sessions on top; files and table formats take this part only, so that they
// sit below the sessions that use them.
//
// Threads: any thread may use it. Settings change only while it is inactive
// and are read without locks; the error state, each file table and the
// general lock have locks of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/cipher.h"
#include "engine/base/compression.h"
#include "engine/base/data_locale.h"
#include "engine/base/engine_error.h"
#include "engine/base/engine_settings.h"
#include "engine/base/lock_layout.h"
#include "engine/base/md5.h"
#include "engine/base/write_hooks.h"
#include "engine/files/file_table.h"
#include "platform/env.h"
#include "platform/mutex.h"
#include "platform/random.h"

namespace orn::engine {

// Version texts of the engine.
inline constexpr char kEngineVersion[] = "4.27 Build 4";
inline constexpr int kEngineVersionNumber = 42700;
inline constexpr char kDefaultSignature[] = "KALDOR_TAG";

class TEngineContext {
 public:
  // Sets the defaults and computes the default signature digest. The locales
  // are loaded separately (LoadLocales), by the engine component. `env` is the
  // file system the engine works on; it must outlive the engine.
  explicit TEngineContext(platform::Env* env = platform::Env::Default());

  // Stops the engine and frees everything it holds.
  virtual ~TEngineContext();

  TEngineContext(const TEngineContext&) = delete;
  TEngineContext& operator=(const TEngineContext&) = delete;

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
  // raises NSSZFI_VNVBRESS (compress) or KALDOR_UNCOMPRESS (uncompress); uncompressing more than
  // `max_out` bytes counts as a failure.
  TCompressionHooks& CompressionHooks() { return compression_hooks_; }
  std::vector<std::uint8_t> CompressBuffer(const void* in, std::size_t in_bytes, std::uint8_t level);
  std::vector<std::uint8_t> UncompressBuffer(const void* in, std::size_t in_bytes, std::size_t max_out);

  // The trigger and write-error hooks of record writes (none installed by
  // default).
  TWriteHooks& WriteHooks() { return write_hooks_; }

  // The clock-seeded generator of read-lock slots.
  platform::Random& Random() { return random_; }

  // Held while process-wide number and date formats are switched.
  platform::Mutex& GeneralLock() ORN_RETURN_CAPABILITY(general_lock_) { return general_lock_; }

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
  platform::Mutex general_lock_;
};

}  // namespace orn::engine
