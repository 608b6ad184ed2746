#include "tools/kaldor/database.h"

#include "platform/codepage.h"
#include "platform/env.h"
#include "tools/kaldor/command.h"

namespace orn::tools::kaldor {

std::string EngineText(std::string_view utf8) { return platform::Utf8ToAnsi(utf8); }

void RequireDirectory(std::string_view path, std::string_view what) {
  platform::FileAttributes attributes;
  if (platform::Env::Default()->GetFileAttributes(path, &attributes) != platform::kErrorSuccess ||
      !attributes.directory) {
    std::string message(what);
    message += " not found: ";
    message += platform::AnsiToUtf8(path);
    throw TCommandError(message);
  }
}

TDatabase::TDatabase(std::string_view directory, const std::vector<std::string>& passwords) {
  const std::string path = EngineText(directory);
  if (!path.empty()) RequireDirectory(path, "Database directory");
  engine_.LoadLocales();
  engine_.Start(kLockFileName);
  session_ = std::make_unique<engine::TDataSession>(engine_);
  for (const std::string& password : passwords) session_->AddPassword(EngineText(password));
  directory_ = &session_->OpenDirectory(path.empty() ? "Memory" : "kaldor", path, false);
}

TDatabase::~TDatabase() {
  // The session closes the database (rolling back an open transaction)
  // before the engine stops.
  session_.reset();
}

std::unique_ptr<engine::TDataCursor> TDatabase::OpenTable(std::string_view table_name, bool read_only) {
  auto cursor = std::make_unique<engine::TDataCursor>(*directory_);
  cursor->SetTableName(EngineText(table_name));
  cursor->ReadOnly = read_only;
  cursor->Open();
  return cursor;
}

}  // namespace orn::tools::kaldor
