/*
 * Keeps every component error text in one constant table indexed by TComponentMessage, so looking
 * up a text is a single array access. Two compile-time checks hold the table to the enumeration:
 * each entry's position must equal its enumerator's value, and no text may appear twice.
 * RaiseComponentError passes the looked-up text and the caller's names to
 * framework::DatabaseErrorFmt.
 */
#include "components/component_messages.h"

#include <array>

#include "framework/exception.h"

namespace orn::components {
namespace {

// Pairs an enumerator with its text. Lookups never read Message; it is stored only so
// InEnumerationOrder can check each entry's position.
struct TMessageText {
  TComponentMessage Message;
  std::u16string_view Text;
};

// In the order of the enumeration (checked below).
constexpr std::array kMessages{
    TMessageText{TComponentMessage::kLayerStarted, u"The component layer has been started already"},
    TMessageText{TComponentMessage::kNoEngine, u"There is no engine component"},
    TMessageText{TComponentMessage::kDuplicateEngine, u"An engine component already exists"},
    TMessageText{TComponentMessage::kEngineActive, u"Cannot perform this operation when the engine is active"},
    TMessageText{TComponentMessage::kEmptyExtension, u"A table file extension cannot be empty"},
    TMessageText{TComponentMessage::kMissingSessionName, u"Session name is missing"},
    TMessageText{TComponentMessage::kInvalidSessionName, u"Session name '%s' is not valid"},
    TMessageText{TComponentMessage::kDuplicateSessionName, u"Session name '%s' already exists"},
    TMessageText{TComponentMessage::kSessionActive, u"Cannot perform this operation on an active session"},
    TMessageText{TComponentMessage::kSessionInactive, u"Cannot perform this operation on an inactive session"},
    TMessageText{TComponentMessage::kDuplicateAutoSession, u"This auto-session already exists"},
    TMessageText{TComponentMessage::kAutoSessionActive, u"Cannot perform this operation on the active auto-session"},
    TMessageText{TComponentMessage::kAutoSessionAlone, u"The active auto-session can be the only active session"},
    TMessageText{TComponentMessage::kRemoteOnServer, u"Cannot activate a remote session with the server engine"},
    TMessageText{TComponentMessage::kMissingDatabaseName, u"Database name is missing"},
    TMessageText{TComponentMessage::kInvalidDatabaseName, u"Database name '%s' is not valid"},
    TMessageText{TComponentMessage::kDuplicateDatabaseName, u"Database name '%s' already exists"},
    TMessageText{TComponentMessage::kDatabaseOpen, u"Cannot perform this operation on an open database"},
    TMessageText{TComponentMessage::kDatabaseClosed, u"Cannot perform this operation on a closed database"},
    TMessageText{TComponentMessage::kTransactionActive, u"Database '%s' already has an active transaction"},
    TMessageText{TComponentMessage::kNoTransaction, u"Database '%s' has no active transaction"},
    TMessageText{TComponentMessage::kMissingTableName, u"Missing table name"},
    TMessageText{TComponentMessage::kTableHandle, u"Error creating table handle"},
    TMessageText{TComponentMessage::kNoIndexForFields, u"No index for fields '%s'"},
    TMessageText{TComponentMessage::kInvalidFieldSize, u"Invalid field size"},
    TMessageText{TComponentMessage::kRecordNotFound, u"Record not found"},
    TMessageText{TComponentMessage::kFieldReadOnly, u"Field '%s' cannot be modified"},
    TMessageText{TComponentMessage::kInvalidFieldValue, u"%s is not a valid value for field '%s'"},
    TMessageText{TComponentMessage::kReadOnlyDataset, u"Cannot modify a read-only dataset"},
    TMessageText{TComponentMessage::kNoSqlStatement, u"No SQL statement available"},
    TMessageText{TComponentMessage::kNoResultSet, u"The SQL statement returns no rows"},
    TMessageText{TComponentMessage::kParameterNotFound, u"Parameter '%s' not found"},
    TMessageText{TComponentMessage::kNoCustomFunctionHandler, u"There is no handler for the custom function '%s'"},
};

// Checks that entry i carries the enumerator whose value is i. An entry inserted or moved out of
// place fails the build, and ComponentMessageText relies on this when it indexes by value.
constexpr bool InEnumerationOrder() {
  for (std::size_t i = 0; i < kMessages.size(); ++i) {
    if (static_cast<std::size_t>(kMessages[i].Message) != i) return false;
  }
  return true;
}
static_assert(InEnumerationOrder(), "kMessages must follow TComponentMessage");

// Compares each pair of texts once (i below j). A duplicated text fails the build, so each text a
// user sees maps back to one enumerator.
constexpr bool EachTextOnce() {
  for (std::size_t i = 0; i < kMessages.size(); ++i) {
    for (std::size_t j = i + 1; j < kMessages.size(); ++j) {
      if (kMessages[i].Text == kMessages[j].Text) return false;
    }
  }
  return true;
}
static_assert(EachTextOnce(), "a message text is in the table once");

}  // namespace

// Indexes the table by the enumerator's value: kNoEngine is 1, so its text is kMessages[1], "There
// is no engine component".
std::u16string_view ComponentMessageText(TComponentMessage message) {
  return kMessages[static_cast<std::size_t>(message)].Text;
}

// The names fill the "%s" places left to right, so kInvalidFieldValue takes the value first and
// the field name second.
void RaiseComponentError(TComponentMessage message, std::initializer_list<std::u16string_view> names) {
  framework::DatabaseErrorFmt(ComponentMessageText(message), names);
}

}  // namespace orn::components
