/*
 * Computes MD5 digests with Nettle's one-shot init, update and digest sequence on a stack context.
 */
#include "engine/base/md5.h"

#include <nettle/md5.h>

namespace orn::engine {

TDigest Md5(const void* data, std::size_t size) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, size, static_cast<const std::uint8_t*>(data));
  TDigest digest;
  md5_digest(&ctx, digest.size(), digest.data());
  return digest;
}

TDigest Md5(std::string_view data) { return Md5(data.data(), data.size()); }

}  // namespace orn::engine
