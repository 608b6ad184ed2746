/*
 * Implements a session's settings, its shared databases and its table passwords on top of the
 * engine that made it. OpenDirectory and CloseDirectory keep a user count on each TDataDirectory
 * in directories_, so one object is shared per path and freed when its count reaches zero.
 * Passwords move between passwords_ (in force) and removed_passwords_ instead of being destroyed,
 * so a table's pointer to a password, and to its cipher, stays valid for the session's life.
 * RequirePassword joins the password list to the password hook, looking again until a password
 * matches a table's check value or the hook declines.
 */
#include "engine/database/data_session.h"

#include <algorithm>
#include <iterator>

#include "engine/base/error_codes.h"
#include "engine/base/names.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "platform/codepage.h"
#include "platform/path.h"

namespace orn::engine {
namespace {

// The process's current directory, trimmed, with a trailing backslash.
std::string CurrentDirectory(TDataEngine& engine) {
  // A failing lookup raises the captured OS error through the engine; otherwise the result is
  // trimmed and given a trailing backslash, so "C:\data" becomes "C:\data\".
  std::string current;
  if (engine.Env().GetCurrentDirectory(&current) != platform::kErrorSuccess) engine.RaiseError(engine.CaptureOSError());
  return platform::IncludeTrailingBackslash(Trim(current));
}

// Moves the first password `match` accepts from `from` to the end of `to`.
template <class Match>
bool MovePassword(std::vector<std::unique_ptr<TDataPassword>>& from, std::vector<std::unique_ptr<TDataPassword>>& to,
                  Match match) {
  // Only the first match moves. The unique_ptr is moved out before erase, so the password object
  // itself, and any pointer to it, survives the move.
  auto it = std::find_if(from.begin(), from.end(), [&](const auto& p) { return match(*p); });
  if (it == from.end()) return false;
  to.push_back(std::move(*it));
  from.erase(it);
  return true;
}

}  // namespace

// The digest is taken of the cut text, so it agrees with what Password() returns, and the cipher
// is keyed with the digest bytes rather than the text. Calling this again replaces own_cipher_,
// which destroys the cipher made before.
void TDataPassword::SetPassword(std::string_view password) {
  password_ = ShortString(password);
  digest_ = Md5(password_);
  own_cipher_ = std::make_unique<TCipher>(session_.Engine().CryptoHooks(), digest_.data(), digest_.size());
  cipher_ = own_cipher_.get();
}

// cipher_ is copied as a plain pointer and own_cipher_ is left as it was, so this object never
// frees the shared cipher and `other` must outlive it.
void TDataPassword::Assign(const TDataPassword& other) {
  password_ = other.password_;
  digest_ = other.digest_;
  cipher_ = other.cipher_;
}

// Works on a copy of digest_; without a cipher the plain digest is returned unencrypted.
TDigest TDataPassword::CheckValue() const {
  TDigest value = digest_;
  if (cipher_ != nullptr) cipher_->EncryptBuffer(value.data(), value.size());
  return value;
}

// The stored value is decrypted into a copy and compared whole with digest_. A password whose
// SetPassword never ran has no cipher and matches nothing.
bool TDataPassword::MatchesDigest(const TDigest& stored_digest) const {
  if (cipher_ == nullptr) return false;
  TDigest decrypted = stored_digest;
  cipher_->DecryptBuffer(decrypted.data(), decrypted.size());
  return decrypted == digest_;
}

// If the temporary path cannot be read, private_dir_ stays empty and GetPrivateDir falls back to
// the current directory.
TDataSession::TDataSession(TDataEngine& engine) : engine_(engine) {
  std::string temp;
  if (engine_.Env().GetTempPath(&temp) == platform::kErrorSuccess) SetPrivateDir(temp);
}

TDataSession::~TDataSession() {
  // In opening order; the passwords go afterwards, with the members.
  for (std::unique_ptr<TDataDirectory>& directory : directories_) directory.reset();
}

void TDataSession::SetSessionName(std::string_view name) { session_name_ = ShortString(name); }

void TDataSession::SetRemote(bool is_remote, std::string_view server_address) {
  is_remote_ = is_remote;
  server_address_ = ShortString(server_address);
}

void TDataSession::SetPrivateDir(std::string_view dir) { private_dir_ = platform::IncludeTrailingBackslash(Trim(dir)); }

// The current directory is looked up on each call, so an empty setting follows later changes of
// the process's current directory.
std::string TDataSession::GetPrivateDir() const {
  return private_dir_.empty() ? CurrentDirectory(engine_) : private_dir_;
}

// Integer division: the default 20 gives 5, 3 gives 33, and any value above 100 gives 0.
std::uint16_t TDataSession::ProgressStep() const {
  return progress_steps_ == 0 ? 100 : static_cast<std::uint16_t>(100 / progress_steps_);
}

TDataDirectory& TDataSession::OpenDirectory(std::string_view database_name, std::string_view directory,
                                            bool keep_tables_open, bool match_name) {
  if (is_remote_) engine_.RaiseError(KALDOR_REMOTECONNECT, {.ServerAddress = server_address_});
  const std::string name = ShortString(Trim(database_name));
  // A non-blank directory is used trimmed with a backslash, and a blank one means the current
  // directory, except for "Memory". So ("Sales", "") resolves to the current directory, while
  // ("memory", "") keeps the blank path.
  const std::string path = !Trim(directory).empty() || SameText(name, "Memory")
                               ? platform::IncludeTrailingBackslash(Trim(directory))
                               : CurrentDirectory(engine_);
  // Stored directories are trimmed and compared with the already normalized path, without regard
  // to case. The first match only gains a user, so the keep_tables_open of a later open does not
  // reach it.
  for (const std::unique_ptr<TDataDirectory>& open : directories_) {
    if (!SameText(Trim(open->Directory()), path)) continue;
    if (match_name && !SameText(Trim(open->DatabaseName()), name)) continue;
    open->AddRef();
    return *open;
  }
  // The count is raised before the database is stored, so a new database starts with one user.
  auto opened = std::make_unique<TDataDirectory>(*this, path, name);
  opened->AddRef();
  opened->KeepTablesOpen = keep_tables_open;
  directories_.push_back(std::move(opened));
  return *directories_.back();
}

void TDataSession::CloseDirectory(TDataDirectory* directory) {
  auto it =
      std::find_if(directories_.begin(), directories_.end(), [&](const auto& open) { return open.get() == directory; });
  // Unknown pointers and databases already at zero users are ignored, so an extra close never
  // drives the count below zero.
  if (it == directories_.end() || (*it)->UseCount() == 0) return;
  (*it)->Release();
  if ((*it)->UseCount() > 0) return;
  // Out of the list before it goes, so a failing rollback leaves no
  // half-freed database behind.
  std::unique_ptr<TDataDirectory> closing = std::move(*it);
  directories_.erase(it);
}

// Duplicates are checked after ShortString, so two texts that share their first 255 characters
// count as one. A removed password with the same text is moved back instead of a new one being
// made.
void TDataSession::AddPassword(std::string_view password) {
  const std::string text = ShortString(password);
  if (text.empty() || FindPassword(text) != nullptr) return;
  if (MovePassword(removed_passwords_, passwords_, [&](const TDataPassword& p) { return p.Password() == text; })) {
    return;
  }
  auto added = std::make_unique<TDataPassword>(*this);
  added->SetPassword(text);
  passwords_.push_back(std::move(added));
}

// Does nothing when no password in force has that text; a match is kept in removed_passwords_ and
// is not destroyed.
void TDataSession::RemovePassword(std::string_view password) {
  const std::string text = ShortString(password);
  MovePassword(passwords_, removed_passwords_, [&](const TDataPassword& p) { return p.Password() == text; });
}

void TDataSession::RemoveAllPasswords() {
  // Moving the unique_ptrs leaves null entries in passwords_, and clear() then drops them.
  std::move(passwords_.begin(), passwords_.end(), std::back_inserter(removed_passwords_));
  passwords_.clear();
}

// Exact, case-sensitive comparison on the cut text; the first match in adding order wins.
TDataPassword* TDataSession::FindPassword(std::string_view password) const {
  const std::string text = ShortString(password);
  for (const std::unique_ptr<TDataPassword>& p : passwords_) {
    if (p->Password() == text) return p.get();
  }
  return nullptr;
}

// Tries each password's cipher in adding order, so the cost grows with the number of passwords in
// force.
TDataPassword* TDataSession::FindPasswordByDigest(const TDigest& stored_digest) const {
  for (const std::unique_ptr<TDataPassword>& p : passwords_) {
    if (p->MatchesDigest(stored_digest)) return p.get();
  }
  return nullptr;
}

// Each pass scans the list again, so a password the hook adds is found on the next pass. When the
// hook answers false, KALDOR_NOTSUFFTABLERIGHTS is raised with the table's display name.
TDataPassword& TDataSession::RequirePassword(const TDigest& stored_digest, std::string_view table_name) {
  while (true) {
    if (TDataPassword* password = FindPasswordByDigest(stored_digest)) return *password;
    if (!AskPassword()) engine_.RaiseError(KALDOR_NOTSUFFTABLERIGHTS, {.TableName = table_name});
  }
}

}  // namespace orn::engine
