// Table streams: round trips in both record modes (BLOB values, nulls, empty
// tables), the exact bytes of a small stream, loading by field name with
// values cut and converted, streams of older versions, progress reports, and
// malformed streams refused with nothing inserted.
#include "engine/backup/table_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/base/packed_bytes.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table_creation.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "engine/storage/record.h"
#include "engine/storage/record_fields.h"
#include "tests/engine/customer_fields.h"
#include "tests/engine/table_test_base.h"
#include "tests/support/engine_error_code.h"
#include "tests/support/test_env.h"

namespace orn::engine {
namespace {

using test::CodeOf;
using test_table::Field;
using Bytes = std::vector<std::uint8_t>;

// A field value to store: nullopt for null; the bytes handed to SetField
// (or, for a BLOB field, the value's bytes).
using TValue = std::optional<Bytes>;

// Adds the terminating zero byte that a string field value carries. Text("ab") is the three bytes
// 'a', 'b', 0, which fits a 3-character field of physical size 4 as 'a', 'b', 0, 0.
TValue Text(const std::string& text) {
  Bytes bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

// Writes `value` little-endian in exactly sizeof(T) bytes, so the deduced type sets the width:
// Number(0) deduces int, Number(1.5) gives the 8 bytes of a double for a FLOAT. That is why Amount
// values are spelled Number<std::int32_t>.
template <typename T>
TValue Number(T value) {
  Bytes bytes(sizeof(T));
  StoreLE(bytes.data(), value);
  return bytes;
}

// The same size and seed always give the same bytes, so a test can rebuild a stored value to look
// for it. Compressible values repeat 'a' to 'g' with period 7; the others come from a Mersenne
// twister seeded with `seed`.
TValue Blob(std::size_t size, std::uint32_t seed, bool compressible = false) {
  Bytes bytes(size);
  std::mt19937 random(seed);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>(compressible ? 'a' + i % 7 : random());
  }
  return bytes;
}

// Appends little-endian `value` to `out`.
template <typename T>
void Put(Bytes& out, T value) {
  // Grows `out` first and stores at the old end, so the value lands after whatever was already
  // written.
  const std::size_t at = out.size();
  out.resize(at + sizeof(T));
  StoreLE(out.data() + at, value);
}

// No terminator is appended: names in the stream header are preceded by their length byte instead.
void PutText(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// "Items": Name VARCHAR(20), Amount INTEGER, Price FLOAT, Notes MEMO and
// Photo GRAPHIC compressed at level 6.
std::vector<TFieldDefinition> ItemFields() {
  std::vector<TFieldDefinition> fields = {Field("Name", kFieldTypeString, 0, 20), Field("Amount", kFieldTypeInteger),
                                          Field("Price", kFieldTypeFloat), Field("Notes", kFieldTypeBlob, kSubTypeMemo),
                                          Field("Photo", kFieldTypeBlob, kSubTypeGraphic)};
  // Only Photo compresses; the round-trip test checks that its bytes still appear uncompressed in
  // a stream.
  fields[4].Compression = 6;
  return fields;
}

class TableStreamTest : public test_table::TableTest {
 protected:
  // Empties cursors_ before the base fixture's teardown runs, so every cursor Create opened is
  // destroyed first.
  void TearDown() override {
    cursors_.clear();
    TableTest::TearDown();
  }

  // Creates `name` with `fields` (and 64-byte BLOB blocks) and answers an
  // open cursor on it.
  TDataCursor& Create(const std::string& name, std::vector<TFieldDefinition> fields) {
    TTableCreateOptions options;
    options.IndexPageSize = 1024;
    options.BlobBlockSize = 64;
    // Every index slot stays default-constructed and a count of 0 is passed alongside.
    std::array<TIndexDefinition, kIndexSlotCount> indexes{};
    CreateTable(name, options, fields, indexes, 0);
    // Each cursor is held by a unique_ptr, so the reference returned stays valid when cursors_
    // grows and reallocates.
    auto& cursor = *cursors_.emplace_back(std::make_unique<TDataCursor>(*directory_));
    cursor.SetTableName(name);
    cursor.Open();
    return cursor;
  }

  // Inserts one record whose fields take `values` in field order.
  static void Insert(TDataCursor& cursor, const std::vector<TValue>& values) {
    Bytes record(cursor.RecordSize());
    cursor.InitRecord(record);
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Field positions are 1-based, so values[0] goes to field 1. Fields past the end of `values`
      // keep what InitRecord gave them.
      const auto position = static_cast<std::int32_t>(i + 1);
      const TFieldDefinition& field = cursor.FieldDef(position);
      if (!values[i]) {
        SetFieldNull(field, record);
      } else if (field.IsBlob()) {
        // A BLOB value goes through the cursor, written from offset 0, not into the record bytes.
        cursor.OpenBlob(position, record);
        cursor.PutBlob(position, record, 0, *values[i]);
      } else {
        SetField(field, record, cursor.LocaleID(), *values[i]);
      }
    }
    cursor.InsertRecord(record);
    cursor.FreeAllBlobs(true);
  }

  // Every record in the cursor's order: per field "-" for null, else the
  // value bytes (a BLOB field's value read through the cursor); with
  // `identity`, RecordID and RecordHash first.
  static std::vector<std::vector<std::string>> Dump(TDataCursor& cursor, bool identity = false) {
    std::vector<std::vector<std::string>> rows;
    Bytes record(cursor.RecordSize());
    cursor.First();
    while (cursor.Next(record) == 0) {
      std::vector<std::string> row;
      // The identity prefix is the record's bytes from kRecordIDAt up to kRecordHeaderSize,
      // compared as one string.
      if (identity) row.emplace_back(record.begin() + kRecordIDAt, record.begin() + kRecordHeaderSize);
      for (std::int32_t position = 1; position <= cursor.FieldCount(); ++position) {
        const TFieldDefinition& field = cursor.FieldDef(position);
        // A zero byte at the field's Offset marks null; any other byte means the value follows at
        // ValueOffset.
        if (record[field.Offset] == 0) {
          row.emplace_back("-");
        } else if (field.IsBlob()) {
          Bytes value(static_cast<std::size_t>(cursor.OpenBlob(position, record, TBlobOpenMode::kRead)));
          cursor.GetBlob(position, record, 0, value);
          cursor.FreeBlob(position, record);
          row.emplace_back(value.begin(), value.end());
        } else {
          const auto value = record.begin() + field.ValueOffset();
          row.emplace_back(value, value + field.PhysicalSize);
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // "Items" with three records (the record inserted first was deleted
  // again, so RecordIDs start at 2).
  TDataCursor& Items() {
    TDataCursor& items = Create("Items", ItemFields());
    Insert(items, {Text("gone"), Number(0), std::nullopt, std::nullopt, std::nullopt});
    // This record's 8-byte Notes ("note one" and zero) and 3000-byte Photo are what the offsets in
    // the malformed-stream test count on.
    Insert(items, {Text("alpha"), Number<std::int32_t>(1), Number(1.5), Text("note one"), Blob(3000, 1, true)});
    Insert(items, {Text("beta"), std::nullopt, Number(2.25), std::nullopt, std::nullopt});
    Insert(items, {std::nullopt, Number<std::int32_t>(3), std::nullopt, Blob(1000, 2), std::nullopt});
    // Reads the first record in cursor order, "gone", so DeleteRecord gets it as stored; the
    // EXPECT guards that a record was found.
    Bytes record(items.RecordSize());
    items.First();
    EXPECT_EQ(items.Next(record), 0);
    items.DeleteRecord(record);
    return items;
  }

  // Loads `stream` and answers the engine error's message ("" for none).
  static std::string LoadError(TDataCursor& cursor, const Bytes& stream, TStreamMode mode = TStreamMode::kRecords) {
    try {
      LoadFromStream(cursor, stream, mode);
    } catch (const EKALDOREngineError& e) {
      return e.what();
    }
    return "";
  }

  std::vector<std::unique_ptr<TDataCursor>> cursors_;
};

// Saves Items and an empty table in each mode, loads each stream into a fresh table with the same
// fields, and compares values. RecordID and hash match only when headers travel.
TEST_F(TableStreamTest, RoundTripsKeepEveryValueInBothModes) {
  TDataCursor& items = Items();
  const auto values = Dump(items);
  const auto identities = Dump(items, true);
  ASSERT_EQ(values.size(), 3u);
  TDataCursor& empty = Create("Empty", ItemFields());
  struct Case {
    const char* what;
    TDataCursor* source;
    TStreamMode mode;
  };
  const Case cases[] = {{"records", &items, TStreamMode::kRecords},
                        {"records with headers", &items, TStreamMode::kRecordsWithHeaders},
                        {"empty table", &empty, TStreamMode::kRecords},
                        {"empty table with headers", &empty, TStreamMode::kRecordsWithHeaders}};
  // Numbers the targets Copy1 to Copy4 so each case loads into a new, empty table.
  int copy = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes stream = SaveToStream(*c.source, c.mode);
    TDataCursor& target = Create("Copy" + std::to_string(++copy), ItemFields());
    LoadFromStream(target, stream, c.mode);
    EXPECT_EQ(Dump(target), Dump(*c.source));
    if (c.mode == TStreamMode::kRecordsWithHeaders) {
      EXPECT_EQ(Dump(target, true), Dump(*c.source, true));
    } else if (c.source == &items) {
      // Without headers the loaded records get RecordIDs of their own, so the identity dump
      // differs from the source's.
      EXPECT_NE(Dump(target, true), identities);  // new RecordIDs
    }
    // Loading again appends the same records once more.
    if (c.mode == TStreamMode::kRecords) {
      // In record mode a second load inserts every record again, so the count doubles: 6 after two
      // loads of Items' 3 records, and still 0 for the empty table.
      LoadFromStream(target, stream, c.mode);
      EXPECT_EQ(target.RecordCount(), 2 * c.source->RecordCount());
    }
  }
  // The compressed photo travels as its plain bytes.
  const Bytes stream = SaveToStream(items, TStreamMode::kRecords);
  const Bytes photo = *Blob(3000, 1, true);
  EXPECT_NE(std::search(stream.begin(), stream.end(), photo.begin(), photo.end()), stream.end());
  // An empty table's stream is the header alone.
  const Bytes head = SaveToStream(empty, TStreamMode::kRecords);
  // The header starts with 26 bytes of signature, version and field count. Each field then takes 5
  // bytes (type, 2-byte size, a zero byte, name length) plus its name: 26 + 25 + 25 = 76.
  EXPECT_EQ(head.size(), 26u + 5 * 5 + std::strlen("NameAmountPriceNotesPhoto"));
  // The header is a prefix of Items' stream, since both tables have the same fields and the header
  // does not depend on the records.
  EXPECT_TRUE(std::equal(head.begin(), head.end(), stream.begin()));
}

TEST_F(TableStreamTest, ASmallStreamHasTheExactLayout) {
  TDataCursor& small = Create("Small", {Field("Name", kFieldTypeString, 0, 3), Field("Amount", kFieldTypeInteger),
                                        Field("Notes", kFieldTypeBlob, kSubTypeMemo)});
  Insert(small, {Text("ab"), Number<std::int32_t>(7), Text("xyz")});
  Insert(small, {std::nullopt, std::nullopt, std::nullopt});

  // The engine's own signature digest starts the stream, then version 42700 as 8 bytes and the
  // field count 3 as 2 bytes.
  Bytes header(engine_.SignatureDigest().begin(), engine_.SignatureDigest().end());
  Put<std::int64_t>(header, 42700);
  Put<std::uint16_t>(header, 3);
  // Each definition is a type byte, the physical size as 2 bytes, a zero byte, the name length and
  // the name. Name, of 3 characters, has size 4; Notes has size 8.
  for (const auto& [type, size, name] : {std::tuple{1, 4, "Name"}, {6, 4, "Amount"}, {3, 8, "Notes"}}) {
    Put<std::uint8_t>(header, static_cast<std::uint8_t>(type));
    Put<std::uint16_t>(header, static_cast<std::uint16_t>(size));
    Put<std::uint8_t>(header, 0);
    Put<std::uint8_t>(header, static_cast<std::uint8_t>(std::strlen(name)));
    PutText(header, name);
  }
  // Each field is a presence byte 1, then the value: Name 'a','b',0,0; Amount 7 little-endian; and
  // Notes as its 4-byte length 4 followed by "xyz" and the zero byte Text added.
  Bytes first = {1, 'a', 'b', 0, 0, 1, 7, 0, 0, 0, 1, 4, 0, 0, 0, 'x', 'y', 'z', 0};
  // A null field is its presence byte 0 alone, with no value bytes, so the all-null record takes 3
  // bytes.
  Bytes second = {0, 0, 0};

  Bytes expected = header;
  expected.insert(expected.end(), first.begin(), first.end());
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(SaveToStream(small, TStreamMode::kRecords), expected);

  // With headers: slot number, RecordID, RecordHash and status before each
  // record.
  expected = header;
  Bytes record(small.RecordSize());
  small.First();
  for (const Bytes* fields : {&first, &second}) {
    ASSERT_EQ(small.Next(record), 0);
    // Copies the record's header bytes from kRecordSlotLinkAt to kRecordHeaderSize as read through
    // the cursor, then the active status byte. The expected header is therefore whatever the table
    // holds for that record.
    expected.insert(expected.end(), record.begin() + kRecordSlotLinkAt, record.begin() + kRecordHeaderSize);
    expected.push_back(kRecordActive);
    expected.insert(expected.end(), fields->begin(), fields->end());
  }
  // The first int32 after the stream header is the slot number, 1 for the first record.
  EXPECT_EQ(LoadLE<std::int32_t>(expected.data() + header.size()), 1);  // slot 1
  EXPECT_EQ(SaveToStream(small, TStreamMode::kRecordsWithHeaders), expected);
}

// Saves a four-field table and loads it into one whose fields differ in case, order, type and
// size. Names match regardless of case, and a field absent from the stream takes its default.
TEST_F(TableStreamTest, LoadingMatchesFieldsByNameAndCutsAndConvertsValues) {
  TDataCursor& wide = Create("Wide", {Field("Code", kFieldTypeString, 0, 10), Field("Name", kFieldTypeString, 0, 20),
                                      Field("Count", kFieldTypeInteger), Field("Figure", kFieldTypeString, 0, 10)});
  Insert(wide, {Text("C1"), Text("a long name"), Number<std::int32_t>(-5), Text("123")});
  Insert(wide, {std::nullopt, Text("short"), std::nullopt, Text(" 7 ")});

  // NAME has 5 characters where Name has 20. Missing is absent from the stream and has a default
  // of 42. figure turns strings into INTEGER, and Count widens INTEGER to LARGEINT.
  std::vector<TFieldDefinition> narrow_fields = {
      Field("NAME", kFieldTypeString, 0, 5), Field("Missing", kFieldTypeInteger), Field("figure", kFieldTypeInteger),
      Field("Count", kFieldTypeLargeInt), Field("Code", kFieldTypeString, 0, 10)};
  narrow_fields[1].DefaultValue = "42";
  TDataCursor& narrow = Create("Narrow", narrow_fields);
  LoadFromStream(narrow, SaveToStream(wide, TStreamMode::kRecords), TStreamMode::kRecords);
  const std::string forty_two = std::string("\x2a\0\0\0", 4);
  const std::string seven = std::string("\x07\0\0\0", 4);
  const std::string one_two_three = std::string("\x7b\0\0\0", 4);
  // -5 widened to 8 bytes little-endian: 0xfb, then seven 0xff bytes.
  const std::string minus_five = std::string(8, '\xff').replace(0, 1, "\xfb");
  // "a long name" is cut to its first 5 characters plus zero, "123" converts to 123 and " 7 " to
  // 7, and Code keeps 11 zero-padded bytes. In the second row the null Count and Code show as "-".
  EXPECT_EQ(Dump(narrow),
            (std::vector<std::vector<std::string>>{{std::string("a lon\0", 6), forty_two, one_two_three, minus_five,
                                                    std::string("C1\0\0\0\0\0\0\0\0\0", 11)},
                                                   {std::string("short\0", 6), forty_two, seven, "-", "-"}}));

  // A value that does not convert, and a field the table lacks: refused
  // before any record goes in.
  Insert(wide, {Text("C3"), Text("x"), Number<std::int32_t>(1), Text("abc")});
  // The third record's Figure "abc" does not convert to INTEGER. The first two records would load,
  // yet the count check below shows none went in.
  EXPECT_EQ(LoadError(narrow, SaveToStream(wide, TStreamMode::kRecords)),
            "KALDOR Engine Error # 11312 An error occurred during the loading of a stream into the table 'Narrow' - "
            "Invalid data value in stream data");
  // Other's field Extra has no match in Narrow; the load is refused with KALDOR_OUTOFRANGE and the
  // field name in the error context.
  TDataCursor& other = Create("Other", {Field("Code", kFieldTypeString, 0, 10), Field("Extra", kFieldTypeInteger)});
  Insert(other, {Text("C9"), Number<std::int32_t>(9)});
  TErrorContext context;
  EXPECT_EQ(CodeOf([&] { LoadFromStream(narrow, SaveToStream(other, TStreamMode::kRecords), TStreamMode::kRecords); },
                   &context),
            KALDOR_OUTOFRANGE);
  EXPECT_EQ(context.FieldName, "Extra");
  // Still only the two records of the first load, after both refused loads.
  EXPECT_EQ(narrow.RecordCount(), 2);
}

// Each malformed stream must fail with its stated detail and leave Target with only its "kept"
// record. The offsets are computed so that each cut lands inside the part named.
TEST_F(TableStreamTest, MalformedStreamsAreRefusedWithNothingInserted) {
  TDataCursor& items = Items();
  const Bytes good = SaveToStream(items, TStreamMode::kRecords);
  const Bytes with_headers = SaveToStream(items, TStreamMode::kRecordsWithHeaders);
  TDataCursor& target = Create("Target", ItemFields());
  Insert(target, {Text("kept"), Number<std::int32_t>(1), std::nullopt, std::nullopt, std::nullopt});

  // Offsets: the header ends after 26 bytes and five definitions; the first
  // record is "alpha": presence and 21 bytes, Amount, Price, then Notes
  // (size and 8 bytes) and Photo (size and 3000 bytes).
  std::size_t header = 26;
  // With the names' lengths this is 26 + 5 * 5 + 25 = 76.
  for (const char* name : {"Name", "Amount", "Price", "Notes", "Photo"}) header += 5 + std::strlen(name);
  // This is the offset of Notes' presence byte. Name takes presence and 21 bytes (22), Amount
  // presence and 4 (5), Price presence and 8 (9), so 76 + 36 = 112.
  const std::size_t notes = header + 22 + 5 + 9;
  // Photo's presence byte: Notes takes presence 1, length 4 and 9 value bytes, so 112 + 14 = 126.
  // Photo's 3000 value bytes start at 131.
  const std::size_t photo = notes + 1 + 4 + 9;  // "note one" and its zero byte
  const auto cut = [](const Bytes& bytes, std::size_t size) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
  };
  const auto patched = [&](std::size_t at, auto value) {
    Bytes bytes = good;
    StoreLE(bytes.data() + at, value);
    return bytes;
  };
  Bytes flipped = good;
  // Byte 5 lies inside the signature, which fills the bytes before the version that starts at
  // offset 16.
  flipped[5] ^= 0xff;
  // Keeps the signature and version, writes field count 0 and appends one byte, so data follows a
  // header with no fields.
  Bytes no_fields = cut(good, 24);
  Put<std::uint16_t>(no_fields, 0);
  no_fields.push_back(1);
  struct Case {
    const char* what;
    Bytes stream;
    TStreamMode mode;
    const char* detail;
  };
  // Cut 15 ends inside the signature, 23 inside the 8-byte version and 25 inside the 2-byte count.
  // Cut 33 ends inside the first name "Name", which runs from 31 to 34; header - 1 ends inside
  // Photo's name.
  const Case cases[] = {
      {"one byte", cut(good, 1), TStreamMode::kRecords, "Invalid signature in stream data"},
      {"cut in the signature", cut(good, 15), TStreamMode::kRecords, "Invalid signature in stream data"},
      {"another signature", flipped, TStreamMode::kRecords, "Invalid signature in stream data"},
      {"cut in the version", cut(good, 23), TStreamMode::kRecords, "Invalid engine version number in stream data"},
      {"cut in the field count", cut(good, 25), TStreamMode::kRecords, "Invalid field count in stream data"},
      {"too many fields", patched(24, std::uint16_t{1025}), TStreamMode::kRecords,
       "Invalid field count in stream data"},
      {"no fields but records", no_fields, TStreamMode::kRecords, "Invalid field count in stream data"},
      {"cut in a definition's name", cut(good, 26 + 7), TStreamMode::kRecords,
       "Invalid field definitions in stream data"},
      {"cut before the last definition", cut(good, header - 1), TStreamMode::kRecords,
       "Invalid field definitions in stream data"},
      {"cut in a string value", cut(good, header + 10), TStreamMode::kRecords, "Invalid data value in stream data"},
      {"cut before a presence byte", cut(good, notes), TStreamMode::kRecords, "Invalid NULL byte in stream data"},
      {"cut in a BLOB size", cut(good, notes + 3), TStreamMode::kRecords, "Invalid BLOB field size in stream data"},
      {"negative BLOB size", patched(notes + 1, std::int32_t{-1}), TStreamMode::kRecords,
       "Invalid BLOB field size in stream data"},
      {"cut in a BLOB value", cut(good, photo + 1000), TStreamMode::kRecords, "Invalid BLOB data value in stream data"},
      {"BLOB size beyond the end", patched(photo + 1, std::int32_t{1 << 30}), TStreamMode::kRecords,
       "Invalid BLOB data value in stream data"},
      {"cut before the last presence byte", cut(good, good.size() - 1), TStreamMode::kRecords,
       "Invalid NULL byte in stream data"},
      {"cut in a record header", cut(with_headers, header + 10), TStreamMode::kRecordsWithHeaders,
       "Invalid record header in stream data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LoadError(target, c.stream, c.mode),
              std::string("KALDOR Engine Error # 11312 An error occurred during the loading of a stream into the "
                          "table 'Target' - ") +
                  c.detail);
    // Every refusal leaves the single "kept" record: nothing of a partly read stream is inserted.
    EXPECT_EQ(target.RecordCount(), 1);
  }
  // A stream cut after a whole record holds the records before the cut.
  LoadFromStream(target, cut(good, photo + 5 + 3000), TStreamMode::kRecords);
  const auto rows = Dump(target);
  ASSERT_EQ(rows.size(), 2u);
  // rows[0] is "kept"; alpha's Name shows as its text and zero byte.
  EXPECT_EQ(rows[1][0].substr(0, 6), std::string("alpha\0", 6));
  const Bytes photo_value = *Blob(3000, 1, true);
  EXPECT_EQ(rows[1][4], std::string(photo_value.begin(), photo_value.end()));
  // An empty stream loads nothing; modes beyond 1 are refused.
  EXPECT_EQ(LoadError(target, {}), "");
  EXPECT_EQ(target.RecordCount(), 2);
  // This mode fails with std::invalid_argument, not an engine error, for both loading and saving.
  EXPECT_THROW(LoadFromStream(target, good, TStreamMode::kChangedSlots), std::invalid_argument);
  EXPECT_THROW(SaveToStream(items, TStreamMode::kChangedSlots), std::invalid_argument);
}

// Builds streams by hand with the default signature digest for three versions and loads each with
// headers into Target, one record per version.
TEST_F(TableStreamTest, StreamsOfTheDefaultSignatureAndOfOlderVersionsLoad) {
  TDataCursor& target = Create("Target", {Field("Name", kFieldTypeString, 0, 3), Field("Amount", kFieldTypeInteger)});
  // Version, bytes of PhysicalSize, bytes of a record header.
  struct Case {
    std::int64_t version;
    std::size_t size_bytes;
    std::size_t header_bytes;
  };
  // Version 40000 writes PhysicalSize in 1 byte, later versions in 2. In 42700 the record header
  // adds 16 hash bytes to slot, RecordID and status, 25 bytes in all.
  const Case cases[] = {{40000, 1, 9}, {41000, 2, 9}, {42700, 2, 25}};
  // Gives RecordIDs 101, 102 and 103, one per case, checked after all loads.
  std::int32_t id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const TDigest& signature = TDataEngine::DefaultSignatureDigest();
    Bytes stream(signature.begin(), signature.end());
    Put<std::int64_t>(stream, c.version);
    Put<std::uint16_t>(stream, 2);
    for (const auto& [type, size, name] : {std::tuple{1, 4, "Name"}, {6, 4, "Amount"}}) {
      stream.push_back(static_cast<std::uint8_t>(type));
      stream.push_back(static_cast<std::uint8_t>(size));
      if (c.size_bytes == 2) stream.push_back(0);
      stream.push_back(0);
      stream.push_back(static_cast<std::uint8_t>(std::strlen(name)));
      PutText(stream, name);
    }
    Put<std::int32_t>(stream, 1);     // slot
    Put<std::int32_t>(stream, ++id);  // RecordID
    // The 16 hash bytes are 0xab so the test can tell they were kept.
    if (c.header_bytes == 25) stream.insert(stream.end(), 16, 0xab);
    stream.push_back(kRecordActive);
    // A presence byte other than 1 stands for null.
    const Bytes values = {1, 'x', 0, 0, 0, static_cast<std::uint8_t>(c.version == 42700 ? 7 : 1), 5, 0, 0, 0};
    stream.insert(stream.end(), values.begin(), values.end() - (c.version == 42700 ? 4 : 0));
    LoadFromStream(target, stream, TStreamMode::kRecordsWithHeaders);
  }
  const auto rows = Dump(target, true);
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Each loaded record keeps the RecordID its stream header carried.
    EXPECT_EQ(LoadLE<std::int32_t>(reinterpret_cast<const std::uint8_t*>(rows[i][0].data())), 101 + std::int32_t(i));
    EXPECT_EQ(rows[i][1], std::string("x\0\0\0", 4));
    // Only the 42700 record has a null Amount; the others read 5.
    EXPECT_EQ(rows[i][2], i == 2 ? "-" : std::string("\x05\0\0\0", 4));
  }
  // The hash travels as it was in a current stream; older ones get theirs
  // computed.
  EXPECT_EQ(rows[2][0].substr(4), std::string(16, '\xab'));
  // An older stream carries no hash, so a nonzero hash shows the load computed one.
  EXPECT_NE(rows[0][0].substr(4), std::string(16, '\0'));
}

// With the session's progress steps at 2, saving and loading each report when a 50-percent mark is
// passed and again at the end. The save's 50 matches 5 of its 10 records.
TEST_F(TableStreamTest, ProgressIsReportedByTheSessionsStep) {
  session_.SetProgressSteps(2);  // a report every 50 percent
  TDataCursor& source = Create("Source", {Field("Amount", kFieldTypeInteger)});
  for (std::int32_t i = 0; i < 10; ++i) Insert(source, {Number(i)});
  std::vector<std::uint16_t> reports;
  const auto listen = [&](std::uint16_t percent) { reports.push_back(percent); };
  const Bytes stream = SaveToStream(source, TStreamMode::kRecords, listen);
  EXPECT_EQ(reports, (std::vector<std::uint16_t>{50, 100}));

  reports.clear();
  TDataCursor& target = Create("Target", {Field("Amount", kFieldTypeInteger)});
  // Loading counts bytes: 37 = 26 + 5 + 6 for "Amount", and ten 5-byte records make 87 in all.
  // After the first record 42 of 87 is 48 percent, short of 50; after the second 47 of 87 is 54.
  LoadFromStream(target, stream, TStreamMode::kRecords, listen);
  // 37 header bytes and ten records of 5 bytes: 54 percent after the second
  // record, then nothing until the end.
  EXPECT_EQ(reports, (std::vector<std::uint16_t>{54, 100}));

  reports.clear();
  // An empty stream still reports 100 once, as does saving a table with no records, giving two
  // 100s.
  LoadFromStream(target, {}, TStreamMode::kRecords, listen);
  // Create returns a reference into cursors_, so the argument is the new table's kept cursor, not
  // a temporary.
  SaveToStream(Create("Nothing", {Field("Amount", kFieldTypeInteger)}), TStreamMode::kRecords, listen);
  EXPECT_EQ(reports, (std::vector<std::uint16_t>{100, 100}));
}

}  // namespace
}  // namespace orn::engine
