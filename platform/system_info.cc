/*
 * Turns Linux system calls into the computer facts the rest of the program asks for: the host
 * name, trimmed and upper-cased into a computer name; the process and kernel thread ids; and a
 * short operating-system text built from uname.
 */
#include "platform/system_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>

#include "platform/codepage.h"

namespace orn::platform {

std::string ComputerNameOf(std::string_view host_name) {
  // With no dot, find gives npos and substr keeps the whole name; "srv.example" gives "srv".
  host_name = host_name.substr(0, host_name.find('.'));
  return AnsiUpper(host_name.substr(0, kMaxComputerNameLength));
}

ErrorCode GetComputerName(std::string* name) {
  char host_name[256] = {};
  // Passing one byte less than the buffer keeps a zeroed terminator even when a long host name is
  // cut short.
  if (gethostname(host_name, sizeof host_name - 1) != 0) return Fail(ErrorFromErrno(errno));
  *name = ComputerNameOf(host_name);
  return kErrorSuccess;
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(gettid()); }

std::string OsVersionText() {
  utsname system{};
  if (uname(&system) != 0) return "Linux";
  const std::string_view release = system.release;
  // A release such as "6.1.0-13-amd64" gives "6.1.0"; if every character is a digit or dot, the
  // whole release is kept.
  const std::string_view version = release.substr(0, release.find_first_not_of("0123456789."));
  return std::string(system.sysname) + " " + std::string(version) + " " + system.machine;
}

}  // namespace orn::platform
