#include "tools/kaldor/backup_check.h"

#include <algorithm>
#include <exception>

#include "engine/backup/backup_format.h"
#include "engine/backup/content_block.h"
#include "engine/base/error_codes.h"
#include "engine/files/compressed_stream.h"
#include "engine/files/engine_file.h"
#include "platform/codepage.h"

namespace orn::tools::kaldor {
namespace {

using namespace orn::engine;

// Where a data file's header keeps its encryption flag.
constexpr std::size_t kEncryptedAt = 172;

// Whether the data file whose content block of `size` bytes starts at the
// backup's position is encrypted: its header, the start of the block's
// first piece, says so. Leaves the position where it was; a block too
// damaged to tell counts as plain (passing over it reports the damage).
bool DataFileEncrypted(TDataEngine& engine, TEngineFile& backup, std::int64_t size) {
  if (size <= static_cast<std::int64_t>(kEncryptedAt)) return false;
  const std::int64_t start = backup.Seek(1, 0);
  std::vector<std::uint8_t> header(kEncryptedAt + 1);
  bool encrypted = false;
  TDigest marker;
  if (backup.Read(marker.data(), static_cast<std::int32_t>(marker.size()), true) ==
          static_cast<std::int32_t>(marker.size()) &&
      marker == CompressionMarker()) {
    std::uint8_t level = 0;
    std::int32_t length = 0;
    if (backup.Read(&level, 1, true) == 1 && backup.Read(&length, 4, true) == 4 && length > 0 &&
        length <= backup.GetSize() - backup.Seek(1, 0)) {
      std::vector<std::uint8_t> chunk(static_cast<std::size_t>(length));
      if (backup.Read(chunk.data(), length, true) == length) {
        const std::vector<std::uint8_t> piece = engine.UncompressBuffer(
            chunk.data(), chunk.size(), static_cast<std::size_t>(std::min<std::int64_t>(size, kStreamPieceSize)));
        encrypted = piece.size() > kEncryptedAt && piece[kEncryptedAt] != 0;
      }
    }
  } else {
    backup.Seek(0, start);
    encrypted = backup.Read(header.data(), static_cast<std::int32_t>(header.size()), true) ==
                    static_cast<std::int32_t>(header.size()) &&
                header[kEncryptedAt] != 0;
  }
  backup.Seek(0, start);
  return encrypted;
}

[[noreturn]] void RaiseInvalid(TDataEngine& engine, const TEngineFile& backup) {
  engine.RaiseError(KALDOR_BADSIGNATURE, {.TableName = backup.GetFileName()});
}

// Passes over a content block of `size` bytes by its chunk lengths alone,
// inflating nothing. Raises KALDOR_BADSIGNATURE for a size or chunk length the file
// cannot hold.
void SkipContentBlock(TDataEngine& engine, TEngineFile& backup, std::int64_t size) {
  const std::int64_t end = backup.GetSize();
  TDigest marker;
  const std::int64_t start = backup.Seek(1, 0);
  if (size < 0) RaiseInvalid(engine, backup);
  if (backup.Read(marker.data(), static_cast<std::int32_t>(marker.size()), true) !=
          static_cast<std::int32_t>(marker.size()) ||
      marker != CompressionMarker()) {
    if (size > end - start) RaiseInvalid(engine, backup);
    backup.Seek(0, start + size);
    return;
  }
  std::uint8_t level = 0;
  backup.Read(&level, 1, false);
  TBackupInput in(backup);
  for (std::int64_t left = size; left > 0; left -= std::min<std::int64_t>(left, kStreamPieceSize)) {
    const std::int32_t length = in.Int32();
    if (length < 1 || length > end - backup.Seek(1, 0)) RaiseInvalid(engine, backup);
    backup.Seek(1, length);
  }
}

// Passes over one file of a table entry: its name (absent for the data
// file, whose name starts the entry), its size and its content block,
// inflated when `inflate`.
std::int64_t SkipFile(TDataEngine& engine, TEngineFile& backup, TBackupInput& in, bool named, bool inflate,
                      bool* encrypted) {
  if (named) in.ShortString();
  const std::int64_t size = in.Int64();
  if (encrypted != nullptr) *encrypted = DataFileEncrypted(engine, backup, size);
  if (inflate) {
    ReadContentBlock(engine, backup, size, nullptr, {}, {}, 0);
  } else {
    SkipContentBlock(engine, backup, size);
  }
  return size;
}

}  // namespace

TBackupContents ReadBackupFile(engine::TDataEngine& engine, const std::string& file_name, bool inflate) {
  TBackupContents contents;
  std::vector<std::string>& problems = contents.Problems;
  TEngineFile backup(engine);
  backup.FileName = file_name;
  backup.ReadOnly = true;
  std::string where = "header";
  try {
    backup.Open();
    TBackupInput in(backup);
    TBackupHeader header;
    in.Header(engine, &header);
    const std::string& extension = engine.Settings().TableDataExtension;
    for (const std::string& listed : header.TableNames) {
      where = "table " + platform::AnsiToUtf8(listed);
      const std::string data_file_name = in.ShortString();
      const std::string table = ReduceTableName(data_file_name, extension);
      if (platform::AnsiCompareNoCase(table, ReduceTableName(listed, extension)) != 0) {
        problems.push_back(where + ": the entry holds the table " + platform::AnsiToUtf8(table));
      }
      const std::int32_t blob_fields = in.Int32();
      if (blob_fields < 0 || blob_fields > 0xFFFF) {
        problems.push_back(where + ": BLOB field count " + std::to_string(blob_fields) + " out of range");
        return contents;
      }
      TBackupEntry entry;
      entry.Table = ReduceTableName(listed, extension);
      entry.Sizes[0] = SkipFile(engine, backup, in, false, inflate, &entry.Encrypted);
      entry.Sizes[1] = SkipFile(engine, backup, in, true, inflate, nullptr);
      if (blob_fields > 0) entry.Sizes[2] = SkipFile(engine, backup, in, true, inflate, nullptr);
      contents.Entries.push_back(std::move(entry));
    }
    const std::int64_t end = backup.Seek(1, 0);
    const std::int64_t size = backup.GetSize();
    if (end != size) {
      problems.push_back(std::to_string(size - end) + " bytes follow the last table entry");
    }
  } catch (const std::exception& e) {
    problems.push_back(where + ": " + e.what());
  }
  return contents;
}

}  // namespace orn::tools::kaldor
