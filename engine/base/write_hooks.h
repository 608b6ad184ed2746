// The engine's record-write hooks: the trigger hook, called before and after
// every insert, change and delete a table cursor makes, and the write-error
// hook, asked what to do when one of them fails. The engine component
// installs them to raise its trigger and error events; the engine calls them
// only when they are installed and never for cursors that run no triggers.
// While a hook runs, the writing cursor's session is marked as running one.
//
// Threads: installed and removed as the engine component's handlers are
// assigned, while no other thread writes records; called on the thread of
// the writing cursor's session. A hook may raise: its error passes through
// the failed write's error handling like the write's own errors.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <span>

#include "framework/data_action.h"

namespace orn::engine {

class TDataCursor;
class TDataDirectory;
class TDataSession;

// What the trigger hook is told about.
enum class TTriggerKind : std::uint8_t {
  kBeforeInsert = 0,
  kAfterInsert = 1,
  kBeforeUpdate = 2,
  kAfterUpdate = 3,
  kBeforeDelete = 4,
  kAfterDelete = 5,
};

// Which write failed, for the error hook; its numbers are the ones the
// error events are told.
enum class TWriteKind : std::uint8_t { kInsert = 0, kUpdate = 1, kDelete = 3 };

// The error hook's answer: daFail passes the error on, daAbort ends the
// write with a silent abort, daRetry starts the whole write again from its
// before trigger.
using framework::TDataAction;

struct TWriteHooks {
  // Called with the kind, the session, the record as it was before the
  // write (zeros before an insert), the record the write stores (the
  // caller's buffer; a before trigger may change it), the physical record
  // number (-1 before an insert), the cursor and its database.
  std::function<void(TTriggerKind kind, TDataSession& session, std::span<const std::uint8_t> before,
                     std::span<std::uint8_t> record, std::int32_t record_number, TDataCursor& cursor,
                     TDataDirectory& database)>
      Trigger;

  // Called with the kind, the session, the action to fill in (daFail when it
  // is left alone), the error, the caller's buffer, the physical record
  // number (-1 for an insert), the cursor and its database.
  std::function<void(TWriteKind kind, TDataSession& session, TDataAction& action, const std::exception& error,
                     std::span<std::uint8_t> record, std::int32_t record_number, TDataCursor& cursor,
                     TDataDirectory& database)>
      WriteError;
};

}  // namespace orn::engine
