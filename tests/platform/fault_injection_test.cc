#include "platform/fault_injection_env.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_env.h"

namespace orn::platform {
namespace {

class FaultInjection : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(test::DrivesRoot() / "c" / "Faults");
    OpenOptions options;
    options.access = Access::kReadWrite;
    options.disposition = Disposition::kCreateAlways;
    ASSERT_EQ(env_.OpenFile("C:\\Faults\\f.dat", options, &file_), kErrorSuccess);
  }
  ErrorCode Write(const std::string& data, std::uint32_t* n) {
    return file_->Write(0, data.data(), static_cast<std::uint32_t>(data.size()), n);
  }
  FaultInjectionEnv env_{Env::Default()};
  std::unique_ptr<File> file_;
};

TEST_F(FaultInjection, FailsTheChosenWriteAndCounts) {
  std::uint32_t n = 0;
  env_.FailWrite(2, kErrorDiskFull);
  EXPECT_EQ(Write("one", &n), kErrorSuccess);
  EXPECT_EQ(Write("two", &n), kErrorDiskFull);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(GetLastError(), kErrorDiskFull);
  EXPECT_EQ(Write("three", &n), kErrorSuccess);
  EXPECT_EQ(env_.writes(), 3u);
  EXPECT_EQ(test::ReadFile(test::DrivesRoot() / "c" / "Faults" / "f.dat"), "three");
}

TEST_F(FaultInjection, StickyFailuresLastUntilCleared) {
  std::uint32_t n = 0;
  env_.FailWrite(1, kErrorIoDevice, /*sticky=*/true);
  EXPECT_EQ(Write("a", &n), kErrorIoDevice);
  EXPECT_EQ(file_->SetSize(0), kErrorIoDevice);
  EXPECT_EQ(Write("b", &n), kErrorIoDevice);
  env_.ClearFaults();
  EXPECT_EQ(Write("c", &n), kErrorSuccess);
}

TEST_F(FaultInjection, AFullDiskRefusesOnlyGrowth) {
  std::uint32_t n = 0;
  ASSERT_EQ(Write("abcdef", &n), kErrorSuccess);
  env_.FillDisk(2);
  EXPECT_EQ(file_->Write(6, "g", 1, &n), kErrorSuccess);  // before the disk fills
  EXPECT_EQ(file_->Write(7, "h", 1, &n), kErrorDiskFull);
  EXPECT_EQ(file_->SetSize(10), kErrorDiskFull);
  EXPECT_EQ(file_->Write(0, "XY", 2, &n), kErrorSuccess);
  EXPECT_EQ(file_->SetSize(4), kErrorSuccess);
  EXPECT_EQ(test::ReadFile(test::DrivesRoot() / "c" / "Faults" / "f.dat"), "XYcd");
  env_.ClearFaults();
  EXPECT_EQ(file_->Write(4, "ef", 2, &n), kErrorSuccess);
}

TEST_F(FaultInjection, ShortWritesReportTheShortCount) {
  std::uint32_t n = 0;
  env_.ShortWrite(1);
  EXPECT_EQ(Write("abcdef", &n), kErrorSuccess);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(test::ReadFile(test::DrivesRoot() / "c" / "Faults" / "f.dat"), "abc");
}

TEST_F(FaultInjection, FailsTheChosenFlush) {
  env_.FailFlush(2, kErrorIoDevice);
  EXPECT_EQ(file_->Flush(), kErrorSuccess);
  EXPECT_EQ(file_->Flush(), kErrorIoDevice);
  EXPECT_EQ(file_->Flush(), kErrorSuccess);
  EXPECT_EQ(env_.flushes(), 3u);
}

}  // namespace
}  // namespace orn::platform
