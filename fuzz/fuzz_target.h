// The entry point of one fuzz harness. Built for the fuzzer, each harness
// source defines the fuzzer's own entry point; built into the replay driver
// (ORN_FUZZ_REPLAY), it defines OrnFuzz_<name> instead, so that one
// executable holds every harness. Either way the harness answers 0 and
// returns normally for any input; a crash, a hang or an exception other than
// an engine error is a finding.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef ORN_FUZZ_REPLAY
#define ORN_FUZZ_TARGET(name) int OrnFuzz_##name(const std::uint8_t* data, std::size_t size)
#else
#define ORN_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
#endif
