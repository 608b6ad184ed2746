// An engine session: the unit of isolation inside a process. A session holds
// its own settings (private directory, progress granularity, buffer
// flushing, change detection, record lock retries, lock protocol), the
// passwords of encrypted tables, and the databases (TDataDirectory) it has
// opened; every open of one directory in a session shares one database
// object. Two sessions of one process share nothing but the engine's base
// files and coordinate through the lock file as two processes do.
//
// Sessions are made and freed by TDataEngine (CreateSession, FreeSession).
// A session and everything below it are used by one thread at a time.
//
// Remote sessions are not part of this build: a session switched to remote
// mode keeps its settings but refuses to open databases (KALDOR_REMOTECONNECT, naming the
// server address it was given).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/cipher.h"
#include "engine/base/md5.h"

namespace orn::engine {

class TDataDirectory;
class TDataEngine;
class TDataSession;

// How cursors lock records that are being edited.
enum class TLockProtocol : std::uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

// One table password: its text, its MD5 digest and a cipher keyed with that
// digest.
class TDataPassword {
 public:
  explicit TDataPassword(TDataSession& session) : session_(session) {}

  TDataPassword(const TDataPassword&) = delete;
  TDataPassword& operator=(const TDataPassword&) = delete;

  // Stores the text (cut to 255 characters), computes its digest and makes
  // the cipher keyed with the digest (through the engine's crypto hooks
  // when installed). A failing crypto hook passes on. Set a password once:
  // copies made by Assign share the cipher made here.
  void SetPassword(std::string_view password);

  // Copies the other's text and digest and shares its cipher, which stays
  // owned by `other`.
  void Assign(const TDataPassword& other);

  const std::string& Password() const { return password_; }
  const TDigest& PasswordDigest() const { return digest_; }

  // The cipher of this password (shared after Assign); nullptr before
  // SetPassword.
  TCipher* Cipher() const { return cipher_; }

  // The check value an encrypted table stores for this password: the digest
  // encrypted with the password's own cipher.
  TDigest CheckValue() const;

  // True when `stored_digest`, decrypted with this password's cipher, equals
  // the password's digest, i.e. the table was encrypted with this password.
  bool MatchesDigest(const TDigest& stored_digest) const;

 private:
  TDataSession& session_;
  std::string password_;
  TDigest digest_{};
  std::unique_ptr<TCipher> own_cipher_;
  TCipher* cipher_ = nullptr;
};

class TDataSession {
 public:
  // A local session with the default settings; the private directory is
  // the system's temporary directory.
  explicit TDataSession(TDataEngine& engine);

  // Frees every database still open (in opening order; an active
  // transaction is rolled back), then every password.
  ~TDataSession();

  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;

  TDataEngine& Engine() const { return engine_; }

  // The name the session component gives it (cut to 255 characters).
  const std::string& SessionName() const { return session_name_; }
  void SetSessionName(std::string_view name);

  // Remote mode; `server_address` names the server in error messages.
  bool IsRemote() const { return is_remote_; }
  void SetRemote(bool is_remote, std::string_view server_address = {});

  // Where the session puts its temporary tables. Setting it trims the value
  // and adds a trailing backslash; an empty value stays empty and means the
  // current directory. PrivateDir is the stored value, GetPrivateDir the
  // directory meant, always with a trailing backslash.
  const std::string& PrivateDir() const { return private_dir_; }
  void SetPrivateDir(std::string_view dir);
  std::string GetPrivateDir() const;

  // Progress reports per long operation (default 20); ProgressStep is the
  // percentage between two reports: 100 div ProgressSteps, 100 for 0.
  std::uint16_t ProgressSteps() const { return progress_steps_; }
  void SetProgressSteps(std::uint16_t value) { progress_steps_ = value; }
  std::uint16_t ProgressStep() const;

  // Flush the operating system's buffers after writing (default false).
  bool ForceBufferFlush() const { return force_buffer_flush_; }
  void SetForceBufferFlush(bool value) { force_buffer_flush_ = value; }

  // Cursors look for changes by others themselves (default false).
  bool StrictChangeDetection() const { return strict_change_detection_; }
  void SetStrictChangeDetection(bool value) { strict_change_detection_ = value; }

  // Retries (default 15) and milliseconds between them (default 100) of
  // record, whole-table and semaphore locks.
  std::uint8_t LockRetryCount() const { return lock_retry_count_; }
  void SetLockRetryCount(std::uint8_t value) { lock_retry_count_ = value; }
  std::uint16_t LockWaitTime() const { return lock_wait_time_; }
  void SetLockWaitTime(std::uint16_t value) { lock_wait_time_ = value; }

  // Default lpPessimistic.
  TLockProtocol LockProtocol() const { return lock_protocol_; }
  void SetLockProtocol(TLockProtocol value) { lock_protocol_ = value; }

  // Whether one of the engine's trigger or write-error hooks is running for
  // this session. Set by the writing cursor around each hook call.
  bool RunningHook() const { return running_hook_; }
  void SetRunningHook(bool value) { running_hook_ = value; }

  // Opens the database `database_name` on `directory` and counts one more
  // user. The path is `directory` trimmed with a trailing backslash, or the
  // current directory when it is empty; for the name "Memory" (without
  // regard to case) an empty directory stays empty and the database lives
  // in memory. A database of this session on the same path (trimmed,
  // without regard to case; with `match_name` also of the same name) is
  // shared; otherwise a new one is opened (its lock file with it) and takes
  // `keep_tables_open`. A remote session raises KALDOR_REMOTECONNECT.
  TDataDirectory& OpenDirectory(std::string_view database_name, std::string_view directory, bool keep_tables_open,
                                bool match_name = false);

  // Counts one user fewer of `directory`; the last one frees it (rolling
  // back an active transaction). Nothing for a database that is not open
  // here or has no users.
  void CloseDirectory(TDataDirectory* directory);

  // The open databases in opening order.
  const std::vector<std::unique_ptr<TDataDirectory>>& Directories() const { return directories_; }

  // Passwords. Add: nothing for an empty text or one in force already
  // (case-sensitive); a removed password of that text comes back as the
  // same object with the same cipher. Remove moves the first password of
  // that text out of force; removed passwords live until the session ends,
  // so tables keep using their ciphers.
  void AddPassword(std::string_view password);
  void RemovePassword(std::string_view password);
  void RemoveAllPasswords();
  bool HasPassword(std::string_view password) const { return FindPassword(password) != nullptr; }
  TDataPassword* FindPassword(std::string_view password) const;

  // The first password in force that matches a table's stored check value.
  TDataPassword* FindPasswordByDigest(const TDigest& stored_digest) const;

  // The passwords in force, in the order they were added.
  const std::vector<std::unique_ptr<TDataPassword>>& Passwords() const { return passwords_; }

  // Asked when a table needs a password the session lacks; answers whether
  // to look again (typically after adding one).
  using TPasswordHook = std::function<bool()>;
  void SetPasswordHook(TPasswordHook hook) { password_hook_ = std::move(hook); }
  const TPasswordHook& PasswordHook() const { return password_hook_; }

  // The hook's answer; false without a hook.
  bool AskPassword() const { return password_hook_ ? password_hook_() : false; }

  // The password that opens an encrypted table whose check value is
  // `stored_digest`: looked for, and looked for again each time the
  // password hook answers true. Raises KALDOR_NOTSUFFTABLERIGHTS naming the table once the hook
  // declines.
  TDataPassword& RequirePassword(const TDigest& stored_digest, std::string_view table_name);

 private:
  TDataEngine& engine_;
  std::string session_name_;
  bool is_remote_ = false;
  std::string server_address_;
  std::string private_dir_;
  std::uint16_t progress_steps_ = 20;
  bool force_buffer_flush_ = false;
  bool strict_change_detection_ = false;
  std::uint8_t lock_retry_count_ = 15;
  std::uint16_t lock_wait_time_ = 100;
  TLockProtocol lock_protocol_ = TLockProtocol::lpPessimistic;
  bool running_hook_ = false;
  TPasswordHook password_hook_;
  // Declared before the databases: their tables may use the passwords'
  // ciphers until they close.
  std::vector<std::unique_ptr<TDataPassword>> passwords_;
  std::vector<std::unique_ptr<TDataPassword>> removed_passwords_;
  std::vector<std::unique_ptr<TDataDirectory>> directories_;
};

}  // namespace orn::engine
