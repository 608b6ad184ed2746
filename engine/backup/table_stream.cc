/*
 * Saves an open cursor's records into one byte buffer and loads such a buffer back into a table,
 * in the layout described in table_stream.h. Saving walks the cursor from its first record and
 * writes the header and then each record through TStreamWriter. Loading parses with TStreamReader
 * inside TStreamLoader, in three passes over the same bytes. ReadHeader maps stream fields to
 * table fields, Check reads every record into a scratch record without touching the table, and
 * Insert reads them again and inserts each one. Both directions report through one
 * TStreamReporter, which ends at 100 even for an empty stream.
 */
#include "engine/backup/table_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/backup/field_conversion.h"
#include "engine/base/error_codes.h"
#include "engine/base/packed_bytes.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/internal_blobs.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_table.h"
#include "engine/storage/record.h"
#include "engine/storage/record_fields.h"

namespace orn::engine {
namespace {

// Streams older than these versions store a field's PhysicalSize in one
// byte, and record headers without the RecordHash.
constexpr std::int64_t kWideSizeVersion = 40200;
constexpr std::int64_t kRecordHashVersion = 41800;
// A record header: slot number, RecordID and RecordHash (record bytes 1 to
// 24), then the status byte (record byte 0).
constexpr std::size_t kStreamRecordHeaderSize = 25;
// A header without the RecordHash: slot number and RecordID (8 bytes), then the status byte.
constexpr std::size_t kShortRecordHeaderSize = 9;

// Details passed to Fail; each names the part of the stream where reading stopped.
constexpr std::string_view kBadSignature = "Invalid signature in stream data";
constexpr std::string_view kBadVersion = "Invalid engine version number in stream data";
constexpr std::string_view kBadFieldCount = "Invalid field count in stream data";
constexpr std::string_view kBadFieldDefinitions = "Invalid field definitions in stream data";
constexpr std::string_view kBadRecordHeader = "Invalid record header in stream data";
constexpr std::string_view kBadNullByte = "Invalid NULL byte in stream data";
constexpr std::string_view kBadValue = "Invalid data value in stream data";
constexpr std::string_view kBadBlobSize = "Invalid BLOB field size in stream data";
constexpr std::string_view kBadBlobValue = "Invalid BLOB data value in stream data";

// The mode is rejected before the cursor is looked at, so kChangedSlots raises
// std::invalid_argument even on a closed cursor.
void CheckModeAndCursor(const TDataCursor& cursor, TStreamMode mode) {
  if (mode != TStreamMode::kRecords && mode != TStreamMode::kRecordsWithHeaders) {
    throw std::invalid_argument("table streams are saved and loaded in record modes 0 and 1 only");
  }
  if (!cursor.Active()) throw std::logic_error("the cursor is not open");
}

// The progress of one save or load: a report whenever the percentage grew
// by at least the step, and 100 at the end unless that was the last one.
class TStreamReporter {
 public:
  TStreamReporter(const TStreamProgress& report, std::uint16_t step) : report_(report), step_(step) {}

  // The percentage is truncated: 3 of 8 records gives 37.5, reported as 37. With step 10 and a
  // last report of 23, the next report comes only at 33 or more. A step of 0 reports on every
  // call, and an empty total counts as 100.
  void At(std::int64_t done, std::int64_t total) {
    const double percent = total > 0 ? static_cast<double>(done) / static_cast<double>(total) * 100.0 : 100.0;
    const auto value = static_cast<std::uint16_t>(std::clamp(percent, 0.0, 100.0));
    if (value >= last_ + step_) Report(value);
  }
  // Skipped when the last report already was 100, so 100 is never told twice in a row.
  void Finish() {
    if (last_ != 100) Report(100);
  }

 private:
  void Report(std::uint16_t value) {
    last_ = value;
    if (report_) report_(value);
  }

  // Held by reference: the TStreamProgress it was built from must outlive the reporter.
  const TStreamProgress& report_;
  const std::int32_t step_;
  std::int32_t last_ = 0;
};

class TStreamWriter {
 public:
  template <typename T>
  void Put(T value) {
    // The space is grown first and the address taken afterwards, because resizing may move the
    // buffer.
    const std::size_t at = Grow(sizeof(T));
    StoreLE(bytes_.data() + at, value);
  }
  void Append(std::span<const std::uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  void PutShortString(std::string_view text) {
    // Longer names are cut: a 300-byte name is written as length 255 followed by its first 255
    // bytes.
    const std::size_t length = std::min<std::size_t>(text.size(), 255);
    Put(static_cast<std::uint8_t>(length));
    Append({reinterpret_cast<const std::uint8_t*>(text.data()), length});
  }
  // Room for `count` more bytes; answers where they start.
  std::size_t Grow(std::size_t count) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + count);
    return at;
  }
  std::uint8_t* At(std::size_t offset) { return bytes_.data() + offset; }
  std::vector<std::uint8_t> Release() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

class TStreamReader {
 public:
  explicit TStreamReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t Position() const { return position_; }
  void Seek(std::size_t position) { position_ = position; }
  bool AtEnd() const { return position_ >= bytes_.size(); }

  // The next `count` bytes, or false (nothing consumed) when fewer remain.
  bool Take(std::size_t count, std::span<const std::uint8_t>& out) {
    // Written as a subtraction so it cannot overflow; Take never moves position_ past the end, so
    // the difference does not wrap.
    if (count > bytes_.size() - position_) return false;
    out = bytes_.subspan(position_, count);
    position_ += count;
    return true;
  }
  template <typename T>
  bool Read(T& value) {
    std::span<const std::uint8_t> bytes;
    if (!Take(sizeof(T), bytes)) return false;
    value = LoadLE<T>(bytes.data());
    return true;
  }
  bool ReadShortString(std::string& text) {
    std::uint8_t length = 0;
    std::span<const std::uint8_t> bytes;
    // A length byte of 0 gives an empty string. When the length runs past the end, the length byte
    // stays consumed and the string is not.
    if (!Read(length) || !Take(length, bytes)) return false;
    text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// One field of a stream and the table field it loads into.
struct TStreamField {
  TFieldDefinition Stream;
  // Points into the cursor's field definitions; set by ReadHeader, null until then.
  const TFieldDefinition* Table = nullptr;
  std::int32_t Position = 0;  // of the table field in the cursor's list
  // Used only to report progress while the header is mapped.
  std::size_t End = 0;        // stream offset after its definition
};

class TStreamLoader {
 public:
  // record_ is one scratch record of the cursor's record size, reused for every record in both
  // passes.
  TStreamLoader(TDataCursor& cursor, std::span<const std::uint8_t> stream, TStreamMode mode)
      : cursor_(cursor), stream_(stream), reader_(stream), mode_(mode), record_(cursor.RecordSize()) {}

  // Checks the header and maps the fields, reporting after each of them.
  void ReadHeader(TStreamReporter& reporter) {
    std::span<const std::uint8_t> signature;
    // The digest must match this engine's signature or the default one; a stream shorter than a
    // digest fails here too.
    if (!reader_.Take(sizeof(TDigest), signature) || !AcceptedSignature(signature)) Fail(kBadSignature);
    if (!reader_.Read(version_)) Fail(kBadVersion);
    std::uint16_t count = 0;
    // A count above kMaxFieldCount is refused before fields_ is sized from it.
    if (!reader_.Read(count) || count > kMaxFieldCount) Fail(kBadFieldCount);
    fields_.resize(count);
    for (TStreamField& field : fields_) {
      if (!ReadDefinition(field.Stream)) Fail(kBadFieldDefinitions);
      field.End = reader_.Position();
    }
    // Without fields no record could ever consume a byte.
    if (count == 0 && !reader_.AtEnd()) Fail(kBadFieldCount);
    for (TStreamField& field : fields_) {
      // Names are mapped only after every definition has been read, so a truncated header is
      // reported as malformed before any field name is looked up in the table.
      field.Table = &cursor_.FieldDefByName(field.Stream.FieldName);
      // The index of the definition in the cursor's list, plus one: the third definition gives 3.
      // This relies on FieldDef(1) starting a contiguous list.
      field.Position = static_cast<std::int32_t>(field.Table - &cursor_.FieldDef(1)) + 1;
      // Header progress is measured in stream bytes, like Insert's, so the percentage keeps rising
      // across both.
      reporter.At(static_cast<std::int64_t>(field.End), static_cast<std::int64_t>(stream_.size()));
    }
    // Check and Insert both start again from this offset.
    records_start_ = reader_.Position();
  }

  // Reads every record without changing the table, so that a malformed
  // stream is refused before anything is inserted.
  void Check() {
    // With apply false, non-BLOB values still go through Store and any conversion, so a value that
    // cannot be converted fails here, before any insert.
    reader_.Seek(records_start_);
    while (!reader_.AtEnd()) ReadRecord(false);
  }

  void Insert(TStreamReporter& reporter) {
    reader_.Seek(records_start_);
    while (!reader_.AtEnd()) {
      // One TInternalBlobs per record, alive through reading that record and inserting it.
      TInternalBlobs blobs(cursor_);
      const std::span<const std::uint8_t> header = ReadRecord(true);
      if (mode_ == TStreamMode::kRecords) {
        cursor_.InsertRecord(record_, {.Reposition = false});
      } else {
        InsertKeepingHeader(header);
      }
      // Progress is measured by stream offset, because the stream holds no record count.
      reporter.At(static_cast<std::int64_t>(reader_.Position()), static_cast<std::int64_t>(stream_.size()));
    }
  }

 private:
  bool AcceptedSignature(std::span<const std::uint8_t> signature) const {
    const auto equals = [&](const TDigest& digest) {
      // signature holds exactly sizeof(TDigest) bytes, because ReadHeader's Take guarantees it, so
      // the comparison cannot read past it.
      return std::equal(digest.begin(), digest.end(), signature.begin());
    };
    return equals(cursor_.Directory().Engine().SignatureDigest()) || equals(TDataEngine::DefaultSignatureDigest());
  }

  bool ReadDefinition(TFieldDefinition& field) {
    if (!reader_.Read(field.DataType)) return false;
    if (version_ < kWideSizeVersion) {
      std::uint8_t size = 0;
      if (!reader_.Read(size)) return false;
      field.PhysicalSize = size;
    } else if (!reader_.Read(field.PhysicalSize)) {
      return false;
    }
    return reader_.Read(field.PhysicalDecimals) && reader_.ReadShortString(field.FieldName);
  }

  // Reads one record into record_ (with `apply`, its BLOB values too) and
  // answers its header (empty in mode 0).
  std::span<const std::uint8_t> ReadRecord(bool apply) {
    std::span<const std::uint8_t> header;
    if (mode_ == TStreamMode::kRecordsWithHeaders) {
      // A version 41000 stream has 9-byte headers and a 42700 stream has 25-byte headers.
      const std::size_t size = version_ < kRecordHashVersion ? kShortRecordHeaderSize : kStreamRecordHeaderSize;
      if (!reader_.Take(size, header)) Fail(kBadRecordHeader);
    }
    // InitRecord runs only in the insert pass; in Check, record_ only receives the values being
    // validated.
    if (apply) cursor_.InitRecord(record_);
    for (const TStreamField& field : fields_) {
      std::uint8_t presence = 0;
      if (!reader_.Read(presence)) Fail(kBadNullByte);
      // Any presence byte other than 1 means NULL, and no value follows it.
      if (presence != 1) {
        SetFieldNull(*field.Table, record_);
      } else if (field.Table->IsBlob()) {
        ReadBlob(field, apply);
      } else {
        std::span<const std::uint8_t> value;
        // A value cut short by the end of the stream fails before Store sees it, and a false
        // answer from Store (a value it cannot convert) fails the same way.
        if (field.Stream.IsBlob() || !reader_.Take(field.Stream.PhysicalSize, value) || !Store(field, value)) {
          Fail(kBadValue);
        }
      }
    }
    return header;
  }

  void ReadBlob(const TStreamField& field, bool apply) {
    if (!field.Stream.IsBlob()) Fail(kBadValue);
    std::int32_t size = 0;
    // Negative sizes fail here; sizes beyond the remaining bytes fail at Take.
    if (!reader_.Read(size) || size < 0) Fail(kBadBlobSize);
    std::span<const std::uint8_t> value;
    if (!reader_.Take(static_cast<std::size_t>(size), value)) Fail(kBadBlobValue);
    // Check only steps over the bytes; the BLOB is opened only when applying.
    if (!apply) return;
    cursor_.OpenBlob(field.Position, record_, TBlobOpenMode::kReadWrite, true);
    // The BLOB is truncated to 0 before writing, so none of its earlier bytes remain past the new
    // value.
    cursor_.TruncateBlob(field.Position, record_, 0);
    cursor_.PutBlob(field.Position, record_, 0, value);
  }

  // Stores a present value: as it is when type and size agree, a string cut
  // to the table's size, anything else converted.
  bool Store(const TStreamField& field, std::span<const std::uint8_t> value) {
    const TFieldDefinition& table = *field.Table;
    const bool same_type = field.Stream.DataType == table.DataType;
    // The direct copy applies when the types agree and either the sizes agree or a string field is
    // narrower in the table. A wider table string goes through conversion.
    if (same_type && (field.Stream.PhysicalSize == table.PhysicalSize ||
                      (table.IsString() && field.Stream.PhysicalSize > table.PhysicalSize))) {
      std::uint8_t* target = record_.data() + table.ValueOffset();
      std::memcpy(target, value.data(), table.PhysicalSize);
      // With a stream size of 30 and a table size of 20, 20 bytes are copied and byte 19 is set to
      // 0, keeping 19 characters and a terminator.
      if (field.Stream.PhysicalSize != table.PhysicalSize) target[table.PhysicalSize - 1] = 0;
      // Byte Offset is the field's presence flag, the same byte SaveToStream tests to decide
      // whether a value is present.
      record_[table.Offset] = 1;
      return true;
    }
    return ConvertFieldValue(field.Stream, value, table, record_, cursor_.LocaleID());
  }

  // Inserts record_ with the slot number, RecordID and (when the header has
  // it) RecordHash of `header`.
  void InsertKeepingHeader(std::span<const std::uint8_t> header) {
    // A 9-byte header gives 8 bytes (slot number, RecordID), and a 25-byte header gives 24 bytes
    // including the RecordHash.
    const std::size_t identity = header.size() - 1;  // all but the status byte
    std::memcpy(record_.data() + kRecordSlotLinkAt, header.data(), identity);
    const bool has_hash = header.size() == kStreamRecordHeaderSize;
    // Sets KeepIdentifiers for the insert and restores its previous value on leaving, also when
    // InsertRecord raises.
    struct TKeepIdentifiers {
      explicit TKeepIdentifiers(TDataCursor& c) : cursor(c), saved(c.KeepIdentifiers) { cursor.KeepIdentifiers = true; }
      ~TKeepIdentifiers() { cursor.KeepIdentifiers = saved; }
      TKeepIdentifiers(const TKeepIdentifiers&) = delete;
      TKeepIdentifiers& operator=(const TKeepIdentifiers&) = delete;
      TDataCursor& cursor;
      const bool saved;
    } keep(cursor_);
    // ComputeHash is set only for short headers, which carry no RecordHash to keep.
    cursor_.InsertRecord(record_, {.Reposition = false, .KeepSlotLink = true, .ComputeHash = !has_hash});
  }

  // Callers rely on this not returning; otherwise they would go on with values that were never
  // read.
  [[noreturn]] void Fail(std::string_view detail) const {
    const std::string database = cursor_.Directory().GetDatabaseName();
    cursor_.Directory().Engine().RaiseError(
        KALDOR_LOADSTREAMERROR,
        {.DatabaseName = database, .TableName = cursor_.Table().DisplayName(), .Detail = detail});
  }

  TDataCursor& cursor_;
  const std::span<const std::uint8_t> stream_;
  TStreamReader reader_;
  const TStreamMode mode_;
  std::int64_t version_ = 0;
  std::vector<TStreamField> fields_;
  std::size_t records_start_ = 0;
  std::vector<std::uint8_t> record_;
};

// Appends the present value of field `position` of `record`.
void WriteValue(TDataCursor& cursor, std::int32_t position, std::vector<std::uint8_t>& record, TStreamWriter& out) {
  const TFieldDefinition& field = cursor.FieldDef(position);
  if (!field.IsBlob()) {
    // A non-BLOB value is its PhysicalSize bytes from ValueOffset, the same bytes Store writes
    // back on loading.
    out.Append(std::span<const std::uint8_t>(record).subspan(field.ValueOffset(), field.PhysicalSize));
    return;
  }
  const std::int64_t size = cursor.OpenBlob(position, record, TBlobOpenMode::kRead, true);
  // The stream holds a BLOB size as int32, so a larger value raises before any of its bytes are
  // written.
  if (size > std::numeric_limits<std::int32_t>::max()) {
    cursor.Directory().Engine().RaiseError(KALDOR_SAVESTREAMERROR,
                                           {.TableName = cursor.Table().DisplayName(),
                                            .FieldName = field.FieldName,
                                            .Detail = "BLOB value larger than a stream can hold"});
  }
  out.Put(static_cast<std::int32_t>(size));
  // The growth happens before At, because growing may move the buffer; GetBlob then writes
  // straight into the stream.
  const std::size_t at = out.Grow(static_cast<std::size_t>(size));
  cursor.GetBlob(position, record, 0, {out.At(at), static_cast<std::size_t>(size)});
  cursor.FreeBlob(position, record);
}

}  // namespace

std::vector<std::uint8_t> SaveToStream(TDataCursor& cursor, TStreamMode mode, const TStreamProgress& progress) {
  CheckModeAndCursor(cursor, mode);
  TStreamReporter reporter(progress, cursor.Directory().ProgressStep());
  TStreamWriter out;
  // The header is the signature, the version, the field count and then each definition, in the
  // order and widths ReadDefinition expects for current versions.
  out.Append(cursor.Directory().Engine().SignatureDigest());
  out.Put(static_cast<std::int64_t>(kEngineVersionNumber));
  const std::int32_t count = cursor.FieldCount();
  // The count is narrowed to uint16; the loader refuses any count above kMaxFieldCount.
  out.Put(static_cast<std::uint16_t>(count));
  for (std::int32_t position = 1; position <= count; ++position) {
    const TFieldDefinition& field = cursor.FieldDef(position);
    out.Put(field.DataType);
    out.Put(field.PhysicalSize);
    out.Put(field.PhysicalDecimals);
    out.PutShortString(field.FieldName);
  }
  const std::int64_t total = cursor.RecordCount();
  std::vector<std::uint8_t> record(cursor.RecordSize());
  std::int64_t done = 0;
  cursor.First();
  // Each Next fills record, and any result other than 0 ends the walk.
  while (cursor.Next(record) == 0) {
    TInternalBlobs blobs(cursor);
    if (mode == TStreamMode::kRecordsWithHeaders) {
      // The 24 bytes from kRecordSlotLinkAt (slot number, RecordID, RecordHash), then the status
      // byte, in the order InsertKeepingHeader reads them.
      out.Append(std::span<const std::uint8_t>(record).subspan(kRecordSlotLinkAt, kStreamRecordHeaderSize - 1));
      out.Put(record[kRecordStatusAt]);
    }
    for (std::int32_t position = 1; position <= count; ++position) {
      // The flag byte at Offset decides presence; only a nonzero flag is followed by a value.
      const bool present = record[cursor.FieldDef(position).Offset] != 0;
      out.Put(static_cast<std::uint8_t>(present ? 1 : 0));
      if (present) WriteValue(cursor, position, record, out);
    }
    // Progress here is measured by record count, while loading measures it by stream bytes.
    reporter.At(++done, total);
  }
  reporter.Finish();
  return out.Release();
}

void LoadFromStream(TDataCursor& cursor, std::span<const std::uint8_t> stream, TStreamMode mode,
                    const TStreamProgress& progress) {
  CheckModeAndCursor(cursor, mode);
  TStreamReporter reporter(progress, cursor.Directory().ProgressStep());
  // An empty stream has no signature to check: it loads nothing and only reports 100.
  if (!stream.empty()) {
    TStreamLoader loader(cursor, stream, mode);
    // The order matters. ReadHeader sets version_, fields_ and records_start_, which the later
    // passes use, and Check finishes before Insert so that a malformed record raises before
    // anything is inserted.
    loader.ReadHeader(reporter);
    loader.Check();
    loader.Insert(reporter);
  }
  reporter.Finish();
}

}  // namespace orn::engine
