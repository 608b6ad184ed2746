// The data file over a small hand-built table: a "Customers" file with two
// fields (Name VARCHAR(20), upper case, required; Amount INTEGER with a
// minimum) whose header and definitions the tests lay out byte by byte, so
// that the writer and the reader are both checked against the format rather
// than against each other.
#include "engine/storage/data_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/cipher.h"
#include "engine/base/error_codes.h"
#include "engine/database/data_engine.h"
#include "engine/storage/record.h"
#include "platform/clock.h"
#include "tests/engine/fake_table.h"
#include "tests/support/engine_error_code.h"
#include "tests/support/test_env.h"

namespace orn::engine {
namespace {

// The open table: a cipher keyed with the digest of "secret", a password
// check that knows only that password, and counters of what the file asked.
class TFakeTable : public test_table::TFakeTableBase<TDataFileOwner> {
 public:
  TFakeTable() : TFakeTableBase("Customers") {}
  // The data file reads its own Encrypted flag and never asks.
  bool IsEncrypted() const override { return false; }
  // Both calls go straight to the cipher keyed with Key(), so a test can seal a buffer itself and
  // compare it with what the file wrote.
  void EncryptBuffer(std::uint8_t* buffer, std::size_t size) override { cipher.EncryptBuffer(buffer, size); }
  void DecryptBuffer(std::uint8_t* buffer, std::size_t size) override { cipher.DecryptBuffer(buffer, size); }
  // Counts each call so a test can check how often the file asks. Any digest other than Key()
  // raises KALDOR_NOTSUFFTABLERIGHTS through the engine, which SetUp must have set.
  void CheckPassword(const TDigest& stored_digest) override {
    ++password_checks;
    if (stored_digest != Key()) engine->RaiseError(KALDOR_NOTSUFFTABLERIGHTS, {.TableName = "Customers"});
  }

  // Serves as the cipher key and as the only digest CheckPassword accepts, so a table created with
  // PasswordDigest = Key() reopens and any other stored digest fails.
  static TDigest Key() { return Md5("secret"); }

  // Set in SetUp; CheckPassword raises through it.
  TDataEngine* engine = nullptr;
  // Declared before cipher, so it is constructed first and is ready when cipher is built from it.
  TCryptoHooks hooks;
  TCipher cipher{hooks, Key().data(), Key().size()};
  int password_checks = 0;
};

using test::CodeOf;

// Writes raw bytes at a fixed offset. The string must already be long enough, since memcpy does
// not grow it.
void PutBytes(std::string& bytes, std::size_t at, const void* data, std::size_t size) {
  std::memcpy(bytes.data() + at, data, size);
}
template <typename T>
void Put(std::string& bytes, std::size_t at, T value) {
  PutBytes(bytes, at, &value, sizeof value);
}
void PutText(std::string& bytes, std::size_t at, const std::string& text) {
  // Stores one length byte followed by the characters, so texts must stay under 256 characters.
  // The next item lies at its own fixed offset, not right after the text.
  bytes[at] = static_cast<char>(text.size());
  PutBytes(bytes, at + 1, text.data(), text.size());
}

// Each stored field takes its PhysicalSize plus one byte, and the total rounds up to a multiple of
// 8: 52 becomes 56, as 30 becomes 32 and 65303 becomes 65304 in the layout test.
constexpr std::uint16_t kRecordSize = 56;  // 25 + (21 + 1) + (4 + 1) = 52, rounded to 56
// Slots begin after the 512-byte header and one 768-byte definition per field, here at byte 2048.
constexpr std::size_t kFirstRecord = 512 + 2 * 768;
constexpr std::size_t kAmountEntry = 512 + 768;  // the second definition

// The header of the hand-built table, as the format lays it out.
std::string HandHeader(std::int32_t change_count, double last_updated, std::uint8_t modified) {
  // Bytes not set stay zero, so the writer must zero them too for WriterProducesTheFormatsBytes to
  // match.
  std::string h(512, '\0');
  Put<std::int32_t>(h, 0, change_count);
  // Table version 6; the bad-file cases refuse 5 as old and 7 as foreign.
  h[8] = 6;
  const TDigest digest = Md5(kDefaultSignature);
  // The signature digest starts at byte 9, right after the version.
  PutBytes(h, 9, digest.data(), digest.size());
  Put<std::int32_t>(h, 25, 0);    // FirstFreeRecord
  Put<std::int32_t>(h, 29, 1);    // NextRecordSlot
  Put<std::int32_t>(h, 33, 0);    // LastRecordID
  Put<std::int32_t>(h, 37, 100);  // LastAutoIncValue
  Put<std::int32_t>(h, 41, 0);    // RecordCount
  Put<std::uint16_t>(h, 45, kRecordSize);
  Put<std::uint16_t>(h, 47, 2);  // FieldCount
  Put<std::uint16_t>(h, 49, 0);  // BlobFieldCount
  Put<std::int32_t>(h, 51, 512);
  Put<std::int32_t>(h, 55, 0);
  // The blob block size and index page size match Properties(), so the writer's header comes out
  // equal to this one.
  Put<std::int32_t>(h, 59, 4096);
  // Stored raw; the reader adds kLastUpdatedBias to it.
  Put<double>(h, 63, last_updated);
  PutText(h, 71, "Our customers");
  // Encrypted flag off. An encrypted table has 1 here, with its password digest stored from byte
  // 173.
  h[172] = 0;
  // Locale id 0; an unknown value here fails with KALDOR_CANNOTLOADLDDRV.
  Put<std::uint32_t>(h, 189, 0);
  // User major and minor versions, 3 and 7 as in Properties().
  Put<std::uint16_t>(h, 193, 3);
  Put<std::uint16_t>(h, 195, 7);
  // The writer's fresh header has 1 here, while GoodFile passes 0.
  h[197] = static_cast<char>(modified);
  return h;
}

// The two field definitions of the hand-built table.
std::string HandFieldDefs() {
  // Each definition entry is 768 bytes, so field n's entry starts at 768 * (n - 1) in this block.
  std::string d(2 * 768, '\0');
  // The field number is at entry offset 0, the name at 2 and the description at 63.
  Put<std::uint16_t>(d, 0, 1);
  PutText(d, 2, "Name");
  PutText(d, 63, "Full name");
  d[164] = 1;                      // VARCHAR
  Put<std::uint16_t>(d, 166, 20);  // Size
  // A size-20 string takes 21 bytes, so Amount's Offset is 25 + 21 + 1 = 47.
  Put<std::uint16_t>(d, 169, 21);  // PhysicalSize
  Put<std::uint16_t>(d, 172, 25);  // Offset
  d[174] = 1;                      // Required
  d[175] = 2;                      // upper case
  // The default value is at entry offset 378.
  PutText(d, 378, "nobody");
  Put<std::uint16_t>(d, 768 + 0, 2);
  PutText(d, 768 + 2, "Amount");
  d[768 + 164] = 6;  // INTEGER
  // The integer has Size 0 and PhysicalSize 4; giving it a Size is one of the bad-file cases.
  Put<std::uint16_t>(d, 768 + 169, 4);
  Put<std::uint16_t>(d, 768 + 172, 47);
  PutText(d, 768 + 176, "0");     // MinValue
  PutText(d, 768 + 277, "1000");  // MaxValue
  return d;
}

// The same two definitions as HandFieldDefs, in the form the writer takes and the reader must give
// back.
std::vector<TFieldDefinition> FieldDefs() {
  TFieldDefinition name;
  name.FieldNumber = 1;
  name.FieldName = "Name";
  name.Description = "Full name";
  name.DataType = kFieldTypeString;
  name.Size = 20;
  name.PhysicalSize = 21;
  name.Offset = 25;
  name.Required = true;
  name.CharCase = kCharCaseUpper;
  name.DefaultValue = "nobody";
  TFieldDefinition amount;
  amount.FieldNumber = 2;
  amount.FieldName = "Amount";
  amount.DataType = kFieldTypeInteger;
  amount.PhysicalSize = 4;
  amount.Offset = 47;
  amount.MinValue = "0";
  amount.MaxValue = "1000";
  return {name, amount};
}

// The table-wide values that HandHeader hard-codes, apart from the counts.
TDataTableProperties Properties() {
  TDataTableProperties properties;
  properties.UserMajorVersion = 3;
  properties.UserMinorVersion = 7;
  properties.LastAutoIncValue = 100;
  properties.BlobBlockSize = 512;
  properties.IndexPageSize = 4096;
  properties.Description = "Our customers";
  return properties;
}

// A slot of the hand-built table: active, RecordID `id`, Name `name`.
std::string Slot(std::int32_t id, const std::string& name) {
  // Byte 0 stays 0 for an active slot (a freed slot has 1), and the link in bytes 1 to 4 stays 0
  // as on disk. The RecordID goes at 5, the Offset of the RECORDID system field.
  std::string s(kRecordSize, '\0');
  Put<std::int32_t>(s, 5, id);
  // Byte 25, Name's Offset, is set to 1 and the text follows from 26. Amount's bytes from 47 stay
  // zero.
  s[25] = 1;
  PutBytes(s, 26, name.data(), name.size());
  return s;
}

class DataFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // The engine is started and wired into the fake table before any test opens a file, so
    // CheckPassword can raise.
    engine_.Start("kaldor.lck");
    table_.engine = &engine_;
    std::filesystem::create_directories(dir_);
    // The file is named by its Windows path as the engine sees it. DiskPath is the same file under
    // the test drives root, where tests read and write its bytes directly.
    file_.FileName = WindowsPath("customers.dat");
  }
  void TearDown() override {
    // Closing first releases the file before its directory is removed.
    file_.Close();
    std::filesystem::remove_all(dir_);
  }

  static std::string WindowsPath(const std::string& name) { return "C:\\DataFile\\" + name; }
  std::filesystem::path DiskPath() const { return dir_ / "customers.dat"; }
  std::string OnDisk() const { return test::ReadFile(DiskPath()); }

  // The hand-built table with two records.
  std::string GoodFile() const {
    // HandHeader's counts are for an empty table, so they are raised below for the two slots. The
    // file is kFirstRecord + 2 * kRecordSize bytes.
    std::string bytes = HandHeader(4, 1000.5, 0) + HandFieldDefs() + Slot(1, "ADA") + Slot(2, "BOB");
    // Slots are numbered from 1, so after slots 1 and 2 the next is 3.
    Put<std::int32_t>(bytes, 29, 3);  // NextRecordSlot
    Put<std::int32_t>(bytes, 33, 2);  // LastRecordID
    Put<std::int32_t>(bytes, 41, 2);  // RecordCount
    return bytes;
  }

  void OpenAndVerify() {
    file_.Open();
    // Open alone accepts wrong counts, as the repair test shows, so the bad-file cases need
    // VerifyHeader as well.
    file_.VerifyHeader();
  }

  // Creates the hand-built table through the writer.
  void CreateTable(bool encrypted) {
    file_.Create();
    // Properties and definitions are set before WriteHeader, whose FieldCount and RecordSize come
    // from the definitions.
    TDataTableProperties properties = Properties();
    if (encrypted) {
      properties.Encrypted = true;
      // The stored digest is Key(), the one password the fake table accepts on reopening.
      properties.PasswordDigest = TFakeTable::Key();
    }
    file_.SetTableProperties(properties);
    file_.SetFieldDefs(FieldDefs());
    file_.WriteHeader(true);
    file_.WriteFieldDefs();
  }

  // Appends one record with RecordID `id` and Name `name` at the end.
  void Append(std::int32_t id, const std::string& name) {
    // On a fresh table the free chain is empty, so each call gives the next new slot and Append
    // fills slots 1, 2, 3 in order.
    const TPinnedBuffer<TRecord> record = file_.TakeFreeSlot();
    // An ASSERT in a void helper returns from the helper only; the calling test carries on.
    ASSERT_TRUE(record);
    const std::string image = Slot(id, name);
    // The full slot image is copied in, with byte 0 and the link left zero as Slot built them.
    record->SetData(image.data());
    // TakeFreeSlot does not count records, so the caller raises RecordCount itself.
    file_.IncRecordCount();
  }

  std::string ReadSlot(std::int32_t number) {
    const TPinnedBuffer<> buffer = file_.GetBuffer(0, number, {});
    EXPECT_TRUE(buffer);
    // The std::string copies the bytes while the buffer is still pinned.
    return std::string(reinterpret_cast<const char*>(buffer->Data()), buffer->DataSize());
  }

  TDataEngine engine_;
  TFakeTable table_;
  TDataFile file_{engine_, table_};
  const std::filesystem::path dir_ = test::DrivesRoot() / "c" / "DataFile";
};

TEST_F(DataFileTest, WriterProducesTheFormatsBytes) {
  // Read before creation, so the stamp must fall between this and a reading taken afterwards.
  const double before = platform::Now();
  CreateTable(false);
  const std::string bytes = OnDisk();
  // A new table holds the header and the definitions, and no slots.
  ASSERT_EQ(bytes.size(), kFirstRecord);
  // LastUpdated is the only field that depends on the clock.
  double stamp = 0;
  std::memcpy(&stamp, bytes.data() + 63, sizeof stamp);
  // The stored stamp plus kLastUpdatedBias must lie between the clock readings, with 1e-6 of slack
  // either way.
  EXPECT_GE(stamp + kLastUpdatedBias, before - 1e-6);
  EXPECT_LE(stamp + kLastUpdatedBias, platform::Now() + 1e-6);
  // With the stamp copied in, the header must match byte for byte, with change count 1 after the
  // first write and the modified byte set to 1.
  EXPECT_EQ(bytes.substr(0, 512), HandHeader(1, stamp, 1));
  EXPECT_EQ(bytes.substr(512), HandFieldDefs());
  // The table was told of exactly one change.
  EXPECT_EQ(table_.changes, 1);
  EXPECT_FALSE(file_.HeaderModified());
  // Nothing is pending, so both writes return false.
  EXPECT_FALSE(file_.WriteHeader(false));
  EXPECT_FALSE(file_.WriteFieldDefs());
}

TEST_F(DataFileTest, ReaderTakesEveryFieldFromTheFormatsBytes) {
  test::WriteFile(DiskPath(), GoodFile());
  OpenAndVerify();
  EXPECT_EQ(file_.ChangeCount(), 4);
  EXPECT_EQ(file_.TableVersion(), 6);
  EXPECT_EQ(file_.SignatureDigest(), Md5(kDefaultSignature));
  EXPECT_EQ(file_.NextRecordSlot(), 3);
  // Counts the slots the file holds, NextRecordSlot - 1.
  EXPECT_EQ(file_.PhysicalRecordCount(), 2);
  EXPECT_EQ(file_.LastRecordID(), 2);
  EXPECT_EQ(file_.LastAutoIncValue(), 100);
  EXPECT_EQ(file_.RecordCount(), 2);
  EXPECT_EQ(file_.RecordSize(), kRecordSize);
  EXPECT_EQ(file_.FieldCount(), 2);
  EXPECT_EQ(file_.BlobBlockSize(), 512);
  EXPECT_EQ(file_.IndexPageSize(), 4096);
  // The reader adds kLastUpdatedBias to the stored 1000.5.
  EXPECT_DOUBLE_EQ(file_.LastUpdated(), 1000.5 + kLastUpdatedBias);
  EXPECT_EQ(file_.Description(), "Our customers");
  EXPECT_FALSE(file_.Encrypted());
  EXPECT_EQ(file_.UserMajorVersion(), 3);
  EXPECT_EQ(file_.UserMinorVersion(), 7);
  // 512 + 2 * 768 = 2048, worked out from FieldCount.
  EXPECT_EQ(file_.FirstRecordOffset(), static_cast<std::int64_t>(kFirstRecord));

  const std::vector<TFieldDefinition> expected = FieldDefs();
  ASSERT_EQ(file_.FieldDefs().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const TFieldDefinition& got = file_.FieldDefs()[i];
    const TFieldDefinition& want = expected[i];
    EXPECT_EQ(got.FieldNumber, want.FieldNumber);
    EXPECT_EQ(got.FieldName, want.FieldName);
    EXPECT_EQ(got.Description, want.Description);
    EXPECT_EQ(got.DataType, want.DataType);
    EXPECT_EQ(got.Size, want.Size);
    EXPECT_EQ(got.PhysicalSize, want.PhysicalSize);
    EXPECT_EQ(got.Offset, want.Offset);
    EXPECT_EQ(got.Required, want.Required);
    EXPECT_EQ(got.CharCase, want.CharCase);
    EXPECT_EQ(got.MinValue, want.MinValue);
    EXPECT_EQ(got.MaxValue, want.MaxValue);
    EXPECT_EQ(got.DefaultValue, want.DefaultValue);
    // Position is the definition's 1-based place in the list.
    EXPECT_EQ(got.Position, i + 1);
  }

  // Slots read back with their own number as slot link.
  std::string first = Slot(1, "ADA");
  // A slot read back carries its own number in the link bytes 1 to 4, though they are 0 on disk.
  Put<std::int32_t>(first, 1, 1);
  EXPECT_EQ(ReadSlot(1), first);
  // For slot 2 only the name bytes are compared.
  EXPECT_EQ(ReadSlot(2).substr(26, 3), "BOB");
}

TEST_F(DataFileTest, LookUpsFindUserAndSystemFields) {
  test::WriteFile(DiskPath(), GoodFile());
  file_.Open();
  EXPECT_EQ(file_.FieldDef(2)->FieldName, "Amount");
  // Negative numbers give the system fields, -1 RecordID and -2 RecordHash, as their shared
  // definitions.
  EXPECT_EQ(file_.FieldDef(-1), &RecordIDFieldDefinition());
  EXPECT_EQ(file_.FieldDef(-2), &RecordHashFieldDefinition());
  // 0 and numbers past FieldCount give null rather than raising.
  EXPECT_EQ(file_.FieldDef(0), nullptr);
  EXPECT_EQ(file_.FieldDef(3), nullptr);
  EXPECT_EQ(file_.FindFieldDef(1)->FieldName, "Name");
  EXPECT_EQ(file_.FindFieldDef(7), nullptr);
  // Names match regardless of case. An unknown name gives 0, a number FieldDef refuses.
  EXPECT_EQ(file_.FieldIndexByName("aMoUnT"), 2);
  EXPECT_EQ(file_.FieldIndexByName("recordhash"), -2);
  EXPECT_EQ(file_.FieldIndexByName("Price"), 0);
  // RECORDID's Offset 5 is where Slot writes the RecordID.
  EXPECT_EQ(file_.FieldDefByName("RECORDID")->Offset, 5);
  EXPECT_EQ(file_.FieldDefByName("Price"), nullptr);

  TFieldDefinition change = file_.FieldDefs()[0];
  // A 78-character name is cut to kFieldNameLength.
  change.FieldName = "Customer" + std::string(70, 'x');
  change.MaxValue = "ZZZ";
  change.Size = 99;  // not taken
  file_.ModifyFieldDef(1, change);
  EXPECT_EQ(file_.FieldDef(1)->FieldName.size(), kFieldNameLength);
  EXPECT_EQ(file_.FieldDef(1)->MaxValue, "ZZZ");
  EXPECT_EQ(file_.FieldDef(1)->Size, 20);
  // Only numbers 1 to FieldCount may be changed; 3 raises KALDOR_OUTOFRANGE.
  EXPECT_EQ(CodeOf([&] { file_.ModifyFieldDef(3, change); }), KALDOR_OUTOFRANGE);
  // The change leaves the definitions pending, so this write returns true.
  EXPECT_TRUE(file_.WriteFieldDefs());
}

TEST_F(DataFileTest, EncryptedTableKeepsItsHeaderPlain) {
  CreateTable(true);
  Append(1, "ADA");
  Append(2, "BOB");
  // The slots are flushed, then the header with its new counts is written.
  file_.FlushBuffers(false);
  file_.WriteHeader(false);
  file_.Close();

  const std::string bytes = OnDisk();
  // Encryption keeps sizes: the file is exactly as long as the plain layout.
  ASSERT_EQ(bytes.size(), kFirstRecord + 2 * kRecordSize);
  // The version, the Encrypted flag and FieldCount are all readable without decryption.
  EXPECT_EQ(bytes[8], 6);
  EXPECT_EQ(bytes[172], 1);
  std::uint16_t field_count = 0;
  std::memcpy(&field_count, bytes.data() + 47, 2);
  EXPECT_EQ(field_count, 2);

  // Definitions: one encrypted block; slots: each encrypted on its own.
  std::string defs = HandFieldDefs();
  // Sealing the whole definitions block in one call must give the bytes on disk.
  table_.EncryptBuffer(reinterpret_cast<std::uint8_t*>(defs.data()), defs.size());
  EXPECT_EQ(bytes.substr(512, defs.size()), defs);
  std::string sealed = Slot(2, "BOB");
  // Slot 2 sealed on its own matches its bytes on disk, so it does not depend on slot 1.
  table_.EncryptBuffer(reinterpret_cast<std::uint8_t*>(sealed.data()), sealed.size());
  EXPECT_EQ(bytes.substr(kFirstRecord + kRecordSize, kRecordSize), sealed);
  std::string second = Slot(2, "BOB");
  Put<std::int32_t>(second, 1, 2);  // a slot read knows its number

  OpenAndVerify();
  // Opening checked the stored digest once.
  EXPECT_EQ(table_.password_checks, 1);
  // A readable MaxValue shows the definitions were decrypted.
  EXPECT_EQ(file_.FieldDef(2)->MaxValue, "1000");
  EXPECT_EQ(ReadSlot(2), second);
}

TEST_F(DataFileTest, AnEncryptedTableWithoutItsPasswordDoesNotOpen) {
  CreateTable(true);
  file_.Close();
  std::string bytes = OnDisk();
  // Byte 173 lies in the stored password digest. Flipping one bit gives a digest that Key() never
  // matches.
  bytes[173] ^= 1;  // a digest no password matches
  test::WriteFile(DiskPath(), bytes);
  EXPECT_EQ(CodeOf([&] { file_.Open(); }), KALDOR_NOTSUFFTABLERIGHTS);
  // The refused open left the file untouched.
  EXPECT_EQ(OnDisk(), bytes);
}

TEST_F(DataFileTest, TheDefaultSignatureOpensUnderAnyOther) {
  test::WriteFile(DiskPath(), GoodFile());
  engine_.SetSignature("Other signature");
  // A file carrying the default signature's digest opens under another signature; CodeOf gives 0
  // when nothing is raised.
  EXPECT_EQ(CodeOf([&] { OpenAndVerify(); }), 0);
  file_.Close();

  // A table made under that signature is foreign to an engine on the default.
  file_.FileName = WindowsPath("other.dat");
  CreateTable(false);
  file_.Close();
  engine_.SetSignature(kDefaultSignature);
  // The reverse fails: an engine on the default signature refuses the other table with
  // KALDOR_BADSIGNATURE.
  EXPECT_EQ(CodeOf([&] { file_.Open(); }), KALDOR_BADSIGNATURE);
}

// One way of spoiling the good file, and what opening (and verifying) says.
struct TBadFile {
  const char* name;
  // Edits a fresh copy of GoodFile in place.
  std::function<void(std::string&)> spoil;
  // The code opening and verifying must raise; no case expects 0.
  std::uint16_t code;
};

TEST_F(DataFileTest, BadFilesAreRejectedAndLeftAsTheyAre) {
  // Gives the file position of an offset within definition entry `entry` (0 for Name, 1 for
  // Amount), e.g. field(1, 164) = 512 + 768 + 164 = 1444.
  auto field = [](std::size_t entry, std::size_t offset) { return 512 + 768 * entry + offset; };
  // The slot cases need the file to hold exactly NextRecordSlot - 1 slots and nothing after them.
  // "NAME " counts as a duplicate of "Name", "recordid" is reserved, Offset 48 breaks the 47 that
  // follows from Name, and "1e3" is refused as an integer maximum.
  const std::vector<TBadFile> cases = {
      {"truncated header", [](std::string& b) { b.resize(300); }, KALDOR_READERR},
      {"truncated definitions", [](std::string& b) { b.resize(kAmountEntry + 100); }, KALDOR_READERR},
      {"version 5", [](std::string& b) { b[8] = 5; }, KALDOR_OLDVERSION},
      {"version 7", [](std::string& b) { b[8] = 7; }, KALDOR_BADSIGNATURE},
      {"foreign signature", [](std::string& b) { b[9] ^= 0x40; }, KALDOR_BADSIGNATURE},
      {"1025 fields", [](std::string& b) { Put<std::uint16_t>(b, 47, 1025); }, KALDOR_HEADERCORRUPT},
      {"more slots than the file", [](std::string& b) { Put<std::int32_t>(b, 29, 4); }, KALDOR_HEADERCORRUPT},
      {"fewer slots than the file", [](std::string& b) { Put<std::int32_t>(b, 29, 2); }, KALDOR_HEADERCORRUPT},
      {"byte after the last slot", [](std::string& b) { b += '\0'; }, KALDOR_HEADERCORRUPT},
      {"free chain beyond the slots", [](std::string& b) { Put<std::int32_t>(b, 25, 3); }, KALDOR_HEADERCORRUPT},
      {"record count beyond the slots", [](std::string& b) { Put<std::int32_t>(b, 41, 3); }, KALDOR_HEADERCORRUPT},
      {"record size", [](std::string& b) { Put<std::uint16_t>(b, 45, 64); }, KALDOR_HEADERCORRUPT},
      {"zero record size", [](std::string& b) { Put<std::uint16_t>(b, 45, 0); }, KALDOR_HEADERCORRUPT},
      {"no fields", [](std::string& b) { Put<std::uint16_t>(b, 47, 0); }, KALDOR_HEADERCORRUPT},
      {"unknown locale", [](std::string& b) { Put<std::uint32_t>(b, 189, 0x7F7F); }, KALDOR_CANNOTLOADLDDRV},
      {"type 0", [&](std::string& b) { b[field(1, 164)] = 0; }, KALDOR_HEADERCORRUPT},
      {"unknown type 13", [&](std::string& b) { b[field(1, 164)] = 13; }, KALDOR_HEADERCORRUPT},
      {"string of size 0", [&](std::string& b) { Put<std::uint16_t>(b, field(0, 166), 0); }, KALDOR_HEADERCORRUPT},
      {"string of size 513", [&](std::string& b) { Put<std::uint16_t>(b, field(0, 166), 513); }, KALDOR_HEADERCORRUPT},
      {"integer with a size", [&](std::string& b) { Put<std::uint16_t>(b, field(1, 166), 4); }, KALDOR_HEADERCORRUPT},
      {"integer with decimals", [&](std::string& b) { b[field(1, 168)] = 2; }, KALDOR_HEADERCORRUPT},
      {"offset", [&](std::string& b) { Put<std::uint16_t>(b, field(1, 172), 48); }, KALDOR_HEADERCORRUPT},
      {"field number", [&](std::string& b) { Put<std::uint16_t>(b, field(1, 0), 1); }, KALDOR_HEADERCORRUPT},
      {"duplicate name", [&](std::string& b) { PutText(b, field(1, 2), "NAME "); }, KALDOR_HEADERCORRUPT},
      {"reserved name", [&](std::string& b) { PutText(b, field(1, 2), "recordid"); }, KALDOR_HEADERCORRUPT},
      {"empty name", [&](std::string& b) { b[field(1, 2)] = 0; }, KALDOR_HEADERCORRUPT},
      {"name starting with a digit", [&](std::string& b) { PutText(b, field(1, 2), "1st"); }, KALDOR_HEADERCORRUPT},
      {"bad default", [&](std::string& b) { PutText(b, field(1, 378), "ten"); }, KALDOR_HEADERCORRUPT},
      {"bad maximum", [&](std::string& b) { PutText(b, field(1, 277), "1e3"); }, KALDOR_HEADERCORRUPT},
      {"compression on a string", [&](std::string& b) { b[field(0, 479)] = 1; }, KALDOR_HEADERCORRUPT},
      {"char case 3", [&](std::string& b) { b[field(0, 175)] = 3; }, KALDOR_HEADERCORRUPT},
  };
  for (const TBadFile& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = GoodFile();
    // Each case spoils its own copy, so no case carries another's change.
    c.spoil(bytes);
    test::WriteFile(DiskPath(), bytes);
    EXPECT_EQ(CodeOf([&] { OpenAndVerify(); }), c.code);
    // Closing between cases makes each Open start fresh.
    file_.Close();
    // A rejected file must not be rewritten.
    EXPECT_EQ(OnDisk(), bytes);
  }
  // The good file still opens after all the failures, so the codes came from the spoiled bytes and
  // not from leftover state.
  test::WriteFile(DiskPath(), GoodFile());
  EXPECT_EQ(CodeOf([&] { OpenAndVerify(); }), 0);
}

TEST_F(DataFileTest, RepairMendsCountsThatDisagreeWithTheFile) {
  std::string bytes = GoodFile();
  // Nine claims eight slots while two are on disk, chain head 5 lies past them, and -1 is a
  // negative count.
  Put<std::int32_t>(bytes, 29, 9);   // NextRecordSlot
  Put<std::int32_t>(bytes, 25, 5);   // FirstFreeRecord
  Put<std::int32_t>(bytes, 41, -1);  // RecordCount
  test::WriteFile(DiskPath(), bytes);
  // Open accepts these counts.
  file_.Open();
  std::vector<std::string> findings;
  const TRepairReport report = [&](const std::string& message) { findings.push_back(message); };
  // With false, RepairHeader only reports, one message per wrong count, and changes nothing, so
  // verification still fails.
  file_.RepairHeader(false, report);
  EXPECT_EQ(findings.size(), 3u);
  EXPECT_EQ(CodeOf([&] { file_.VerifyHeader(); }), KALDOR_HEADERCORRUPT);
  file_.RepairHeader(true, report);
  // NextRecordSlot becomes 3 to match the two slots on disk, the chain is cut to empty, and the
  // count is set to 0.
  EXPECT_EQ(file_.NextRecordSlot(), 3);
  EXPECT_EQ(file_.FirstFreeRecord(), 0);
  EXPECT_EQ(file_.RecordCount(), 0);
  EXPECT_EQ(CodeOf([&] { file_.VerifyHeader(); }), 0);
}

TEST_F(DataFileTest, FieldDefinitionsSetTheRecordLayoutWithinTheLimits) {
  file_.Create();
  TFieldDefinition integer;
  integer.FieldNumber = 1;
  integer.FieldName = "N";
  integer.DataType = kFieldTypeInteger;
  integer.PhysicalSize = 4;
  integer.Offset = 25;
  file_.SetFieldDefs(std::vector{integer});
  // 25 + (4 + 1) = 30, rounded up to 32.
  EXPECT_EQ(file_.RecordSize(), 32);
  // One definition entry, so slots start at 512 + 768.
  EXPECT_EQ(file_.FirstRecordOffset(), 512 + 768);

  TFieldDefinition blob = integer;
  blob.DataType = kFieldTypeBlob;
  blob.PhysicalSize = 8;
  // 128 blob fields are accepted and counted; 129 raise KALDOR_BLOBLIMIT.
  file_.SetFieldDefs(std::vector<TFieldDefinition>(128, blob));
  EXPECT_EQ(file_.BlobFieldCount(), 128);
  EXPECT_EQ(CodeOf([&] { file_.SetFieldDefs(std::vector<TFieldDefinition>(129, blob)); }), KALDOR_BLOBLIMIT);

  TFieldDefinition text = integer;
  text.DataType = kFieldTypeString;
  text.PhysicalSize = 513;
  // 25 + 127 x 514 = 65303, rounded 65304; one more field of 231 bytes
  // reaches 65535.
  std::vector<TFieldDefinition> wide(127, text);
  file_.SetFieldDefs(wide);
  EXPECT_EQ(file_.RecordSize(), 65304);
  text.PhysicalSize = 231;
  wide.push_back(text);
  EXPECT_EQ(CodeOf([&] { file_.SetFieldDefs(wide); }), KALDOR_RECTOOBIG);
  wide.back().NotStored = true;  // takes no room
  EXPECT_EQ(CodeOf([&] { file_.SetFieldDefs(wide); }), 0);

  // From 1 to 1024 fields are allowed: none and 1025 both raise KALDOR_FLDLIMIT.
  EXPECT_EQ(CodeOf([&] { file_.SetFieldDefs({}); }), KALDOR_FLDLIMIT);
  EXPECT_EQ(CodeOf([&] { file_.SetFieldDefs(std::vector<TFieldDefinition>(1025, integer)); }), KALDOR_FLDLIMIT);
}

TEST_F(DataFileTest, FreedSlotsAreReusedLastFreedFirst) {
  CreateTable(false);
  // Fills slots 1 to 8, leaving NextRecordSlot at 9.
  for (std::int32_t id = 1; id <= 8; ++id) Append(id, "R");
  auto free_slot = [&](std::int32_t number) {
    const TPinnedBuffer<TRecord> record = file_.GetBuffer(0, number, {}).As<TRecord>();
    ASSERT_TRUE(record);
    file_.FreeSlot(*record);
    // The freed slot is marked dirty, so a flush writes its deleted flag and link.
    EXPECT_TRUE(record->IsDirty());
  };
  auto take = [&] {
    const TPinnedBuffer<TRecord> record = file_.TakeFreeSlot();
    EXPECT_TRUE(record);
    return record->Number();
  };
  free_slot(3);
  free_slot(7);
  // The last slot freed heads the chain.
  EXPECT_EQ(file_.FirstFreeRecord(), 7);
  EXPECT_EQ(file_.NextFreeSlot(), 7);

  // The chain survives a write and a re-read of the file.
  file_.FlushBuffers(false);
  file_.WriteHeader(false);
  file_.Close();
  const std::string bytes = OnDisk();
  // Slot 7 starts at kFirstRecord + 6 * kRecordSize, and byte 0 is 1 for a freed slot.
  EXPECT_EQ(bytes[kFirstRecord + 6 * kRecordSize], 1);  // slot 7 deleted
  std::int32_t link = 0;
  std::memcpy(&link, bytes.data() + kFirstRecord + 6 * kRecordSize + 1, 4);
  // Its link names slot 3, the slot freed before it.
  EXPECT_EQ(link, 3);
  file_.Open();

  // Slots come back in reverse order of freeing, 7 then 3, which empties the chain.
  EXPECT_EQ(take(), 7);
  EXPECT_EQ(take(), 3);
  EXPECT_EQ(file_.FirstFreeRecord(), 0);
  // With the chain empty, a new slot is added after slot 8.
  EXPECT_EQ(take(), 9);
  EXPECT_EQ(file_.NextRecordSlot(), 10);

  // A chain that leads to a record in use is corrupt, not a free slot.
  file_.SetFirstFreeRecord(2);
  EXPECT_EQ(CodeOf([&] { file_.TakeFreeSlot(); }), KALDOR_FILECORRUPT);
  // The refusal leaves the chain head where it was.
  EXPECT_EQ(file_.FirstFreeRecord(), 2);
  EXPECT_EQ(file_.FindCachedBuffer(2)->PinCount(), 0);  // the refused slot is not left pinned
}

TEST_F(DataFileTest, ARecordChangedSinceItWasReadIsRefused) {
  CreateTable(false);
  Append(1, "ADA");
  const TPinnedBuffer<TRecord> pin = file_.GetBuffer(0, 1, {}).As<TRecord>();
  ASSERT_TRUE(pin);
  TRecord& slot = *pin;
  const TDigest read = Md5("as read");
  // The stored hash is set by hand to the digest the reader is taken to have seen.
  slot.SetRecordHash(read);
  EXPECT_EQ(CodeOf([&] { file_.CheckUnchanged(slot, read); }), 0);
  TDigest other = read;
  other[15] ^= 1;
  // A one-bit difference in the last digest byte counts as a changed record.
  EXPECT_EQ(CodeOf([&] { file_.CheckUnchanged(slot, other); }), KALDOR_KEYORRECDELETED);
  file_.FreeSlot(slot);
  // A freed slot is refused with the same code, even with the matching digest.
  EXPECT_EQ(CodeOf([&] { file_.CheckUnchanged(slot, read); }), KALDOR_KEYORRECDELETED);
}

TEST_F(DataFileTest, CountersWrapAndEmptyingResetsThem) {
  CreateTable(false);
  Append(1, "A");
  file_.SetLastRecordID(2147483646);
  // The ID after 2147483647 is 1, not 0 or a negative number.
  EXPECT_EQ(file_.NextRecordID(), 2147483647);
  EXPECT_EQ(file_.NextRecordID(), 1);
  // Blob revisions count from 1.
  EXPECT_EQ(file_.NextBlobRevision(), 1);
  file_.FlushBuffers(false);
  file_.WriteHeader(false);
  // Creation wrote change count 1, and this write raises it to 2.
  EXPECT_EQ(file_.ChangeCount(), 2);

  // Resets the counters to an empty table's but keeps the Description and the blob revision, and
  // marks the header for writing.
  file_.EmptyFile();
  EXPECT_EQ(file_.ChangeCount(), 0);
  EXPECT_EQ(file_.NextRecordSlot(), 1);
  EXPECT_EQ(file_.LastRecordID(), 0);
  EXPECT_EQ(file_.LastAutoIncValue(), 0);
  EXPECT_EQ(file_.RecordCount(), 0);
  EXPECT_EQ(file_.LastBlobRevision(), 1);
  EXPECT_EQ(file_.Description(), "Our customers");
  EXPECT_TRUE(file_.HeaderModified());
  // The pending write goes through and counts 1 from the reset. The file shrinks to the header and
  // the definitions.
  EXPECT_TRUE(file_.WriteHeader(false));
  EXPECT_EQ(file_.ChangeCount(), 1);
  EXPECT_EQ(OnDisk().size(), kFirstRecord);
  // The emptied file passes verification; a raise would fail the test.
  file_.VerifyHeader();
}

TEST_F(DataFileTest, AnotherWritersHeaderIsNoticed) {
  CreateTable(false);
  file_.Close();
  file_.Open();
  TFakeTable other_table;
  // A second file object with its own fake table opens the same file.
  TDataFile other(engine_, other_table);
  other.FileName = file_.FileName;
  other.Open();
  // Nothing has been written since it opened.
  EXPECT_FALSE(other.HeaderChanged());
  file_.IncRecordCount();
  file_.MarkHeaderChanged();
  EXPECT_FALSE(other.HeaderChanged());  // a transaction's change stays in memory
  file_.WriteHeader(false);
  // HeaderChanged finds the new header on disk and loads it, so the other object shows RecordCount
  // 1 with no change pending of its own.
  EXPECT_TRUE(other.HeaderChanged());
  EXPECT_EQ(other.RecordCount(), 1);
  EXPECT_FALSE(other.HeaderModified());
}

TEST_F(DataFileTest, LockBytesLieWhereTheLayoutPutsThem) {
  file_.InMemory = true;  // the engine's own lock list: conflicts show within one process
  CreateTable(false);
  EXPECT_TRUE(file_.LockRecordByte(1));
  // A lock held in this process fails when asked for again.
  EXPECT_FALSE(file_.LockRecordByte(1));
  // Locking all records fails while any one record is locked.
  EXPECT_FALSE(file_.LockAllRecords());
  // The semaphore byte does not clash with the record lock.
  EXPECT_TRUE(file_.LockSemaphoreByte(1));
  EXPECT_TRUE(file_.UnlockRecordByte(1));
  EXPECT_TRUE(file_.LockAllRecords());  // the semaphores lie below the records
  // MaxRecords is a lockable record number, and the all-records lock covers it.
  EXPECT_FALSE(file_.LockRecordByte(engine_.MaxRecords()));
  EXPECT_TRUE(file_.UnlockAllRecords());
  EXPECT_TRUE(file_.LockRecordByte(engine_.MaxRecords()));
  // 0 and -1 are not record numbers, and 0 and 1025 are outside the semaphore range.
  for (std::int32_t bad : {0, -1}) EXPECT_FALSE(file_.LockRecordByte(bad));
  for (std::int32_t bad : {0, 1025}) EXPECT_FALSE(file_.LockSemaphoreByte(bad));
  // Releases the semaphore taken above, which is still held.
  EXPECT_TRUE(file_.UnlockSemaphoreByte(1));
}

}  // namespace
}  // namespace orn::engine
