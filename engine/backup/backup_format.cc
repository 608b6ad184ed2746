/*
 * Writes and reads the fields of a backup file as raw bytes at the file's position. Integers and
 * the double are copied as the machine holds them, and the assertion ties that to the
 * little-endian layout. Short strings are a length byte followed by up to 255 bytes. Header writes
 * the signature, version, date, description, name count and names in one order, and reading the
 * header follows that same order. Reading checks the signature with the engine before any other
 * field is read.
 */
#include "engine/backup/backup_format.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/base/error_codes.h"
#include "engine/base/names.h"
#include "engine/files/engine_context.h"

namespace orn::engine {
namespace {

// On a big-endian machine, copying a value's bytes would not give the little-endian layout, so
// such a build stops here.
static_assert(std::endian::native == std::endian::little, "backup fields are written as the machine holds them");

}  // namespace

std::string ReduceTableName(std::string_view name, std::string_view data_extension) {
  // For example, "C:\db\Orders.DAT" with ".dat" keeps "Orders.DAT" after the last separator and
  // then drops the extension, giving "Orders". A name with no separator is kept whole.
  const std::size_t separator = name.find_last_of("\\:");
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
  if (!data_extension.empty() && name.size() >= data_extension.size() &&
      SameText(name.substr(name.size() - data_extension.size()), data_extension)) {
    name.remove_suffix(data_extension.size());
  }
  return std::string(name);
}

void TBackupOutput::Int32(std::int32_t value) { file_.Write(&value, 4); }

void TBackupOutput::Int64(std::int64_t value) { file_.Write(&value, 8); }

void TBackupOutput::Double(double value) { file_.Write(&value, 8); }

void TBackupOutput::ShortString(std::string_view text) {
  std::uint8_t bytes[256];
  // A 300-character text gets length byte 255 and writes 256 bytes, dropping the rest. An empty
  // text writes the single byte 0.
  bytes[0] = static_cast<std::uint8_t>(std::min<std::size_t>(text.size(), 255));
  std::memcpy(bytes + 1, text.data(), bytes[0]);
  file_.Write(bytes, bytes[0] + 1);
}

void TBackupOutput::Header(const TBackupHeader& header) {
  // The digest has no length prefix; the reader reads the same fixed number of bytes back.
  file_.Write(header.Signature.data(), static_cast<std::int32_t>(header.Signature.size()));
  Int64(header.Version);
  Double(header.Date);
  ShortString(header.Description);
  Int32(static_cast<std::int32_t>(header.TableNames.size()));
  for (const std::string& name : header.TableNames) ShortString(name);
}

std::int32_t TBackupInput::Int32() {
  std::int32_t value;
  Bytes(&value, 4);
  return value;
}

std::int64_t TBackupInput::Int64() {
  std::int64_t value;
  Bytes(&value, 8);
  return value;
}

double TBackupInput::Double() {
  double value;
  Bytes(&value, 8);
  return value;
}

std::string TBackupInput::ShortString() {
  std::uint8_t length;
  Bytes(&length, 1);
  std::string text(length, '\0');
  // A zero length skips the read, so an empty string costs only its length byte.
  if (length > 0) Bytes(text.data(), length);
  return text;
}

void TBackupInput::Header(TEngineContext& engine, TBackupHeader* header) {
  TDigest signature;
  Bytes(signature.data(), static_cast<std::int32_t>(signature.size()));
  // The check comes before the signature is stored or any later field is read.
  if (!engine.AcceptsDigest(signature)) engine.RaiseError(KALDOR_BADSIGNATURE, {.TableName = file_.GetFileName()});
  header->Signature = signature;
  header->Version = Int64();
  header->Date = Double();
  header->Description = ShortString();
  const std::int32_t count = Int32();
  // Each name takes at least its length byte: a count the rest of the file
  // cannot hold is read until the file ends, never reserved for.
  for (std::int32_t i = 0; i < count; ++i) header->TableNames.push_back(ShortString());
}

}  // namespace orn::engine
