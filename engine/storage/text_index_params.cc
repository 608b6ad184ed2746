/*
 * Builds a text index's stop words and character sets, filling in defaults, and writes them to or
 * reads them from a chain of raw-data pages. The chain's first page is the text-index slot's aux
 * page. TChain is a byte cursor over it: writing reuses existing pages after zeroing them and
 * appends new ones, while reading raises a corruption error for a missing page, an oversized item
 * or a loop. The layout is a stop-word count, each word as a length and its bytes, then each set
 * as a size and its bytes, with every integer a little-endian int32.
 */
#include "engine/storage/text_index_params.h"

#include <algorithm>
#include <cstring>

#include "engine/base/packed_bytes.h"
#include "engine/storage/index_definition.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_page.h"

namespace orn::engine {

namespace {

constexpr std::size_t kMaxStopWord = 255;

// One bit per character code; c = 65 sets bit 1 of byte 8.
void Add(TCharSet& set, unsigned c) { set[c / 8] |= static_cast<std::uint8_t>(1u << (c % 8)); }

bool IsEmpty(const TCharSet& set) {
  return std::all_of(set.begin(), set.end(), [](std::uint8_t b) { return b == 0; });
}

TCharSet DefaultSpaceChars() {
  TCharSet set{};
  // Control codes 0 to 32, space included, then ASCII punctuation and DEL, separate words.
  for (unsigned c = 0; c <= 32; ++c) Add(set, c);
  for (unsigned char c : std::string_view("!\"#$%&'()*+,-./:;<=>?@[\\]^`{|}~")) Add(set, c);
  Add(set, 127);
  return set;
}

// Letters and digits, with the letters of the Western code page.
TCharSet DefaultIncludeChars() {
  TCharSet set{};
  for (unsigned c = '0'; c <= '9'; ++c) Add(set, c);
  for (unsigned c = 'A'; c <= 'Z'; ++c) Add(set, c);
  for (unsigned c = 'a'; c <= 'z'; ++c) Add(set, c);
  for (unsigned c : {138u, 140u, 142u, 154u, 156u, 158u, 159u, 170u, 181u, 186u}) Add(set, c);
  for (unsigned c = 192; c <= 255; ++c) {
    if (c != 215 && c != 247) Add(set, c);
  }
  return set;
}

TPinnedBuffer<TPage> ChainPage(TIndexFile& file, std::int32_t number) {
  TPinnedBuffer<TPage> page;
  // Page 0 is never a chain page, and a page of any other type means the chain is broken.
  if (!file.IsValidPage(number) || number == 0 || !file.GetPage(kNoIndexSlot, number, page) ||
      page->PageType() != kRawDataPage) {
    file.RaiseBuffersCorrupt();
  }
  return page;
}

// Walks the chain item by item: each item lies whole on one page.
class TChain {
 public:
  TChain(TIndexFile& file, bool writing) : file_(file), writing_(writing) {
    const std::int32_t first = file.AuxPage(kTextIndexSlot);
    // Reading needs an existing chain; writing starts one when there is none.
    if (first == 0 && !writing) file.RaiseBuffersCorrupt();
    page_ = first == 0 ? file.NewPage(kNoIndexSlot, kRawDataPage) : Enter(first);
    // Set again even when unchanged, so that a newly made first page becomes the aux page.
    if (writing) file.SetAuxPage(kTextIndexSlot, page_->Number());
  }

  void Write(const void* bytes, std::size_t count) {
    std::memcpy(Room(count), bytes, count);
    page_->MarkDirty();
  }
  void WriteInt(std::int32_t value) {
    std::uint8_t bytes[4];
    StoreLE(bytes, value);
    Write(bytes, 4);
  }
  void Read(void* bytes, std::size_t count) { std::memcpy(bytes, Room(count), count); }
  std::int32_t ReadInt() {
    std::uint8_t bytes[4];
    Read(bytes, 4);
    return LoadLE<std::int32_t>(bytes);
  }

 private:
  // The next `count` bytes of the chain, moving to the next page when they
  // do not fit into what is left of this one.
  std::uint8_t* Room(std::size_t count) {
    // Items are never split across pages, so an item larger than a page can never fit.
    if (count > page_->RawData().size()) file_.RaiseBuffersCorrupt();
    // The unused tail of a page stays zero and is skipped; reading finds items again only because
    // it asks Room for the same sizes in the same order as writing.
    if (at_ + count > page_->RawData().size()) Advance();
    std::uint8_t* room = page_->RawData().data() + at_;
    at_ += count;
    return room;
  }

  void Advance() {
    const std::int32_t next = page_->NextPage();
    if (next == 0 && !writing_) file_.RaiseBuffersCorrupt();
    TPinnedBuffer<TPage> following = next == 0 ? file_.NewPage(kNoIndexSlot, kRawDataPage) : Enter(next);
    // pages_ counts the pages visited; more pages than NextPageSlot can only mean that the chain
    // links back on itself.
    if (++pages_ > file_.NextPageSlot()) file_.RaiseBuffersCorrupt();  // a loop
    // Only a newly appended page needs linking; an existing next page is already linked.
    if (writing_ && next == 0) {
      page_->SetNextPage(following->Number());
      page_->MarkDirty();
    }
    page_ = std::move(following);
    at_ = 0;
  }

  // An existing page of the chain; a page rewritten starts from zeros.
  TPinnedBuffer<TPage> Enter(std::int32_t number) {
    TPinnedBuffer<TPage> page = ChainPage(file_, number);
    if (writing_) {
      // Zeroing each reused page keeps old bytes from showing in the skipped tails after a
      // rewrite.
      std::fill(page->RawData().begin(), page->RawData().end(), std::uint8_t{0});
      page->MarkDirty();
    }
    return page;
  }

  TIndexFile& file_;
  const bool writing_;
  TPinnedBuffer<TPage> page_;
  std::size_t at_ = 0;
  std::int32_t pages_ = 1;
};

}  // namespace

TTextIndexParams MakeTextIndexParams(const std::optional<std::vector<std::string>>& stop_words,
                                     const TCharSet& space_chars, const TCharSet& include_chars) {
  TTextIndexParams params;
  params.StopWords = stop_words.value_or(
      std::vector<std::string>{"a",  "an", "and", "are", "as", "at",   "be",  "by",   "for", "from", "in",
                               "is", "it", "of",  "on",  "or", "that", "the", "this", "to",  "was",  "with"});
  for (std::string& word : params.StopWords) {
    // Words are cut to kMaxStopWord so that the written length never exceeds what
    // ReadTextIndexParams accepts.
    if (word.size() > kMaxStopWord) word.resize(kMaxStopWord);
  }
  // An all-zero set counts as not given and takes the default.
  params.SpaceChars = IsEmpty(space_chars) ? DefaultSpaceChars() : space_chars;
  params.IncludeChars = IsEmpty(include_chars) ? DefaultIncludeChars() : include_chars;
  return params;
}

void WriteTextIndexParams(TIndexFile& file, const TTextIndexParams& params) {
  TChain chain(file, true);
  chain.WriteInt(static_cast<std::int32_t>(params.StopWords.size()));
  for (const std::string& word : params.StopWords) {
    // Cut again, so parameters not made by MakeTextIndexParams still read back.
    const std::size_t length = std::min(word.size(), kMaxStopWord);
    chain.WriteInt(static_cast<std::int32_t>(length));
    chain.Write(word.data(), length);
  }
  for (const TCharSet* set : {&params.SpaceChars, &params.IncludeChars}) {
    // The size is written so that reading can check it against its own TCharSet size.
    chain.WriteInt(static_cast<std::int32_t>(set->size()));
    chain.Write(set->data(), set->size());
  }
}

TTextIndexParams ReadTextIndexParams(TIndexFile& file) {
  TChain chain(file, false);
  TTextIndexParams params;
  const std::int32_t count = chain.ReadInt();
  // A negative count means corruption; a count too large ends in a corruption error once the chain
  // runs out.
  if (count < 0) file.RaiseBuffersCorrupt();
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t length = chain.ReadInt();
    // Lengths above kMaxStopWord can never have been written, so they mean corruption.
    if (length < 0 || length > static_cast<std::int32_t>(kMaxStopWord)) file.RaiseBuffersCorrupt();
    std::string word(static_cast<std::size_t>(length), '\0');
    chain.Read(word.data(), word.size());
    params.StopWords.push_back(std::move(word));
  }
  for (TCharSet* set : {&params.SpaceChars, &params.IncludeChars}) {
    if (chain.ReadInt() != static_cast<std::int32_t>(set->size())) file.RaiseBuffersCorrupt();
    chain.Read(set->data(), set->size());
  }
  return params;
}

}  // namespace orn::engine
