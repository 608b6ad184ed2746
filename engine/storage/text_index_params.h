// The text-index parameters of a table: the stop words full-text indexing
// ignores and the character sets that separate words and belong to words.
// The index file keeps them in a chain of raw pages (type 4) whose first page
// is the AuxPage of the text index slot, as a sequence of items written one
// after another into the pages' data areas: the word count (int32), each
// word as its length (int32) and bytes, then 32 (int32) and the 32 bytes of
// the space characters, then 32 and the 32 bytes of the include characters.
// A length and its bytes may lie on different pages; neither is split.
//
// Threads: used on an open table by its session's thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orn::engine {

class TIndexFile;

// A 256-bit character set: bit c mod 8 of byte c div 8 stands for the
// single-byte character c.
using TCharSet = std::array<std::uint8_t, 32>;

struct TTextIndexParams {
  std::vector<std::string> StopWords;
  TCharSet SpaceChars{};
  TCharSet IncludeChars{};
};

// The parameters of a new table: the engine's defaults (22 common English
// words; blanks, control characters and punctuation as spaces; letters and
// digits as word characters), with the caller's stop-word list replacing the
// default list when given and a non-empty caller's set replacing the
// default set. Words longer than 255 characters are cut there.
TTextIndexParams MakeTextIndexParams(const std::optional<std::vector<std::string>>& stop_words,
                                     const TCharSet& space_chars, const TCharSet& include_chars);

// Writes `params` into the text index's parameter chain of `file`, reusing
// the chain's pages and linking in new raw pages as needed, and records the
// first page as the text index's AuxPage. The file must be open for writing.
void WriteTextIndexParams(TIndexFile& file, const TTextIndexParams& params);

// Reads the parameter chain of `file`; a page that is not raw, a negative
// word count or length, or a chain that ends early raises KALDOR_INDEXCORRUPT.
TTextIndexParams ReadTextIndexParams(TIndexFile& file);

}  // namespace orn::engine
