/*
 * Makes a uniquely named folder under the system temporary folder with mkdtemp, points ORN_DRIVES
 * at it, and deletes the folder recursively when the object is destroyed.
 */
#include "platform/temporary_drive_root.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace orn::platform {

TemporaryDriveRoot::TemporaryDriveRoot(std::string_view prefix) {
  std::string name(prefix);
  name += "-XXXXXX";  // mkdtemp's pattern for the unique suffix
  path_ = (std::filesystem::temp_directory_path() / name).string();
  // mkdtemp rewrites the X's in place in path_'s own buffer, so afterwards path_ holds the real
  // folder name.
  if (mkdtemp(path_.data()) == nullptr) {
    std::string message = "cannot make a temporary drive root ";
    message += path_;
    message += ": ";
    message += std::strerror(errno);
    throw std::runtime_error(message);
  }
  setenv("ORN_DRIVES", path_.c_str(), 1);
}

TemporaryDriveRoot::~TemporaryDriveRoot() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace orn::platform
