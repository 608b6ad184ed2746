// Facts about this computer and the running process, as GetComputerNameA,
// GetCurrentProcessId, GetCurrentThreadId and the version of the operating
// system give them. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace orn::platform {

// The longest computer name, as Windows' NetBIOS names.
inline constexpr size_t kMaxComputerNameLength = 15;

// The computer name for the host name `host_name`: the part before the first
// '.', in upper case, cut to kMaxComputerNameLength characters
// ("build-server-01.example.org" gives "BUILD-SERVER-01").
std::string ComputerNameOf(std::string_view host_name);

// Sets `name` to this computer's name, ComputerNameOf its host name.
ErrorCode GetComputerName(std::string* name);

// The identifier of the running process.
std::uint32_t CurrentProcessId();

// The system-wide identifier of the calling thread (the kernel's thread id),
// unique among the running threads of all processes.
std::uint32_t CurrentThreadId();

// The operating system's name, version and machine: "Linux 6.1.0 x86_64".
// The version is the leading numbers of the kernel release.
std::string OsVersionText();

}  // namespace orn::platform
