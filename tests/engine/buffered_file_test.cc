// The buffered file's cache over a small test file: 8 bytes a buffer on disk,
// 12 in memory (the buffer's number is appended when it is loaded), buffer n
// holding bytes of value n, a header area of 64 bytes before buffer 1.
#include "engine/files/buffered_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/database/data_engine.h"
#include "platform/error.h"
#include "platform/fault_injection_env.h"
#include "tests/support/engine_error_code.h"
#include "tests/support/test_env.h"

namespace orn::engine {
namespace {

// Bytes of one buffer on disk, so buffer n starts at kFirstOffset + (n - 1) * kDiskSize; buffer 3,
// for example, starts at 64 + 16 = 80.
constexpr std::uint32_t kDiskSize = 8;
// The 8 disk bytes plus room for the int32 number that TTestBuffer::LoadFrom appends; the gap
// kMemorySize - kDiskSize must stay at least sizeof(std::int32_t) or that memcpy runs past the
// buffer.
constexpr std::uint32_t kMemorySize = 12;
constexpr std::int64_t kFirstOffset = 64;

// A buffer whose in-memory form is its on-disk bytes followed by its number.
class TTestBuffer : public TBuffer {
 public:
  using TBuffer::TBuffer;

  // The base class copies the disk bytes first, then the number goes right after them. The read
  // test expects these 4 bytes to hold 3 for buffer 3, so the number is already set when a load
  // happens.
  void LoadFrom(std::span<const std::uint8_t> source) override {
    TBuffer::LoadFrom(source);
    const std::int32_t number = Number();
    std::memcpy(Data() + kDiskSize, &number, sizeof number);
  }
};

// Declared ahead so the table can hold a pointer to the file, and CheckForChanges is defined only
// after TTestFile is complete.
class TTestFile;

// The owning table: flags the tests set, and a change check that drops the
// file's buffers when a change is pending.
class TTestTable : public TBufferedFileOwner {
 public:
  // The corrupt-number test expects this name in the error context raised by RaiseBuffersCorrupt.
  std::string GetTableName() const override { return "Parts"; }
  std::string GetDatabaseName() const override { return "Shop"; }
  // Tests flip this between steps; it decides whether dirty buffers may be written to make room or
  // the cache must grow or spill instead.
  bool InTransaction() const override { return in_transaction; }
  bool HasWritten() const override { return written; }
  void MarkWritten() override { written = true; }
  bool CheckForChanges() override;
  bool StrictChangeDetection() const override { return strict; }
  bool ForceBufferFlush() const override { return false; }
  // A folder that does not exist leaves the transaction with no spill file, and the cache grows
  // instead.
  std::string SpillFolder() const override { return spill_folder; }

  // Set in SetUp; CheckForChanges dereferences it, so it must be set before the first miss.
  TTestFile* file = nullptr;
  std::string spill_folder;
  bool in_transaction = false;
  bool written = false;
  bool strict = false;
  // A one-shot flag: CheckForChanges clears it after dropping the buffers.
  bool change_pending = false;
  // Counts every call, so tests can tell which lookups the file treated as misses.
  int change_checks = 0;
};

class TTestFile : public TBufferedFile {
 public:
  TTestFile(TDataEngine& engine, TTestTable& table) : TBufferedFile(engine, table) {}

  // Every buffer the file makes is a TTestBuffer, so every load appends the buffer number.
  std::unique_ptr<TBuffer> CreateBuffer() override { return std::make_unique<TTestBuffer>(*this); }
  [[noreturn]] void RaiseBuffersCorrupt() override {
    Engine().RaiseError(KALDOR_FILECORRUPT, {.TableName = GetTableName()});
  }
  // Raises KALDOR_TABLEFULL once count reaches max_count; with both at 4, asking for buffer 5
  // fails and count stays 4.
  void CheckFull() override {
    if (count >= max_count) Engine().RaiseError(KALDOR_TABLEFULL, {.TableName = GetTableName()});
  }
  // Each new buffer past the end grows count, which BufferCount reports; getting buffer 4 of 3
  // leaves count at 4.
  void AddBufferSlot() override { ++count; }
  std::int32_t MaxCachedBuffers() const override { return max_cached; }
  // Half the cache capacity, but never below 1: a capacity of 8 allows 4, a capacity of 1 gives
  // max(1, 0) = 1.
  std::int32_t ReadAheadLimit() const override { return std::max(1, BufferCapacity() / 2); }
  std::uint32_t BufferSize() const override { return kDiskSize; }
  std::uint32_t BufferDataSize() const override { return kMemorySize; }
  std::int64_t FirstBufferOffset() const override { return kFirstOffset; }
  std::int32_t BufferCount() const override { return count; }
  std::int32_t ChangeCount() const override { return 0; }
  std::int32_t RecentProbeDepth() const override { return 2; }
  // The transaction tests expect the capacity to grow by exactly this step, 3 + 4 = 7, when a full
  // cache of dirty buffers cannot be written.
  std::int32_t BufferListGrowth() const override { return 4; }
  // Defaults to 4 MiB (4 << 20); the spill tests lower it to a few buffers' worth.
  std::int64_t TransactionCacheBytes() const override { return transaction_bytes; }
  // Ignores the kind of read-ahead; this is how many buffers one read may fetch.
  std::int32_t ReadAheadCount(TReadAhead) override { return read_ahead; }
  // The header hooks do nothing; Fill writes the 64 header bytes itself as zeros.
  void ReadHeader() override {}
  bool WriteHeader(bool) override { return false; }
  void MarkHeaderChanged() override {}
  std::vector<std::uint8_t> SaveHeader() const override { return {}; }
  void RestoreHeader(std::span<const std::uint8_t>) override {}
  void VerifyHeader() override {}
  void RepairHeader(bool, const TRepairReport&) override {}
  bool HeaderChanged() override { return false; }

  // The number of buffers the file claims to have. Fill sets it, AddBufferSlot grows it, and the
  // short-read test sets it past what the disk holds.
  std::int32_t count = 0;
  // Limits how far AddBufferSlot may grow count before CheckFull raises KALDOR_TABLEFULL.
  std::int32_t max_count = 1000;
  // The cache size that MaxCachedBuffers reports; Fill sets it before ResetBuffers.
  std::int32_t max_cached = 4;
  std::int32_t read_ahead = 1;
  std::int64_t transaction_bytes = 4 << 20;
};

// Counts every call. When a change is pending, it drops all cached buffers and returns true once,
// clearing the flag so the next miss goes on normally. The miss test expects GetBuffer to hand
// back an empty pin in that case.
bool TTestTable::CheckForChanges() {
  ++change_checks;
  if (!change_pending) return false;
  change_pending = false;
  file->FreeAllBuffers();
  return true;
}

using test::CodeOf;

class BufferedFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // The engine is started before any file is created through it.
    engine_.Start("kaldor.lck");
    // The C:\Buffered paths used by Fill and by the spill folder land in this directory, which the
    // spill test counts entries in and TearDown removes.
    std::filesystem::create_directories(test::DrivesRoot() / "c" / "Buffered");
    // The table needs the file before any GetBuffer can miss and call CheckForChanges.
    table_.file = &file_;
  }
  void TearDown() override {
    // The file is closed before its directory is removed, so TearDown does not delete a file that
    // is still open.
    file_.Close();
    std::filesystem::remove_all(test::DrivesRoot() / "c" / "Buffered");
  }

  // Creates the file with `count` buffers, buffer n holding bytes n, and sets
  // the cache to `max_cached` buffers.
  void Fill(std::int32_t count, std::int32_t max_cached = 4, bool in_memory = true) {
    // Flush and spill tests pass false, so their writes go through faults_ where they can be
    // counted or made to fail.
    file_.InMemory = in_memory;
    file_.FileName = "C:\\Buffered\\parts.dat";
    file_.Create();
    // 64 zero header bytes, then each buffer's image; Fill(3) writes 64 + 24 = 88 bytes, the
    // UsedSize the first test expects.
    std::string bytes(kFirstOffset, '\0');
    for (std::int32_t n = 1; n <= count; ++n) bytes += Image(n);
    file_.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    // Sets the buffer count to match the images just written.
    file_.count = count;
    file_.max_cached = max_cached;
    // Runs after max_cached is set; the tests then expect BufferCapacity to equal it, for example
    // 3 after Fill(5, 3).
    file_.ResetBuffers();
  }

  static std::string Image(int value) { return std::string(kDiskSize, static_cast<char>(value)); }

  // The mode is passed only when read_ahead is true, so {5, false, kForward} reads buffer 5 alone.
  // An empty pin is reported as a failure but still returned.
  TPinnedBuffer<> Get(std::int32_t number, bool read_ahead = false, TReadMode mode = TReadMode::kNone) {
    TPinnedBuffer<> buffer = file_.GetBuffer(0, number, {.Mode = read_ahead ? mode : TReadMode::kNone});
    EXPECT_TRUE(buffer);
    return buffer;
  }
  // The pin is dropped at once, so the buffer counts as used and then stays cached unpinned.
  void Touch(std::int32_t number) { Get(number); }

  // Gives buffer `number` the on-disk image of `value` and leaves it dirty.
  void Change(std::int32_t number, int value) {
    // The disk image is padded with zeros over the 4 appended bytes, because SetData takes all
    // kMemorySize bytes. SetData leaves the buffer dirty, and the pin ends with the statement.
    const std::string image = Image(value) + std::string(kMemorySize - kDiskSize, '\0');
    Get(number)->SetData(image.data());
  }

  static std::string Content(const TPinnedBuffer<>& buffer) { return Content(buffer.get()); }
  static std::string Content(const TBuffer* buffer) {
    // Compares only the disk part and ignores the appended number.
    return std::string(reinterpret_cast<const char*>(buffer->Data()), kDiskSize);
  }

  std::string OnDisk(std::int32_t number) {
    std::string bytes(kDiskSize, '\0');
    // Reads the file directly at the buffer's offset, for example 64 + 8 = 72 for buffer 2,
    // bypassing the cache.
    file_.Seek(0, kFirstOffset + (number - 1) * kDiskSize);
    file_.Read(bytes.data(), kDiskSize, false);
    return bytes;
  }

  std::vector<std::int32_t> Cached() const {
    std::vector<std::int32_t> numbers;
    // Scanning 1..count yields numbers in ascending order, not in order of use.
    for (std::int32_t n = 1; n <= file_.count; ++n) {
      if (file_.FindCachedBuffer(n)) numbers.push_back(n);
    }
    return numbers;
  }

  // The engine writes through faults_, so FailWrite and writes() see each write of the file. The
  // members are declared in dependency order: each one's constructor takes an earlier member.
  platform::FaultInjectionEnv faults_{platform::Env::Default()};
  TDataEngine engine_{&faults_};
  TTestTable table_;
  TTestFile file_{engine_, table_};
};

// Buffer count + 1 is a new buffer: it is zeroed and pinned, counts as a hit without a read, and
// grows count.
TEST_F(BufferedFileTest, ANewBufferAtTheEndIsZeroedAndNotRead) {
  Fill(3);
  EXPECT_EQ(file_.UsedSize(), kFirstOffset + 3 * kDiskSize);
  TPinnedBuffer<> fresh = Get(4);
  EXPECT_EQ(fresh->Number(), 4);
  EXPECT_EQ(fresh->PinCount(), 1);
  EXPECT_FALSE(fresh->IsDirty());
  EXPECT_TRUE(fresh->EqualsData(std::string(kMemorySize, '\0').data()));
  EXPECT_EQ(file_.count, 4);
  EXPECT_EQ(file_.Statistics().ReadCalls, 0);
  EXPECT_EQ(file_.Statistics().BufferHits, 1);
  fresh.Release();

  // count is already 4 here, so CheckFull refuses buffer 5.
  file_.max_count = 4;
  EXPECT_EQ(CodeOf([&] { Get(5); }), KALDOR_TABLEFULL);
  EXPECT_EQ(file_.count, 4);
}

TEST_F(BufferedFileTest, NumbersOutsideTheFileAreCorruptBuffers) {
  // 0, negative numbers, count + 2 and the int32 extremes are rejected; count + 1 (4) would be a
  // new buffer, so it is not in the list.
  Fill(3);
  for (std::int32_t number :
       {0, -1, 5, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()}) {
    try {
      file_.GetBuffer(0, number, {});
      ADD_FAILURE() << number << " was accepted";
    } catch (const EKALDOREngineError& e) {
      EXPECT_EQ(e.Code(), KALDOR_FILECORRUPT) << number;
      EXPECT_EQ(e.Context().TableName, "Parts");
    }
  }
  // No rejected number reached the disk.
  EXPECT_EQ(file_.Statistics().ReadCalls, 0);
}

TEST_F(BufferedFileTest, ReadsConvertToTheInMemoryFormAndStayCached) {
  Fill(5);
  TPinnedBuffer<> buffer = Get(3);
  EXPECT_EQ(Content(buffer), Image(3));
  std::int32_t appended = 0;
  std::memcpy(&appended, buffer->Data() + kDiskSize, sizeof appended);
  EXPECT_EQ(appended, 3);
  // The raw pointer stays valid after Release because the buffer stays cached.
  const TBuffer* unpinned = buffer.get();
  buffer.Release();
  EXPECT_EQ(unpinned->PinCount(), 0);
  Touch(3);
  // The second Touch is a hit, so only one 8-byte read happens in all.
  EXPECT_EQ(file_.Statistics().ReadCalls, 1);
  EXPECT_EQ(file_.Statistics().BytesRead, kDiskSize);
  EXPECT_EQ(file_.Statistics().BufferHits, 1);
}

TEST_F(BufferedFileTest, ReplacesTheLeastRecentlyUsedCleanUnpinnedBuffer) {
  // With a cache of 3 buffers, every new buffer after the third must replace one.
  Fill(6, 3);
  Touch(1);
  Touch(2);
  Touch(3);
  Touch(1);
  Touch(4);  // 2 is the least recently used
  EXPECT_EQ(Cached(), (std::vector<std::int32_t>{1, 3, 4}));

  // Buffer 3 stays pinned and buffer 1 turns dirty, so neither can be replaced.
  TPinnedBuffer<> pinned = Get(3);
  Change(1, 0x11);
  Touch(5);  // 4 is the only clean, unpinned one
  EXPECT_EQ(Cached(), (std::vector<std::int32_t>{1, 3, 5}));
  Touch(6);
  EXPECT_EQ(Cached(), (std::vector<std::int32_t>{1, 3, 6}));
  // No write happened, because a clean, unpinned buffer was always there to replace.
  EXPECT_EQ(file_.Statistics().WriteOperations, 0);
  EXPECT_EQ(Content(pinned), Image(3));
  pinned.Release();
}

class FullCacheTest : public BufferedFileTest, public testing::WithParamInterface<bool> {};

// Runs once outside a transaction and once inside one.
TEST_P(FullCacheTest, DirtyBuffersAreWrittenFirstUnlessInATransaction) {
  const bool in_transaction = GetParam();
  Fill(5, 3);
  table_.in_transaction = in_transaction;
  // All 3 cache slots now hold dirty buffers, so buffer 4 needs room.
  for (std::int32_t n = 1; n <= 3; ++n) Change(n, 0xA0 + n);
  TPinnedBuffer<> next = Get(4);
  EXPECT_EQ(Content(next), Image(4));
  next.Release();
  if (in_transaction) {
    EXPECT_EQ(file_.Statistics().WriteOperations, 0);
    // Inside a transaction, nothing is written; the cache grows by BufferListGrowth instead: 3 +
    // 4.
    EXPECT_EQ(file_.BufferCapacity(), 3 + 4);
    EXPECT_EQ(Cached(), (std::vector<std::int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(OnDisk(1), Image(1));
  } else {
    EXPECT_EQ(file_.Statistics().WriteOperations, 1);  // 1..3 in one write
    EXPECT_EQ(file_.BufferCapacity(), 3);
    // After 1..3 are written, buffer 1, the least recently used, is the one replaced.
    EXPECT_EQ(Cached(), (std::vector<std::int32_t>{2, 3, 4}));
    for (std::int32_t n = 1; n <= 3; ++n) EXPECT_EQ(OnDisk(n), Image(0xA0 + n));
    EXPECT_TRUE(table_.written);
  }
}

// Names the two runs Inside and Outside.
INSTANTIATE_TEST_SUITE_P(Transaction, FullCacheTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "Inside" : "Outside"; });

TEST_F(BufferedFileTest, ReadAheadReadsTheRangeInOneRead) {
  struct Case {
    std::int32_t number;
    bool read_ahead;
    TReadMode mode;
    std::int32_t first, last;
  };
  // With read_ahead 3 over 10 buffers: forward from 5 reads 5..7; from 9 it stops at 10; backward
  // from 5 reads 3..5; from 2 it stops at 1; kNone or no read-ahead reads only 5.
  const Case cases[] = {
      {5, true, TReadMode::kForward, 5, 7},  {9, true, TReadMode::kForward, 9, 10},
      {5, true, TReadMode::kBackward, 3, 5}, {2, true, TReadMode::kBackward, 1, 2},
      {5, true, TReadMode::kNone, 5, 5},     {5, false, TReadMode::kForward, 5, 5},
  };
  // A cache of 8 gives a ReadAheadLimit of 4, so only read_ahead and the file's ends bound the
  // range.
  Fill(10, 8);
  file_.read_ahead = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "buffer " << c.number << " mode " << static_cast<int>(c.mode));
    // The expectation of exactly one read per case relies on this pair clearing both the cache and
    // the statistics.
    file_.FreeAllBuffers();
    file_.ResetBuffers();
    TPinnedBuffer<> buffer = Get(c.number, c.read_ahead, c.mode);
    EXPECT_EQ(buffer->Number(), c.number);
    EXPECT_EQ(file_.Statistics().ReadOperations, 1);
    EXPECT_EQ(file_.Statistics().BytesRead, (c.last - c.first + 1) * kDiskSize);
    std::vector<std::int32_t> expected;
    for (std::int32_t n = c.first; n <= c.last; ++n) expected.push_back(n);
    EXPECT_EQ(Cached(), expected);
    for (std::int32_t n = c.first; n <= c.last; ++n) {
      EXPECT_EQ(Content(file_.FindCachedBuffer(n)), Image(n));
      // Only the requested buffer is pinned; the buffers read ahead with it are cached unpinned.
      EXPECT_EQ(file_.FindCachedBuffer(n)->PinCount(), n == c.number ? 1 : 0);
    }
    buffer.Release();
  }
}

TEST_F(BufferedFileTest, ReadAheadKeepsChangedBuffersAndRefreshesCleanOnes) {
  // A cache of only 2 buffers, with buffer 7 changed before the read-ahead.
  Fill(10, 2);
  file_.read_ahead = 3;
  Change(7, 0x77);  // dirty, in the range read next, and the cache is small
  TPinnedBuffer<> buffer = Get(5, true, TReadMode::kForward);
  // The bytes read from disk did not overwrite the unwritten change, and no write was made to keep
  // it.
  EXPECT_EQ(Content(file_.FindCachedBuffer(7)), Image(0x77));
  EXPECT_TRUE(file_.FindCachedBuffer(7)->IsDirty());
  EXPECT_EQ(file_.Statistics().WriteOperations, 0);
  buffer.Release();

  // A clean cached buffer in the range is refreshed from the bytes read.
  file_.FreeAllBuffers();
  TPinnedBuffer<> stale = Get(8);
  stale->Data()[0] = 0x55;  // a change nobody marked
  stale.Release();
  // Forward from 6 with read_ahead 3 covers 6..8, so buffer 8, clean but with a byte changed in
  // memory, gets the disk bytes back.
  Get(6, true, TReadMode::kForward);
  EXPECT_EQ(Content(file_.FindCachedBuffer(8)), Image(8));
}

TEST_F(BufferedFileTest, FlushingADirtyPinnedBufferIsCorruptUnlessMakingSpace) {
  Fill(3);
  Change(3, 0x33);
  TPinnedBuffer<> pinned = Get(2);
  // SetData takes 12 bytes: the 8-byte image plus 4 filler bytes.
  pinned->SetData((Image(0x22) + "....").data());
  // A full flush that meets a dirty pinned buffer raises KALDOR_FILECORRUPT before writing
  // anything.
  EXPECT_EQ(CodeOf([&] { file_.FlushBuffers(false); }), KALDOR_FILECORRUPT);
  EXPECT_EQ(file_.Statistics().WriteOperations, 0);
  // When making space, pinned buffers are skipped: 3 is written and 2 stays dirty. The result is
  // true when something was written and false when nothing was dirty.
  EXPECT_TRUE(file_.FlushBuffers(true));
  EXPECT_EQ(OnDisk(3), Image(0x33));
  EXPECT_EQ(OnDisk(2), Image(2));
  EXPECT_TRUE(pinned->IsDirty());
  pinned.Release();
  EXPECT_TRUE(file_.FlushBuffers(false));
  EXPECT_EQ(OnDisk(2), Image(0x22));
  EXPECT_FALSE(file_.FlushBuffers(false));
}

TEST_F(BufferedFileTest, AMissAsksTheTableForChanges) {
  Fill(4);
  Touch(1);
  Touch(1);
  Touch(5);  // a new buffer is no miss
  // Only the first Touch(1) missed: the second was a hit, and buffer 5 is new.
  EXPECT_EQ(table_.change_checks, 1);

  table_.change_pending = true;
  // When the table reports a change, the cache is dropped and the caller gets an empty pin to
  // check.
  EXPECT_FALSE(file_.GetBuffer(0, 2, {}));
  EXPECT_EQ(file_.CachedBufferCount(), 0);
  EXPECT_EQ(table_.change_checks, 2);

  table_.strict = true;
  table_.change_pending = true;
  // With strict detection, a miss does not ask the table, so the count stays at 2 although a
  // change is pending.
  Touch(2);
  EXPECT_EQ(table_.change_checks, 2);
}

TEST_F(BufferedFileTest, ShortReadsAreAcceptedOnlyWhereBuffersMayBeUnwritten) {
  struct Case {
    bool exclusive, in_transaction, written;
    std::uint16_t code;
  };
  // Reading buffer 6 comes up short. That is KALDOR_READERR unless the table has written and the
  // file is exclusive or in a transaction; then the read is accepted, but buffer 6 is missing, so
  // KALDOR_FILECORRUPT.
  const Case cases[] = {
      {false, false, false, KALDOR_READERR},   {true, false, false, KALDOR_READERR},
      {false, true, false, KALDOR_READERR},    {false, false, true, KALDOR_READERR},
      {true, false, true, KALDOR_FILECORRUPT},  // read, but buffer 6 is not in the file
      {false, true, true, KALDOR_FILECORRUPT},
  };
  Fill(4);
  file_.count = 6;  // the header counts two buffers the file does not hold
  for (const Case& c : cases) {
    file_.Exclusive = c.exclusive;
    table_.in_transaction = c.in_transaction;
    table_.written = c.written;
    EXPECT_EQ(CodeOf([&] { Get(6); }), c.code) << c.exclusive << c.in_transaction << c.written;
  }
  // This runs with the last case's flags (in a transaction, written), so the short read of 3..6 is
  // accepted and only 3 and 4 are cached.
  file_.read_ahead = 4;
  TPinnedBuffer<> buffer = Get(3, true, TReadMode::kForward);  // 3..6, of which 3 and 4 exist
  EXPECT_EQ(Content(buffer), Image(3));
  EXPECT_EQ(Cached(), (std::vector<std::int32_t>{3, 4}));
  buffer.Release();
}

TEST_F(BufferedFileTest, AFlushWritesOneTransferPerRunOfNumbers) {
  // Ten buffers, all cacheable, and writes go through faults_.
  Fill(10, 10, false);
  // Changed out of order: the dirty numbers form the runs 3..5 and 9, so the flush makes two
  // writes; clean 6 is cached between them but is not part of either run.
  for (std::int32_t n : {9, 4, 3, 5}) Change(n, 0xB0 + n);
  Touch(6);
  const std::uint64_t writes = faults_.writes();
  EXPECT_TRUE(file_.FlushBuffers(false));
  // faults_ counts each write the env receives, and two are expected.
  EXPECT_EQ(faults_.writes() - writes, 2u);
  EXPECT_EQ(file_.Statistics().WriteOperations, 2);
  for (std::int32_t n = 1; n <= 10; ++n) {
    const bool changed = n == 3 || n == 4 || n == 5 || n == 9;
    EXPECT_EQ(OnDisk(n), Image(changed ? 0xB0 + n : n)) << n;
    const TBuffer* cached = file_.FindCachedBuffer(n);
    EXPECT_FALSE(cached && cached->IsDirty()) << n;
  }
  // A second flush finds nothing dirty: it returns false and makes no write.
  EXPECT_FALSE(file_.FlushBuffers(false));
  EXPECT_EQ(faults_.writes() - writes, 2u);
}

TEST_F(BufferedFileTest, ADiskFullFlushLosesNothing) {
  Fill(6, 6, false);
  // The dirty buffers form two runs, 1..2 and 5.
  for (std::int32_t n : {1, 2, 5}) Change(n, 0xC0 + n);
  faults_.FailWrite(2, platform::kErrorDiskFull);  // the second run fails
  EXPECT_EQ(CodeOf([&] { file_.FlushBuffers(false); }), KALDOR_WRITEERR);
  // The first run was written and cleaned; the failed run stays dirty and its disk bytes are
  // unchanged.
  EXPECT_FALSE(file_.FindCachedBuffer(1)->IsDirty());
  EXPECT_TRUE(file_.FindCachedBuffer(5)->IsDirty());
  EXPECT_EQ(OnDisk(5), Image(5));

  Change(2, 0xD2);
  faults_.FailWrite(1, platform::kErrorDiskFull, true);
  EXPECT_EQ(CodeOf([&] { file_.FlushBuffers(false); }), KALDOR_WRITEERR);
  // A failed flush leaves every dirty buffer it could not write dirty.
  EXPECT_TRUE(file_.FindCachedBuffer(2)->IsDirty());
  EXPECT_TRUE(file_.FindCachedBuffer(5)->IsDirty());
  // A miss that has to make room fails the same way and keeps them too.
  Change(1, 0xC1);
  // With the cache cut to 3 and buffers 1, 2 and 5 dirty, a miss on buffer 3 must write to make
  // room, which still fails.
  file_.max_cached = 3;
  file_.TrimBuffers();
  EXPECT_EQ(CodeOf([&] { Get(3); }), KALDOR_WRITEERR);
  // The failed miss did not cache buffer 3.
  EXPECT_EQ(file_.FindCachedBuffer(3), nullptr);

  faults_.ClearFaults();
  // Once writes succeed, one flush writes every change still held.
  EXPECT_TRUE(file_.FlushBuffers(false));
  EXPECT_EQ(OnDisk(1), Image(0xC1));
  EXPECT_EQ(OnDisk(2), Image(0xD2));
  EXPECT_EQ(OnDisk(5), Image(0xC5));
}

// A transaction whose cache of 8 buffers fills with changes: the odd
// buffers of 20 changed and 10 added. With a spill folder, what the cache
// cannot hold goes there, the file stays as it was until the flush, and a
// read-ahead mixes held and unheld buffers without loading the file's older
// bytes of held ones; without one (the folder is missing) the cache grows.
TEST_F(BufferedFileTest, ATransactionSpillsWhatItsCacheCannotHoldUntilTheFlush) {
  // The same steps run once with the spill folder present and once with it missing.
  for (const bool spill : {true, false}) {
    SCOPED_TRACE(spill ? "spill folder" : "no spill folder");
    Fill(20, 4, false);
    table_.spill_folder = spill ? "C:\\Buffered" : "C:\\Buffered\\Missing";
    // Each buffer counts kMemorySize + sizeof(TBuffer) bytes against the transaction's budget, so
    // this allows 8.
    file_.transaction_bytes = 8 * static_cast<std::int64_t>(kMemorySize + sizeof(TBuffer));
    table_.in_transaction = true;
    // Odd buffers up to 20 and all added buffers get 0x80 + n (3 → 0x83, 21 → 0xA1); even buffers
    // keep n.
    auto changed = [](std::int32_t n) { return n % 2 == 1 || n > 20 ? 0x80 + n : n; };
    for (std::int32_t n = 1; n <= 19; n += 2) Change(n, changed(n));
    for (std::int32_t n = 21; n <= 30; ++n) {
      TPinnedBuffer<> added = Get(n);
      const std::string image = Image(changed(n)) + std::string(kMemorySize - kDiskSize, '\0');
      added->SetData(image.data());
      added.Release();
    }
    EXPECT_EQ(file_.Spilled(), spill);
    EXPECT_EQ(file_.Statistics().WriteOperations, 0);
    if (spill) {
      // Spilling keeps the cache within the budget of 8.
      EXPECT_LE(file_.CachedBufferCount(), 8);
    } else {
      // Without a spill file, the cache keeps at least 15 buffers; 20 buffers are dirty in all.
      EXPECT_GE(file_.CachedBufferCount(), 15);
    }
    // The added buffers do not extend the file before the flush.
    EXPECT_EQ(file_.GetSize(), kFirstOffset + 20 * kDiskSize);
    for (std::int32_t n = 1; n <= 20; ++n) EXPECT_EQ(OnDisk(n), Image(n)) << n;
    // The spill file has no name in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(test::DrivesRoot() / "c" / "Buffered"),
                            std::filesystem::directory_iterator()),
              1);

    // Read-ahead of 6 makes each range mix cached, spilled and unchanged buffers.
    file_.read_ahead = 6;
    for (const TReadMode mode : {TReadMode::kForward, TReadMode::kBackward}) {
      for (std::int32_t i = 1; i <= 30; ++i) {
        // The backward pass goes from 30 down to 1.
        const std::int32_t n = mode == TReadMode::kForward ? i : 31 - i;
        TPinnedBuffer<> buffer = Get(n, true, mode);
        EXPECT_EQ(Content(buffer), Image(changed(n))) << n;
        buffer.Release();
      }
    }

    table_.in_transaction = false;
    // Leaving the transaction and flushing writes spilled and cached changes alike, and ends the
    // spill.
    EXPECT_TRUE(file_.FlushBuffers(false));
    EXPECT_FALSE(file_.Spilled());
    for (std::int32_t n = 1; n <= 30; ++n) EXPECT_EQ(OnDisk(n), Image(changed(n))) << n;
    // Closing lets the next round's Fill create the file afresh.
    file_.Close();
  }
}

// A buffer that went to the spill file reaches the file at the flush: the
// older bytes it kept of the file are no base for its next write, even when
// that write puts them back.
TEST_F(BufferedFileTest, ASpilledBufferForgetsTheBytesItKeptOfTheFile) {
  Fill(20, 4, false);
  table_.spill_folder = "C:\\Buffered";
  // A budget of 8 buffers, as in the test above.
  file_.transaction_bytes = 8 * static_cast<std::int64_t>(kMemorySize + sizeof(TBuffer));
  Change(1, 0x41);
  file_.FlushBuffers(false);  // written alone: it keeps these bytes
  table_.in_transaction = true;
  // Changed again inside the transaction, so this value has to travel through the spill.
  Change(1, 0x42);
  // Enough changed buffers to spill them all; buffer 1, used last each
  // time, stays cached.
  for (std::int32_t n = 2; n <= 20; ++n) {
    Change(n, 0x80 + n);
    // Touching buffer 1 after each change keeps it the most recently used.
    Touch(1);
  }
  ASSERT_TRUE(file_.Spilled());
  ASSERT_NE(file_.FindCachedBuffer(1), nullptr);
  table_.in_transaction = false;
  file_.FlushBuffers(false);
  // The flush wrote the value that went through the spill.
  EXPECT_EQ(OnDisk(1), Image(0x42));
  Change(1, 0x41);
  file_.FlushBuffers(false);
  // Writing 0x41 again reaches the disk even though buffer 1 once held those same bytes from its
  // earlier write.
  EXPECT_EQ(OnDisk(1), Image(0x41));
}

// With a cache far larger than the transaction's budget of 8 buffers, the
// buffers a transaction adds still go to the spill file 8 at a time and
// leave the cache, and come back from there and at the flush.
TEST_F(BufferedFileTest, WithALargeCacheAddedBuffersStillSpill) {
  // A cache of 1000 buffers, far above the budget of 8 buffers per transaction.
  Fill(4, 1000, false);
  table_.spill_folder = "C:\\Buffered";
  file_.transaction_bytes = 8 * static_cast<std::int64_t>(kMemorySize + sizeof(TBuffer));
  table_.in_transaction = true;
  for (std::int32_t n = 5; n <= 44; ++n) {
    TPinnedBuffer<> added = Get(n);
    const std::string image = Image(n + 100) + std::string(kMemorySize - kDiskSize, '\0');
    added->SetData(image.data());
    added.Release();
  }
  EXPECT_TRUE(file_.Spilled());
  // At most twice the budget stays cached.
  EXPECT_LE(file_.CachedBufferCount(), 16);
  // The file still holds only the 4 original buffers.
  EXPECT_EQ(file_.GetSize(), kFirstOffset + 4 * kDiskSize);
  for (std::int32_t n = 44; n >= 1; --n) {
    TPinnedBuffer<> buffer = Get(n);
    // Buffers 5..44 read back as n + 100 (5 → 105); 1..4 keep n.
    EXPECT_EQ(Content(buffer), Image(n > 4 ? n + 100 : n)) << n;
    buffer.Release();
  }
  table_.in_transaction = false;
  EXPECT_TRUE(file_.FlushBuffers(false));
  for (std::int32_t n = 1; n <= 44; ++n) EXPECT_EQ(OnDisk(n), Image(n > 4 ? n + 100 : n)) << n;
}

// Dropping the cache, as a rollback does, drops the spilled buffers too; a
// spill the disk refuses fails with KALDOR_WRITEERR and keeps the buffers in the cache.
TEST_F(BufferedFileTest, DroppingTheCacheDropsTheSpillAndAFailedSpillLosesNothing) {
  // A budget of 4 buffers, so 8 changes must spill.
  Fill(12, 4, false);
  table_.spill_folder = "C:\\Buffered";
  file_.transaction_bytes = 4 * static_cast<std::int64_t>(kMemorySize + sizeof(TBuffer));
  table_.in_transaction = true;
  for (std::int32_t n = 1; n <= 8; ++n) Change(n, 0x40 + n);
  ASSERT_TRUE(file_.Spilled());
  // FreeAllBuffers drops the spill as well, so every buffer reads back as its original image.
  file_.FreeAllBuffers();
  EXPECT_FALSE(file_.Spilled());
  for (std::int32_t n = 1; n <= 12; ++n) {
    TPinnedBuffer<> buffer = Get(n);
    EXPECT_EQ(Content(buffer), Image(n)) << n;
    buffer.Release();
  }

  file_.FreeAllBuffers();
  // These four changes fill the budget of 4.
  for (std::int32_t n = 1; n <= 4; ++n) Change(n, 0x50 + n);
  faults_.FailWrite(1, platform::kErrorDiskFull, true);
  // The fifth change has to spill, the spill's write fails, and the error comes out of Change.
  EXPECT_EQ(CodeOf([&] { Change(5, 0x55); }), KALDOR_WRITEERR);
  faults_.ClearFaults();
  // The buffers that failed to spill stay cached and dirty.
  for (std::int32_t n = 1; n <= 4; ++n) EXPECT_TRUE(file_.FindCachedBuffer(n)->IsDirty()) << n;
  // Once writes succeed, the same change spills.
  Change(5, 0x55);
  table_.in_transaction = false;
  EXPECT_TRUE(file_.FlushBuffers(false));
  for (std::int32_t n = 1; n <= 5; ++n) EXPECT_EQ(OnDisk(n), Image(0x50 + n)) << n;
}

TEST_F(BufferedFileTest, TrimmingWritesAndFreesTheLeastRecentlyUsed) {
  // A cache of 2 buffers; in the transaction, 4 dirty buffers grow it to 2 + 4.
  Fill(5, 2);
  table_.in_transaction = true;
  for (std::int32_t n = 1; n <= 4; ++n) Change(n, 0xE0 + n);
  EXPECT_EQ(file_.BufferCapacity(), 2 + 4);
  table_.in_transaction = false;
  // Outside the transaction, trimming writes the 4 dirty buffers in one operation and keeps the 2
  // most recently used, 3 and 4.
  file_.TrimBuffers();
  EXPECT_EQ(Cached(), (std::vector<std::int32_t>{3, 4}));
  EXPECT_EQ(file_.BufferCapacity(), 2);
  EXPECT_EQ(file_.Statistics().WriteOperations, 1);
  for (std::int32_t n = 1; n <= 4; ++n) EXPECT_EQ(OnDisk(n), Image(0xE0 + n));
}

TEST_F(BufferedFileTest, APinUnpinsOnceWhereverItWasMoved) {
  Fill(3);
  TPinnedBuffer<> first = Get(1);
  TBuffer* one = first.get();
  // Moving a pin moves its single pin count; the moved-from pin is left empty.
  TPinnedBuffer<> moved = std::move(first);
  EXPECT_FALSE(first);
  EXPECT_EQ(one->PinCount(), 1);

  TPinnedBuffer<> second = Get(2);
  TBuffer* two = second.get();
  moved = std::move(second);  // gives back the pin on 1
  EXPECT_EQ(one->PinCount(), 0);
  EXPECT_EQ(two->PinCount(), 1);
  {
    // As<TTestBuffer> on an rvalue moves the pin into a typed one; when `typed` goes out of scope,
    // the pin is released.
    const TPinnedBuffer<TTestBuffer> typed = std::move(moved).As<TTestBuffer>();
    EXPECT_FALSE(moved);
    EXPECT_EQ(typed->Number(), 2);
    EXPECT_EQ(two->PinCount(), 1);
  }
  EXPECT_EQ(two->PinCount(), 0);

  // A pin's buffer is there only while it holds one.
  const TPinnedBuffer<> empty;
  // Dereferencing an empty pin fails a debug check.
  EXPECT_DEBUG_DEATH(static_cast<void>(empty.operator->()), "check failed");
}

TEST_F(BufferedFileTest, PinnedBuffersOutliveDroppingTheCache) {
  Fill(2);
  TPinnedBuffer<> held = Get(1);
  Touch(2);
  // A pinned buffer outlives dropping the cache, and its bytes stay readable.
  file_.FreeAllBuffers();
  EXPECT_EQ(file_.CachedBufferCount(), 0);
  EXPECT_EQ(Content(held), Image(1));
  held.Release();  // frees it
  held = Get(1);
  // Closing the file while buffer 1 is pinned; releasing afterwards is still allowed.
  file_.Close();
  held.Release();
  held.Release();  // nothing when it holds none
}

TEST_F(BufferedFileTest, EmptyingCutsTheFileAndDropsTheBuffers) {
  Fill(3);
  Change(2, 0x22);
  // The changed buffer 2 is dropped unwritten, the file is cut to its header, and the table is
  // marked written.
  file_.EmptyFile();
  EXPECT_EQ(file_.GetSize(), kFirstOffset);
  EXPECT_EQ(file_.CachedBufferCount(), 0);
  EXPECT_TRUE(table_.written);
  EXPECT_FALSE(file_.FlushBuffers(false));
  EXPECT_EQ(file_.GetSize(), kFirstOffset);
}

TEST_F(BufferedFileTest, BufferCopiesAndComparisons) {
  Fill(1);
  // These buffers are made outside the cache and never pinned.
  std::unique_ptr<TBuffer> a = file_.CreateBuffer();
  std::unique_ptr<TBuffer> b = file_.CreateBuffer();
  EXPECT_EQ(a->DataSize(), kMemorySize);
  const std::string bytes = "abcdefghijkl";
  a->SetData(bytes.data());
  a->SetNumber(7);
  EXPECT_TRUE(a->IsDirty());
  EXPECT_TRUE(a->EqualsData(bytes.data()));
  // b is all zeros with number 0, so it differs from a.
  EXPECT_FALSE(a->Equals(*b));
  b->SetSize(4);
  b->Assign(*a);  // as much as fits
  EXPECT_EQ(b->Number(), 7);
  EXPECT_TRUE(b->IsDirty());
  EXPECT_TRUE(b->EqualsData("abcd"));
  b->SetSize(kMemorySize);  // keeps the bytes, zeroes the new ones
  EXPECT_TRUE(b->EqualsData(std::string("abcd\0\0\0\0\0\0\0\0", kMemorySize).data()));
  std::string out(kMemorySize, '\0');
  a->GetData(out.data());
  EXPECT_EQ(out, bytes);
  EXPECT_EQ(b->PinCount(), 0);
}

// The cache against a model of the file's content: random changes, reads
// with read-ahead both ways, writes for space, trims, and transactions that
// spill, each ended by a flush after which the file must hold every change
// and no cached buffer may be left dirty.
TEST_F(BufferedFileTest, EveryChangeReachesTheFileWhateverTheCacheDidMeanwhile) {
  // 40 buffers, a cache of 6, a budget of 5 buffers, and read-ahead of 3.
  constexpr std::int32_t kCount = 40;
  Fill(kCount, 6, false);
  table_.spill_folder = "C:\\Buffered";
  file_.transaction_bytes = 5 * static_cast<std::int64_t>(kMemorySize + sizeof(TBuffer));
  file_.read_ahead = 3;
  // Slot 0 is unused, so the model is indexed by buffer number.
  std::vector<int> model(kCount + 1);
  for (std::int32_t n = 1; n <= kCount; ++n) model[static_cast<std::size_t>(n)] = n;
  // The fixed seed makes every run take the same steps.
  std::mt19937 random(11);
  for (int step = 0; step < 6000; ++step) {
    const auto n = static_cast<std::int32_t>(1 + random() % kCount);
    const bool in_transaction = table_.in_transaction;
    // 3 in 8 steps change a buffer, 2 in 8 read with read-ahead, 1 in 8 flush for space, 1 in 8
    // trim, and 1 in 8 end with a full flush and check.
    switch (random() % 8) {
      case 0:
      case 1:
      case 2: {
        const int value = 50 + static_cast<int>(random() % 150);
        Change(n, value);
        model[static_cast<std::size_t>(n)] = value;
        break;
      }
      case 3:
      case 4: {
        TPinnedBuffer<> buffer = Get(n, true, random() % 2 ? TReadMode::kForward : TReadMode::kBackward);
        ASSERT_EQ(Content(buffer), Image(model[static_cast<std::size_t>(n)])) << "step " << step;
        buffer.Release();
        break;
      }
      case 5:
        // Skipped inside a transaction, where dirty buffers are held or spilled rather than
        // written.
        if (!in_transaction) file_.FlushBuffers(true);
        break;
      case 6:
        if (!in_transaction) file_.TrimBuffers();
        break;
      default:
        // The transaction ends before the full flush, so spilled changes reach the file too.
        table_.in_transaction = false;
        file_.FlushBuffers(false);
        for (std::int32_t m = 1; m <= kCount; ++m) {
          ASSERT_EQ(OnDisk(m), Image(model[static_cast<std::size_t>(m)])) << "step " << step << " buffer " << m;
          const TBuffer* cached = file_.FindCachedBuffer(m);
          ASSERT_FALSE(cached && cached->IsDirty()) << "step " << step << " buffer " << m;
        }
        // In a quarter of the checks the cache is dropped, so later reads come from the disk.
        if (random() % 4 == 0) file_.FreeAllBuffers();
        // Roughly one period in three then runs inside a transaction.
        table_.in_transaction = random() % 3 == 0;
    }
  }
}

TEST(CachedBufferLimitTest, SizeLimitOverBufferBytesWithinOneAndTheCountLimit) {
  struct Case {
    std::int64_t size_limit;
    std::int32_t count_limit;
    std::uint32_t data_size;
    std::size_t object_size;
    std::int32_t expected;
  };
  // The cases expect size_limit / (data_size + object_size) held between 1 and count_limit: 32768
  // / 156 gives 210; 32768 / 10 gives 3276, capped at 100; 100 / 4056 gives 0, raised to 1. With
  // data_size 0 the count limit alone is the result, 8192. A count limit of 0 or a negative size
  // limit still gives 1.
  const Case cases[] = {
      {32768, 8192, 100, 56, 210}, {32768, 100, 10, 0, 100}, {100, 8192, 4000, 56, 1},
      {32768, 8192, 0, 56, 8192},  {32768, 0, 0, 56, 1},     {-5, 10, 100, 56, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CachedBufferLimit(c.size_limit, c.count_limit, c.data_size, c.object_size), c.expected)
        << c.size_limit << " " << c.count_limit << " " << c.data_size;
  }
}

// The cache's index against a model: random additions, removals and
// lookups over a small range of numbers, so that probe chains run long and
// removals shift entries back across the table's end.
TEST_F(BufferedFileTest, TheBufferIndexAgreesWithAModel) {
  // A bare index with no cache around it; the test's own buffers are added to it.
  TBufferIndex index;
  std::set<std::int32_t> model;
  std::mt19937 random(7);
  for (int step = 0; step < 20000; ++step) {
    // Only 300 numbers across 20000 steps, so the index often holds many close numbers.
    const auto number = static_cast<std::int32_t>(1 + random() % 300);
    switch (random() % 3) {
      case 0:
        if (!model.contains(number)) {
          std::unique_ptr<TBuffer> buffer = file_.CreateBuffer();
          buffer->SetNumber(number);
          index.Add(std::move(buffer));
          model.insert(number);
        }
        break;
      case 1: {
        // Take hands back ownership and removes the entry; it returns null when the number is
        // absent.
        std::unique_ptr<TBuffer> taken = index.Take(number);
        ASSERT_EQ(taken != nullptr, model.erase(number) == 1) << "step " << step;
        if (taken) {
          ASSERT_EQ(taken->Number(), number);
        }
        break;
      }
      default: {
        TBuffer* found = index.Find(number);
        ASSERT_EQ(found != nullptr, model.contains(number)) << "step " << step;
        if (found) {
          ASSERT_EQ(found->Number(), number);
        }
      }
    }
    // The size must match the model after every step, failed takes included.
    ASSERT_EQ(index.size(), model.size());
  }
  for (std::int32_t number = 1; number <= 300; ++number) {
    EXPECT_EQ(index.Find(number) != nullptr, model.contains(number)) << number;
  }
  // TakeAll returns every remaining buffer and leaves the index empty.
  EXPECT_EQ(index.TakeAll().size(), model.size());
  EXPECT_TRUE(index.empty());
  EXPECT_EQ(index.Find(1), nullptr);
}

}  // namespace
}  // namespace orn::engine
