/*
 * Wraps another Env for tests and injects failures: failed, short or disk-full writes, failed
 * flushes and locks, all planned by call count, a hook run before most operations, and simulated
 * power loss. Every plan lives in one shared Plan guarded by a single mutex, and each
 * FaultInjectionFile holds that Plan and consults it before forwarding to its base file. While
 * power loss is tracked, file flushes stay in memory as each file's flushed bytes, and each
 * FlushDirectory records which names point at which file. A cut rewrites the real files to that
 * recorded state, and from then on nearly every call fails with kErrorNotReady until RestorePower.
 */
#include "platform/fault_injection_env.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>

#include "platform/mutex.h"

namespace orn::platform {

namespace {

// Mix picks each 512-byte sector as a whole from one version or the other.
constexpr std::size_t kSectorSize = 512;

std::string ReadNative(const std::string& native) {
  std::ifstream in(native, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteNative(const std::string& native, const std::string& bytes) {
  std::ofstream out(native, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Everything before the last slash: "/a/b" gives "/a", a name without a slash gives "".
// FlushDirectory compares this with the folder being flushed.
std::string ParentOf(const std::string& native) {
  const std::size_t slash = native.rfind('/');
  return slash == std::string::npos ? std::string() : native.substr(0, slash);
}

// What power loss leaves of a file flushed as `flushed` and last written as
// `written`: its length and each sector taken from either at random.
std::string Mix(const std::string& flushed, const std::string& written, std::mt19937& random) {
  // The length comes from one version at random and each sector from one at random, filling from
  // the other past the chosen one's end and then zeros: with 1000 flushed and 1500 written bytes
  // the result is 1000 or 1500 long.
  std::string bytes(random() % 2 ? flushed.size() : written.size(), '\0');
  for (std::size_t at = 0; at < bytes.size(); at += kSectorSize) {
    const std::string& from = random() % 2 ? written : flushed;
    const std::string& other = &from == &written ? flushed : written;
    for (std::size_t i = at; i < std::min(bytes.size(), at + kSectorSize); ++i) {
      bytes[i] = i < from.size() ? from[i] : i < other.size() ? other[i] : '\0';
    }
  }
  return bytes;
}

}  // namespace

// Shared by the env and by every file it opened, so open files keep it alive. writes and flushes
// only grow; each *_at target is an absolute count, set as the current count plus nth.
struct FaultInjectionEnv::Plan {
  enum class Outcome { kPass, kFail, kShort };

  // One file as power loss sees it: the bytes of its last flush.
  struct Node {
    // A file's identity across renames: live and named may point several names at the same node.
    std::string flushed;
  };

  mutable Mutex mutex;
  std::uint64_t writes ORN_GUARDED_BY(mutex) = 0;
  std::uint64_t flushes ORN_GUARDED_BY(mutex) = 0;
  std::uint64_t fail_write_at ORN_GUARDED_BY(mutex) = 0;  // 0: none planned
  ErrorCode write_code ORN_GUARDED_BY(mutex) = kErrorSuccess;
  // When set, every write after fail_write_at fails as well, not just that one.
  bool sticky ORN_GUARDED_BY(mutex) = false;
  std::uint64_t short_write_at ORN_GUARDED_BY(mutex) = 0;
  // From this write on, every write that would lengthen its file fails with kErrorDiskFull.
  std::uint64_t disk_full_at ORN_GUARDED_BY(mutex) = 0;  // 0: the disk never fills
  // Matched against flushes after CutsPower has counted the current flush.
  std::uint64_t fail_flush_at ORN_GUARDED_BY(mutex) = 0;
  ErrorCode flush_code ORN_GUARDED_BY(mutex) = kErrorSuccess;
  // While nonzero, every Lock fails with this code.
  ErrorCode lock_code ORN_GUARDED_BY(mutex) = kErrorSuccess;
  // Held by shared_ptr so Call can take a copy under the mutex and run it outside while
  // SetCallHook replaces it.
  std::shared_ptr<const CallHook> hook ORN_GUARDED_BY(mutex);
  // Power loss, by native path: the files under each name now and as of
  // their folder's last flush, and every name seen.
  bool tracking ORN_GUARDED_BY(mutex) = false;
  bool power_cut ORN_GUARDED_BY(mutex) = false;
  std::uint64_t cut_at_flush ORN_GUARDED_BY(mutex) = 0;  // 0: none planned
  bool cut_mix ORN_GUARDED_BY(mutex) = false;
  std::uint32_t cut_seed ORN_GUARDED_BY(mutex) = 0;
  // Each name and the file under it now.
  std::map<std::string, std::shared_ptr<Node>> live ORN_GUARDED_BY(mutex);
  // Each name and its file as of the last FlushDirectory of its folder; this is what a cut
  // restores.
  std::map<std::string, std::shared_ptr<Node>> named ORN_GUARDED_BY(mutex);
  // Every name touched while tracking; a cut deletes them all before restoring the named ones.
  std::set<std::string> seen ORN_GUARDED_BY(mutex);

  bool Dead() const {
    MutexLock guard(mutex);
    return power_cut;
  }

  // While power loss is tracked, the env is the disk: flushes need not
  // reach the real one.
  bool Tracking() const {
    MutexLock guard(mutex);
    return tracking;
  }

  // Takes in a name not seen yet as flushed as it stands; the caller holds
  // the mutex.
  void See(const std::string& native) ORN_REQUIRES(mutex) {
    // Only the first sighting while tracking does anything; insert reports duplicates as false.
    if (!tracking || !seen.insert(native).second) return;
    std::error_code error;
    // A name without a regular file is only marked seen, so a cut deletes whatever was later
    // created under it unless a directory flush named it.
    if (!std::filesystem::is_regular_file(native, error)) return;
    auto node = std::make_shared<Node>(Node{ReadNative(native)});
    // A file found on first sight counts as already flushed and durably named: one node goes into
    // both maps.
    live[native] = named[native] = node;
  }

  // Counts a flush; true when it is the one that cuts the power (which it
  // then did).
  bool CutsPower() {
    MutexLock guard(mutex);
    // File and directory flushes are counted alike, so CutPowerAtFlush(1) cuts the very next flush
    // of either kind.
    ++flushes;
    if (cut_at_flush == 0 || flushes != cut_at_flush) return false;
    // Cut clears cut_at_flush, so a planned cut fires once.
    Cut(cut_mix, cut_seed);
    return true;
  }

  // The caller holds the mutex.
  void Cut(bool mix, std::uint32_t seed) ORN_REQUIRES(mutex) {
    power_cut = true;
    cut_at_flush = 0;
    std::mt19937 random(seed);
    std::map<const Node*, std::string> written;
    // Current bytes are read before any file is deleted, keyed by node so that renamed files are
    // still matched.
    for (const auto& [native, node] : live) written[node.get()] = ReadNative(native);
    // This removes files created after tracking began that were never durably named.
    for (const std::string& native : seen) {
      std::error_code error;
      std::filesystem::remove(native, error);
    }
    for (const auto& [native, node] : named) {
      const auto last = written.find(node.get());
      // A node that has no live name, or a cut without mix, gets its flushed bytes; a file
      // created, named by a directory flush but never flushed comes back empty.
      WriteNative(native, mix && last != written.end() ? Mix(node->flushed, last->second, random) : node->flushed);
    }
    // Tracking stops with the cut; a later cut is modelled only after another TrackPowerLoss.
    tracking = false;
    live.clear();
    named.clear();
    seen.clear();
  }

  // Runs the call hook, outside the mutex (it may block).
  void Call(std::string_view call, std::string_view path) {
    std::shared_ptr<const CallHook> current;
    {
      MutexLock guard(mutex);
      current = hook;
    }
    if (current) (*current)(call, path);
  }

  // The outcome of the next write; `grows` tells whether it would make its
  // file longer.
  Outcome NextWrite(bool grows, ErrorCode* code) {
    MutexLock guard(mutex);
    // Every Write and SetSize counts, failing ones included.
    ++writes;
    // With FailWrite(2, code, true) at writes 5, the target is 7, and writes 7, 8 and on fail.
    if (fail_write_at != 0 && (writes == fail_write_at || (sticky && writes > fail_write_at))) {
      *code = write_code;
      return Outcome::kFail;
    }
    // Writes that do not lengthen the file still pass once the disk is full.
    if (grows && disk_full_at != 0 && writes >= disk_full_at) {
      *code = kErrorDiskFull;
      return Outcome::kFail;
    }
    return writes == short_write_at ? Outcome::kShort : Outcome::kPass;
  }

  bool DiskFills() const {
    MutexLock guard(mutex);
    return disk_full_at != 0;
  }

  ErrorCode NextFlush() {
    MutexLock guard(mutex);
    // Relies on CutsPower having counted this flush first: FailFlush(1) at flushes 3 fails flush
    // 4.
    return flushes == fail_flush_at ? flush_code : kErrorSuccess;
  }

  ErrorCode LockCode() const {
    MutexLock guard(mutex);
    return lock_code;
  }
};

namespace {

class FaultInjectionFile final : public File {
 public:
  FaultInjectionFile(std::unique_ptr<File> base, std::shared_ptr<FaultInjectionEnv::Plan> plan,
                     std::shared_ptr<FaultInjectionEnv::Plan::Node> node)
      : base_(std::move(base)), plan_(std::move(plan)), node_(std::move(node)) {}
  // The hook also sees the handle's close.
  ~FaultInjectionFile() override { plan_->Call("close", base_->path()); }

  ErrorCode Read(std::int64_t offset, void* buffer, std::uint32_t count, std::uint32_t* bytes_read) override {
    plan_->Call("read", base_->path());
    // After a cut every file call but HeldLocks, StillNamed and path reports kErrorNotReady.
    if (plan_->Dead()) return Fail(kErrorNotReady);
    return base_->Read(offset, buffer, count, bytes_read);
  }

  ErrorCode Write(std::int64_t offset, const void* buffer, std::uint32_t count, std::uint32_t* bytes_written) override {
    plan_->Call("write", base_->path());
    *bytes_written = 0;
    if (plan_->Dead()) return Fail(kErrorNotReady);
    ErrorCode code = kErrorSuccess;
    // WouldGrow is evaluated before NextWrite takes the mutex, so the two never hold it at once.
    switch (plan_->NextWrite(WouldGrow(offset + count), &code)) {
      case FaultInjectionEnv::Plan::Outcome::kFail: *bytes_written = 0; return Fail(code);
      case FaultInjectionEnv::Plan::Outcome::kShort:
        // The base writes half the bytes, 4096 of 8192 say, and its success is returned, so the
        // caller sees a short count.
        return base_->Write(offset, buffer, count == 0 ? 0 : count / 2, bytes_written);
      case FaultInjectionEnv::Plan::Outcome::kPass: break;
    }
    return base_->Write(offset, buffer, count, bytes_written);
  }

  ErrorCode GetSize(std::int64_t* size) override {
    plan_->Call("size", base_->path());
    if (plan_->Dead()) return Fail(kErrorNotReady);
    return base_->GetSize(size);
  }

  ErrorCode SetSize(std::int64_t size) override {
    plan_->Call("setsize", base_->path());
    if (plan_->Dead()) return Fail(kErrorNotReady);
    ErrorCode code = kErrorSuccess;
    // SetSize counts as a write and can fail or hit a full disk; a planned short write passes here
    // unchanged.
    if (plan_->NextWrite(WouldGrow(size), &code) == FaultInjectionEnv::Plan::Outcome::kFail) return Fail(code);
    return base_->SetSize(size);
  }

  ErrorCode Flush() override {
    plan_->Call("flush", base_->path());
    // A flush that cuts the power fails and records nothing.
    if (plan_->Dead() || plan_->CutsPower()) return Fail(kErrorNotReady);
    if (ErrorCode code = plan_->NextFlush()) return Fail(code);
    // While tracking, the flush is kept in memory and the real disk is not flushed.
    if (node_ && plan_->Tracking()) {
      Remember();
      return kErrorSuccess;
    }
    return base_->Flush();
  }

  ErrorCode Lock(std::uint64_t offset, std::uint64_t length) override {
    plan_->Call("lock", base_->path());
    if (plan_->Dead()) return Fail(kErrorNotReady);
    if (ErrorCode code = plan_->LockCode()) return Fail(code);
    return base_->Lock(offset, length);
  }
  ErrorCode Unlock(std::uint64_t offset, std::uint64_t length) override {
    plan_->Call("unlock", base_->path());
    if (plan_->Dead()) return Fail(kErrorNotReady);
    return base_->Unlock(offset, length);
  }
  ErrorCode HeldLocks(std::uint64_t offset, std::uint64_t length, std::vector<HeldLock>* held) override {
    plan_->Call("held", base_->path());
    return base_->HeldLocks(offset, length, held);
  }
  bool StillNamed() override {
    plan_->Call("named", base_->path());
    return base_->StillNamed();
  }
  const std::string& path() const override { return base_->path(); }

 private:
  // Keeps the file's bytes as flushed.
  void Remember() {
    std::int64_t size = 0;
    std::string bytes;
    // If the size cannot be read the flushed bytes become empty; a short read shrinks them to what
    // was read.
    if (base_->GetSize(&size) == kErrorSuccess) {
      bytes.resize(static_cast<std::size_t>(size));
      std::uint32_t got = 0;
      if (size > 0 && base_->Read(0, bytes.data(), static_cast<std::uint32_t>(size), &got) == kErrorSuccess) {
        bytes.resize(got);
      }
    }
    MutexLock guard(plan_->mutex);
    node_->flushed = std::move(bytes);
  }

  // Whether a file ending at `end` would be longer than this one is; asked
  // only while a full disk is planned.
  bool WouldGrow(std::int64_t end) {
    // Without a planned full disk this skips the GetSize call; a size that cannot be read counts
    // as growth.
    if (!plan_->DiskFills()) return false;
    std::int64_t size = 0;
    return base_->GetSize(&size) != kErrorSuccess || end > size;
  }

  std::unique_ptr<File> base_;
  std::shared_ptr<FaultInjectionEnv::Plan> plan_;
  // Null when tracking was off at open or the file is delete-on-close; such a file flushes to the
  // base.
  std::shared_ptr<FaultInjectionEnv::Plan::Node> node_;  // while power loss is tracked
};

}  // namespace

FaultInjectionEnv::FaultInjectionEnv(Env* base) : base_(base), plan_(std::make_shared<Plan>()) {}

FaultInjectionEnv::~FaultInjectionEnv() = default;

// nth counts from the current write count, so nth 1 fails the next write; FillDisk, ShortWrite and
// FailFlush count the same way.
void FaultInjectionEnv::FailWrite(std::uint64_t nth, ErrorCode code, bool sticky) {
  MutexLock guard(plan_->mutex);
  plan_->fail_write_at = plan_->writes + nth;
  plan_->write_code = code;
  plan_->sticky = sticky;
}

void FaultInjectionEnv::ShortWrite(std::uint64_t nth) {
  MutexLock guard(plan_->mutex);
  plan_->short_write_at = plan_->writes + nth;
}

void FaultInjectionEnv::FillDisk(std::uint64_t nth) {
  MutexLock guard(plan_->mutex);
  plan_->disk_full_at = plan_->writes + nth;
}

void FaultInjectionEnv::FailFlush(std::uint64_t nth, ErrorCode code) {
  MutexLock guard(plan_->mutex);
  plan_->fail_flush_at = plan_->flushes + nth;
  plan_->flush_code = code;
}

void FaultInjectionEnv::SetCallHook(CallHook hook) {
  MutexLock guard(plan_->mutex);
  // An empty hook is stored as null, which Call skips.
  plan_->hook = hook ? std::make_shared<const CallHook>(std::move(hook)) : nullptr;
}

void FaultInjectionEnv::FailLocks(ErrorCode code) {
  MutexLock guard(plan_->mutex);
  plan_->lock_code = code;
}

// The hook, power-loss tracking and the cut flag are left as they are.
void FaultInjectionEnv::ClearFaults() {
  MutexLock guard(plan_->mutex);
  plan_->fail_write_at = plan_->short_write_at = plan_->disk_full_at = plan_->fail_flush_at = 0;
  plan_->cut_at_flush = 0;
  plan_->sticky = false;
  plan_->lock_code = kErrorSuccess;
}

void FaultInjectionEnv::TrackPowerLoss() {
  MutexLock guard(plan_->mutex);
  plan_->tracking = true;
}

void FaultInjectionEnv::CutPower(bool mix, std::uint32_t seed) {
  MutexLock guard(plan_->mutex);
  plan_->Cut(mix, seed);
}

void FaultInjectionEnv::CutPowerAtFlush(std::uint64_t nth, bool mix, std::uint32_t seed) {
  MutexLock guard(plan_->mutex);
  plan_->cut_at_flush = plan_->flushes + nth;
  plan_->cut_mix = mix;
  plan_->cut_seed = seed;
}

bool FaultInjectionEnv::PowerCut() const { return plan_->Dead(); }

// Only the flag is cleared; the files already hold what Cut wrote.
void FaultInjectionEnv::RestorePower() {
  MutexLock guard(plan_->mutex);
  plan_->power_cut = false;
}

std::string FaultInjectionEnv::Native(std::string_view path) {
  std::string native;
  // An unresolvable path gives an empty native name.
  if (base_->ToNativePath(path, &native) != kErrorSuccess) native.clear();
  return native;
}

std::uint64_t FaultInjectionEnv::writes() const {
  MutexLock guard(plan_->mutex);
  return plan_->writes;
}

std::uint64_t FaultInjectionEnv::flushes() const {
  MutexLock guard(plan_->mutex);
  return plan_->flushes;
}

ErrorCode FaultInjectionEnv::OpenFile(std::string_view path, const OpenOptions& options, std::unique_ptr<File>* file) {
  plan_->Call("open", path);
  // The output is cleared before any failure so the caller never keeps a stale file.
  file->reset();
  if (plan_->Dead()) return Fail(kErrorNotReady);
  const std::string native = Native(path);
  {
    MutexLock guard(plan_->mutex);
    // Seeing the name before the base open captures a pre-existing file before opening can
    // truncate it.
    plan_->See(native);
  }
  std::unique_ptr<File> base;
  if (ErrorCode error = base_->OpenFile(path, options, &base)) return error;
  std::shared_ptr<Plan::Node> node;
  {
    MutexLock guard(plan_->mutex);
    // A nameless scratch file has nothing a power cut could bring back.
    if (plan_->tracking && !options.delete_on_close) {
      // Handles on one name share a node, and thus its flushed bytes; a new name starts with an
      // empty node, as if never flushed.
      std::shared_ptr<Plan::Node>& entry = plan_->live[native];
      if (!entry) entry = std::make_shared<Plan::Node>();
      node = entry;
    }
  }
  *file = std::make_unique<FaultInjectionFile>(std::move(base), plan_, std::move(node));
  return kErrorSuccess;
}

ErrorCode FaultInjectionEnv::DeleteFile(std::string_view path) {
  plan_->Call("delete", path);
  if (plan_->Dead()) return Fail(kErrorNotReady);
  const std::string native = Native(path);
  // The mutex is held across the base call so seen and live change together with the disk.
  MutexLock guard(plan_->mutex);
  plan_->See(native);
  if (ErrorCode error = base_->DeleteFile(path)) return error;
  // The name stays in named until its folder is flushed, so a cut before then brings the file
  // back.
  plan_->live.erase(native);
  return kErrorSuccess;
}
ErrorCode FaultInjectionEnv::MoveFile(std::string_view from, std::string_view to) {
  // The hook sees only the target path.
  plan_->Call("move", to);
  if (plan_->Dead()) return Fail(kErrorNotReady);
  const std::string source = Native(from);
  const std::string target = Native(to);
  MutexLock guard(plan_->mutex);
  plan_->See(source);
  plan_->See(target);
  if (ErrorCode error = base_->MoveFile(from, to)) return error;
  const auto moved = plan_->live.find(source);
  // The node follows the file to its new name; named changes only when the folders are flushed.
  if (moved != plan_->live.end()) {
    plan_->live[target] = moved->second;
    plan_->live.erase(source);
  }
  return kErrorSuccess;
}
ErrorCode FaultInjectionEnv::GetFileAttributes(std::string_view path, FileAttributes* attributes) {
  plan_->Call("attributes", path);
  if (plan_->Dead()) return Fail(kErrorNotReady);
  return base_->GetFileAttributes(path, attributes);
}
ErrorCode FaultInjectionEnv::SetReadOnly(std::string_view path, bool read_only) {
  if (plan_->Dead()) return Fail(kErrorNotReady);
  return base_->SetReadOnly(path, read_only);
}
ErrorCode FaultInjectionEnv::CreateDirectory(std::string_view path) {
  if (plan_->Dead()) return Fail(kErrorNotReady);
  return base_->CreateDirectory(path);
}
ErrorCode FaultInjectionEnv::RemoveDirectory(std::string_view path) {
  if (plan_->Dead()) return Fail(kErrorNotReady);
  return base_->RemoveDirectory(path);
}
ErrorCode FaultInjectionEnv::FlushDirectory(std::string_view path) {
  plan_->Call("flushdir", path);
  // Directory flushes share the flush count, so they too can cut the power or fail.
  if (plan_->Dead() || plan_->CutsPower()) return Fail(kErrorNotReady);
  if (ErrorCode code = plan_->NextFlush()) return Fail(code);
  if (!plan_->Tracking()) return base_->FlushDirectory(path);
  const std::string folder = Native(path);
  MutexLock guard(plan_->mutex);
  // Each seen name directly in the folder takes its live state: after moving a to b and flushing
  // the folder, named holds b and not a.
  for (const std::string& native : plan_->seen) {
    if (ParentOf(native) != folder) continue;
    const auto now = plan_->live.find(native);
    if (now == plan_->live.end()) {
      plan_->named.erase(native);
    } else {
      plan_->named[native] = now->second;
    }
  }
  return kErrorSuccess;
}
ErrorCode FaultInjectionEnv::FindFiles(std::string_view pattern, std::vector<FoundFile>* found) {
  plan_->Call("find", pattern);
  if (plan_->Dead()) return Fail(kErrorNotReady);
  return base_->FindFiles(pattern, found);
}
// These pass through without the hook or the power check.
ErrorCode FaultInjectionEnv::GetTempPath(std::string* path) { return base_->GetTempPath(path); }
ErrorCode FaultInjectionEnv::GetCurrentDirectory(std::string* path) { return base_->GetCurrentDirectory(path); }
ErrorCode FaultInjectionEnv::ToNativePath(std::string_view path, std::string* native) {
  return base_->ToNativePath(path, native);
}

}  // namespace orn::platform
