// The BLOB file, its blocks and chains, and a cursor's open BLOB values, over
// memory files. The hand-built files are laid out byte by byte from the
// format, so that the writer and the reader are both checked against it
// rather than against each other.
#include "engine/storage/blob_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/base/cipher.h"
#include "engine/base/error_codes.h"
#include "engine/database/data_engine.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/blob_list.h"
#include "tests/engine/fake_table.h"
#include "tests/support/engine_error_code.h"

namespace orn::engine {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char kFileName[] = "C:\\Shop\\parts.blb";

// The open table: an optional cipher keyed with the digest of "secret", and
// counters of what the file told it.
class TFakeTable : public test_table::TFakeTableBase<TTableFileOwner> {
 public:
  TFakeTable() : TFakeTableBase("Parts") {}
  bool IsEncrypted() const override { return encrypted; }
  // The cipher is built the same way again in the encryption test, to decrypt the file by hand.
  void EncryptBuffer(std::uint8_t* buffer, std::size_t size) override { cipher.EncryptBuffer(buffer, size); }
  void DecryptBuffer(std::uint8_t* buffer, std::size_t size) override { cipher.DecryptBuffer(buffer, size); }

  bool encrypted = false;
  TCryptoHooks hooks;
  TCipher cipher{hooks, Md5("secret").data(), Md5("secret").size()};
};

using test::CodeOf;

// `size` bytes that differ from one position to the next and with `seed`.
Bytes Pattern(std::size_t size, std::uint32_t seed = 1) {
  // Each byte is the top eight bits of the next state of a linear congruential sequence. The seed
  // only picks the starting state, so equal sizes and seeds give equal bytes.
  Bytes bytes(size);
  std::uint32_t x = seed * 2654435761u + 12345u;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

// A memo BLOB field numbered 1 at record offset 25, with 8 physical bytes. The list tests read its
// null flag at 25, its block reference at 26 and its revision at 30.
TFieldDefinition BlobField(std::uint8_t compression = 0) {
  TFieldDefinition field;
  field.FieldNumber = 1;
  field.FieldName = "Notes";
  field.DataType = kFieldTypeBlob;
  field.SubType = kSubTypeMemo;
  field.PhysicalSize = 8;
  field.Offset = 25;
  field.Compression = compression;
  return field;
}

template <typename T>
void Put(std::string& image, std::size_t at, T value) {
  // memcpy avoids any alignment requirement; values are laid down in host byte order.
  std::memcpy(image.data() + at, &value, sizeof value);
}

template <typename T>
T Get(const std::string& image, std::size_t at) {
  T value;
  std::memcpy(&value, image.data() + at, sizeof value);
  return value;
}

// The file header as the format lays it out.
std::string HandHeader(std::int32_t change_count, std::int32_t first_free, std::int32_t next_block,
                       std::uint8_t modified) {
  // 512 bytes: change count at 0, format version 6 at byte 8, and the 16-byte MD5 digest of the
  // default signature at 9. The first free block sits at 25, the next block number at 29 and the
  // modified flag at 33; everything else is zero.
  std::string h(512, '\0');
  Put<std::int32_t>(h, 0, change_count);
  h[8] = 6;
  const TDigest digest = Md5(kDefaultSignature);
  std::memcpy(h.data() + 9, digest.data(), digest.size());
  Put<std::int32_t>(h, 25, first_free);
  Put<std::int32_t>(h, 29, next_block);
  h[33] = static_cast<char>(modified);
  return h;
}

// One block as the format lays it out.
std::string HandBlock(std::int32_t block_size, std::int32_t prev, std::int32_t next, std::uint16_t used,
                      std::int32_t revision, std::int32_t total, const Bytes& data) {
  // An 18-byte block header holds the previous and next block numbers, this block's used bytes,
  // the revision and the value's total size. The tests put the total size in the first block only.
  // Data starts at byte 18, so a 64-byte block holds 46 data bytes.
  std::string b(static_cast<std::size_t>(block_size), '\0');
  Put<std::int32_t>(b, 0, prev);
  Put<std::int32_t>(b, 4, next);
  Put<std::uint16_t>(b, 8, used);
  Put<std::int32_t>(b, 10, revision);
  Put<std::int32_t>(b, 14, total);
  std::memcpy(b.data() + 18, data.data(), data.size());
  return b;
}

// Files live in memory under kFileName, so a second TBlobFile with that name opens the same bytes,
// as the header test shows. The engine is started in SetUp, before any file is created.
class BlobFileTest : public testing::Test {
 protected:
  void SetUp() override { engine_.Start("kaldor.lck"); }

  void Create(std::int32_t block_size) {
    file_.SetBlockSize(block_size);
    file_.InMemory = true;
    file_.FileName = kFileName;
    file_.Create();
  }

  // Makes `image` the whole file and opens it.
  void OpenImage(const std::string& image, std::int32_t block_size = 64) {
    // Created first so that the name exists, then overwritten with the image and reopened so that
    // Open parses the hand-built header.
    Create(block_size);
    file_.Write(image.data(), static_cast<std::int32_t>(image.size()));
    file_.Close();
    file_.Open();
  }

  // Writes the dirty blocks and the header.
  void Flush() {
    file_.FlushBuffers(false);
    file_.WriteHeader(false);
  }

  // Flushes, closes and opens again: later reads come from the file.
  void Reopen() {
    // Flushed first so that the reopened file holds everything that was stored.
    Flush();
    file_.Close();
    file_.Open();
  }

  std::string FileBytes() {
    // Reads the whole file from offset 0 through the file's own Read.
    std::string bytes(static_cast<std::size_t>(file_.GetSize()), '\0');
    file_.Seek(0, 0);
    file_.Read(bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
    return bytes;
  }

  // Stores `value` as a value with `revision` over the chain at `first`
  // (0: none) and returns its first block.
  std::int32_t Store(const Bytes& value, std::int32_t revision, std::int32_t first = 0, std::uint8_t compression = 0) {
    // A new buffer per call. FirstBlock names the chain to reuse, and Revision is stamped on its
    // blocks. An empty value deletes the chain, after which FirstBlock reads 0, as the rewrite
    // test checks.
    TBlobBuffer blob(BlobField(compression), TBlobOpenMode::kReadWrite, false);
    blob.FirstBlock = first;
    blob.Revision = revision;
    blob.Write(0, value);
    if (blob.Size() > 0) {
      blob.SaveBlob(file_);
    } else {
      blob.DeleteBlob(file_);
    }
    // Saving or deleting must leave the buffer unmodified.
    EXPECT_FALSE(blob.Modified);
    return blob.FirstBlock;
  }

  Bytes Load(std::int32_t first, std::int32_t revision, std::uint8_t compression = 0) {
    TBlobBuffer blob(BlobField(compression), TBlobOpenMode::kRead, false);
    blob.FirstBlock = first;
    blob.Revision = revision;
    // LoadBlob returns false when the revision does not match, which these callers count as a test
    // failure.
    EXPECT_TRUE(blob.LoadBlob(file_));
    return Bytes(blob.Data().begin(), blob.Data().end());
  }

  // The block numbers of the chain from `first` (at most 64).
  std::vector<std::int32_t> Chain(std::int32_t first) {
    std::vector<std::int32_t> numbers;
    // Capped at 64 entries so that a looping chain still ends the walk.
    for (std::int32_t n = first; n != 0 && numbers.size() < 64;) {
      numbers.push_back(n);
      n = file_.RequireBlock(n)->NextBlock();
    }
    return numbers;
  }

  TDataEngine engine_;
  TFakeTable table_;
  TBlobFile file_{engine_, table_};
};

// ---- Layout ----

TEST_F(BlobFileTest, WritesTheHeaderAndABlockByteForByte) {
  Create(64);
  const Bytes value = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // The first value of an empty file goes to block 1. The revision's four distinct bytes show
  // their order in the file.
  EXPECT_EQ(Store(value, 0x01020304), 1);
  Flush();
  // Header: one change, no free block, next block 2, modified. It is followed by one block with no
  // neighbours, 10 used bytes and a total of 10.
  EXPECT_EQ(FileBytes(), HandHeader(1, 0, 2, 1) + HandBlock(64, 0, 0, 10, 0x01020304, 10, value));
  // 512 header bytes plus one 64-byte block = 576.
  EXPECT_EQ(file_.UsedSize(), 512 + 64);
}

TEST_F(BlobFileTest, ReadsAHandBuiltChain) {
  const Bytes value = Pattern(60);
  // 60 bytes split as 46 in block 1 and the remaining 14 in block 2, linked both ways; only block
  // 1 carries the total.
  OpenImage(HandHeader(3, 0, 3, 0) + HandBlock(64, 0, 2, 46, 7, 60, Bytes(value.begin(), value.begin() + 46)) +
            HandBlock(64, 1, 0, 14, 7, 0, Bytes(value.begin() + 46, value.end())));
  EXPECT_EQ(file_.ChangeCount(), 3);
  EXPECT_EQ(file_.BufferCount(), 2);
  EXPECT_EQ(Load(1, 7), value);

  // Block data transfers stay within the data area and the used bytes.
  {
    // The pinned block stays in the buffers for the checks in this scope.
    TPinnedBuffer<TBlock> last = file_.RequireBlock(2);
    Bytes buffer(46);
    // The 46-byte buffer receives only the 14 used bytes.
    EXPECT_EQ(last->ReadData(0, buffer), 14u);
    // From offset 10, 10 bytes are asked for and 4 remain before the used end.
    EXPECT_EQ(last->ReadData(10, std::span(buffer).first(10)), 4u);
    // 40 + 7 = 47 runs past the 46-byte data area: an error, not a short read.
    EXPECT_EQ(CodeOf([&] { last->ReadData(40, std::span(buffer).first(7)); }), KALDOR_INVALIDBLOBLEN);
    EXPECT_EQ(CodeOf([&] { last->WriteData(0, Bytes(47)); }), KALDOR_INVALIDBLOBLEN);
    // Block numbers start at 1.
    EXPECT_EQ(CodeOf([&] { file_.RequireBlock(0); }), KALDOR_MEMOCORRUPT);
  }

  // Another revision in the chain: the value was rewritten since.
  TBlobBuffer stale(BlobField(), TBlobOpenMode::kRead, false);
  stale.FirstBlock = 1;
  stale.Revision = 6;
  // The chain carries revision 7; asking for 6 loads nothing and returns false.
  EXPECT_FALSE(stale.LoadBlob(file_));
  EXPECT_EQ(stale.Size(), 0);
}

TEST_F(BlobFileTest, HeaderWritesCountChangesAndTellWhetherTheyChanged) {
  Create(64);
  EXPECT_TRUE(file_.WriteHeader(false));
  EXPECT_FALSE(file_.WriteHeader(false));  // nothing changed since
  EXPECT_TRUE(file_.WriteHeader(true));
  // Change count 2 from the two writes that wrote, and next block 1 because no block exists yet.
  EXPECT_EQ(FileBytes(), HandHeader(2, 0, 1, 0));  // forced without a change: byte 33 is 0
  EXPECT_EQ(table_.changes, 2);

  // Another opener of the same file sees the change count move.
  file_.Close();
  file_.Open();
  TFakeTable other_table;
  TBlobFile other(engine_, other_table);
  other.SetBlockSize(64);
  other.InMemory = true;
  other.FileName = kFileName;
  // Same name and in memory: this opens the bytes file_ wrote.
  other.Open();
  // Nothing has been written since it opened.
  EXPECT_FALSE(other.HeaderChanged());
  file_.MarkHeaderChanged();
  file_.WriteHeader(false);
  EXPECT_TRUE(other.HeaderChanged());
  EXPECT_EQ(other.ChangeCount(), 4);
}

TEST_F(BlobFileTest, EncryptsTheHeaderAndEveryBlockAsAWhole) {
  table_.encrypted = true;
  Create(64);
  const Bytes value = Pattern(100);
  // 100 bytes take three blocks: 46 + 46 + 8.
  const std::int32_t first = Store(value, 9);
  Reopen();
  EXPECT_EQ(Load(first, 9), value);

  std::string bytes = FileBytes();
  // 512 + 3 * 64 = 704 bytes.
  ASSERT_EQ(bytes.size(), 512u + 3 * 64);
  // The value's first 8 plain bytes appear nowhere in the file.
  EXPECT_EQ(bytes.find(std::string(value.begin(), value.begin() + 8)), std::string::npos);
  TCryptoHooks hooks;
  TCipher cipher(hooks, Md5("secret").data(), Md5("secret").size());
  // Decrypts in the units the file was encrypted in: the 512-byte header, then each 64-byte block,
  // at offsets 0, 512, 576 and 640.
  for (std::size_t at = 0; at < bytes.size(); at = at == 0 ? 512 : at + 64) {
    cipher.DecryptBuffer(reinterpret_cast<std::uint8_t*>(bytes.data() + at), at == 0 ? 512 : 64);
  }
  // Once decrypted, the bytes are the plain layout, with next block 4 after blocks 1 to 3.
  EXPECT_EQ(bytes.substr(0, 512), HandHeader(1, 0, 4, 1));
  EXPECT_EQ(bytes.substr(512, 64), HandBlock(64, 0, 2, 46, 9, 100, Bytes(value.begin(), value.begin() + 46)));
}

// ---- Round trips and block reuse ----

TEST_F(BlobFileTest, ValuesRoundTripAtEverySizeAndBlockSize) {
  for (const std::int32_t block_size : {64, 65536}) {
    // The 18 header bytes per block leave 46 or 65518 data bytes.
    const std::size_t data_size = static_cast<std::size_t>(block_size) - 18;
    // Sizes cover empty, one byte, just under, at and just over one block's data, three blocks,
    // and 1 MiB.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, data_size - 1, data_size, data_size + 1,
                                   3 * data_size, std::size_t{1} << 20}) {
      SCOPED_TRACE(testing::Message() << "block size " << block_size << ", value size " << size);
      Create(block_size);
      const Bytes value = Pattern(size, static_cast<std::uint32_t>(size));
      const std::int32_t first = Store(value, 42);
      Reopen();
      // Blocks needed, rounded up. For example, 1 MiB with 65518 data bytes is 16 full blocks
      // (1048288 bytes) plus 288 bytes, so 17.
      const std::int64_t blocks = (static_cast<std::int64_t>(size) + data_size - 1) / data_size;
      EXPECT_EQ(file_.BufferCount(), blocks);
      EXPECT_EQ(file_.GetSize(), 512 + blocks * block_size);
      // An empty value takes no block and has no first block.
      EXPECT_EQ(first, size == 0 ? 0 : 1);
      EXPECT_EQ(Load(first, 42), value);
      if (size == data_size) {
        // Exactly one full block.
        TPinnedBuffer<TBlock> block = file_.RequireBlock(1);
        EXPECT_EQ(block->UsedBytes(), data_size);
        EXPECT_EQ(block->NextBlock(), 0);
      }
      // Closed so that the next size starts from a newly created file.
      file_.Close();
    }
  }
}

TEST_F(BlobFileTest, RewritesReuseTheChainThenFreeBlocksBeforeTheFileGrows) {
  Create(64);
  // 138 bytes fill three 46-byte blocks exactly.
  const std::int32_t a = Store(Pattern(3 * 46), 1);  // blocks 1, 2, 3
  const std::int32_t b = Store(Pattern(46, 2), 2);   // block 4
  ASSERT_EQ(Chain(a), (std::vector<std::int32_t>{1, 2, 3}));
  ASSERT_EQ(b, 4);

  // The same length again: in place, nothing taken or freed.
  EXPECT_EQ(Store(Pattern(3 * 46, 3), 3, a), a);
  EXPECT_EQ(file_.NextBlockNumber(), 5);
  EXPECT_EQ(file_.FirstFreeBlock(), 0);

  // Shorter: blocks 2 and 3 go to the free list in chain order, 3 on top.
  EXPECT_EQ(Store(Pattern(10, 4), 4, a), a);
  EXPECT_EQ(Chain(a), (std::vector<std::int32_t>{1}));
  EXPECT_EQ(file_.FirstFreeBlock(), 3);
  // Freed in chain order, each pushed on the front of the list: 2 then 3, so 3 leads to 2.
  EXPECT_EQ(file_.RequireBlock(3)->NextBlock(), 2);
  EXPECT_EQ(file_.RequireBlock(3)->Revision(), 4);  // stamped when freed
  EXPECT_EQ(file_.RequireBlock(2)->NextBlock(), 0);

  // Longer: the free blocks first (3, then 2), then one appended.
  const Bytes longer = Pattern(4 * 46 - 5, 5);
  EXPECT_EQ(Store(longer, 5, a), a);
  EXPECT_EQ(Chain(a), (std::vector<std::int32_t>{1, 3, 2, 5}));
  EXPECT_EQ(file_.NextBlockNumber(), 6);
  EXPECT_EQ(file_.FirstFreeBlock(), 0);
  std::int32_t prev = 0;
  // The chain must be linked both ways, carry the new revision in every block, and hold the total
  // only in its first block.
  for (const std::int32_t n : Chain(a)) {
    TPinnedBuffer<TBlock> block = file_.RequireBlock(n);
    EXPECT_EQ(block->PrevBlock(), prev);
    EXPECT_EQ(block->Revision(), 5);
    EXPECT_EQ(block->TotalSize(), n == a ? static_cast<std::int32_t>(longer.size()) : 0);
    prev = n;
  }
  // The other value, b, must be untouched by all of this.
  Reopen();
  EXPECT_EQ(Load(a, 5), longer);
  EXPECT_EQ(Load(b, 2), Pattern(46, 2));

  // Deleting frees the whole chain; the next value takes its last block.
  EXPECT_EQ(Store({}, 6, a), 0);
  // Storing an empty value over a deletes its chain and returns 0, and the last freed block, 5,
  // ends on top of the free list.
  EXPECT_EQ(file_.FirstFreeBlock(), 5);
  EXPECT_EQ(Store(Pattern(20), 7), 5);
  // No block was appended: block 5 was reused.
  EXPECT_EQ(file_.NextBlockNumber(), 6);
}

TEST_F(BlobFileTest, CompressedValuesStoreTheCompressedBytes) {
  Create(64);
  // A highly compressible 1 MiB value and 300 patterned bytes, both stored at level 6.
  for (const Bytes& value : {Bytes(1 << 20, 'x'), Pattern(300)}) {
    const std::int32_t first = Store(value, 3, 0, 6);
    const std::vector<std::uint8_t> stored = engine_.CompressBuffer(value.data(), value.size(), 6);
    // The stored total is the compressed length, checked against the engine's own compression of
    // the same bytes.
    EXPECT_EQ(file_.RequireBlock(first)->TotalSize(), static_cast<std::int32_t>(stored.size()));
    Reopen();
    EXPECT_EQ(Load(first, 3, 6), value);
  }
  EXPECT_EQ(CodeOf([&] { Store(Pattern(10), 4, 0, 12); }), NSSZFI_VNVBRESS);  // no such level
}

TEST_F(BlobFileTest, EmptyingAndRepairingTheHeader) {
  // A partial block at the end, one block more than counted, and a free
  // pointer beyond the blocks.
  OpenImage(HandHeader(5, 7, 2, 0) + std::string(2 * 64 + 10, '\0'));
  std::vector<std::string> findings;
  const auto report = [&](const std::string& message) { findings.push_back(message); };
  // Open accepted this header; the damage is found by VerifyHeader.
  EXPECT_EQ(CodeOf([&] { file_.VerifyHeader(); }), KALDOR_HEADERCORRUPT);
  // false reports only; the three findings come in this order.
  file_.RepairHeader(false, report);
  EXPECT_EQ(findings, (std::vector<std::string>{"BLOB blocks not aligned on even block size boundaries",
                                                "Physical BLOB block count not correct",
                                                "Invalid free BLOB block pointer in header"}));
  findings.clear();
  // true reports the same findings and repairs them, cutting the file back to whole blocks, 512 +
  // 128 bytes.
  file_.RepairHeader(true, report);
  EXPECT_EQ(findings.size(), 3u);
  EXPECT_EQ(findings[1], "Physical BLOB block count not correct, error fixed");
  EXPECT_EQ(file_.GetSize(), 512 + 2 * 64);
  // The two whole blocks are now counted, so the next block is 3.
  EXPECT_EQ(file_.NextBlockNumber(), 3);
  EXPECT_EQ(file_.FirstFreeBlock(), 0);
  // No longer raises after the repair.
  file_.VerifyHeader();

  // Emptying drops every block. After the flush the header reads change count 1, no free block,
  // next block 1, modified.
  file_.EmptyFile();
  Flush();
  EXPECT_EQ(FileBytes(), HandHeader(1, 0, 1, 1));
}

// ---- Damaged files ----

// A 4-block file (block size 64, 46 data bytes) holding one 60-byte value at
// revision 7 in blocks 1 and 2.
constexpr std::size_t kBlock1 = 512, kBlock2 = 512 + 64, kBlock3 = 512 + 128;
// The header's next block 5 means blocks 1 to 4 exist. Blocks 1 and 2 hold the value, while 3 and
// 4 are zero and not on the free list (first free 0).
std::string SoundImage() {
  const Bytes value = Pattern(60);
  return HandHeader(1, 0, 5, 0) + HandBlock(64, 0, 2, 46, 7, 60, Bytes(value.begin(), value.begin() + 46)) +
         HandBlock(64, 1, 0, 14, 7, 0, Bytes(value.begin() + 46, value.end())) + std::string(2 * 64, '\0');
}

// A named change to the sound image and the code it must raise, with 0 meaning none.
struct TDamage {
  const char* name;
  std::function<void(std::string&)> damage;
  std::uint16_t code;
  std::uint8_t compression = 0;
};

TEST_F(BlobFileTest, DamagedChainsFailToLoadWithoutHanging) {
  // A total of 100 against 60 stored bytes, and a first block with only 40 of 46 bytes used, both
  // end the chain before the total (ENDOFBLOB). A last block claiming 0xFFFF used bytes still
  // loads the 60 bytes. The last case reads the plain image as compressed data.
  const TDamage cases[] = {
      {"sound", [](std::string&) {}, 0},
      {"next block past the end", [](std::string& f) { Put<std::int32_t>(f, kBlock1 + 4, 5); }, KALDOR_MEMOCORRUPT},
      {"negative next block", [](std::string& f) { Put<std::int32_t>(f, kBlock1 + 4, -7); }, KALDOR_MEMOCORRUPT},
      {"block pointing at itself", [](std::string& f) { Put<std::int32_t>(f, kBlock1 + 4, 1); }, KALDOR_MEMOCORRUPT},
      {"chain looping back",
       [](std::string& f) {
         // Block 1's total becomes 184 (4 * 46), and block 2 is made full and linked back to block
         // 1. The chain never delivers that size on its own, so the load must end with an error
         // rather than loop.
         Put<std::int32_t>(f, kBlock1 + 14, 4 * 46);
         Put<std::int32_t>(f, kBlock2 + 4, 1);
         Put<std::uint16_t>(f, kBlock2 + 8, 46);
       },
       KALDOR_MEMOCORRUPT},
      {"total size beyond the file", [](std::string& f) { Put<std::int32_t>(f, kBlock1 + 14, 1'000'000'000); },
       KALDOR_MEMOCORRUPT},
      {"negative total size", [](std::string& f) { Put<std::int32_t>(f, kBlock1 + 14, -1); }, KALDOR_MEMOCORRUPT},
      {"chain shorter than its total size", [](std::string& f) { Put<std::int32_t>(f, kBlock1 + 14, 100); },
       KALDOR_ENDOFBLOB},
      {"middle block partly used", [](std::string& f) { Put<std::uint16_t>(f, kBlock1 + 8, 40); }, KALDOR_ENDOFBLOB},
      {"used bytes beyond the block", [](std::string& f) { Put<std::uint16_t>(f, kBlock2 + 8, 0xFFFF); }, 0},
      {"file cut inside the chain", [](std::string& f) { f.resize(kBlock2 + 10); }, KALDOR_READERR},
      {"garbled compressed bytes", [](std::string&) {}, KALDOR_UNCOMPRESS, 6},
  };
  for (const TDamage& c : cases) {
    SCOPED_TRACE(c.name);
    std::string image = SoundImage();
    c.damage(image);
    OpenImage(image);
    TBlobBuffer blob(BlobField(c.compression), TBlobOpenMode::kRead, false);
    blob.FirstBlock = 1;
    blob.Revision = 7;
    // CodeOf returns the code raised inside, or 0 when none; a LoadBlob returning false would also
    // fail the inner check.
    EXPECT_EQ(CodeOf([&] { EXPECT_TRUE(blob.LoadBlob(file_)); }), c.code);
    if (c.code == 0) {
      EXPECT_EQ(Bytes(blob.Data().begin(), blob.Data().end()), Pattern(60));
    }
    file_.Close();
  }
}

TEST_F(BlobFileTest, DamagedChainsAndFreeListsStopAWrite) {
  // Writing 230 bytes over the two-block chain walks the old chain, then the free list, then
  // appends. Damage in any of these stops the write, and a next block number of 70,000,000 makes
  // appending fail with TABLEFULL.
  const TDamage cases[] = {
      {"old chain looping back", [](std::string& f) { Put<std::int32_t>(f, kBlock2 + 4, 1); }, KALDOR_MEMOCORRUPT},
      {"old chain past the end", [](std::string& f) { Put<std::int32_t>(f, kBlock2 + 4, 9); }, KALDOR_MEMOCORRUPT},
      {"free block pointing at itself",
       [](std::string& f) {
         // The free list head becomes block 3, whose next points at itself.
         Put<std::int32_t>(f, 25, 3);
         Put<std::int32_t>(f, kBlock3 + 4, 3);
       },
       KALDOR_MEMOCORRUPT},
      {"free list past the end", [](std::string& f) { Put<std::int32_t>(f, 25, 9); }, KALDOR_MEMOCORRUPT},
      {"free list into the chain being written", [](std::string& f) { Put<std::int32_t>(f, 25, 2); },
       KALDOR_MEMOCORRUPT},
      {"file full", [](std::string& f) { Put<std::int32_t>(f, 29, 70'000'000); }, KALDOR_TABLEFULL},
  };
  for (const TDamage& c : cases) {
    SCOPED_TRACE(c.name);
    std::string image = SoundImage();
    c.damage(image);
    OpenImage(image);
    // Five blocks' worth over the two-block chain.
    EXPECT_EQ(CodeOf([&] { Store(Pattern(5 * 46), 8, 1); }), c.code);
    // Drops the blocks the failed write left in the buffers before closing.
    file_.FreeAllBuffers();
    file_.Close();
  }
}

TEST_F(BlobFileTest, DamagedHeadersFailToOpen) {
  // Version 5 is refused as older and 7 as a bad signature. A flipped digest bit, a header cut to
  // 100 bytes, a free pointer past block 4 or below zero, and a next block number of 0 each stop
  // the open or the check.
  const TDamage cases[] = {
      {"older version", [](std::string& f) { f[8] = 5; }, KALDOR_OLDVERSION},
      {"newer version", [](std::string& f) { f[8] = 7; }, KALDOR_BADSIGNATURE},
      {"foreign signature", [](std::string& f) { f[9] ^= 1; }, KALDOR_BADSIGNATURE},
      {"header cut short", [](std::string& f) { f.resize(100); }, KALDOR_READERR},
      {"free pointer past the blocks", [](std::string& f) { Put<std::int32_t>(f, 25, 5); }, KALDOR_HEADERCORRUPT},
      {"negative free pointer", [](std::string& f) { Put<std::int32_t>(f, 25, -1); }, KALDOR_HEADERCORRUPT},
      {"no block number", [](std::string& f) { Put<std::int32_t>(f, 29, 0); }, KALDOR_HEADERCORRUPT},
  };
  for (const TDamage& c : cases) {
    SCOPED_TRACE(c.name);
    std::string image = SoundImage();
    c.damage(image);
    // Either call may raise; the case fixes only the code.
    EXPECT_EQ(CodeOf([&] {
                OpenImage(image);
                file_.VerifyHeader();
              }),
              c.code);
    file_.Close();
  }
}

// ---- A cursor's open values ----

// Record layout of the cursor's table: Notes BLOB at 25, Photo GRAPHIC
// (compressed) at 34, Code INTEGER at 43; 48 bytes.
constexpr std::size_t kRecordSize = 48;

// Stands in for the cursor behind a TBlobList. It supplies three field definitions, hands out
// revisions, keeps stored records by slot number and counts begun and ended BLOB reads.
class TFakeCursor : public TBlobListOwner {
 public:
  explicit TFakeCursor(TBlobFile& file) : file_(file) {
    // Photo copies Notes with compression level 6, so its stored bytes are compressed.
    TFieldDefinition photo = BlobField(6);
    photo.FieldNumber = 2;
    photo.FieldName = "Photo";
    photo.SubType = kSubTypeGraphic;
    photo.Offset = 34;
    TFieldDefinition code;
    code.FieldNumber = 3;
    code.FieldName = "Code";
    code.DataType = kFieldTypeInteger;
    code.PhysicalSize = 4;
    code.Offset = 43;
    fields = {BlobField(), photo, code};
  }

  TBlobFile& BlobFile() override { return file_; }
  const TFieldDefinition& FieldDefOf(std::int32_t field_no, bool) override {
    // Field numbers run from 1 to 3; anything else raises KALDOR_OUTOFRANGE.
    if (field_no < 1 || field_no > static_cast<std::int32_t>(fields.size())) {
      file_.Engine().RaiseError(KALDOR_OUTOFRANGE, {.TableName = "Parts"});
    }
    return fields[static_cast<std::size_t>(field_no - 1)];
  }
  std::span<const TFieldDefinition> TableFieldDefs() override { return fields; }
  // Starts after 100, so the first written value gets revision 101.
  std::int32_t NextBlobRevision() override { return ++last_revision; }
  // Only Notes counts as text indexed, which makes its read-only open load the data at once.
  bool InTextIndex(const TFieldDefinition& field) override { return field.FieldName == "Notes"; }
  // A slot without a record returns false; otherwise the whole stored record is copied.
  bool ReadStoredRecord(std::int32_t slot, std::span<std::uint8_t> record) override {
    const auto it = slots.find(slot);
    if (it == slots.end()) return false;
    std::copy(it->second.begin(), it->second.end(), record.begin());
    return true;
  }
  void BeginBlobRead() override { ++reads_begun; }
  void EndBlobRead() override { ++reads_ended; }

  std::vector<TFieldDefinition> fields;
  std::int32_t last_revision = 100;
  std::map<std::int32_t, Bytes> slots;  // the data file's slots
  int reads_begun = 0;
  int reads_ended = 0;

 private:
  TBlobFile& file_;
};

class BlobListTest : public BlobFileTest {
 protected:
  void SetUp() override {
    BlobFileTest::SetUp();
    Create(64);
  }

  // A record with its slot number at bytes 1 to 4 and an id at bytes 5 to 8; every BLOB field is
  // null and unreferenced.
  static Bytes NewRecord(std::int32_t slot, std::int32_t id) {
    Bytes record(kRecordSize);
    std::memcpy(record.data() + 1, &slot, 4);
    std::memcpy(record.data() + 5, &id, 4);
    return record;
  }
  // The block number, or a negative handle while the value is open, stored after the field's null
  // flag.
  static std::int32_t Reference(const Bytes& record, std::size_t field_offset) {
    std::int32_t value;
    std::memcpy(&value, record.data() + field_offset + 1, 4);
    return value;
  }
  static std::int32_t Revision(const Bytes& record, std::size_t field_offset) {
    std::int32_t value;
    std::memcpy(&value, record.data() + field_offset + 5, 4);
    return value;
  }

  // Writes `record` as its slot would be: the record write's BLOB steps.
  Bytes Post(Bytes record) {
    // The steps of a record write. Revisions go into the open values, the modified values are
    // saved, and their block numbers are written into the record. The internal opens are then
    // freed, leaving the application's.
    list_.AssignBlobRevisions(record);
    list_.SaveModifiedBlobs();
    list_.StoreBlobReferences(record);
    list_.FreeAllBlobs(false);
    Flush();
    std::int32_t slot;
    std::memcpy(&slot, record.data() + 1, 4);
    // Kept as the slot's stored record, so that a later open can check a revision against it.
    cursor_.slots[slot] = record;
    return record;
  }

  // A posted record of slot `slot` whose Notes field holds `value`.
  Bytes Stored(std::int32_t slot, const Bytes& value) {
    Bytes record = NewRecord(slot, slot * 10);
    // Opened, written, posted and freed in turn, leaving nothing of its own open.
    list_.OpenBlob(1, record, true, TBlobOpenMode::kReadWrite, false);
    list_.PutBlob(1, record, true, 0, value);
    Bytes stored = Post(record);
    list_.FreeBlob(1, record, true);
    return stored;
  }

  Bytes Read(Bytes& record, std::int32_t field_no) {
    // Opened read-only; its size sets the buffer, the whole value is read, and then the open is
    // freed.
    const std::int64_t size = list_.OpenBlob(field_no, record, true, TBlobOpenMode::kRead, false);
    Bytes bytes(static_cast<std::size_t>(size));
    EXPECT_EQ(list_.GetBlob(field_no, record, true, 0, bytes), size);
    list_.FreeBlob(field_no, record, true);
    return bytes;
  }

  TFakeCursor cursor_{file_};
  TBlobList list_{cursor_};
};

TEST_F(BlobListTest, OpenWritePostAndReadBack) {
  Bytes record = NewRecord(1, 10);
  EXPECT_EQ(list_.OpenBlob(1, record, true, TBlobOpenMode::kReadWrite, false), 0);
  // While the value is open, the reference field holds a negative handle instead of a block
  // number.
  EXPECT_LT(Reference(record, 25), 0);
  EXPECT_EQ(record[25], 0);  // an empty open value is null
  list_.PutBlob(1, record, true, 0, Pattern(70));
  EXPECT_EQ(record[25], 1);
  list_.PutBlob(1, record, false, 100, Pattern(5, 2));  // past the end: the gap is zero
  // 100 + 5 = 105: the write at 100 extended the value past its 70 bytes.
  EXPECT_EQ(list_.GetBlobSize(1, record, true), 105);

  const Bytes slot = Post(record);
  EXPECT_EQ(Reference(slot, 25), 1);
  // The first revision the cursor hands out, 101.
  EXPECT_EQ(Revision(slot, 25), 101);
  EXPECT_EQ(slot[25], 1);
  EXPECT_EQ(Reference(slot, 34), 0);  // Photo was never opened
  EXPECT_EQ(list_.Count(), 1u);       // the application's open stays after the write

  // The last free puts the block number back.
  list_.FreeBlob(1, record, true);
  EXPECT_EQ(list_.Count(), 0u);
  EXPECT_EQ(Reference(record, 25), 1);
  // 70 pattern bytes, the 30 zero bytes of the gap, then the 5-byte tail.
  Bytes expected = Pattern(70);
  expected.resize(100);
  const Bytes tail = Pattern(5, 2);
  expected.insert(expected.end(), tail.begin(), tail.end());
  Bytes again = slot;
  EXPECT_EQ(Read(again, 1), expected);
  // Every begun read was ended.
  EXPECT_EQ(cursor_.reads_begun, cursor_.reads_ended);
}

TEST_F(BlobListTest, OpeningTwiceSharesTheValueAndCountsTheOpens) {
  Bytes record = Stored(3, Pattern(50));
  const std::int64_t size = list_.OpenBlob(1, record, true, TBlobOpenMode::kRead, false);
  const std::int32_t handle = Reference(record, 25);
  // The second open of the same field and record returns the same size and handle.
  EXPECT_EQ(list_.OpenBlob(1, record, true, TBlobOpenMode::kRead, false), size);
  EXPECT_EQ(Reference(record, 25), handle);
  EXPECT_EQ(list_.FindOpenBlob(1, record, true).OpenCount, 2);
  EXPECT_EQ(cursor_.reads_begun, 2);  // the second open read nothing

  // Read only: writes are ignored without an error.
  list_.PutBlob(1, record, true, 0, Pattern(10, 9));
  list_.TruncateBlob(1, record, true, 0);
  EXPECT_FALSE(list_.FindOpenBlob(1, record, true).Modified);
  Bytes buffer(20);
  // At offset 45 of the 50-byte value only 5 bytes remain; at and past the end nothing is read.
  EXPECT_EQ(list_.GetBlob(1, record, true, 45, buffer), 5);
  EXPECT_EQ(list_.GetBlob(1, record, true, 50, buffer), 0);
  EXPECT_EQ(list_.GetBlob(1, record, true, 500, buffer), 0);

  list_.FreeBlob(1, record, true);
  // The first free drops the count to 1 and keeps the handle.
  EXPECT_EQ(Reference(record, 25), handle);
  list_.FreeBlob(1, record, true);
  EXPECT_EQ(Reference(record, 25), 1);
  // A third free finds no open value.
  EXPECT_EQ(CodeOf([&] { list_.FreeBlob(1, record, true); }), KALDOR_INVALIDBLOBHANDLE);
}

TEST_F(BlobListTest, BadHandlesFieldsAndRangesRaise) {
  Bytes record = NewRecord(1, 10);
  const std::int32_t foreign = -12345;
  // Puts a negative reference at byte 26, Notes' reference, that this list never issued.
  std::memcpy(record.data() + 26, &foreign, 4);
  EXPECT_EQ(CodeOf([&] { list_.OpenBlob(1, record, true, TBlobOpenMode::kRead, false); }), KALDOR_INVALIDBLOBOFFSET);
  Bytes buffer(4);
  EXPECT_EQ(CodeOf([&] { list_.GetBlob(1, record, true, 0, buffer); }), KALDOR_INVALIDBLOBHANDLE);
  EXPECT_EQ(CodeOf([&] { list_.GetBlobSize(2, record, true); }), KALDOR_INVALIDBLOBHANDLE);
  EXPECT_EQ(CodeOf([&] { list_.OpenBlob(3, record, true, TBlobOpenMode::kRead, false); }), KALDOR_NOTABLOB);
  EXPECT_EQ(CodeOf([&] { list_.OpenBlob(9, record, true, TBlobOpenMode::kRead, false); }), KALDOR_OUTOFRANGE);
  Bytes short_record(30);
  // 30 bytes cannot hold Notes' 9 bytes starting at offset 25.
  EXPECT_EQ(CodeOf([&] { list_.OpenBlob(1, short_record, true, TBlobOpenMode::kRead, false); }), KALDOR_NOTABLOB);

  Bytes fresh = NewRecord(2, 20);
  list_.OpenBlob(1, fresh, true, TBlobOpenMode::kReadWrite, false);
  EXPECT_EQ(CodeOf([&] { list_.GetBlob(1, fresh, true, -1, buffer); }), KALDOR_INVALIDBLOBLEN);
  EXPECT_EQ(CodeOf([&] { list_.PutBlob(1, fresh, true, -1, buffer); }), KALDOR_INVALIDBLOBLEN);
  // kMaxBlobSize - 3 plus 4 bytes passes the maximum by one.
  EXPECT_EQ(CodeOf([&] { list_.PutBlob(1, fresh, true, kMaxBlobSize - 3, buffer); }), KALDOR_INVALIDBLOBLEN);
  EXPECT_EQ(CodeOf([&] { list_.TruncateBlob(1, fresh, true, kMaxBlobSize + 1); }), KALDOR_INVALIDBLOBLEN);
  EXPECT_EQ(list_.GetBlobSize(1, fresh, true), 0);

  // 128 open values at most.
  std::vector<Bytes> records(127, NewRecord(2, 20));
  // fresh is already open, so 127 more opens reach 128.
  for (Bytes& r : records) list_.OpenBlob(1, r, true, TBlobOpenMode::kRead, false);
  Bytes one_more = NewRecord(2, 20);
  EXPECT_EQ(CodeOf([&] { list_.OpenBlob(1, one_more, true, TBlobOpenMode::kRead, false); }), KALDOR_OPENBLOBLIMIT);
  EXPECT_EQ(list_.Count(), 128u);
  list_.FreeAllBlobs(true);
  EXPECT_EQ(list_.Count(), 0u);
}

TEST_F(BlobListTest, AValueRewrittenSinceTheRecordWasReadIsOpenedFromTheSlot) {
  const Bytes stale = Stored(4, Pattern(100));  // the record as this cursor read it
  // Another session rewrites the value in place with a new revision.
  Bytes current = stale;
  // Rewritten through the list the way another session would, with a new revision but the same
  // first block.
  list_.OpenBlob(1, current, true, TBlobOpenMode::kReadWrite, false);
  list_.TruncateBlob(1, current, true, 0);
  list_.PutBlob(1, current, true, 0, Pattern(60, 7));
  current = Post(current);
  list_.FreeAllBlobs(true);
  ASSERT_EQ(Reference(current, 25), Reference(stale, 25));
  ASSERT_NE(Revision(current, 25), Revision(stale, 25));

  Bytes record = stale;
  // The record's revision is stale, so the list reads the slot, finds a newer revision for the
  // same record and opens that value: 60 bytes.
  EXPECT_EQ(list_.OpenBlob(1, record, true, TBlobOpenMode::kRead, false), 60);
  EXPECT_EQ(Revision(record, 25), Revision(current, 25));
  Bytes bytes(60);
  list_.GetBlob(1, record, true, 0, bytes);
  EXPECT_EQ(bytes, Pattern(60, 7));
  list_.FreeAllBlobs(true);

  // The slot now holds another record, or none: changed by another user.
  cursor_.slots[4] = NewRecord(4, 99);
  // The slot's id is 99 instead of 40, so it holds a different record.
  record = stale;
  EXPECT_EQ(CodeOf([&] { list_.OpenBlob(1, record, true, TBlobOpenMode::kRead, false); }), KALDOR_KEYORRECDELETED);
  cursor_.slots.erase(4);
  EXPECT_EQ(CodeOf([&] { list_.OpenBlob(1, record, true, TBlobOpenMode::kRead, false); }), KALDOR_KEYORRECDELETED);
  // The slot is as stale as the record: still changed after the retry.
  cursor_.slots[4] = stale;
  // Re-reading the slot gives the same stale revision, so the mismatch remains and the open
  // raises.
  EXPECT_EQ(CodeOf([&] { list_.OpenBlob(1, record, true, TBlobOpenMode::kRead, false); }), KALDOR_MEMOCORRUPT);
  EXPECT_EQ(list_.Count(), 0u);  // failed opens leave nothing open
  EXPECT_EQ(cursor_.reads_begun, cursor_.reads_ended);
}

TEST_F(BlobListTest, EmptyingValuesFreesTheirChainsAndNullsTheFields) {
  Bytes record = NewRecord(5, 50);
  list_.OpenBlob(1, record, true, TBlobOpenMode::kReadWrite, false);
  list_.PutBlob(1, record, true, 0, Pattern(3 * 46));
  list_.OpenBlob(2, record, true, TBlobOpenMode::kReadWrite, false);
  // 2000 patterned bytes still compress to more than one 64-byte block.
  list_.PutBlob(2, record, true, 0, Pattern(2000));  // compresses to more than one block
  Bytes slot = Post(record);
  list_.FreeAllBlobs(true);
  const std::int32_t blocks = file_.BufferCount();
  // Three Notes blocks plus at least two Photo blocks.
  ASSERT_GT(blocks, 4);

  // A delete: every BLOB field emptied and written.
  list_.EmptyBlobs(slot);
  // One internal open per BLOB field of the record.
  EXPECT_EQ(list_.Count(), 2u);
  slot = Post(slot);
  EXPECT_EQ(list_.Count(), 0u);  // internal opens are freed by the write
  for (const std::size_t offset : {25u, 34u}) {
    EXPECT_EQ(slot[offset], 0);
    EXPECT_EQ(Reference(slot, offset), 0);
    EXPECT_EQ(Revision(slot, offset), 0);
  }
  // Every block is free; the next values take them before the file grows.
  for (int i = 0; i < blocks; ++i) Stored(6 + i, Pattern(10));
  // Each 10-byte value takes one freed block, so the file does not grow and the free list ends
  // empty.
  EXPECT_EQ(file_.BufferCount(), blocks);
  EXPECT_EQ(file_.FirstFreeBlock(), 0);
}

TEST_F(BlobListTest, CompressedValuesReportTheirOwnSize) {
  Bytes record = NewRecord(1, 10);
  list_.OpenBlob(2, record, true, TBlobOpenMode::kReadWrite, false);
  list_.PutBlob(2, record, true, 0, Bytes(5000, 'z'));
  record = Post(record);
  list_.FreeAllBlobs(true);
  // 5000 equal bytes are stored in under 100 compressed bytes, yet the open and the size both
  // report the uncompressed 5000.
  EXPECT_LT(file_.RequireBlock(Reference(record, 34))->TotalSize(), 100);
  EXPECT_EQ(list_.OpenBlob(2, record, true, TBlobOpenMode::kRead, false), 5000);
  EXPECT_EQ(list_.GetBlobSize(2, record, true), 5000);
}

TEST_F(BlobListTest, WritesOnlyModifiedValuesOfOneRecord) {
  const Bytes slot_a = Stored(1, Pattern(10));
  const Bytes slot_b = Stored(2, Pattern(10, 2));
  const std::int32_t next_block = file_.NextBlockNumber();
  Bytes a = slot_a, b = slot_b;

  // Values of two records modified at once: nothing is written.
  list_.OpenBlob(1, a, true, TBlobOpenMode::kReadWrite, false);
  list_.PutBlob(1, a, true, 0, Pattern(200));
  list_.OpenBlob(1, b, true, TBlobOpenMode::kReadWrite, false);
  list_.PutBlob(1, b, true, 0, Pattern(200));
  // With values of two records modified, the save raises and takes no block.
  EXPECT_EQ(CodeOf([&] { list_.SaveModifiedBlobs(); }), KALDOR_MEMOCORRUPT);
  EXPECT_EQ(file_.NextBlockNumber(), next_block);
  list_.FreeAllBlobs(true);
  a = slot_a;

  // Unmodified and event opens are not written; the unmodified open is
  // freed by FreeUnmodifiedBlobs, the modified one kept.
  list_.OpenBlob(1, a, true, TBlobOpenMode::kRead, false);
  list_.OpenBlob(2, a, true, TBlobOpenMode::kReadWrite, false);
  list_.PutBlob(2, a, true, 0, Pattern(5));
  EXPECT_FALSE(list_.FindOpenBlob(1, a, true).LoadedData().empty());  // Notes is in the text index
  Bytes event = slot_b;
  // Opens b's BLOB fields for an event; these two opens bring the count to 4.
  list_.OpenBlobsForEvent(event);
  EXPECT_EQ(list_.Count(), 4u);
  list_.FreeUnmodifiedBlobs(a);
  EXPECT_EQ(list_.Count(), 3u);
  // a's unmodified Notes is freed and gets its block number back, while Photo stays open under its
  // handle.
  EXPECT_EQ(Reference(a, 25), 1);
  EXPECT_LT(Reference(a, 34), 0);
  // Only a's Photo is written; the event opens of b's record do not count.
  EXPECT_TRUE(list_.SaveModifiedBlobs());
  // One block was appended, for Photo.
  EXPECT_EQ(file_.NextBlockNumber(), next_block + 1);
  list_.FreeAllBlobs(false);  // the event opens are internal
  EXPECT_EQ(list_.Count(), 1u);
  // Nothing modified is left open, so the save returns false.
  EXPECT_FALSE(list_.SaveModifiedBlobs());
}

}  // namespace
}  // namespace orn::engine
