/*
 * Carries out the engine object's work: the process-wide current pointer, starting and stopping,
 * the signature digests, table version checks, the session list, temporary file names and
 * compression. Start derives the size limits and lock layout from the settings and marks the
 * engine active, and Stop empties both file tables. Sessions are created and freed under their own
 * lock, but each one is destroyed only after that lock is released. Compression uses the installed
 * hooks when present and zlib otherwise, and any failure becomes an engine error.
 */
#include "engine/core/data_engine.h"

#include <algorithm>
#include <atomic>

#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "platform/path.h"
#include "platform/system_info.h"

namespace orn::engine {
namespace {

// A plain atomic pointer: any thread sees a whole value, but it does not keep the engine alive.
std::atomic<TDataEngine*> current_engine{nullptr};

}  // namespace

// The digest starts as the default signature's, matching signature_'s default text, so
// AcceptsDigest works before any SetSignature.
TDataEngine::TDataEngine(platform::Env* env) : env_(env), signature_digest_(DefaultSignatureDigest()) {}

TDataEngine::~TDataEngine() {
  // Sessions first: their databases close their files through the file
  // tables, which Stop empties.
  FreeAllSessions();
  Stop();
  // Cleared only while it still points here, so an engine installed later as current is left
  // alone.
  if (Current() == this) SetCurrent(nullptr);
}

TDataEngine* TDataEngine::Current() { return current_engine.load(); }

void TDataEngine::SetCurrent(TDataEngine* engine) { current_engine.store(engine); }

void TDataEngine::Start(std::string_view lock_file_name) {
  // Each Start reseeds the generator.
  random_ = platform::Random();
  // Names longer than 255 characters are cut, as SetSignature does for signatures.
  lock_file_name_ = std::string(lock_file_name.substr(0, 255));
  // The setting picks both the limits and the top of the lock layout, and the layout is sized by
  // the chosen record limit.
  if (settings_.LargeFileSupport) {
    max_file_size_ = 128'000'000'000;
    max_records_ = 1'000'000'000;
    lock_layout_ = TLockLayout(TLockLayout::kLargeFileTop, max_records_);
  } else {
    max_file_size_ = 4'000'000'000;
    max_records_ = 200'000'000;
    lock_layout_ = TLockLayout(TLockLayout::kNormalTop, max_records_);
  }
  active_ = true;
}

void TDataEngine::Stop() {
  physical_files_.Clear();
  memory_files_.Clear();
  active_ = false;
}

void TDataEngine::SetSignature(std::string_view signature) {
  signature_ = std::string(signature.substr(0, 255));
  signature_digest_ = Md5(signature_);
}

const TDigest& TDataEngine::DefaultSignatureDigest() {
  static const TDigest digest = Md5(kDefaultSignature);
  return digest;
}

bool TDataEngine::AcceptsDigest(const TDigest& digest) const {
  // After SetSignature, files carrying the default signature's digest are still accepted.
  return digest == signature_digest_ || digest == DefaultSignatureDigest();
}

bool TDataEngine::IsSupportedTableVersion(std::uint8_t version) { return version < 7; }

std::string TDataEngine::TableVersionText(std::uint8_t version) {
  static constexpr const char* kTexts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  // Version 6 gives "4.00"; 7 and above give an empty text.
  return version < 7 ? kTexts[version] : "";
}

TDataSession& TDataEngine::CreateSession() {
  // The session is built outside the lock. The returned reference stays valid until it is freed,
  // because the list holds unique_ptrs.
  auto session = std::make_unique<TDataSession>(*this);
  std::lock_guard lock(sessions_lock_);
  sessions_.push_back(std::move(session));
  return *sessions_.back();
}

// A session leaves the list under the lock and is freed after it, so that
// closing its databases never runs under the sessions lock.
void TDataEngine::FreeSession(TDataSession* session) {
  std::unique_ptr<TDataSession> freed;
  {
    std::lock_guard lock(sessions_lock_);
    auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s.get() == session; });
    // A pointer that is not in the list returns without freeing anything.
    if (it == sessions_.end()) return;
    freed = std::move(*it);
    sessions_.erase(it);
  }
}

void TDataEngine::FreeAllSessions() {
  while (true) {
    std::unique_ptr<TDataSession> freed;
    {
      std::lock_guard lock(sessions_lock_);
      if (sessions_.empty()) return;
      // Taking from the back frees the last-made session first, and `freed` is destroyed at the
      // end of each pass, outside the lock.
      freed = std::move(sessions_.back());
      sessions_.pop_back();
    }
  }
}

void TDataEngine::RaiseError(std::uint16_t code, const TErrorArgs& args) { errors_.Raise(code, args); }

std::string TDataEngine::MakeTempFileName(std::string_view directory, std::string_view extension, bool in_memory) {
  // For thread 1234567, the prefix is the directory, a trailing backslash, then "12345". The names
  // tried are "…\123450.tmp", "…\123451.tmp" and so on, for extension ".tmp".
  const std::string prefix =
      platform::IncludeTrailingBackslash(directory) + std::to_string(platform::CurrentThreadId()).substr(0, 5);
  for (std::uint32_t counter = 0;; ++counter) {
    std::string name = prefix + std::to_string(counter);
    name += extension;
    // Existence is checked in the file table the file will live in, so memory files are checked
    // against the memory table.
    if (!Files(in_memory).FileExists(name)) return name;
  }
}

std::vector<std::uint8_t> TDataEngine::CompressBuffer(const void* in, std::size_t in_bytes, std::uint8_t level) {
  const auto* bytes = static_cast<const std::uint8_t*>(in);
  try {
    if (compression_hooks_.Compress) {
      std::vector<std::uint8_t> out;
      compression_hooks_.Compress(bytes, in_bytes, level, out);
      return out;
    }
    return ZlibCompress(bytes, in_bytes, level);
  } catch (...) {
    RaiseError(NSSZFI_VNVBRESS);
  }
}

std::vector<std::uint8_t> TDataEngine::UncompressBuffer(const void* in, std::size_t in_bytes, std::size_t max_out) {
  const auto* bytes = static_cast<const std::uint8_t*>(in);
  std::vector<std::uint8_t> out;
  try {
    if (compression_hooks_.Decompress) {
      compression_hooks_.Decompress(bytes, in_bytes, out);
    } else {
      out = ZlibUncompress(bytes, in_bytes, max_out);
    }
  } catch (...) {
    RaiseError(KALDOR_UNCOMPRESS);
  }
  // Checked after either path as well, because the decompress hook is not given `max_out`.
  if (out.size() > max_out) RaiseError(KALDOR_UNCOMPRESS);
  return out;
}

}  // namespace orn::engine
