// The data file of one open table: a 512-byte header (never encrypted), one
// 768-byte field definition per field from offset 512 (encrypted as one
// block when the table is encrypted), then the fixed-length record slots
// 1, 2, 3 ... from FirstRecordOffset (each encrypted on its own), cached as
// TRecord buffers. The file holds nothing after its last slot.
//
// Header (integers little-endian):
//   0 int32 ChangeCount        4 reserved (4)        8 uint8 TableVersion (6)
//   9 SignatureDigest (16)    25 int32 FirstFreeRecord   29 int32 NextRecordSlot
//  33 int32 LastRecordID      37 int32 LastAutoIncValue  41 int32 RecordCount
//  45 uint16 RecordSize       47 uint16 FieldCount       49 uint16 BlobFieldCount
//  51 int32 BlobBlockSize     55 int32 LastBlobRevision  59 int32 IndexPageSize
//  63 double LastUpdated (local date-time - 693594)
//  71 Description (1 + 100)  172 uint8 Encrypted        173 PasswordDigest (16)
// 189 uint32 LocaleID        193 uint16 UserMajorVersion 195 uint16 UserMinorVersion
// 197 uint8 HeaderModified   198 reserved (314)
//
// The header's ChangeCount is the table's change signal: every writer of any
// of the table's files rewrites this header with a higher count, and every
// other user compares the count to see whether its cache is stale.
//
// Record, table and semaphore locks are byte-range locks on this file far
// beyond its data (see TLockLayout).
//
// Threads: made and owned by its open table and used by one session's thread
// at a time; header and field definition transfers hold the base file's file
// lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/md5.h"
#include "engine/files/buffered_file.h"
#include "engine/storage/field_definition.h"
#include "engine/storage/file_header.h"
#include "engine/storage/table_file_owner.h"

namespace orn::engine {

class TRecord;

inline constexpr std::int64_t kDataHeaderSize = 512;
inline constexpr std::uint8_t kDataTableVersion = 6;
// LastUpdated is stored as the local date-time minus this many days.
inline constexpr double kLastUpdatedBias = 693594.0;
inline constexpr std::size_t kTableDescriptionLength = 100;

// What the data file needs from its open table beyond a table file's needs.
class TDataFileOwner : public virtual TTableFileOwner {
 public:
  // Finds the session's password whose cipher matches `stored_digest` and
  // takes it for the table; raises KALDOR_NOTSUFFTABLERIGHTS when there is none.
  virtual void CheckPassword(const TDigest& stored_digest) = 0;
};

// The header fields a new table takes from its creator.
struct TDataTableProperties {
  std::uint32_t LocaleID = 0;
  std::uint16_t UserMajorVersion = 0;
  std::int32_t LastAutoIncValue = 0;
  std::int32_t BlobBlockSize = 0;
  std::int32_t IndexPageSize = 0;
  std::string Description;  // cut to 100 characters
  TDigest PasswordDigest{};
  bool Encrypted = false;
  std::uint16_t UserMinorVersion = 0;
};

class TDataFile final : public TBufferedFile {
 public:
  // `table` owns the file and must outlive it.
  TDataFile(TEngineContext& engine, TDataFileOwner& table);
  ~TDataFile() override;

  // Opens the file and loads its header and field definitions: KALDOR_OLDVERSION for a
  // version below 6, KALDOR_BADSIGNATURE for a later version or a signature digest that is
  // neither the engine's nor the default one, KALDOR_HEADERCORRUPT for more than 1024
  // fields; an encrypted table asks the table for its password. Reads only:
  // a rejected file is left as it is. On failure the caller closes the file.
  void Open() override;

  // Frees the field definitions, then closes the file.
  void Close() override;

  // Creates (or empties) the file and starts a new header: version 6, the
  // engine's signature digest, NextRecordSlot 1, no fields, modified.
  void Create() override;

  // Buffered-file geometry: one cached buffer per record slot.
  std::unique_ptr<TBuffer> CreateBuffer() override;
  [[noreturn]] void RaiseBuffersCorrupt() override;
  void CheckFull() override;
  void AddBufferSlot() override;
  std::int32_t MaxCachedBuffers() const override;
  std::int32_t ReadAheadLimit() const override;
  // The slots the walker wants (TDataCursor::ReadAheadSlots), at most the
  // read-ahead limit; 1 when it wants none, for an exclusive table and
  // inside a transaction.
  std::int32_t ReadAheadCount(TReadAhead read_ahead) override;
  // Decrypts the slot when the table is encrypted; a slot that is not
  // deleted gets its own number as its slot link.
  void DecodeImage(std::int32_t number, std::span<std::uint8_t> data) override;
  std::uint32_t BufferSize() const override { return RecordSize(); }
  std::uint32_t BufferDataSize() const override { return RecordSize(); }
  std::int64_t FirstBufferOffset() const override { return FirstRecordOffset(); }
  std::int32_t BufferCount() const override { return PhysicalRecordCount(); }
  std::int32_t ChangeCount() const final { return header_.ChangeCount(); }
  std::int32_t RecentProbeDepth() const override { return 4; }
  std::int32_t BufferListGrowth() const override { return 64; }

  // Header transfers. ReadHeader loads the 512 bytes and clears
  // HeaderModified. WriteHeader (when `force` or modified) counts one more
  // change, stamps LastUpdated, writes the header and tells the table.
  // MarkHeaderChanged counts one more change in memory only (transactions).
  // HeaderChanged re-reads the header and answers whether ChangeCount moved.
  void ReadHeader() override;
  bool WriteHeader(bool force) override;
  void MarkHeaderChanged() override;
  bool HeaderChanged() override;
  std::vector<std::uint8_t> SaveHeader() const override { return header_.Save(); }
  void RestoreHeader(std::span<const std::uint8_t> image) override { header_.Restore(image); }

  // Cuts the file after the field definitions and resets ChangeCount,
  // FirstFreeRecord, NextRecordSlot, LastRecordID, LastAutoIncValue and
  // RecordCount; the other header fields stay.
  void EmptyFile() override;

  // Checks the header and field definitions against each other and the
  // file's size: KALDOR_CANNOTLOADLDDRV for a locale the engine lacks, KALDOR_HEADERCORRUPT for anything
  // else. Recomputes each field's PhysicalSize and PhysicalDecimals first.
  void VerifyHeader() override;

  // Reports (and with `fix` mends) slot counts that disagree with the file's
  // size and a free chain or record count outside the slots.
  void RepairHeader(bool fix, const TRepairReport& report) override;

  // Installs the definitions of a new or restructured table (their sizes
  // and offsets already computed) and derives RecordSize and BlobFieldCount:
  // KALDOR_FLDLIMIT for no or more than 1024 fields, KALDOR_BLOBLIMIT for more than 128 BLOB fields,
  // KALDOR_RECTOOBIG for a record above 65534 bytes.
  void SetFieldDefs(std::span<const TFieldDefinition> definitions);

  // Field definition transfers; WriteFieldDefs writes only when they changed
  // and answers whether it wrote.
  void ReadFieldDefs();
  bool WriteFieldDefs();

  // Sets the header fields of a new table and marks the header modified.
  void SetTableProperties(const TDataTableProperties& properties);

  // Replaces FieldNumber, FieldName, SubType, Description, Required,
  // MinValue, MaxValue and DefaultValue of the field at `index` (texts cut
  // to their capacity) and marks the definitions modified; KALDOR_OUTOFRANGE for a
  // position outside 1..FieldCount.
  void ModifyFieldDef(std::int32_t index, const TFieldDefinition& definition);

  // Look-ups. FieldDef: the field at position `index`, RecordID for -1 and
  // RecordHash for -2, else null. FindFieldDef: the field whose FieldNumber
  // is `number` (same system rule). FieldDefByName: the field of that name
  // (without regard to case; "RecordID" and "RecordHash" give the system
  // fields). FieldIndexByName: its position, -1, -2, or 0 when absent.
  const TFieldDefinition* FieldDef(std::int32_t index) const;
  const TFieldDefinition* FindFieldDef(std::int32_t number) const;
  const TFieldDefinition* FieldDefByName(std::string_view name) const;
  std::int32_t FieldIndexByName(std::string_view name) const;
  // The user fields in position order.
  std::span<const TFieldDefinition> FieldDefs() const { return fields_; }

  // Counters. NextFreeSlot is the head of the free chain, or the slot after
  // the last. NextRecordID and NextBlobRevision advance their counter (2^31
  // - 1 is followed by 1) and return it. Each setter marks the header
  // modified (the plain setters only when the value changes).
  std::int32_t NextFreeSlot() const;
  void SetFirstFreeRecord(std::int32_t slot);
  std::int32_t NextRecordID();
  std::int32_t NextBlobRevision();
  void SetLastRecordID(std::int32_t id);
  void SetLastAutoIncValue(std::int32_t value);
  void SetRecordCount(std::int32_t count);
  void IncRecordCount();
  void DecRecordCount();

  // The free chain. TakeFreeSlot pins the slot NextFreeSlot names (a new
  // one at the end when the chain is empty) and unlinks it from the chain;
  // the pin holds nothing when the table changed on disk and the caller
  // must start again. A chain that leads to a slot that is not deleted
  // raises KALDOR_FILECORRUPT. FreeSlot puts `record` at the head of the chain.
  TPinnedBuffer<TRecord> TakeFreeSlot();
  void FreeSlot(TRecord& record);

  // Before a record is changed or deleted: raises KALDOR_KEYORRECDELETED when `slot` is
  // deleted or its RecordHash is no longer `read_hash`, the hash the caller
  // read, because another user changed or deleted the record meanwhile.
  void CheckUnchanged(const TRecord& slot, const TDigest& read_hash) const;

  // Header fields.
  std::uint8_t TableVersion() const;
  TDigest SignatureDigest() const;
  std::int32_t FirstFreeRecord() const;
  std::int32_t NextRecordSlot() const;
  std::int32_t LastRecordID() const;
  std::int32_t LastAutoIncValue() const;
  std::int32_t RecordCount() const;
  std::uint16_t RecordSize() const;
  std::uint16_t FieldCount() const;
  std::uint16_t BlobFieldCount() const;
  std::int32_t BlobBlockSize() const;
  std::int32_t LastBlobRevision() const;
  std::int32_t IndexPageSize() const;
  // The local date-time of the last header write (days from 1899-12-30).
  double LastUpdated() const;
  std::string Description() const;
  bool Encrypted() const;
  TDigest PasswordDigest() const;
  std::uint32_t LocaleID() const;
  std::uint16_t UserMajorVersion() const;
  std::uint16_t UserMinorVersion() const;
  bool HeaderModified() const;

  std::int64_t FirstRecordOffset() const { return kDataHeaderSize + kFieldDefinitionSize * std::int64_t{FieldCount()}; }
  std::int32_t PhysicalRecordCount() const { return NextRecordSlot() - 1; }

  // Record, table and semaphore locks: one attempt each, true on success.
  // Records count from 1 up to the engine's MaxRecords, semaphores 1..1024;
  // other numbers answer false.
  bool LockRecordByte(std::int32_t record);
  bool UnlockRecordByte(std::int32_t record);
  bool LockAllRecords();
  bool UnlockAllRecords();
  bool LockSemaphoreByte(std::int32_t semaphore);
  bool UnlockSemaphoreByte(std::int32_t semaphore);

  TDataFileOwner& Owner() const { return owner_; }

 private:
  // Raises `code` naming the table and its database.
  [[noreturn]] void Raise(std::uint16_t code) const;

  // The record lock of `record` and the semaphore byte of `semaphore`;
  // false when the number is out of range.
  bool RecordByte(bool lock, std::int32_t record);
  bool SemaphoreByte(bool lock, std::int32_t semaphore);

  // Numbers the definitions by position.
  void SetPositions();

  TDataFileOwner& owner_;
  TFileHeader<kDataHeaderSize> header_;
  std::vector<TFieldDefinition> fields_;
  bool field_defs_modified_ = false;
};

}  // namespace orn::engine
