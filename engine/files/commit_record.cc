#include "engine/files/commit_record.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "engine/base/engine_error.h"
#include "engine/base/error_codes.h"
#include "engine/base/packed_bytes.h"
#include "engine/files/engine_context.h"
#include "engine/files/engine_file.h"
#include "engine/files/file_table.h"
#include "engine/files/table_journal.h"
#include "platform/clock.h"
#include "platform/path.h"
#include "platform/random.h"
#include "platform/system_info.h"

namespace orn::engine {
namespace {

// "KCOMMIT1", the number of journals, each journal's file name (a 16-bit
// length and the bytes), a CRC-32 of everything before it.
constexpr char kMagic[8] = {'K', 'C', 'O', 'M', 'M', 'I', 'T', '1'};

std::string RecordName(std::string_view folder, std::uint64_t number) {
  char name[40];
  std::snprintf(name, sizeof name, "kaldor-%016llx.cmt", static_cast<unsigned long long>(number));
  return std::string(folder) + name;
}

std::uint32_t Crc(const std::uint8_t* bytes, std::size_t count) {
  return static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(count)));
}

// The journal names the record lists (in its folder); false when it cannot
// be read whole.
bool ReadJournals(TEngineContext& engine, const std::string& name, std::vector<std::string>* journals) {
  try {
    TEngineFile file(engine);
    file.FileName = name;
    file.Open();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.GetSize()));
    if (bytes.size() < sizeof kMagic + 8 || file.Read(bytes.data(), static_cast<std::int32_t>(bytes.size()), true) !=
                                                static_cast<std::int32_t>(bytes.size())) {
      return false;
    }
    const std::size_t end = bytes.size() - 4;
    if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0 ||
        Crc(bytes.data(), end) != LoadLE<std::uint32_t>(bytes.data() + end)) {
      return false;
    }
    const std::string_view folder = platform::ExtractFilePath(name);
    const auto count = LoadLE<std::uint32_t>(bytes.data() + sizeof kMagic);
    std::size_t at = sizeof kMagic + 4;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (at + 2 > end) return false;
      const auto length = LoadLE<std::uint16_t>(bytes.data() + at);
      at += 2;
      if (at + length > end) return false;
      journals->push_back(std::string(folder) + std::string(reinterpret_cast<const char*>(bytes.data() + at), length));
      at += length;
    }
    return true;
  } catch (const EKALDOREngineError&) {
    return false;
  }
}

// Deletes the record `name` unless a journal it lists holds its write. A
// record that cannot be read whole (its writer died writing it, or it is
// still writing it and has it open, which keeps it from being deleted) is
// weighed against every journal of the folder.
void ForgetRecord(TEngineContext& engine, const std::string& name, std::uint64_t number) {
  std::vector<std::string> journals;
  if (!ReadJournals(engine, name, &journals)) {
    journals.clear();
    const std::string folder(platform::ExtractFilePath(name));
    engine.Files(false).ListFiles(folder + "*.jnl", &journals, true);
    for (std::string& journal : journals) journal.insert(0, folder);
  }
  for (const std::string& member : journals) {
    if (TTableJournal::HoldsCommit(engine, member, number)) return;
  }
  engine.Files(false).DeleteFile(name);
}

}  // namespace

void TCommitRecord::Write(const std::string& folder, const std::vector<std::string>& journals, bool sync) {
  platform::Random random;
  number_ = (std::uint64_t{platform::CurrentProcessId()} << 32) ^ (std::uint64_t{random.Next(0xFFFFFFFFu)} << 16) ^
            random.Next(0xFFFFFFFFu);
  if (number_ == 0) number_ = 1;
  const std::string name = RecordName(folder, number_);
  std::vector<std::uint8_t> bytes(kMagic, kMagic + sizeof kMagic);
  bytes.resize(bytes.size() + 4);
  StoreLE<std::uint32_t>(bytes.data() + sizeof kMagic, static_cast<std::uint32_t>(journals.size()));
  for (const std::string& journal : journals) {
    const std::string_view file_name = platform::ExtractFileName(journal);
    const std::size_t at = bytes.size();
    bytes.resize(at + 2 + file_name.size());
    StoreLE<std::uint16_t>(bytes.data() + at, static_cast<std::uint16_t>(file_name.size()));
    std::memcpy(bytes.data() + at + 2, file_name.data(), file_name.size());
  }
  const std::size_t end = bytes.size();
  bytes.resize(end + 4);
  StoreLE<std::uint32_t>(bytes.data() + end, Crc(bytes.data(), end));
  file_.FileName = name;
  try {
    file_.Create();
    file_.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    if (sync && (!file_.Flush() || engine_.Files(false).FlushDirectory(name) < 0)) {
      engine_.RaiseError(KALDOR_WRITEERR, {.TableName = name});
    }
  } catch (...) {
    file_.Close();
    engine_.Files(false).DeleteFile(name);
    throw;
  }
}

bool TCommitRecord::Remove(bool sync) {
  TFileTable& files = engine_.Files(false);
  file_.Close();
  // Once closed, every table written, the record may go at any moment: one
  // who opens the folder meanwhile may read it (the deletion is tried again)
  // or delete it (it is gone either way).
  std::int32_t result = files.DeleteFile(file_.FileName);
  for (int attempt = 0; result == -KALDOR_OSEACCES && attempt < 50; ++attempt) {
    platform::Sleep(2);
    result = files.DeleteFile(file_.FileName);
  }
  if (result < 0 && result != -KALDOR_OSENOENT) {
    engine_.RaiseError(static_cast<std::uint16_t>(-result), {.TableName = file_.FileName});
  }
  return !sync || files.FlushDirectory(file_.FileName) >= 0;
}

bool TCommitRecord::Pending(TEngineContext& engine, const std::string& journal, std::uint64_t number) {
  return engine.Files(false).FileExists(RecordName(platform::ExtractFilePath(journal), number));
}

void TCommitRecord::Forget(TEngineContext& engine, const std::string& journal, std::uint64_t number) {
  ForgetRecord(engine, RecordName(platform::ExtractFilePath(journal), number), number);
}

void TCommitRecord::ForgetAll(TEngineContext& engine, const std::string& folder) {
  std::vector<std::string> names;
  engine.Files(false).ListFiles(folder + "kaldor-*.cmt", &names, true);
  for (const std::string& name : names) {
    unsigned long long number = 0;
    char end = 0;
    if (std::sscanf(name.c_str(), "kaldor-%16llx.cm%c", &number, &end) == 2 && end == 't' && number != 0 &&
        RecordName("", number) == name) {
      ForgetRecord(engine, folder + name, number);
    }
  }
}

}  // namespace orn::engine
