// Encryption of password-protected tables. The built-in cipher is Blowfish
// in CBC mode, keyed with the table password's MD5 digest, with a zero
// initial value; every buffer is processed on its own from that value. The
// engine component may install hooks that replace each step. A TCipher is
// used by one thread at a time; the hooks may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace orn::engine {

// Replacements for the built-in steps. Init returns the context the other
// hooks receive (its size is the context size); a hook may raise.
struct TCryptoHooks {
  std::function<std::vector<std::uint8_t>(const std::uint8_t* key, std::size_t key_length)> Init;
  std::function<void(std::vector<std::uint8_t>& context, std::uint8_t* block)> EncryptBlock;
  std::function<void(std::vector<std::uint8_t>& context, std::uint8_t* block)> DecryptBlock;
  std::function<void(std::vector<std::uint8_t>& context)> Reset;
};

// One prepared cipher (CryptoInit): the built-in one unless `hooks` has an
// Init. Each step runs through its hook when one is installed, else through
// the built-in step; a context made by the Init hook has no built-in steps, so
// a step without a hook then leaves it (and the block) as it is. `hooks` must
// outlive the cipher.
class TCipher {
 public:
  static constexpr std::size_t kBlockSize = 8;
  static constexpr std::size_t kBuiltInContextSize = 4184;

  // Keys the built-in cipher with `key` (1 to 56 bytes, else EDatabaseError),
  // or takes the context from the Init hook, which gets the key as it is.
  TCipher(const TCryptoHooks& hooks, const std::uint8_t* key, std::size_t key_length);
  ~TCipher();
  TCipher(const TCipher&) = delete;
  TCipher& operator=(const TCipher&) = delete;

  std::size_t ContextSize() const;

  // One 8-byte block in place, chaining through the CBC value.
  void EncryptBlock(std::uint8_t* block);
  void DecryptBlock(std::uint8_t* block);

  // Chaining value := initial value.
  void Reset();

  // Size div 8 whole blocks in order (a shorter tail stays as it is), then
  // Reset, also when a block step raises.
  void EncryptBuffer(std::uint8_t* buffer, std::size_t size);
  void DecryptBuffer(std::uint8_t* buffer, std::size_t size);

 private:
  const TCryptoHooks& hooks_;
  bool built_in_;
  std::vector<std::uint8_t> context_;  // built-in: initial value, chaining value, Blowfish key schedule
};

}  // namespace orn::engine
