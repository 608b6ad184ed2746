/*
 * Keeps the shared base files of one table, physical or memory, sorted by CompareNames, so that
 * FindFile's binary search yields either the match or the place to insert. Create, open, close,
 * rename, delete and clear hold the table's mutex for their whole run. Create and Open reuse an
 * entry found by name, or build one through NewBaseFile and insert it only when the base file
 * returned a positive handle, so a failed open leaves no entry. A physical file missing from the
 * table is still renamed or deleted on disk, through a base file that is never inserted.
 */
#include "engine/files/file_table.h"

#include <algorithm>

#include "engine/base/error_codes.h"
#include "engine/base/names.h"
#include "engine/files/engine_context.h"
#include "platform/codepage.h"
#include "platform/path.h"

namespace orn::engine {
namespace {

// Cuts off, by length, whatever ExtractFileExt reports as the extension.
std::string_view WithoutExtension(std::string_view name) {
  return name.substr(0, name.size() - platform::ExtractFileExt(name).size());
}

}  // namespace

std::unique_ptr<TBaseFile> TFileTable::NewBaseFile(std::string_view file_name) {
  std::unique_ptr<TBaseFile> file;
  if (in_memory_) {
    file = std::make_unique<TMemoryFile>(engine_);
  } else {
    file = std::make_unique<TPhysicalFile>(engine_);
  }
  // Names are cut to 255 bytes; RenameFile cuts new names the same way.
  file->FileName = std::string(file_name.substr(0, 255));
  return file;
}

bool TFileTable::FindFile(std::string_view file_name, std::size_t* index) {
  // lower_bound finds the first entry not less than the name, and equality is tested only
  // afterwards. When the name is absent, *index is therefore where it belongs. This holds only
  // while the table stays sorted by CompareNames, which RenameFile restores after a rename.
  auto it = std::lower_bound(files_.begin(), files_.end(), file_name,
                             [](const auto& f, std::string_view name) { return CompareNames(f->FileName, name) < 0; });
  *index = static_cast<std::size_t>(it - files_.begin());
  return it != files_.end() && CompareNames((*it)->FileName, file_name) == 0;
}

bool TFileTable::FileExists(std::string_view file_name) {
  {
    platform::MutexLock guard(mutex_);
    std::size_t index;
    if (FindFile(file_name, &index)) return true;
  }
  // The lock is already released here, so the disk query does not hold up the table. A physical
  // file outside the table exists when the disk has it and it is not a directory.
  if (in_memory_) return false;
  platform::FileAttributes attributes;
  platform::SetLastError(platform::kErrorFileNotFound);
  return engine_.Env().GetFileAttributes(file_name, &attributes) == platform::kErrorSuccess && !attributes.directory;
}

std::int32_t TFileTable::CreateFile(std::string_view file_name, const TCreateFileOptions& options,
                                    TBaseFile** base_file) {
  platform::MutexLock guard(mutex_);
  *base_file = nullptr;
  std::size_t index;
  if (FindFile(file_name, &index)) {
    TBaseFile* file = files_[index].get();
    // Creating empties the file, so any current opener blocks it.
    if (file->OpenCount() > 0) return -KALDOR_OSEACCES;
    file->Exclusive = true;
    file->Temporary = options.Temporary;
    file->Hidden = options.Hidden;
    std::int32_t handle = file->Create();
    if (handle > 0) *base_file = file;
    return handle;
  }
  std::unique_ptr<TBaseFile> file = NewBaseFile(file_name);
  file->Exclusive = true;
  file->Temporary = options.Temporary;
  file->Hidden = options.Hidden;
  std::int32_t handle = file->Create();
  // Insertion happens only on success; otherwise the unique_ptr frees the new base file. The index
  // is still valid, because the lock has been held since FindFile.
  if (handle > 0) {
    *base_file = file.get();
    files_.insert(files_.begin() + static_cast<std::ptrdiff_t>(index), std::move(file));
  }
  return handle;
}

std::int32_t TFileTable::OpenFile(std::string_view file_name, const TOpenFileOptions& options, bool* read_only,
                                  bool* read_only_attribute, TBaseFile** base_file) {
  platform::MutexLock guard(mutex_);
  *base_file = nullptr;
  std::size_t index;
  if (FindFile(file_name, &index)) {
    TBaseFile* file = files_[index].get();
    std::int32_t handle;
    // Only the first opener sets the sharing flags and the read-only request; later openers are
    // refused when either side asks for exclusive use.
    if (file->OpenCount() == 0) {
      file->Exclusive = options.Exclusive;
      file->Temporary = options.Temporary;
      file->Hidden = options.Hidden;
      file->ReadOnly = *read_only;
      handle = file->Open();
      *read_only = file->ReadOnly;
    } else {
      if (file->Exclusive || options.Exclusive) return -KALDOR_OSEACCES;
      handle = file->Open();
      // One system handle serves every opener: a file first opened for
      // reading stays read-only for the later ones too.
      if (!in_memory_) *read_only = *read_only || file->ReadOnly;
    }
    *read_only_attribute = file->ReadOnlyAttribute;
    if (handle > 0) *base_file = file;
    return handle;
  }
  // A memory file exists only as a table entry.
  if (in_memory_) return -KALDOR_OSENOENT;
  std::unique_ptr<TBaseFile> file = NewBaseFile(file_name);
  file->Exclusive = options.Exclusive;
  file->Temporary = options.Temporary;
  file->Hidden = options.Hidden;
  file->ReadOnly = *read_only;
  std::int32_t handle = file->Open();
  *read_only = file->ReadOnly;
  *read_only_attribute = file->ReadOnlyAttribute;
  if (handle > 0) {
    *base_file = file.get();
    files_.insert(files_.begin() + static_cast<std::ptrdiff_t>(index), std::move(file));
  }
  return handle;
}

std::int32_t TFileTable::CloseFile(TBaseFile* base_file, std::int32_t handle) {
  platform::MutexLock guard(mutex_);
  auto it = std::find_if(files_.begin(), files_.end(), [base_file](const auto& f) { return f.get() == base_file; });
  // An unknown base file, or one with no opener, gives -KALDOR_OSENOENT.
  if (it == files_.end() || base_file->OpenCount() == 0) return -KALDOR_OSENOENT;
  if (std::int32_t result = base_file->Close(handle); result < 0) return result;
  // At the last close, a temporary file is deleted and its entry dropped. A physical entry is
  // dropped, and the next open builds it anew. A memory entry stays, keeping its contents until
  // DeleteFile or Clear.
  if (base_file->OpenCount() == 0) {
    if (base_file->Temporary) {
      base_file->Delete();
      files_.erase(it);
    } else if (!in_memory_) {
      files_.erase(it);
    }
  }
  return 0;
}

std::int32_t TFileTable::RenameFile(std::string_view file_name, std::string_view new_name) {
  platform::MutexLock guard(mutex_);
  std::size_t index, target;
  // Any entry already under the target name refuses the rename, whether open or not.
  if (FindFile(new_name, &target)) return -KALDOR_OSEACCES;
  if (!FindFile(file_name, &index)) {
    if (in_memory_) return -KALDOR_OSENOENT;
    std::unique_ptr<TBaseFile> file = NewBaseFile(file_name);
    return file->Rename(std::string(new_name.substr(0, 255)));
  }
  if (files_[index]->OpenCount() > 0) return -KALDOR_OSEACCES;
  if (std::int32_t result = files_[index]->Rename(std::string(new_name.substr(0, 255))); result < 0) return result;
  // The entry is moved because its new name may sort elsewhere. FindFile, run after the erase,
  // gives the new position.
  std::unique_ptr<TBaseFile> file = std::move(files_[index]);
  files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(index));
  FindFile(file->FileName, &target);
  files_.insert(files_.begin() + static_cast<std::ptrdiff_t>(target), std::move(file));
  return 0;
}

std::int32_t TFileTable::DeleteFile(std::string_view file_name) {
  platform::MutexLock guard(mutex_);
  std::size_t index;
  if (!FindFile(file_name, &index)) {
    if (in_memory_) return -KALDOR_OSENOENT;
    return NewBaseFile(file_name)->Delete();
  }
  if (files_[index]->OpenCount() > 0) return -KALDOR_OSEACCES;
  if (std::int32_t result = files_[index]->Delete(); result < 0) return result;
  files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(index));
  return 0;
}

std::int32_t TFileTable::FlushDirectory(std::string_view file_name) {
  if (in_memory_) return 0;
  std::string_view folder = platform::ExtractFilePath(file_name);
  // Drops one trailing separator unless it follows a drive colon: "C:\data\" becomes "C:\data",
  // while "C:\" and a lone "/" stay.
  if (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/') && folder[folder.size() - 2] != ':') {
    folder.remove_suffix(1);
  }
  if (engine_.Env().FlushDirectory(folder) == platform::kErrorSuccess) return 0;
  // Keeps the system's error before reporting the engine code.
  engine_.CaptureOSError();
  return -KALDOR_WRITEERR;
}

void TFileTable::ListFiles(std::string_view pattern, std::vector<std::string>* names, bool with_extensions) {
  names->clear();
  const std::string_view name_pattern = platform::ExtractFileName(pattern);
  const std::string_view directory = platform::ExtractFilePath(pattern);
  auto add = [&](std::string_view name) { names->emplace_back(with_extensions ? name : WithoutExtension(name)); };
  // Memory tables match entries whose directory compares equal and whose name fits the wildcard,
  // holding the lock while collecting. Physical tables ask the environment and skip directories.
  if (in_memory_) {
    platform::MutexLock guard(mutex_);
    for (const auto& file : files_) {
      const std::string_view full = file->FileName;
      if (CompareNames(platform::ExtractFilePath(full), directory) == 0 &&
          platform::MatchWildcard(name_pattern, platform::ExtractFileName(full))) {
        add(platform::ExtractFileName(full));
      }
    }
    return;
  }
  std::vector<platform::FoundFile> found;
  if (engine_.Env().FindFiles(pattern, &found) != platform::kErrorSuccess) return;
  for (const auto& f : found) {
    if (!f.attributes.directory) add(f.name);
  }
}

void TFileTable::Clear() {
  platform::MutexLock guard(mutex_);
  files_.clear();
}

}  // namespace orn::engine
