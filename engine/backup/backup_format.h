// The byte layout of backup files. A backup file starts with a header (the
// writer's signature digest, the version 42700, the date as a double, the
// description and the table names as short strings, the count as a signed
// 32-bit value), followed by one entry per table: the data file's name, the
// table's BLOB field count (32 bits), then for each of its files (data,
// index and, when there are BLOB fields, BLOBs) the file's name, its size
// (64 bits) and a content block holding exactly that many bytes of the file.
// All integers are little-endian; short strings are a length byte and that
// many single-byte characters.
//
// TBackupOutput and TBackupInput write and read these fields through an
// engine file at its position. One user at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/md5.h"
#include "engine/files/engine_file.h"

namespace orn::engine {

class TEngineContext;

inline constexpr std::int64_t kBackupVersion = 42700;

// What the header of a backup file says.
struct TBackupHeader {
  TDigest Signature{};
  std::int64_t Version = kBackupVersion;
  double Date = 0;
  std::string Description;
  std::vector<std::string> TableNames;
};

// `name` as a backup lists it: the part after the last "\" or ":", without
// `data_extension` (compared without regard to case) when it ends in it.
std::string ReduceTableName(std::string_view name, std::string_view data_extension);

// An engine file whose errors name `shown_name` rather than its FileName:
// a file written under a temporary name for the file it becomes.
class TStandInFile : public TEngineFile {
 public:
  TStandInFile(TEngineContext& engine, std::string shown_name)
      : TEngineFile(engine), shown_name_(std::move(shown_name)) {}
  std::string GetFileName() const override { return shown_name_; }

 private:
  const std::string shown_name_;
};

// Writes fields at the file's position; a short write raises KALDOR_WRITEERR.
class TBackupOutput {
 public:
  explicit TBackupOutput(TEngineFile& file) : file_(file) {}

  void Int32(std::int32_t value);
  void Int64(std::int64_t value);
  void Double(double value);
  // At most 255 characters of `text` are written.
  void ShortString(std::string_view text);
  void Header(const TBackupHeader& header);

 private:
  TEngineFile& file_;
};

// Reads fields at the file's position; a field that cannot be read whole
// raises KALDOR_READERR naming the file.
class TBackupInput {
 public:
  explicit TBackupInput(TEngineFile& file) : file_(file) {}

  std::int32_t Int32();
  std::int64_t Int64();
  double Double();
  std::string ShortString();

  // Reads the header into `header`, field by field, so that a failure leaves
  // what was read. A signature that is neither the engine's nor the default
  // one raises KALDOR_BADSIGNATURE before anything else is read.
  void Header(TEngineContext& engine, TBackupHeader* header);

  TEngineFile& File() const { return file_; }

 private:
  void Bytes(void* buffer, std::int32_t count) { file_.Read(buffer, count, false); }

  TEngineFile& file_;
};

}  // namespace orn::engine
