// Fuzz harness: compressed content of arbitrary bytes loaded into a memory
// file. The first byte chooses the reader: even, the rest of the input is
// a stream file loaded whole; odd, the rest is a 32-bit little-endian file
// size and one content block of a backup holding that many bytes.
#include "engine/base/packed_bytes.h"
#include "engine/files/engine_file.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"

ORN_FUZZ_TARGET(compressed_stream) {
  using namespace orn::fuzz;
  if (size == 0) return 0;
  const bool content_block = (data[0] & 1) != 0;
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  std::uint32_t content_size = 0;
  if (content_block) {
    if (rest.size() < 4) return 0;
    content_size = orn::engine::LoadLE<std::uint32_t>(rest.data());
    rest = rest.subspan(4);
  }
  TFuzzDatabase db;
  WriteWhole(db.Engine(), "fuzz.ibk", true, rest);
  orn::engine::TEngineFile target(db.Engine());
  target.InMemory = true;
  target.FileName = "fuzz.idx";
  target.Create();
  EngineErrorsOnly([&] {
    if (!content_block) {
      target.LoadFromFile("fuzz.ibk", {}, 0);
      return;
    }
    orn::engine::TEngineFile source(db.Engine());
    source.InMemory = true;
    source.FileName = "fuzz.ibk";
    source.Open();
    target.CopyFrom(source, content_size, {}, 0);
  });
  return 0;
}
