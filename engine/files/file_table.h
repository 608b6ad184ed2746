// One of the engine's two tables of shared base files (physical or memory):
// at most one base file per path, kept sorted by name (compared without
// regard to case, ignoring leading and trailing blanks), with its users
// counted through their handles. Any thread: one lock guards the table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/files/base_file.h"
#include "platform/mutex.h"

namespace orn::engine {

// How CreateFile makes a file (a new file is always held exclusively).
struct TCreateFileOptions {
  bool Temporary = false;  // the last close deletes it
  bool Hidden = false;     // marked hidden
};

// How OpenFile opens a file.
struct TOpenFileOptions {
  bool Exclusive = false;  // no other opener in the process
  bool Temporary = false;  // the last close deletes it
  bool Hidden = false;     // marked hidden
};

class TFileTable {
 public:
  TFileTable(TEngineContext& engine, bool in_memory) : engine_(engine), in_memory_(in_memory) {}
  TFileTable(const TFileTable&) = delete;
  TFileTable& operator=(const TFileTable&) = delete;

  // Binary search: true when `file_name` is in the table; *index is its
  // position or the insertion position. The caller holds the table's lock.
  bool FindFile(std::string_view file_name, std::size_t* index) ORN_REQUIRES(mutex_);

  // Memory files: in the table. Physical files: in the table, or a file (not
  // a directory) on disk.
  bool FileExists(std::string_view file_name);

  // Creates the file, replacing it; returns a handle or a negated code
  // (-KALDOR_OSEACCES while others have it open).
  std::int32_t CreateFile(std::string_view file_name, const TCreateFileOptions& options, TBaseFile** base_file);

  // Opens the file; returns a handle or a negated code (-KALDOR_OSEACCES for an
  // exclusive conflict inside the process, -KALDOR_OSENOENT for a missing memory
  // file). *read_only is the request on entry and the effect on return.
  std::int32_t OpenFile(std::string_view file_name, const TOpenFileOptions& options, bool* read_only,
                        bool* read_only_attribute, TBaseFile** base_file);

  // Closes one handle; the last close of a temporary file deletes it, of a
  // physical file frees it; memory files stay with their contents.
  std::int32_t CloseFile(TBaseFile* base_file, std::int32_t handle);

  std::int32_t RenameFile(std::string_view file_name, std::string_view new_name);
  std::int32_t DeleteFile(std::string_view file_name);

  // Makes the names in the folder of `file_name` durable, so that a file
  // created, renamed or deleted there keeps that state through a power loss;
  // nothing for memory files. 0 or a negated code.
  std::int32_t FlushDirectory(std::string_view file_name);

  // The names (without directory) of the files matching the wildcard
  // `pattern` (a path whose last part may hold '*' and '?'); without
  // extensions unless `with_extensions`.
  void ListFiles(std::string_view pattern, std::vector<std::string>* names, bool with_extensions);

  // Frees every file of the table (the engine stops).
  void Clear();

 private:
  std::unique_ptr<TBaseFile> NewBaseFile(std::string_view file_name);

  TEngineContext& engine_;
  const bool in_memory_;
  platform::Mutex mutex_;
  std::vector<std::unique_ptr<TBaseFile>> files_ ORN_GUARDED_BY(mutex_);
};

}  // namespace orn::engine
