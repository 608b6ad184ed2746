// Text files of rows on the engine's file layer (Windows-form names, share
// modes): a std::istream over a file being imported and a sink that writes
// an export, both in parts of 64 KiB. Used on one thread.
#pragma once

#include <istream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "engine/files/engine_file.h"

namespace orn::engine {

class TEngineContext;

// Reads the existing file `file_name` (KALDOR_OSENOENT when missing).
class TTextFileInput : private std::streambuf, public std::istream {
 public:
  TTextFileInput(TEngineContext& engine, std::string_view file_name);

  // The file's size in bytes.
  std::int64_t Size() { return file_.GetSize(); }

 private:
  std::streambuf::int_type underflow() override;

  TEngineFile file_;
  std::vector<char> buffer_;
};

// Creates (replacing) the file `file_name` and writes what it is given.
class TTextFileOutput {
 public:
  TTextFileOutput(TEngineContext& engine, std::string_view file_name);

  // Appends `text` (raising KALDOR_WRITEERR when the disk refuses it).
  void Write(std::string_view text);

  // Puts what was written on the disk (KALDOR_WRITEERR when it cannot) and
  // closes the file.
  void Finish();

 private:
  TEngineFile file_;
};

}  // namespace orn::engine
