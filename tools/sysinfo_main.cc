// orn-sysinfo: prints what the platform layer sees on this machine (drive
// root, computer name, system, locale, date format, today's date) and checks
// that files, share modes and byte-range locks work on the drive root.
// Exits 0 when every check passes, 1 otherwise.
#include <cstdio>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/date_format.h"
#include "platform/env.h"
#include "platform/locale.h"
#include "platform/path_mapper.h"
#include "platform/system_info.h"

namespace {

using namespace orn::platform;

bool Check(const char* what, ErrorCode result, ErrorCode expected = kErrorSuccess) {
  std::printf("  %-44s %s\n", what, result == expected ? "ok" : ErrorName(result));
  return result == expected;
}

// Makes C:\ on the drive root when it is missing, then exercises a file there.
bool CheckFiles(Env* env) {
  std::string native;
  env->ToNativePath("C:\\", &native);
  std::printf("Checks on %s:\n", native.c_str());
  ErrorCode made = env->CreateDirectory("C:\\ORNCheck");
  if (made == kErrorPathNotFound) {
    std::printf("  drive C: is missing; create %s to use it\n", native.c_str());
    return true;
  }
  bool ok = made == kErrorSuccess || made == kErrorAlreadyExists;
  OpenOptions exclusive{Access::kReadWrite, Share::kNone, Disposition::kCreateAlways};
  std::unique_ptr<File> first, second;
  ok &= Check("create a file without sharing", env->OpenFile("C:\\ORNCheck\\check.tmp", exclusive, &first));
  ok &= Check("a second opener is refused", env->OpenFile("c:\\orncheck\\CHECK.TMP", {}, &second),
              kErrorSharingViolation);
  if (first) {
    ok &= Check("lock a range far beyond the end", first->Lock(0xFFFFFFFFu - 16, 16));
    ok &= Check("an overlapping lock is refused", first->Lock(0xFFFFFFFFu - 8, 4), kErrorLockViolation);
    ok &= Check("unlock the exact range", first->Unlock(0xFFFFFFFFu - 16, 16));
  }
  first.reset();
  ok &= Check("delete the file", env->DeleteFile("C:\\ORNCheck\\check.tmp"));
  ok &= Check("remove the folder", env->RemoveDirectory("C:\\ORNCheck"));
  return ok;
}

}  // namespace

int main() {
  std::string name, date;
  GetComputerName(&name);
  FormatDate(Today(), ShortDateFormat(), &date);
  std::printf("Drive root:        %s\n", PathMapper::DefaultDrivesRoot().c_str());
  std::printf("Computer name:     %s\n", name.c_str());
  std::printf("System:            %s\n", OsVersionText().c_str());
  std::printf("User locale:       %s\n", LocaleIdText(UserDefaultLcid()).c_str());
  std::printf("Locales known:     %zu\n", EnumSystemLocales().size());
  std::printf("Short date format: %s (today %s)\n", ShortDateFormat().c_str(), date.c_str());
  return CheckFiles(Env::Default()) ? 0 : 1;
}
