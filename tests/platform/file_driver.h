// A line-driven holder of files and locks, run in a child process (or used
// in-process) by the platform tests: "open PATH ACCESS SHARE", "close",
// "lock OFFSET LENGTH", "unlock OFFSET LENGTH"; each answers with the error
// code in decimal.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "platform/env.h"

namespace orn::platform::testing_support {

inline Access AccessFrom(const std::string& s) {
  return s == "r" ? Access::kRead : s == "w" ? Access::kWrite : Access::kReadWrite;
}

inline Share ShareFrom(const std::string& s) {
  return s == "none" ? Share::kNone : s == "r" ? Share::kRead : s == "w" ? Share::kWrite : Share::kReadWrite;
}

class TFileDriver {
 public:
  std::string Handle(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "open") {
      std::string path, access, share;
      in >> path >> access >> share;
      OpenOptions options;
      options.access = AccessFrom(access);
      options.share = ShareFrom(share);
      options.disposition = Disposition::kOpenAlways;
      return std::to_string(Env::Default()->OpenFile(path, options, &file_));
    }
    if (verb == "close") {
      file_.reset();
      return "0";
    }
    std::uint64_t offset = 0, length = 0;
    in >> offset >> length;
    if (!file_) return std::to_string(kErrorInvalidHandle);
    if (verb == "lock") return std::to_string(file_->Lock(offset, length));
    if (verb == "unlock") return std::to_string(file_->Unlock(offset, length));
    return "unknown";
  }

 private:
  std::unique_ptr<File> file_;
};

}  // namespace orn::platform::testing_support
