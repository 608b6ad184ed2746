/*
 * Implements the engine context: Start derives the size limits and lock layout from the
 * LargeFileSupport setting, and Stop clears both shared file tables. Files are checked against the
 * current or the default signature digest. Compression goes through the installed hooks, or zlib
 * otherwise, and any exception becomes an engine error.
 */
#include "engine/files/engine_context.h"

#include <algorithm>

#include "engine/base/error_codes.h"
#include "platform/path.h"
#include "platform/system_info.h"

namespace orn::engine {

TEngineContext::TEngineContext(platform::Env* env) : env_(env), signature_digest_(DefaultSignatureDigest()) {}

TEngineContext::~TEngineContext() { Stop(); }

void TEngineContext::Start(std::string_view lock_file_name) {
  random_ = platform::Random();
  // substr clamps, so a name shorter than 255 characters is kept whole and a longer one is cut to
  // 255.
  lock_file_name_ = std::string(lock_file_name.substr(0, 255));
  // With LargeFileSupport on, the limits become 128,000,000,000 bytes and 1,000,000,000 records,
  // and the lock layout is built from kLargeFileTop and that record count.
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

void TEngineContext::Stop() {
  physical_files_.Clear();
  memory_files_.Clear();
  active_ = false;
}

void TEngineContext::SetSignature(std::string_view signature) {
  // The digest is taken of the truncated text, so two signatures that share their first 255
  // characters get the same digest.
  signature_ = std::string(signature.substr(0, 255));
  signature_digest_ = Md5(signature_);
}

const TDigest& TEngineContext::DefaultSignatureDigest() {
  static const TDigest digest = Md5(kDefaultSignature);
  return digest;
}

bool TEngineContext::AcceptsDigest(const TDigest& digest) const {
  // Files stamped with the default signature stay readable after SetSignature changes the digest.
  return digest == signature_digest_ || digest == DefaultSignatureDigest();
}

bool TEngineContext::IsSupportedTableVersion(std::uint8_t version) { return version < 7; }

std::string TEngineContext::TableVersionText(std::uint8_t version) {
  static constexpr const char* kTexts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  // kTexts has seven entries, so only versions 0 to 6 index it; 7 and above give an empty text.
  return version < 7 ? kTexts[version] : "";
}

void TEngineContext::RaiseError(std::uint16_t code, const TErrorArgs& args) { errors_.Raise(code, args); }

std::string TEngineContext::MakeTempFileName(std::string_view directory, std::string_view extension, bool in_memory) {
  // The thread number's text is cut to five characters: thread 1234567 with counter 0 and
  // extension ".tmp" gives "12345" + "0" + ".tmp".
  const std::string prefix =
      platform::IncludeTrailingBackslash(directory) + std::to_string(platform::CurrentThreadId()).substr(0, 5);
  for (std::uint32_t counter = 0;; ++counter) {
    std::string name = prefix + std::to_string(counter);
    name += extension;
    if (!Files(in_memory).FileExists(name)) return name;
  }
}

std::vector<std::uint8_t> TEngineContext::CompressBuffer(const void* in, std::size_t in_bytes, std::uint8_t level) {
  const auto* bytes = static_cast<const std::uint8_t*>(in);
  // RaiseError never returns, so the catch block needs no return value.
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

std::vector<std::uint8_t> TEngineContext::UncompressBuffer(const void* in, std::size_t in_bytes, std::size_t max_out) {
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
  // Hook output is not bounded by max_out, so the size is checked once more after either path.
  if (out.size() > max_out) RaiseError(KALDOR_UNCOMPRESS);
  return out;
}

}  // namespace orn::engine
