// A private drive root for a program that must not touch the user's drives
// (the test and benchmark mains): a new folder under the system's temporary
// folder, made the root of the drive mapping ($ORN_DRIVES) for the whole
// process and the processes it starts, and removed with everything in it
// when the holder goes. Made by main before anything maps a path; one per
// process.
#pragma once

#include <string>
#include <string_view>

namespace orn::platform {

class TemporaryDriveRoot {
 public:
  // Makes the folder "<temporary folder>/<prefix>-XXXXXX" (a unique suffix)
  // and points the drive mapping at it; std::runtime_error when the folder
  // cannot be made.
  explicit TemporaryDriveRoot(std::string_view prefix);
  // Removes the folder and everything in it; failures are ignored.
  ~TemporaryDriveRoot();

  TemporaryDriveRoot(const TemporaryDriveRoot&) = delete;
  TemporaryDriveRoot& operator=(const TemporaryDriveRoot&) = delete;

  // The folder, as a native path.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace orn::platform
