#include "platform/file_mapping.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>

namespace orn::platform {
namespace {

// A page of a mapped file that the file no longer has raises SIGBUS. The
// handler is the process's (signal dispositions are process-wide): it is
// installed at the first mapped read, sends a fault that happens inside
// GuardedCopy back to it, and leaves every other SIGBUS to the disposition
// it found.
thread_local sigjmp_buf* t_copy_guard = nullptr;
struct sigaction g_previous_bus_action;
std::once_flag g_bus_handler_installed;

void OnBusError(int signal_number, siginfo_t* info, void* context) {
  if (sigjmp_buf* guard = t_copy_guard) {
    t_copy_guard = nullptr;
    siglongjmp(*guard, 1);
  }
  const struct sigaction& previous = g_previous_bus_action;
  if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
    previous.sa_sigaction(signal_number, info, context);
  } else if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal_number);
  } else {
    // The faulting access runs again on return and ends the process as it
    // would have without us.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGBUS, &fallback, nullptr);
  }
}

void InstallBusHandler() {
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  // SA_NODEFER: leaving the handler by siglongjmp leaves SIGBUS unblocked.
  action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &g_previous_bus_action);
}

// Copies `count` bytes from a mapped file; false when a page of `from` is no
// longer backed by the file (it was cut meanwhile, or could not be read).
bool GuardedCopy(void* to, const void* from, std::size_t count) {
  std::call_once(g_bus_handler_installed, InstallBusHandler);
  sigjmp_buf jump;
  if (sigsetjmp(jump, 0) != 0) return false;
  t_copy_guard = &jump;
  // The copy stays between the two stores: the handler reads the guard.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, count);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_copy_guard = nullptr;
  return true;
}

}  // namespace

FileMapping::~FileMapping() {
  for (const auto& window : windows_) {
    if (const std::uint8_t* address = window.load()) {
      munmap(const_cast<std::uint8_t*>(address), static_cast<std::size_t>(kWindowBytes));
    }
  }
}

const std::uint8_t* FileMapping::Window(std::size_t index) {
  if (index >= kMaxWindows) return nullptr;
  const std::uint8_t* window = windows_[index].load(std::memory_order_acquire);
  if (window) return window;
  // A window may reach past the end of the file: its pages there become
  // readable as the file grows.
  void* address = mmap(nullptr, static_cast<std::size_t>(kWindowBytes), PROT_READ, MAP_SHARED, fd_,
                       static_cast<off_t>(index) << kWindowShift);
  if (address == MAP_FAILED) return nullptr;
  const auto* mapped = static_cast<const std::uint8_t*>(address);
  // Another thread may have mapped the window meanwhile: its mapping stays.
  if (windows_[index].compare_exchange_strong(window, mapped, std::memory_order_acq_rel)) return mapped;
  munmap(address, static_cast<std::size_t>(kWindowBytes));
  return window;
}

bool FileMapping::RefreshSize() {
  struct stat st;
  if (fstat(fd_, &st) != 0) return false;
  size_.store(st.st_size);
  return true;
}

std::int64_t FileMapping::Copy(std::int64_t offset, void* buffer, std::uint32_t count) {
  if (reads_.load(std::memory_order_relaxed) < kReadsBeforeMapping) {
    reads_.fetch_add(1, std::memory_order_relaxed);
    return kUnmapped;
  }
  if (offset + count > static_cast<std::int64_t>(kMaxWindows) * kWindowBytes) return kUnmapped;
  std::int64_t size = size_.load();
  if (size < 0 || offset + count > size) {
    if (!RefreshSize()) return -1;
    size = size_.load();
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  bool refreshed = false;
  while (done < count && offset + done < size) {
    const std::int64_t at = offset + done;
    const std::uint8_t* window = Window(static_cast<std::size_t>(at >> kWindowShift));
    if (!window) return kUnmapped;
    const std::int64_t within = at & (kWindowBytes - 1);
    const auto n = static_cast<std::size_t>(std::min({count - done, size - at, kWindowBytes - within}));
    if (GuardedCopy(out + done, window + within, n)) {
      done += static_cast<std::int64_t>(n);
      continue;
    }
    // The file was cut short since its size was asked: once more up to its
    // new end. A page that faults within the file could not be read.
    if (!refreshed && !RefreshSize()) return -1;
    const std::int64_t before = size;
    size = size_.load();
    if (refreshed || size >= before) {
      errno = EIO;
      return -1;
    }
    refreshed = true;
  }
  return done;
}

void FileMapping::Prefetch(std::int64_t offset, std::uint32_t count) const {
  if (offset < 0 || offset + count > size_.load(std::memory_order_relaxed)) return;
  const std::size_t index = static_cast<std::size_t>(offset >> kWindowShift);
  if (index >= kMaxWindows || ((offset + count - 1) >> kWindowShift) != static_cast<std::int64_t>(index)) return;
  const std::uint8_t* window = windows_[index].load(std::memory_order_acquire);
  if (!window) return;
  const std::uint8_t* at = window + (offset & (kWindowBytes - 1));
  for (std::uint32_t line = 0; line < count; line += 64) __builtin_prefetch(at + line);
  __builtin_prefetch(at + count - 1);
}

void FileMapping::NoteGrown(std::int64_t size) {
  std::int64_t known = size_.load();
  while (known >= 0 && size > known && !size_.compare_exchange_weak(known, size)) {
  }
}

void FileMapping::NoteCut(std::int64_t size) {
  std::int64_t known = size_.load();
  while (known > size && !size_.compare_exchange_weak(known, size)) {
  }
}

}  // namespace orn::platform
