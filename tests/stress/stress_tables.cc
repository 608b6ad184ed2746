/*
 * Creates, writes and reads back the stress tables. Writers fill a record buffer through Fill
 * (key, value and, when the table has a third field, the body BLOB), then insert or modify and
 * free the cursor's BLOBs. FindRow positions the cursor through "ByKey" so that ChangeRow and
 * DeleteRow act on that record. Reading walks the primary index, "ByKey", "ByValue" and natural
 * order with one cursor, compares each walk with the sorted primary-index rows, and collects every
 * disagreement as text instead of throwing. ReadTable and TTableProcess pair OpenDirectory with
 * CloseDirectory, and KaldorVerify runs the external tool.
 */
#include "tests/stress/stress_tables.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>

#include "engine/cursor/table_creation.h"
#include "engine/storage/record_fields.h"
#include "tests/engine/customer_fields.h"

namespace orn::engine::stress {
namespace {

// Field numbers follow the order CreateStressTable defines the fields in; kBodyField exists only
// in tables created with a body, which is why Fill and ReadEveryOrder compare FieldCount against
// it.
constexpr std::int32_t kKeyField = 1;
constexpr std::int32_t kValueField = 2;
constexpr std::int32_t kBodyField = 3;

// The span includes the terminating NUL, so "ab" gives 3 bytes; it points into `text`, which must
// outlive it.
std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.c_str()), text.size() + 1};
}

// Key, value and (with a body field) body of `row` into `record`.
void Fill(TDataCursor& cursor, std::span<std::uint8_t> record, const TRow& row) {
  SetField(cursor.FieldDef(kKeyField), record, cursor.LocaleID(), Bytes(row.Key));
  // The value goes as its 4 raw bytes, the same width RowOf copies back.
  SetField(cursor.FieldDef(kValueField), record, cursor.LocaleID(),
           {reinterpret_cast<const std::uint8_t*>(&row.Value), 4});
  if (cursor.FieldCount() < kBodyField) return;
  const std::string body = BodyOf(row.Value);
  cursor.OpenBlob(kBodyField, record);
  // The BLOB is truncated to zero first so a shorter new body keeps no bytes of the old one; an
  // empty body (value a multiple of 5) is then left empty.
  cursor.TruncateBlob(kBodyField, record, 0);
  if (!body.empty()) {
    cursor.PutBlob(kBodyField, record, 0, {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
  }
}

std::string BodyIn(TDataCursor& cursor, std::vector<std::uint8_t> record) {
  // A zero byte at the field's offset is read as a null body, which matches BodyOf's empty string.
  if (record[cursor.FieldDef(kBodyField).Offset] == 0) return {};
  // Opening for reading answers the BLOB's length, which sizes the string the body is read into
  // before the BLOB is freed.
  std::string body(static_cast<std::size_t>(cursor.OpenBlob(kBodyField, record, TBlobOpenMode::kRead)), '\0');
  cursor.GetBlob(kBodyField, record, 0, {reinterpret_cast<std::uint8_t*>(body.data()), body.size()});
  cursor.FreeBlob(kBodyField, record);
  return body;
}

std::string Text(const TRow& row) { return row.Key + "=" + std::to_string(row.Value); }

// The rows of one order; problems go to `read`.
std::vector<TRow> Walk(TDataCursor& cursor, int slot, bool check_bodies, TTableRead& read) {
  const std::string order = slot == kNaturalOrderSlot ? "natural order" : "index slot " + std::to_string(slot);
  std::vector<TRow> rows;
  try {
    cursor.SetIndexSlot(slot);
    cursor.First();
    std::vector<std::uint8_t> record(cursor.RecordSize());
    // Next answers 0 while it read a record; the first nonzero answer ends the walk.
    while (cursor.Next(record) == 0) {
      rows.push_back(RowOf(cursor, record));
      // Bodies are checked only when asked, so ReadEveryOrder reads each BLOB once rather than in
      // all four orders.
      if (check_bodies && BodyIn(cursor, record) != BodyOf(rows.back().Value)) {
        read.Problems.push_back(order + ": the body of " + Text(rows.back()) + " does not follow from its value");
      }
    }
  } catch (const std::exception& e) {
    // An exception ends the walk but keeps the rows read so far, so the later comparisons also
    // report the rows it missed.
    read.Problems.push_back(order + ": " + e.what());
  }
  return rows;
}

}  // namespace

int Scale() {
  const char* text = std::getenv("ORN_STRESS_SCALE");
  // atoi gives 0 for text that is not a number, and max lifts 0 or a negative to 1: "abc" gives 1,
  // "3" gives 3.
  const int scale = text ? std::atoi(text) : 1;
  return std::max(scale, 1);
}

std::uint32_t FirstSeed() {
  const char* text = std::getenv("ORN_STRESS_SEED");
  // Unset gives 1; text that is not a number parses as 0.
  return text ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10)) : 1u;
}

void CreateStressTable(TDataDirectory& directory, const std::string& name, bool with_body) {
  TTableCreateOptions options;
  options.IndexPageSize = 1024;
  options.BlobBlockSize = 128;
  std::vector<TFieldDefinition> fields = {test_table::Field("Key", kFieldTypeString, 0, 20),
                                          test_table::Field("Value", kFieldTypeInteger)};
  if (with_body) fields.push_back(test_table::Field("Body", kFieldTypeBlob, kSubTypeMemo));
  // Slot 0 stays default-initialised; slots 1 and 2 must match the slots ReadEveryOrder walks,
  // while FindRow selects "ByKey" by name.
  std::array<TIndexDefinition, kIndexSlotCount> indexes{};
  indexes[1].IndexName = "ByKey";
  indexes[1].Unique = true;
  indexes[1].IndexFields[0] = kKeyField;
  indexes[2].IndexName = "ByValue";
  indexes[2].IndexFields[0] = kValueField;
  TDataCursor creator(directory);
  creator.SetTableName(name);
  creator.Exclusive = true;
  creator.CreateTable(options, fields, indexes, 2);
}

std::string BodyOf(std::int32_t value) {
  // Values that are multiples of 5 get no body: 10 gives "", 7 gets one.
  if (value % 5 == 0) return {};
  std::string body = "v";
  body += std::to_string(value);
  body += ':';
  // The filler length is (value * 7919) mod 4000 in unsigned arithmetic: value 1 gives 3919 filler
  // bytes after "v1:", 3922 bytes in all.
  body.resize(body.size() + static_cast<std::size_t>((value * 7919u) % 4000u));
  for (std::size_t i = body.find(':') + 1; i < body.size(); ++i) {
    // Each letter depends on its position and the value, so a body torn, shifted or swapped
    // between records no longer matches; for value 1, position 3 gives (93 + 1) mod 26 = 16, 'q'.
    body[i] = static_cast<char>('a' + (i * 31 + static_cast<std::size_t>(value)) % 26);
  }
  return body;
}

void InsertRow(TDataCursor& cursor, std::vector<std::uint8_t>& record, const TRow& row) {
  // InitRecord clears the buffer so fields of the previous row do not carry over.
  cursor.InitRecord(record);
  Fill(cursor, record, row);
  cursor.InsertRecord(record, {.Reposition = false});
  // Releases the BLOB that Fill opened for writing.
  cursor.FreeAllBlobs(true);
}

bool FindRow(TDataCursor& cursor, std::vector<std::uint8_t>& record, const std::string& key) {
  cursor.SetIndex("ByKey");
  // A zeroed record image holding only the key; BuildKey turns it into a search key of the current
  // index, "ByKey" set just above, sized by that index's KeySize.
  std::vector<std::uint8_t> image(cursor.RecordSize(), 0);
  SetField(cursor.FieldDef(kKeyField), image, cursor.LocaleID(), Bytes(key));
  std::vector<std::uint8_t> search(cursor.IndexDef(cursor.IndexSlot()).KeySize);
  cursor.BuildKey(image, search);
  // ReadRecord runs only when GotoKey found the key, and 0 from it means the record was read.
  return cursor.GotoKey(search, 0, false) && cursor.ReadRecord(record) == 0;
}

TRow RowOf(const TDataCursor& cursor, std::span<const std::uint8_t> record) {
  TRow row;
  const TFieldDefinition& key = cursor.FieldDef(kKeyField);
  row.Key = std::string(reinterpret_cast<const char*>(record.data() + key.ValueOffset()), key.PhysicalSize);
  // The key is copied at its full physical size, then cut at the first NUL so the padding after
  // the string is dropped.
  row.Key.resize(std::strlen(row.Key.c_str()));
  std::memcpy(&row.Value, record.data() + cursor.FieldDef(kValueField).ValueOffset(), 4);
  return row;
}

void ChangeRow(TDataCursor& cursor, std::vector<std::uint8_t>& record, const TRow& row) {
  // No InitRecord here: `record` still holds the found record, and Fill overwrites its key, value
  // and body.
  Fill(cursor, record, row);
  cursor.ModifyRecord(record, {.Reposition = false});
  cursor.FreeAllBlobs(true);
}

void DeleteRow(TDataCursor& cursor, std::vector<std::uint8_t>& record) { cursor.DeleteRecord(record, false); }

TTableRead ReadTable(TDataSession& session, const std::string& folder, const std::string& table) {
  TTableRead read;
  try {
    TDataDirectory& directory = session.OpenDirectory("DB", folder, false);
    try {
      TDataCursor cursor(directory);
      cursor.SetTableName(table);
      cursor.Open();
      read = ReadEveryOrder(cursor);
    } catch (...) {
      session.CloseDirectory(&directory);
      throw;
    }
    session.CloseDirectory(&directory);
  } catch (const std::exception& e) {
    read = {};
    read.Problems.push_back(std::string("the table does not open: ") + e.what());
  }
  return read;
}

TTableProcess::TTableProcess(const std::string& folder, const std::string& table)
    : Directory(&Session.OpenDirectory("DB", folder, false)), Cursor(std::make_unique<TDataCursor>(*Directory)) {
  Cursor->SetTableName(table);
  Cursor->Open();
}

TTableProcess::~TTableProcess() {
  // The cursor goes before the directory closes; Session and Engine are destroyed after this body
  // in reverse order.
  Cursor.reset();
  Session.CloseDirectory(Directory);
}

TTableRead ReadEveryOrder(TDataCursor& cursor) {
  TTableRead read;
  // Slot 0 is the primary index, the only walk that checks bodies.
  read.Rows = Walk(cursor, 0, cursor.FieldCount() >= kBodyField, read);
  // Sorted by key, then by value (TRow's defaulted ordering); every other order is compared with
  // this.
  std::sort(read.Rows.begin(), read.Rows.end());
  const std::vector<TRow> by_key = Walk(cursor, 1, false, read);
  if (by_key != read.Rows) read.Problems.push_back("\"ByKey\" does not hold the primary index's rows in key order");
  // Comparing neighbours is enough because a correct "ByKey" walk comes in key order.
  for (std::size_t i = 1; i < by_key.size(); ++i) {
    if (by_key[i - 1].Key == by_key[i].Key) read.Problems.push_back("\"ByKey\" holds " + by_key[i].Key + " twice");
  }
  std::vector<TRow> by_value = Walk(cursor, 2, false, read);
  // Only value order is checked, since rows with equal values may come in any order; they are
  // sorted before their contents are compared.
  if (!std::is_sorted(by_value.begin(), by_value.end(),
                      [](const TRow& a, const TRow& b) { return a.Value < b.Value; })) {
    read.Problems.push_back("\"ByValue\" is out of order");
  }
  std::sort(by_value.begin(), by_value.end());
  if (by_value != read.Rows) read.Problems.push_back("\"ByValue\" does not hold the primary index's rows");
  std::vector<TRow> natural = Walk(cursor, kNaturalOrderSlot, false, read);
  std::sort(natural.begin(), natural.end());
  if (natural != read.Rows) read.Problems.push_back("natural order does not hold the primary index's rows");
  // The header's count is compared with the rows of the primary-index walk.
  if (cursor.TableRecordCount() != static_cast<std::int32_t>(read.Rows.size())) {
    read.Problems.push_back("the header counts " + std::to_string(cursor.TableRecordCount()) + " records, " +
                            std::to_string(read.Rows.size()) + " were read");
  }
  return read;
}

int RunWriter(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    // Goes to standard output, where a parent reading the child's lines sees it; exceptions not
    // derived from std::exception pass on.
    std::cout << "error " << e.what() << std::endl;
    return 1;
  }
  return 0;
}

std::string KaldorVerify(const std::string& directory) {
  // Both paths are quoted for sh, and 2>&1 brings the tool's error output into what is read back.
  const std::string command = std::string("'") + KALDOR_PATH + "' verify '" + directory + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "kaldor could not be started";
  std::string output;
  std::array<char, 512> chunk;
  // Reads until end of file, so the whole output is kept.
  for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) output.append(chunk.data(), n);
  const int status = pclose(pipe);
  if (status == 0) return {};
  // The number is pclose's raw wait status, so an exit code of 1 shows as 256 on Linux.
  return output.empty() ? "kaldor verify failed with status " + std::to_string(status) : output;
}

}  // namespace orn::engine::stress
