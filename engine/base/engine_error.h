// Engine errors: the exception every engine failure raises, the context
// values a raise carries (names of the table, field, index, database, ...),
// and the engine's one error state that fills them in. Any thread may raise.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "framework/exception.h"
#include "platform/mutex.h"

namespace orn::engine {

// The values a failing operation supplies; empty or 0 where they do not
// apply. Strings are single-byte text in the system code page; each is cut
// to 255 characters when it is stored.
struct TErrorArgs {
  std::string_view ServerAddress;
  std::string_view UserName;
  std::string_view DatabaseName;
  std::string_view TableName;
  std::string_view FieldName;
  std::string_view IndexName;
  std::string_view Detail;
  std::string_view ProcedureName;
  std::string_view EventName;
  std::int32_t Line = 0;
  std::int32_t Column = 0;
};

// The context of the last raise.
struct TErrorContext {
  std::uint16_t Code = 0;
  std::int32_t FileErrorCode = 0;
  std::int32_t NetworkErrorCode = 0;
  std::string ServerAddress;
  std::string UserName;
  std::string DatabaseName;
  std::string TableName;
  std::string FieldName;
  std::string IndexName;
  std::string Detail;
  std::string ProcedureName;
  std::string EventName;
  std::int32_t Line = 0;
  std::int32_t Column = 0;
};

// The exception of every engine failure. Its message is
// "KALDOR Engine Error # <code> <text>", the text being the code's message
// filled from the context (see GetErrorMessage).
class EKALDOREngineError : public framework::EDatabaseError {
 public:
  // Builds the exception for `context` (its Code included).
  explicit EKALDOREngineError(const TErrorContext& context);

  std::u16string_view ClassName() const noexcept override { return u"EKALDOREngineError"; }

  std::uint16_t Code() const { return context_.Code; }
  const TErrorContext& Context() const { return context_; }

 private:
  TErrorContext context_;
};

// The message text of `code` filled from `context`, at most 254 characters;
// "An unknown error occurred" for a code without a message.
std::string GetErrorMessage(std::uint16_t code, const TErrorContext& context);

// The constant name of `code` ("KALDOR_OSENOENT"); empty when it has none.
std::string GetErrorName(std::uint16_t code);

// The code of `e` when it is an EKALDOREngineError, else KALDOR_OSUNKNOWN.
std::uint16_t ErrorCodeOf(const std::exception& e);

// The engine code for a Windows error code (2 and 3 give KALDOR_OSENOENT, and so on).
std::uint16_t EngineCodeOfOSError(std::uint32_t os_error);

// The engine's one error context and its two pending codes. Raise holds the
// lock from clearing the context until the exception is built; the pending
// codes are set without it and consumed by the next raise on any thread.
class TErrorState {
 public:
  // Clears the context, stores `code`, the pending codes (then reset to 0)
  // and `args`, and throws EKALDOREngineError.
  [[noreturn]] void Raise(std::uint16_t code, const TErrorArgs& args);

  // Maps the calling thread's last platform error to an engine code, stores
  // it as the pending file error code and returns it.
  std::uint16_t CaptureOSError();

  // Records a socket error number for the next raise.
  void SetPendingNetworkError(std::int32_t error) { pending_network_error_ = error; }

  // The context of the last raise (copied under the lock).
  TErrorContext LastContext() const;

 private:
  mutable platform::Mutex mutex_;
  TErrorContext context_ ORN_GUARDED_BY(mutex_);
  // Written and consumed without the lock, by whichever thread comes first.
  std::atomic<std::int32_t> pending_file_error_{0};
  std::atomic<std::int32_t> pending_network_error_{0};
};

}  // namespace orn::engine
