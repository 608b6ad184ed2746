// BLOB values written through the table cursor: values of every size (and a
// compressed field) that survive reopening, chains that grow, shrink and go
// back to the free list, failed writes that keep neither blocks nor a lost
// value, another session's change of a value, and a random model test that
// also accounts for every block of the BLOB file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/base/packed_bytes.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table_creation.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "engine/database/data_table.h"
#include "engine/storage/record.h"
#include "engine/storage/record_fields.h"
#include "platform/error.h"
#include "platform/fault_injection_env.h"
#include "tests/engine/customer_fields.h"
#include "tests/engine/failing_disk.h"
#include "tests/engine/table_test_base.h"
#include "tests/support/engine_error_code.h"
#include "tests/support/test_env.h"

namespace orn::engine {
namespace {

using test::CodeOf;
using test_table::Field;
using Bytes = std::vector<std::uint8_t>;

// Field numbers of the test table.
constexpr std::int32_t kName = 1;
constexpr std::int32_t kNotes = 2;  // MEMO
constexpr std::int32_t kPhoto = 3;  // GRAPHIC, compressed
// Data bytes of one 64-byte block.
constexpr std::int64_t kBlockData = 64 - 18;

// `size` bytes: random ones, or with `compressible` a short repeating run.
Bytes Value(std::size_t size, std::uint32_t seed, bool compressible = false) {
  Bytes bytes(size);
  std::mt19937 random(seed);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>(compressible ? 'a' + (i + seed) % 5 : random());
  }
  return bytes;
}

std::int64_t BlocksFor(std::size_t size) { return (static_cast<std::int64_t>(size) + kBlockData - 1) / kBlockData; }

// Table "Docs": Name VARCHAR(20) with the unique index "ByName", Notes MEMO
// and Photo GRAPHIC at compression level 6; 64-byte BLOB blocks.
class CursorBlobTest : public test_table::TableTest {
 protected:
  explicit CursorBlobTest(platform::Env* env = platform::Env::Default()) : TableTest(env) {}

  void SetUp() override {
    TableTest::SetUp();
    TTableCreateOptions options;
    options.IndexPageSize = 1024;
    options.BlobBlockSize = 64;
    std::vector<TFieldDefinition> fields = {Field("Name", kFieldTypeString, 0, 20),
                                            Field("Notes", kFieldTypeBlob, kSubTypeMemo),
                                            Field("Photo", kFieldTypeBlob, kSubTypeGraphic)};
    fields[2].Compression = 6;
    CreateTable("Docs", options, fields, test_table::NameIndexes(false), 1);
    cursor_ = OpenCursor(*directory_, "Docs");
  }

  void Reopen() {
    cursor_->Close();
    cursor_->Open();
  }

  static void SetName(TDataCursor& cursor, Bytes& record, const std::string& name) {
    SetField(cursor.FieldDef(kName), record, 0, {reinterpret_cast<const std::uint8_t*>(name.c_str()), name.size() + 1});
  }

  // Opens `field` of `record` for writing and makes `value` its bytes.
  static void Put(TDataCursor& cursor, Bytes& record, std::int32_t field, const Bytes& value) {
    cursor.OpenBlob(field, record);
    cursor.TruncateBlob(field, record, 0);
    cursor.PutBlob(field, record, 0, value);
  }

  // Inserts a record; empty values are left alone. No value stays open.
  void Insert(const std::string& name, const Bytes& notes, const Bytes& photo = {}) {
    Bytes record(cursor_->RecordSize());
    cursor_->InitRecord(record);
    SetName(*cursor_, record, name);
    if (!notes.empty()) Put(*cursor_, record, kNotes, notes);
    if (!photo.empty()) Put(*cursor_, record, kPhoto, photo);
    cursor_->InsertRecord(record);
    cursor_->FreeAllBlobs(true);
  }

  // Stands on the record named `name` (through "ByName") and reads it
  // (with `lock`, then reads it for editing).
  Bytes Read(TDataCursor& cursor, const std::string& name, bool lock = false) {
    Bytes record = FindByName(cursor, name);
    if (lock) {
      EXPECT_EQ(cursor.ReadRecord(record, true), 0) << name;
    }
    return record;
  }

  // The value of `field` in `record`, read through a value opened for it.
  static Bytes BlobOf(TDataCursor& cursor, Bytes record, std::int32_t field) {
    const std::int64_t size = cursor.OpenBlob(field, record, TBlobOpenMode::kRead);
    EXPECT_EQ(cursor.GetBlobSize(field, record), size);
    Bytes value(static_cast<std::size_t>(size));
    EXPECT_EQ(cursor.GetBlob(field, record, 0, value), size);
    cursor.FreeBlob(field, record);
    return value;
  }

  // Changes the record named `name` to carry `notes` (the other fields as
  // they are).
  void ChangeNotes(const std::string& name, const Bytes& notes) {
    Bytes record = Read(*cursor_, name, true);
    Put(*cursor_, record, kNotes, notes);
    cursor_->ModifyRecord(record);
    cursor_->FreeAllBlobs(true);
  }

  TBlobFile& Blobs() { return cursor_->Table().BlobFile(); }

  // Blocks on the BLOB file's free list.
  std::int64_t FreeBlocks() {
    std::int64_t count = 0;
    for (std::int32_t n = Blobs().FirstFreeBlock(); n != 0 && count <= Blobs().NextBlockNumber(); ++count) {
      n = Blobs().RequireBlock(n)->NextBlock();
    }
    return count;
  }

  std::int64_t UsedBlocks() { return Blobs().NextBlockNumber() - 1 - FreeBlocks(); }
};

TEST_F(CursorBlobTest, ValuesOfEverySizeSurviveReopening) {
  struct TCase {
    std::string Name;
    Bytes Notes;
    Bytes Photo;
  };
  const std::vector<TCase> cases = {
      {"Empty", {}, {}},
      {"Small", Value(10, 1), {}},
      {"OneBlock", Value(kBlockData, 2), {}},
      {"JustOver", Value(kBlockData + 1, 3), {}},
      {"Several", Value(500, 4), Value(20, 5)},
      {"Packed", {}, Value(4000, 6, true)},
  };
  for (const TCase& c : cases) Insert(c.Name, c.Notes, c.Photo);
  // The compressed photo takes far fewer blocks than its size needs.
  std::int64_t plain_blocks = 0;
  for (const TCase& c : cases) plain_blocks += BlocksFor(c.Notes.size());
  EXPECT_GT(UsedBlocks(), plain_blocks + BlocksFor(20));
  EXPECT_LT(UsedBlocks(), plain_blocks + BlocksFor(20) + BlocksFor(4000) / 4);

  Reopen();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const Bytes record = Read(*cursor_, c.Name);
    EXPECT_EQ(BlobOf(*cursor_, record, kNotes), c.Notes);
    EXPECT_EQ(BlobOf(*cursor_, record, kPhoto), c.Photo);
    // An empty value is a null field.
    Bytes flag(9);
    EXPECT_EQ(GetField(cursor_->FieldDef(kNotes), record, flag), c.Notes.empty());
  }
  EXPECT_EQ(cursor_->OpenBlobCount(), 0u);
}

TEST_F(CursorBlobTest, ChangedValuesReuseTheirChains) {
  Insert("Doc", Value(3 * kBlockData, 1));
  EXPECT_EQ(UsedBlocks(), 3);
  const std::int32_t appended = Blobs().NextBlockNumber();

  ChangeNotes("Doc", Value(kBlockData, 2));  // shrinks to one block
  EXPECT_EQ(UsedBlocks(), 1);
  EXPECT_EQ(FreeBlocks(), 2);
  ChangeNotes("Doc", Value(4 * kBlockData, 3));  // grows: free blocks first
  EXPECT_EQ(Blobs().NextBlockNumber(), appended + 1);
  EXPECT_EQ(FreeBlocks(), 0);

  // A change that leaves the value closed keeps it.
  Bytes record = Read(*cursor_, "Doc", true);
  SetName(*cursor_, record, "Renamed");
  cursor_->ModifyRecord(record);
  Reopen();
  EXPECT_EQ(BlobOf(*cursor_, Read(*cursor_, "Renamed"), kNotes), Value(4 * kBlockData, 3));

  ChangeNotes("Renamed", {});  // empty: the chain goes, the field is null
  EXPECT_EQ(UsedBlocks(), 0);
  Reopen();
  record = Read(*cursor_, "Renamed");
  Bytes value(9);
  EXPECT_TRUE(GetField(cursor_->FieldDef(kNotes), record, value));
}

TEST_F(CursorBlobTest, DeletingARecordFreesItsChains) {
  Insert("Keep", Value(kBlockData, 1));
  Insert("Gone", Value(3 * kBlockData, 2));
  const std::int32_t blocks = Blobs().NextBlockNumber() - 1;
  Bytes record = Read(*cursor_, "Gone");
  const auto slot = LoadLE<std::int32_t>(record.data() + kRecordSlotLinkAt);
  cursor_->DeleteRecord(record);
  EXPECT_EQ(FreeBlocks(), 3);
  EXPECT_EQ(cursor_->OpenBlobCount(), 0u);
  Reopen();

  // The slot on disk: deleted, its BLOB references 0.
  const std::string file = test::ReadFile(native_ / "Docs.dat");
  const std::size_t at = static_cast<std::size_t>(cursor_->Table().DataFile().FirstRecordOffset()) +
                         static_cast<std::size_t>(slot - 1) * cursor_->RecordSize();
  EXPECT_EQ(file[at + kRecordStatusAt], kRecordDeleted) << slot << " " << at << " " << file.size();
  const std::size_t notes_at = at + cursor_->FieldDef(kNotes).Offset;
  EXPECT_EQ(file.substr(notes_at, 9), std::string(9, '\0'));

  // The freed blocks serve the next value; the other record is untouched.
  Insert("New", Value(2 * kBlockData, 3));
  EXPECT_EQ(Blobs().NextBlockNumber() - 1, blocks);
  EXPECT_EQ(BlobOf(*cursor_, Read(*cursor_, "Keep"), kNotes), Value(kBlockData, 1));
  EXPECT_EQ(BlobOf(*cursor_, Read(*cursor_, "New"), kNotes), Value(2 * kBlockData, 3));
}

TEST_F(CursorBlobTest, ARejectedInsertUsesNoBlocksAndKeepsTheValueOpen) {
  Insert("Dup", {});
  const std::int32_t next_block = Blobs().NextBlockNumber();
  Bytes record(cursor_->RecordSize());
  cursor_->InitRecord(record);
  SetName(*cursor_, record, "Dup");
  Put(*cursor_, record, kNotes, Value(3 * kBlockData, 1));
  EXPECT_EQ(CodeOf([&] { cursor_->InsertRecord(record); }), KALDOR_KEYVIOL);
  EXPECT_EQ(Blobs().NextBlockNumber(), next_block);
  EXPECT_EQ(Blobs().FirstFreeBlock(), 0);
  // The value is still the caller's: under another name it is stored.
  EXPECT_EQ(cursor_->OpenBlobCount(), 1u);
  SetName(*cursor_, record, "Other");
  cursor_->InsertRecord(record);
  cursor_->FreeBlob(kNotes, record);
  Reopen();
  EXPECT_EQ(BlobOf(*cursor_, Read(*cursor_, "Other"), kNotes), Value(3 * kBlockData, 1));
}

// Another session rewrites (or empties) a value; a change here that leaves
// the value closed keeps the other session's value instead of the stale
// reference it read.
TEST_F(CursorBlobTest, AChangeKeepsAValueAnotherSessionRewrote) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{2 * kBlockData}}) {
    SCOPED_TRACE(size);
    Insert("Doc", Value(kBlockData, 1));
    Bytes mine = Read(*cursor_, "Doc");

    TDataSession other(engine_);
    TDataDirectory& other_directory = other.OpenDirectory("DB", "C:\\Tables", false);
    {
      std::unique_ptr<TDataCursor> writer = OpenCursor(other_directory, "Docs");
      Bytes theirs = Read(*writer, "Doc", true);
      Put(*writer, theirs, kNotes, Value(size, 2));
      writer->ModifyRecord(theirs);
    }
    other.CloseDirectory(&other_directory);

    SetName(*cursor_, mine, "Moved");
    cursor_->ModifyRecord(mine);
    EXPECT_EQ(BlobOf(*cursor_, Read(*cursor_, "Moved"), kNotes), Value(size, 2));
    EXPECT_EQ(UsedBlocks(), BlocksFor(size));
    cursor_->DeleteRecord(mine);
    EXPECT_EQ(UsedBlocks(), 0);
  }
}

// Random inserts, changes and deletes of records with values of random
// sizes against a map; every block of the BLOB file is either used by a
// value of the model or on the free list.
TEST_F(CursorBlobTest, RandomWritesMatchAModel) {
  std::map<std::string, Bytes> model;
  std::mt19937 random(11);
  auto expect_model = [&] {
    std::int64_t blocks = 0;
    for (const auto& [name, notes] : model) {
      EXPECT_EQ(BlobOf(*cursor_, Read(*cursor_, name), kNotes), notes) << name;
      blocks += BlocksFor(notes.size());
    }
    EXPECT_EQ(cursor_->TableRecordCount(), static_cast<std::int32_t>(model.size()));
    EXPECT_EQ(UsedBlocks(), blocks);
  };
  for (int step = 0; step < 200 && !HasFailure(); ++step) {
    std::string name = "K";
    name += std::to_string(random() % 25);
    const Bytes notes = Value(random() % 4 == 0 ? 0 : random() % 300, static_cast<std::uint32_t>(step));
    const bool present = model.contains(name);
    switch (random() % 3) {
      case 0:
        if (present) {
          EXPECT_EQ(CodeOf([&] { Insert(name, notes); }), KALDOR_KEYVIOL);
          cursor_->FreeAllBlobs(true);
        } else {
          Insert(name, notes);
          model[name] = notes;
        }
        break;
      case 1:
        if (present) {
          ChangeNotes(name, notes);
          model[name] = notes;
        }
        break;
      default:
        if (present) {
          Bytes record = Read(*cursor_, name, true);
          cursor_->DeleteRecord(record);
          model.erase(name);
        }
    }
    EXPECT_EQ(cursor_->OpenBlobCount(), 0u);
    if (step % 40 == 39) expect_model();
  }
  Reopen();
  expect_model();
}

class FailingBlobDiskTest : public CursorBlobTest {
 protected:
  FailingBlobDiskTest() : CursorBlobTest(&test_table::FaultyDisk()), faults_(test_table::FaultyDisk()) {}

  platform::FaultInjectionEnv& faults_;
};

// The value was saved into blocks that the failed write never kept: posting
// the same buffer again must save it again, not name the lost blocks.
TEST_F(FailingBlobDiskTest, AValueSurvivesAWriteThatFailedAfterSavingIt) {
  Insert("Doc", Value(2 * kBlockData, 1));
  for (const bool insert : {true, false}) {
    SCOPED_TRACE(insert ? "insert" : "change");
    Bytes record(cursor_->RecordSize());
    const std::string name = insert ? "New" : "Doc";
    if (insert) {
      cursor_->InitRecord(record);
      SetName(*cursor_, record, name);
    } else {
      record = Read(*cursor_, name, true);
    }
    Put(*cursor_, record, kNotes, Value(4 * kBlockData, 2));
    faults_.FailWrite(1, platform::kErrorDiskFull);
    EXPECT_NE(CodeOf([&] { insert ? cursor_->InsertRecord(record) : cursor_->ModifyRecord(record); }), 0);
    faults_.ClearFaults();
    EXPECT_EQ(cursor_->OpenBlobCount(), 1u);
    insert ? cursor_->InsertRecord(record) : cursor_->ModifyRecord(record);
    cursor_->FreeAllBlobs(true);
    Reopen();
    EXPECT_EQ(BlobOf(*cursor_, Read(*cursor_, name), kNotes), Value(4 * kBlockData, 2));
  }
  EXPECT_EQ(UsedBlocks(), 8);
}

// An insert, a change and a delete of records with multi-block values, with
// an I/O error, a short write or a full disk at each of their writes in
// turn: after every failure the reopened table holds the values and blocks
// it held before, and the write then gets through.
TEST_F(FailingBlobDiskTest, EveryFailingWriteLeavesValuesAndBlocksAsTheyWere) {
  std::map<std::string, Bytes> model;
  for (std::uint32_t k = 0; k < 3; ++k) {
    const std::string name = std::to_string(k).insert(0, "Keep");
    model[name] = Value((3 + k) * kBlockData, k);
    Insert(name, model[name]);
  }
  model["Old"] = Value(2 * kBlockData, 9);
  Insert("Old", model["Old"]);
  auto expect_model = [&] {
    Reopen();
    EXPECT_EQ(cursor_->TableRecordCount(), static_cast<std::int32_t>(model.size()));
    std::int64_t blocks = 0;
    for (const auto& [name, notes] : model) {
      EXPECT_EQ(BlobOf(*cursor_, Read(*cursor_, name), kNotes), notes) << name;
      blocks += BlocksFor(notes.size());
    }
    EXPECT_EQ(UsedBlocks(), blocks);
  };
  // Runs `write` with `fault` at its first write, its second, and so on
  // until it gets through; then `done` brings the model up to date.
  auto each_write_fails = [&](test_table::TFault fault, const std::function<void()>& write,
                              const std::function<void()>& done) {
    for (std::uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE(testing::Message() << fault << " at write " << nth);
      test_table::PlanFault(faults_, fault, nth);
      const std::uint16_t code = CodeOf(write);
      faults_.ClearFaults();
      cursor_->FreeAllBlobs(true);
      if (code == 0) break;
      expect_model();
      ASSERT_LT(nth, 100u) << "the write never got through";
    }
    done();
    expect_model();
  };
  for (int kind = 0; kind < 3 && !HasFailure(); ++kind) {
    const test_table::TFault fault = test_table::kWriteFaults[kind];
    const std::string added = std::to_string(kind).insert(0, "New");
    const std::string gone = std::to_string(kind).insert(0, "Keep");
    const Bytes notes = Value((4 + kind) * kBlockData, 20 + kind);
    each_write_fails(
        fault, [&] { Insert(added, notes); }, [&] { model[added] = notes; });
    each_write_fails(
        fault, [&] { ChangeNotes("Old", notes); }, [&] { model["Old"] = notes; });
    each_write_fails(
        fault,
        [&] {
          Bytes record = Read(*cursor_, gone);
          cursor_->DeleteRecord(record);
        },
        [&] { model.erase(gone); });
  }
}

}  // namespace
}  // namespace orn::engine
