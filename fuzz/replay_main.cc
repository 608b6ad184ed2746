// The replay driver: runs every fuzz harness, built without the fuzzer, over
// each file of its seed corpus (corpus/<harness>/) and of its saved findings
// (regressions/<harness>/) under the folder given, so that every build runs
// what the fuzzers found and a sanitizer build checks the seeds too. Exits
// non-zero when a folder is missing; a harness that fails crashes.
//
//   fuzz_replay <fuzz folder> [harness]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

int OrnFuzz_table_open(const std::uint8_t* data, std::size_t size);
int OrnFuzz_backup(const std::uint8_t* data, std::size_t size);
int OrnFuzz_compressed_stream(const std::uint8_t* data, std::size_t size);
int OrnFuzz_table_stream(const std::uint8_t* data, std::size_t size);
int OrnFuzz_lock_file(const std::uint8_t* data, std::size_t size);
int OrnFuzz_text_rows(const std::uint8_t* data, std::size_t size);

namespace {

struct THarness {
  std::string_view name;
  int (*run)(const std::uint8_t* data, std::size_t size);
};

constexpr THarness kHarnesses[] = {
    {"table_open", OrnFuzz_table_open},
    {"backup", OrnFuzz_backup},
    {"compressed_stream", OrnFuzz_compressed_stream},
    {"table_stream", OrnFuzz_table_stream},
    {"lock_file", OrnFuzz_lock_file},
    {"text_rows", OrnFuzz_text_rows},
};

std::vector<std::uint8_t> ReadInput(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The files of `folder` in name order (none when it does not exist).
std::vector<std::filesystem::path> Inputs(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> inputs;
  if (!std::filesystem::is_directory(folder)) return inputs;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: fuzz_replay <fuzz folder> [harness]\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  int passed = 0;
  for (const THarness& harness : kHarnesses) {
    if (argc == 3 && harness.name != argv[2]) continue;
    const auto corpus = Inputs(root / "corpus" / harness.name);
    if (corpus.empty()) {
      std::fprintf(stderr, "%s: no seed corpus under %s\n", std::string(harness.name).c_str(), argv[1]);
      return 1;
    }
    auto inputs = corpus;
    const auto regressions = Inputs(root / "regressions" / harness.name);
    inputs.insert(inputs.end(), regressions.begin(), regressions.end());
    for (const auto& path : inputs) {
      std::printf("%s: %s\n", std::string(harness.name).c_str(), path.filename().c_str());
      std::fflush(stdout);
      const std::vector<std::uint8_t> input = ReadInput(path);
      harness.run(input.data(), input.size());
      ++passed;
    }
  }
  std::printf("%d passed, 0 failed\n", passed);
  return passed > 0 ? 0 : 1;
}
