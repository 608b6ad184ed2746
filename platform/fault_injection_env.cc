#include "platform/fault_injection_env.h"

#include <mutex>

namespace orn::platform {

struct FaultInjectionEnv::Plan {
  enum class Outcome { kPass, kFail, kShort };

  mutable std::mutex mutex;
  std::uint64_t writes = 0;
  std::uint64_t flushes = 0;
  std::uint64_t fail_write_at = 0;  // 0: none planned
  ErrorCode write_code = kErrorSuccess;
  bool sticky = false;
  std::uint64_t short_write_at = 0;
  std::uint64_t disk_full_at = 0;  // 0: the disk never fills
  std::uint64_t fail_flush_at = 0;
  ErrorCode flush_code = kErrorSuccess;
  std::shared_ptr<const CallHook> hook;

  // Runs the call hook, outside the mutex (it may block).
  void Call(std::string_view call, std::string_view path) {
    std::shared_ptr<const CallHook> current;
    {
      std::lock_guard guard(mutex);
      current = hook;
    }
    if (current) (*current)(call, path);
  }

  // The outcome of the next write; `grows` tells whether it would make its
  // file longer.
  Outcome NextWrite(bool grows, ErrorCode* code) {
    std::lock_guard guard(mutex);
    ++writes;
    if (fail_write_at != 0 && (writes == fail_write_at || (sticky && writes > fail_write_at))) {
      *code = write_code;
      return Outcome::kFail;
    }
    if (grows && disk_full_at != 0 && writes >= disk_full_at) {
      *code = kErrorDiskFull;
      return Outcome::kFail;
    }
    return writes == short_write_at ? Outcome::kShort : Outcome::kPass;
  }

  bool DiskFills() const {
    std::lock_guard guard(mutex);
    return disk_full_at != 0;
  }

  ErrorCode NextFlush() {
    std::lock_guard guard(mutex);
    ++flushes;
    return flushes == fail_flush_at ? flush_code : kErrorSuccess;
  }
};

namespace {

class FaultInjectionFile final : public File {
 public:
  FaultInjectionFile(std::unique_ptr<File> base, std::shared_ptr<FaultInjectionEnv::Plan> plan)
      : base_(std::move(base)), plan_(std::move(plan)) {}
  ~FaultInjectionFile() override { plan_->Call("close", base_->path()); }

  ErrorCode Read(std::int64_t offset, void* buffer, std::uint32_t count, std::uint32_t* bytes_read) override {
    plan_->Call("read", base_->path());
    return base_->Read(offset, buffer, count, bytes_read);
  }

  ErrorCode Write(std::int64_t offset, const void* buffer, std::uint32_t count,
                  std::uint32_t* bytes_written) override {
    plan_->Call("write", base_->path());
    ErrorCode code = kErrorSuccess;
    switch (plan_->NextWrite(WouldGrow(offset + count), &code)) {
      case FaultInjectionEnv::Plan::Outcome::kFail:
        *bytes_written = 0;
        return Fail(code);
      case FaultInjectionEnv::Plan::Outcome::kShort:
        return base_->Write(offset, buffer, count == 0 ? 0 : count / 2, bytes_written);
      case FaultInjectionEnv::Plan::Outcome::kPass:
        break;
    }
    return base_->Write(offset, buffer, count, bytes_written);
  }

  ErrorCode GetSize(std::int64_t* size) override {
    plan_->Call("size", base_->path());
    return base_->GetSize(size);
  }

  ErrorCode SetSize(std::int64_t size) override {
    plan_->Call("setsize", base_->path());
    ErrorCode code = kErrorSuccess;
    if (plan_->NextWrite(WouldGrow(size), &code) == FaultInjectionEnv::Plan::Outcome::kFail) return Fail(code);
    return base_->SetSize(size);
  }

  ErrorCode Flush() override {
    plan_->Call("flush", base_->path());
    if (ErrorCode code = plan_->NextFlush()) return Fail(code);
    return base_->Flush();
  }

  ErrorCode Lock(std::uint64_t offset, std::uint64_t length) override {
    plan_->Call("lock", base_->path());
    return base_->Lock(offset, length);
  }
  ErrorCode Unlock(std::uint64_t offset, std::uint64_t length) override {
    plan_->Call("unlock", base_->path());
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
  // Whether a file ending at `end` would be longer than this one is; asked
  // only while a full disk is planned.
  bool WouldGrow(std::int64_t end) {
    if (!plan_->DiskFills()) return false;
    std::int64_t size = 0;
    return base_->GetSize(&size) != kErrorSuccess || end > size;
  }

  std::unique_ptr<File> base_;
  std::shared_ptr<FaultInjectionEnv::Plan> plan_;
};

}  // namespace

FaultInjectionEnv::FaultInjectionEnv(Env* base) : base_(base), plan_(std::make_shared<Plan>()) {}

FaultInjectionEnv::~FaultInjectionEnv() = default;

void FaultInjectionEnv::FailWrite(std::uint64_t nth, ErrorCode code, bool sticky) {
  std::lock_guard guard(plan_->mutex);
  plan_->fail_write_at = plan_->writes + nth;
  plan_->write_code = code;
  plan_->sticky = sticky;
}

void FaultInjectionEnv::ShortWrite(std::uint64_t nth) {
  std::lock_guard guard(plan_->mutex);
  plan_->short_write_at = plan_->writes + nth;
}

void FaultInjectionEnv::FillDisk(std::uint64_t nth) {
  std::lock_guard guard(plan_->mutex);
  plan_->disk_full_at = plan_->writes + nth;
}

void FaultInjectionEnv::FailFlush(std::uint64_t nth, ErrorCode code) {
  std::lock_guard guard(plan_->mutex);
  plan_->fail_flush_at = plan_->flushes + nth;
  plan_->flush_code = code;
}

void FaultInjectionEnv::SetCallHook(CallHook hook) {
  std::lock_guard guard(plan_->mutex);
  plan_->hook = hook ? std::make_shared<const CallHook>(std::move(hook)) : nullptr;
}

void FaultInjectionEnv::ClearFaults() {
  std::lock_guard guard(plan_->mutex);
  plan_->fail_write_at = plan_->short_write_at = plan_->disk_full_at = plan_->fail_flush_at = 0;
  plan_->sticky = false;
}

std::uint64_t FaultInjectionEnv::writes() const {
  std::lock_guard guard(plan_->mutex);
  return plan_->writes;
}

std::uint64_t FaultInjectionEnv::flushes() const {
  std::lock_guard guard(plan_->mutex);
  return plan_->flushes;
}

ErrorCode FaultInjectionEnv::OpenFile(std::string_view path, const OpenOptions& options,
                                      std::unique_ptr<File>* file) {
  plan_->Call("open", path);
  std::unique_ptr<File> base;
  if (ErrorCode error = base_->OpenFile(path, options, &base)) {
    file->reset();
    return error;
  }
  *file = std::make_unique<FaultInjectionFile>(std::move(base), plan_);
  return kErrorSuccess;
}

ErrorCode FaultInjectionEnv::DeleteFile(std::string_view path) {
  plan_->Call("delete", path);
  return base_->DeleteFile(path);
}
ErrorCode FaultInjectionEnv::MoveFile(std::string_view from, std::string_view to) {
  plan_->Call("move", to);
  return base_->MoveFile(from, to);
}
ErrorCode FaultInjectionEnv::GetFileAttributes(std::string_view path, FileAttributes* attributes) {
  plan_->Call("attributes", path);
  return base_->GetFileAttributes(path, attributes);
}
ErrorCode FaultInjectionEnv::SetReadOnly(std::string_view path, bool read_only) {
  return base_->SetReadOnly(path, read_only);
}
ErrorCode FaultInjectionEnv::CreateDirectory(std::string_view path) { return base_->CreateDirectory(path); }
ErrorCode FaultInjectionEnv::RemoveDirectory(std::string_view path) { return base_->RemoveDirectory(path); }
ErrorCode FaultInjectionEnv::FindFiles(std::string_view pattern, std::vector<FoundFile>* found) {
  plan_->Call("find", pattern);
  return base_->FindFiles(pattern, found);
}
ErrorCode FaultInjectionEnv::GetTempPath(std::string* path) { return base_->GetTempPath(path); }
ErrorCode FaultInjectionEnv::GetCurrentDirectory(std::string* path) { return base_->GetCurrentDirectory(path); }
ErrorCode FaultInjectionEnv::ToNativePath(std::string_view path, std::string* native) {
  return base_->ToNativePath(path, native);
}

}  // namespace orn::platform
