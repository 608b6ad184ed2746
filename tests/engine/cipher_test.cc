/*
 * Tests TCipher on two paths: the built-in Blowfish path, checked against published vectors and
 * CBC chaining, and the hook path, where TCryptoHooks callbacks supply the context and each block
 * step. A cipher carries a chain from one EncryptBlock or DecryptBlock call to the next, and Reset
 * returns it to zero. The buffer calls transform only whole 8-byte blocks, start from a zero chain
 * and reset it afterwards, even when a hook throws. CipherTest builds ciphers with empty hooks,
 * and CipherHookTest installs lambdas that record what each hook receives.
 */
#include "engine/base/cipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/exception.h"

namespace orn::engine {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Block = std::array<std::uint8_t, TCipher::kBlockSize>;

// Reads two hex digits per byte. The i + 1 bound drops an odd trailing digit, so "0A1" gives the
// single byte 10.
Bytes FromHex(std::string_view hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// Expects at least kBlockSize bytes and copies only the first kBlockSize of them.
Block ToBlock(const Bytes& bytes) {
  Block block{};
  std::copy(bytes.begin(), bytes.begin() + block.size(), block.begin());
  return block;
}

// The table password's digest stands in for any 16-byte key.
const Bytes kKey = FromHex("0123456789ABCDEFF0E1D2C3B4A59687");

class CipherTest : public ::testing::Test {
 protected:
  // Each call returns a fresh cipher, so no chain state carries over from an earlier case.
  TCipher MakeCipher(const Bytes& key = kKey) { return TCipher(no_hooks_, key.data(), key.size()); }

  // The first block of a fresh cipher is encrypted without chaining.
  Block Ecb(const Block& plain) {
    // A cipher of its own keeps the caller's chain untouched.
    TCipher cipher = MakeCipher();
    Block block = plain;
    cipher.EncryptBlock(block.data());
    return block;
  }

  // Hooks left at their defaults select the built-in cipher, whose context size is checked below.
  TCryptoHooks no_hooks_;
};

TEST_F(CipherTest, BuiltInContextHasItsFixedSize) { EXPECT_EQ(MakeCipher().ContextSize(), 4184u); }

// Standard Blowfish test vectors: a fresh cipher's first block is plain ECB,
// with blocks as big-endian words.
TEST_F(CipherTest, FirstBlockMatchesBlowfishTestVectors) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const Case cases[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
      {"F0E1D2C3B4A5968778695A4B3C2D1E0F", "FEDCBA9876543210", "93142887EE3BE15C"},
  };
  // Encryption and decryption each use a new cipher, because a second call on the same cipher
  // would chain to the block before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Bytes block = FromHex(c.plain);
    MakeCipher(FromHex(c.key)).EncryptBlock(block.data());
    EXPECT_EQ(block, FromHex(c.cipher));
    MakeCipher(FromHex(c.key)).DecryptBlock(block.data());
    EXPECT_EQ(block, FromHex(c.plain));
  }
}

// The published CBC vector starts from a non-zero initial value; folding that
// into the first block gives the same chain from the zero value.
TEST_F(CipherTest, BufferChainsLikeStandardCbc) {
  const Bytes initial_value = FromHex("FEDCBA9876543210");
  // The 28 characters are zero-padded to 32 bytes, which is four whole blocks.
  const std::string text("7654321 Now is the time for ");
  Bytes buffer(32, 0);
  std::copy(text.begin(), text.end(), buffer.begin());
  // The first block is XORed with the initial value. With the zero starting chain, this makes the
  // first cipher block equal standard CBC's.
  for (std::size_t i = 0; i < initial_value.size(); ++i) buffer[i] ^= initial_value[i];
  const Bytes folded = buffer;

  TCipher cipher = MakeCipher();
  cipher.EncryptBuffer(buffer.data(), buffer.size());
  EXPECT_EQ(buffer, FromHex("6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC"));
  cipher.DecryptBuffer(buffer.data(), buffer.size());
  // Decryption gives back the folded bytes and not the text, because only an XOR with the initial
  // value undoes the fold.
  EXPECT_EQ(buffer, folded);
}

TEST_F(CipherTest, SecondBlockIsEncryptedAfterXorWithFirstCipherBlock) {
  const Block block1 = ToBlock(FromHex("0011223344556677"));
  const Block block2 = ToBlock(FromHex("8899AABBCCDDEEFF"));
  TCipher cipher = MakeCipher();
  Block cipher1 = block1;
  Block cipher2 = block2;
  cipher.EncryptBlock(cipher1.data());
  cipher.EncryptBlock(cipher2.data());

  EXPECT_EQ(cipher1, Ecb(block1));
  Block chained = block2;
  // CBC XORs the second plaintext block with the first cipher block before applying the raw block
  // cipher.
  for (std::size_t i = 0; i < chained.size(); ++i) chained[i] ^= cipher1[i];
  EXPECT_EQ(cipher2, Ecb(chained));

  // Decrypting chains through the incoming cipher blocks.
  TCipher decipher = MakeCipher();
  // A new decipher starts from the same zero chain as the encryptor, so the two chains stay in
  // step.
  decipher.DecryptBlock(cipher1.data());
  decipher.DecryptBlock(cipher2.data());
  EXPECT_EQ(cipher1, block1);
  EXPECT_EQ(cipher2, block2);
}

TEST_F(CipherTest, BufferTransformsWholeBlocksOnlyAndStartsFromZeroEachTime) {
  Bytes plain(20);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + 1);
  TCipher cipher = MakeCipher();

  Bytes first = plain;
  cipher.EncryptBuffer(first.data(), first.size());
  // The 20 bytes hold two whole blocks, so the 4 trailing bytes stay plain.
  for (std::size_t i = 0; i < 16; ++i) EXPECT_NE(first[i], plain[i]) << i;
  EXPECT_EQ(Bytes(first.begin() + 16, first.end()), Bytes(plain.begin() + 16, plain.end()));

  Bytes second(plain.begin(), plain.begin() + 16);
  // A second buffer call gives the same bytes as the first, which shows the chain is back at zero
  // between buffer calls.
  cipher.EncryptBuffer(second.data(), second.size());
  EXPECT_EQ(second, Bytes(first.begin(), first.begin() + 16));

  cipher.DecryptBuffer(first.data(), first.size());
  EXPECT_EQ(first, plain);
}

TEST_F(CipherTest, BufferShorterThanABlockIsLeftAlone) {
  TCipher cipher = MakeCipher();
  for (std::size_t size = 0; size < TCipher::kBlockSize; ++size) {
    Bytes buffer(size, 0x5A);
    cipher.EncryptBuffer(buffer.data(), buffer.size());
    cipher.DecryptBuffer(buffer.data(), buffer.size());
    EXPECT_EQ(buffer, Bytes(size, 0x5A)) << size;
  }
  // The buffer calls leave the chain at zero, so a single block after them still encrypts
  // unchained.
  Block block{};
  cipher.EncryptBlock(block.data());
  EXPECT_EQ(block, Ecb(Block{}));
}

TEST_F(CipherTest, ResetRestartsTheChain) {
  TCipher cipher = MakeCipher();
  Block block{};
  cipher.EncryptBlock(block.data());
  cipher.Reset();
  Block again{};
  cipher.EncryptBlock(again.data());
  EXPECT_EQ(again, block);
}

TEST_F(CipherTest, KeyOutsideBlowfishRangeIsRejected) {
  // Blowfish accepts keys of 1 to 56 bytes, so lengths 0 and 57 throw EDatabaseError and 56 is
  // accepted.
  const Bytes too_long(57, 1);
  EXPECT_THROW(TCipher(no_hooks_, kKey.data(), 0), framework::EDatabaseError);
  EXPECT_THROW(TCipher(no_hooks_, too_long.data(), too_long.size()), framework::EDatabaseError);
  const Bytes longest(56, 1);
  EXPECT_NO_THROW(TCipher(no_hooks_, longest.data(), longest.size()));
}

// Hooks that record what they were given: the block hooks add (encrypt) or
// subtract (decrypt) one from each byte, so the steps stay visible.
class CipherHookTest : public ::testing::Test {
 protected:
  CipherHookTest() {
    hooks_.Init = [this](const std::uint8_t* key, std::size_t key_length) {
      init_key_.assign(key, key + key_length);
      // The bytes Init returns become the context: ContextSize reports their length, 3, and every
      // later hook receives them.
      return Bytes{7, 7, 7};
    };
    hooks_.EncryptBlock = [this](Bytes& context, std::uint8_t* block) {
      contexts_seen_.push_back(context);
      // The counter is incremented before the check, so fail_on_block_ = n throws on the nth block
      // and leaves that block unchanged.
      if (fail_on_block_ == ++blocks_seen_) throw std::runtime_error("hook failed");
      for (std::size_t i = 0; i < TCipher::kBlockSize; ++i) ++block[i];
    };
    hooks_.DecryptBlock = [this](Bytes& context, std::uint8_t* block) {
      contexts_seen_.push_back(context);
      ++blocks_seen_;
      for (std::size_t i = 0; i < TCipher::kBlockSize; ++i) --block[i];
    };
    hooks_.Reset = [this](Bytes& context) {
      contexts_seen_.push_back(context);
      ++resets_;
    };
  }

  TCryptoHooks hooks_;
  Bytes init_key_;
  std::vector<Bytes> contexts_seen_;
  int blocks_seen_ = 0;
  // 0 never matches, because the counter is at least 1 by the time it is compared.
  int fail_on_block_ = 0;
  int resets_ = 0;
};

TEST_F(CipherHookTest, HooksReplaceEveryStepWithTheirOwnContext) {
  TCipher cipher(hooks_, kKey.data(), kKey.size());
  EXPECT_EQ(init_key_, kKey);
  EXPECT_EQ(cipher.ContextSize(), 3u);

  Bytes buffer(20, 10);
  cipher.EncryptBuffer(buffer.data(), buffer.size());
  Bytes expected(20, 10);
  // Two whole blocks go up by one, from 10 to 11, and the 4 trailing bytes keep the value 10.
  std::fill(expected.begin(), expected.begin() + 16, 11);
  EXPECT_EQ(buffer, expected);
  EXPECT_EQ(blocks_seen_, 2);
  // Each buffer call runs the Reset hook exactly once.
  EXPECT_EQ(resets_, 1);

  cipher.DecryptBuffer(buffer.data(), buffer.size());
  EXPECT_EQ(buffer, Bytes(20, 10));
  EXPECT_EQ(blocks_seen_, 4);
  EXPECT_EQ(resets_, 2);
  // TCipher never changes the hooks' context between calls.
  for (const Bytes& context : contexts_seen_) EXPECT_EQ(context, Bytes({7, 7, 7}));
}

TEST_F(CipherHookTest, RaisingBlockHookStillResets) {
  TCipher cipher(hooks_, kKey.data(), kKey.size());
  // 24 bytes make three blocks. The second throws, so the third is never reached, yet Reset still
  // runs.
  fail_on_block_ = 2;
  Bytes buffer(24, 0);
  EXPECT_THROW(cipher.EncryptBuffer(buffer.data(), buffer.size()), std::runtime_error);
  EXPECT_EQ(blocks_seen_, 2);
  EXPECT_EQ(resets_, 1);
}

TEST_F(CipherHookTest, BuiltInChainIsResetWhenABlockHookRaises) {
  TCryptoHooks hooks;
  // Only DecryptBlock is hooked and there is no Init, so the cipher keeps the built-in context.
  hooks.DecryptBlock = [](Bytes&, std::uint8_t*) { throw std::runtime_error("hook failed"); };
  TCipher cipher(hooks, kKey.data(), kKey.size());
  EXPECT_EQ(cipher.ContextSize(), TCipher::kBuiltInContextSize);
  Block first{};
  cipher.EncryptBlock(first.data());  // the chain moves on

  Bytes buffer(8, 0);
  EXPECT_THROW(cipher.DecryptBuffer(buffer.data(), buffer.size()), std::runtime_error);
  Block again{};
  cipher.EncryptBlock(again.data());
  // The throwing buffer call still reset the built-in chain, so the next block encrypts exactly as
  // the first did.
  EXPECT_EQ(again, first);
}

TEST_F(CipherHookTest, HookContextWithoutABlockHookLeavesBlocksAlone) {
  // Init still sets a hook context, but with no EncryptBlock hook nothing transforms the bytes,
  // and the null Reset is skipped.
  hooks_.EncryptBlock = nullptr;
  hooks_.Reset = nullptr;
  TCipher cipher(hooks_, kKey.data(), kKey.size());
  Bytes buffer(16, 3);
  cipher.EncryptBuffer(buffer.data(), buffer.size());
  EXPECT_EQ(buffer, Bytes(16, 3));
}

}  // namespace
}  // namespace orn::engine
