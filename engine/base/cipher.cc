/*
 * Implements TCipher: Blowfish in CBC mode over a byte-vector context, or each step handed to an
 * installed hook. The built-in context holds an 8-byte initial value, an 8-byte chaining value and
 * the key schedule, which the constructor builds in place and Schedule reads back. The block steps
 * advance the chaining value. The buffer steps run whole blocks through ForEachBlock and then
 * Reset, so each buffer starts again from the initial value.
 */
#include "engine/base/cipher.h"

#include <nettle/blowfish.h>

#include <algorithm>
#include <new>

#include "framework/exception.h"

namespace orn::engine {

namespace {

// The built-in context: initial value, chaining value, key schedule.
constexpr std::size_t kInitialValueOffset = 0;
constexpr std::size_t kChainingValueOffset = kInitialValueOffset + TCipher::kBlockSize;
constexpr std::size_t kScheduleOffset = kChainingValueOffset + TCipher::kBlockSize;

// The four 256-entry S-boxes and the 18-entry P-array.
static_assert(sizeof(blowfish_ctx) == 4 * 256 * 4 + 18 * 4);
// 16 bytes of initial and chaining value plus 4168 bytes of schedule give the 4184 declared in the
// header.
static_assert(kScheduleOffset + sizeof(blowfish_ctx) == TCipher::kBuiltInContextSize);
// This alignment makes the placement new at kScheduleOffset valid.
static_assert(kScheduleOffset % alignof(blowfish_ctx) == 0);
static_assert(TCipher::kBlockSize == BLOWFISH_BLOCK_SIZE);

void XorBlock(std::uint8_t* block, const std::uint8_t* with) {
  for (std::size_t i = 0; i < TCipher::kBlockSize; ++i) block[i] ^= with[i];
}

void CopyBlock(std::uint8_t* to, const std::uint8_t* from) { std::copy(from, from + TCipher::kBlockSize, to); }

const blowfish_ctx* Schedule(const std::vector<std::uint8_t>& context) {
  // std::launder is needed because the schedule object was created by placement new inside the
  // vector's storage.
  return std::launder(reinterpret_cast<const blowfish_ctx*>(context.data() + kScheduleOffset));
}

// Runs `step` over the whole blocks of the buffer, then resets the chaining
// value, also when a step raises.
template <typename Step>
void ForEachBlock(TCipher& cipher, std::uint8_t* buffer, std::size_t size, Step step) {
  try {
    // Only whole blocks are processed: for size 20, the blocks at 0 and 8 are processed and bytes
    // 16 to 19 stay as they are.
    for (std::size_t offset = 0; offset + TCipher::kBlockSize <= size; offset += TCipher::kBlockSize) {
      step(buffer + offset);
    }
  } catch (...) {
    cipher.Reset();
    throw;
  }
  cipher.Reset();
}

}  // namespace

TCipher::TCipher(const TCryptoHooks& hooks, const std::uint8_t* key, std::size_t key_length)
    : hooks_(hooks), built_in_(!hooks.Init) {
  if (!built_in_) {
    context_ = hooks_.Init(key, key_length);
    return;
  }
  // The length is checked only for the built-in cipher; an Init hook receives any length.
  if (key_length < 1 || key_length > BLOWFISH_MAX_KEY_SIZE) {
    framework::DatabaseError(u"The cipher key must have 1 to 56 bytes");
  }
  context_.assign(kBuiltInContextSize, 0);  // initial and chaining value zero
  // Weak keys (repeated S-box entries) are reported but keyed all the same.
  blowfish_set_key(new (context_.data() + kScheduleOffset) blowfish_ctx, key_length, key);
}

TCipher::~TCipher() = default;

std::size_t TCipher::ContextSize() const { return context_.size(); }

void TCipher::EncryptBlock(std::uint8_t* block) {
  if (hooks_.EncryptBlock) {
    hooks_.EncryptBlock(context_, block);
  } else if (built_in_) {
    std::uint8_t* chaining = context_.data() + kChainingValueOffset;
    XorBlock(block, chaining);
    // CBC: the block is XORed with the previous ciphertext and then encrypted, and the result
    // becomes the next chaining value.
    blowfish_encrypt(Schedule(context_), kBlockSize, block, block);
    CopyBlock(chaining, block);
  }
}

void TCipher::DecryptBlock(std::uint8_t* block) {
  if (hooks_.DecryptBlock) {
    hooks_.DecryptBlock(context_, block);
  } else if (built_in_) {
    std::uint8_t* chaining = context_.data() + kChainingValueOffset;
    std::uint8_t incoming[kBlockSize];
    // The ciphertext is saved first because decrypting in place overwrites it, and it becomes the
    // next chaining value.
    CopyBlock(incoming, block);
    blowfish_decrypt(Schedule(context_), kBlockSize, block, block);
    XorBlock(block, chaining);
    CopyBlock(chaining, incoming);
  }
}

void TCipher::Reset() {
  if (hooks_.Reset) {
    hooks_.Reset(context_);
  } else if (built_in_) {
    CopyBlock(context_.data() + kChainingValueOffset, context_.data() + kInitialValueOffset);
  }
}

void TCipher::EncryptBuffer(std::uint8_t* buffer, std::size_t size) {
  ForEachBlock(*this, buffer, size, [this](std::uint8_t* block) { EncryptBlock(block); });
}

void TCipher::DecryptBuffer(std::uint8_t* buffer, std::size_t size) {
  ForEachBlock(*this, buffer, size, [this](std::uint8_t* block) { DecryptBlock(block); });
}

}  // namespace orn::engine
