// The component layer's error messages: every text a component raises as a
// database error (EDatabaseError), each once, under the name the code raises
// it by, so that the text a user saw has one home. "%s" in a text takes the
// next name given, in order (framework::FormatMessage).
//
// Threads: any; the table is constant.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace orn::components {

enum class TComponentMessage : std::uint8_t {
  kLayerStarted,
  kNoEngine,
  kDuplicateEngine,
  kEngineActive,
  kEmptyExtension,
  kMissingSessionName,
  kInvalidSessionName,
  kDuplicateSessionName,
  kSessionActive,
  kSessionInactive,
  kDuplicateAutoSession,
  kAutoSessionActive,
  kAutoSessionAlone,
  kRemoteOnServer,
  kMissingDatabaseName,
  kInvalidDatabaseName,
  kDuplicateDatabaseName,
  kDatabaseOpen,
  kDatabaseClosed,
  kTransactionActive,
  kNoTransaction,
  kMissingTableName,
  kTableHandle,
  kNoIndexForFields,
  kInvalidFieldSize,
  kRecordNotFound,
  kFieldReadOnly,
  kInvalidFieldValue,
  kReadOnlyDataset,
  kNoSqlStatement,
  kNoResultSet,
  kParameterNotFound,
  kNoCustomFunctionHandler,
};

// The text of `message`, placeholders unfilled.
std::u16string_view ComponentMessageText(TComponentMessage message);

// Raises EDatabaseError with the text of `message`, its "%s" filled with
// `names` in order.
[[noreturn]] void RaiseComponentError(TComponentMessage message, std::initializer_list<std::u16string_view> names = {});

}  // namespace orn::components
