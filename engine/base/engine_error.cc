/*
 * Builds engine error messages and maps failures to engine codes. A raise goes through
 * TErrorState::Raise, which resets the shared context under the mutex, takes and clears the
 * pending file and network codes, stores each argument cut to 255 characters, and then throws
 * EKALDOREngineError. That exception's constructor formats its message through GetErrorMessage,
 * which walks the code's table format and substitutes one context field per placeholder.
 * CaptureOSError turns the thread's last platform error into an engine code through
 * EngineCodeOfOSError and leaves it pending for the next raise.
 */
#include "engine/base/engine_error.h"

#include <string>

#include "engine/base/error_codes.h"
#include "engine/base/error_table.h"
#include "platform/codepage.h"
#include "platform/error.h"

namespace orn::engine {
namespace {

// A stored context string is a short string: at most 255 characters.
constexpr std::size_t kMaxShortString = 255;
// The message text is cut one character shorter than a short string.
constexpr std::size_t kMaxMessageText = 254;

constexpr std::string_view kUnknownErrorText = "An unknown error occurred";

// Windows errors the mapping needs that the platform layer never produces.
constexpr platform::ErrorCode kErrorOutOfMemory = 14;
constexpr platform::ErrorCode kErrorInvalidDrive = 15;
constexpr platform::ErrorCode kErrorNetworkAccessDenied = 65;

// Keeps the first 255 characters; shorter text is copied whole.
std::string ShortString(std::string_view text) { return std::string(text.substr(0, kMaxShortString)); }

// The text a placeholder filled with `field` shows; numbers as unsigned decimal.
std::string FillText(const TErrorContext& context, TErrorField field) {
  switch (field) {
    case TErrorField::ServerAddress: return context.ServerAddress;
    case TErrorField::UserName: return context.UserName;
    case TErrorField::DatabaseName: return context.DatabaseName;
    case TErrorField::TableName: return context.TableName;
    case TErrorField::FieldName: return context.FieldName;
    case TErrorField::IndexName: return context.IndexName;
    case TErrorField::Detail: return context.Detail;
    case TErrorField::ProcedureName: return context.ProcedureName;
    case TErrorField::EventName: return context.EventName;
    // The three numeric fields are signed, so a negative value prints as its unsigned wrap: -1
    // shows as 4294967295.
    case TErrorField::Line: return std::to_string(static_cast<std::uint32_t>(context.Line));
    case TErrorField::Column: return std::to_string(static_cast<std::uint32_t>(context.Column));
    case TErrorField::FileErrorCode: return std::to_string(static_cast<std::uint32_t>(context.FileErrorCode));
  }
  // Reached only for a value outside the enumerators; the placeholder is then left empty.
  return {};
}

// The text is converted from the system code page to UTF-16 for the framework exception, as
// "KALDOR Engine Error # 8962 " followed by that code's filled message.
std::u16string ExceptionMessage(const TErrorContext& context) {
  std::string message = "KALDOR Engine Error # ";
  message += std::to_string(context.Code);
  message += ' ';
  message += GetErrorMessage(context.Code, context);
  return platform::AnsiToUtf16(message);
}

}  // namespace

EKALDOREngineError::EKALDOREngineError(const TErrorContext& context)
    : EDatabaseError(ExceptionMessage(context)), context_(context) {}

std::string GetErrorMessage(std::uint16_t code, const TErrorContext& context) {
  const TErrorEntry* entry = FindErrorEntry(code);
  if (entry == nullptr || entry->Format.empty()) return std::string(kUnknownErrorText);
  // The table guarantees one fill per placeholder, of the placeholder's kind.
  std::string text;
  const TErrorField* fill = entry->Fills.begin();
  const std::string_view format = entry->Format;
  for (std::size_t i = 0; i < format.size(); ++i) {
    // Each '%' takes the next fill and skips the one character after it (the 's' or 'u'), so "%s"
    // is replaced as a whole by the field's text.
    if (format[i] == '%') {
      text += FillText(context, *fill++);
      ++i;
    } else {
      text += format[i];
    }
  }
  // The cut is applied after filling, so long names can push the end of the format out; a
  // 300-character result keeps its first 254.
  if (text.size() > kMaxMessageText) text.resize(kMaxMessageText);
  return text;
}

std::string GetErrorName(std::uint16_t code) {
  const TErrorEntry* entry = FindErrorEntry(code);
  return entry == nullptr ? std::string() : std::string(entry->Name);
}

std::uint16_t ErrorCodeOf(const std::exception& e) {
  const auto* engine_error = dynamic_cast<const EKALDOREngineError*>(&e);
  // Exceptions of any other type, including other framework errors, all report the unknown OS
  // code.
  return engine_error != nullptr ? engine_error->Code() : KALDOR_OSUNKNOWN;
}

std::uint16_t EngineCodeOfOSError(std::uint32_t os_error) {
  // Several platform errors share one engine code; an existing file, for example, reports as
  // access denied.
  switch (os_error) {
    case platform::kErrorFileNotFound:
    case platform::kErrorPathNotFound: return KALDOR_OSENOENT;
    case platform::kErrorTooManyOpenFiles: return KALDOR_OSEMFILE;
    case platform::kErrorAccessDenied:
    case platform::kErrorSharingViolation:
    case kErrorNetworkAccessDenied:
    case platform::kErrorAlreadyExists: return KALDOR_OSEACCES;
    case platform::kErrorInvalidHandle: return KALDOR_OSEBADF;
    case platform::kErrorNotEnoughMemory:
    case kErrorOutOfMemory: return KALDOR_OSENOMEM;
    case kErrorInvalidDrive: return KALDOR_OSENODEV;
    case platform::kErrorNotSameDevice: return KALDOR_OSENOTSAM;
    default: return KALDOR_OSUNKNOWN;
  }
}

void TErrorState::Raise(std::uint16_t code, const TErrorArgs& args) {
  // Held until the throw below unwinds out of this scope, on every path.
  platform::MutexLock lock(mutex_);
  // Resetting first means no field of the previous raise survives into this one.
  context_ = TErrorContext{};
  context_.Code = code;
  // exchange(0) reads and clears in one step, so each pending code is reported by exactly one
  // raise, whichever comes next.
  context_.FileErrorCode = pending_file_error_.exchange(0);
  context_.NetworkErrorCode = pending_network_error_.exchange(0);
  context_.ServerAddress = ShortString(args.ServerAddress);
  context_.UserName = ShortString(args.UserName);
  context_.DatabaseName = ShortString(args.DatabaseName);
  context_.TableName = ShortString(args.TableName);
  context_.FieldName = ShortString(args.FieldName);
  context_.IndexName = ShortString(args.IndexName);
  context_.Detail = ShortString(args.Detail);
  context_.ProcedureName = ShortString(args.ProcedureName);
  context_.EventName = ShortString(args.EventName);
  context_.Line = args.Line;
  context_.Column = args.Column;
  // The exception keeps its own copy of the context, so a later raise that overwrites context_
  // leaves an exception already in flight unchanged.
  throw EKALDOREngineError(context_);
}

std::uint16_t TErrorState::CaptureOSError() {
  const std::uint16_t code = EngineCodeOfOSError(platform::GetLastError());
  // The mapping never yields 0, so a capture always leaves a code pending until a raise consumes
  // it.
  pending_file_error_ = code;
  return code;
}

TErrorContext TErrorState::LastContext() const {
  // The copy is taken under the lock, so a concurrent Raise is never seen half written.
  platform::MutexLock lock(mutex_);
  return context_;
}

}  // namespace orn::engine
