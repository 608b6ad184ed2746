/*
 * Exposes the engine component's custom functions to SQLite connections, giving each connection
 * its own heap copy of every definition, which SQLite frees through the destroy callback. When SQL
 * calls a function, Call looks up the engine component at that moment. It converts each argument
 * with ParamOf by the declared parameter type, runs the OnCustomFunction handler and converts the
 * answer with SetResult by the declared result type. Any exception becomes an SQL error prefixed
 * with the function's name.
 */
#include "components/custom_functions.h"

#include <exception>
#include <string>
#include <vector>

#include "components/component_messages.h"
#include "components/engine_text.h"
#include "components/kaldor_engine.h"
#include "components/kaldor_functions.h"
#include "components/kaldor_params.h"
#include "platform/codepage.h"

namespace orn::components {
namespace {

using framework::TFieldType;

enum class TKind { kInteger, kReal, kText, kBytes };

// Any field type not listed here falls to kText.
TKind KindOf(TFieldType type) {
  switch (type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftBoolean:
    case TFieldType::ftAutoInc:
    case TFieldType::ftLargeint: return TKind::kInteger;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD: return TKind::kReal;
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
    case TFieldType::ftBlob:
    case TFieldType::ftGraphic: return TKind::kBytes;
    default: return TKind::kText;
  }
}

// An SQL value as a parameter of `type`.
TParamValue ParamOf(sqlite3_value* value, TFieldType type) {
  // SQL NULL becomes the empty parameter whatever the declared type, before any conversion is
  // tried.
  if (sqlite3_value_type(value) == SQLITE_NULL) return std::monostate{};
  switch (KindOf(type)) {
    case TKind::kInteger: return static_cast<std::int64_t>(sqlite3_value_int64(value));
    case TKind::kReal: return sqlite3_value_double(value);
    case TKind::kBytes: {
      // The blob pointer is read before its length, in the order SQLite asks for; a zero-length
      // blob gives an empty vector.
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_value_blob(value));
      return std::vector<std::uint8_t>(bytes, bytes + sqlite3_value_bytes(value));
    }
    case TKind::kText: break;
  }
  // Text is fetched as UTF-8 first and its byte count after, so the length counts the converted
  // text; the result is widened to UTF-16.
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return Utf16Of(std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value))));
}

// Sets the result of `context` to `result` as the result type `type`: a
// number where a number is wanted, a text where a text is, 0 or 1 for a
// BOOLEAN.
void SetResult(sqlite3_context* context, const TParamValue& result, TFieldType type) {
  const auto* integer = std::get_if<std::int64_t>(&result);
  const auto* real = std::get_if<double>(&result);
  const auto* text = std::get_if<std::u16string>(&result);
  const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&result);
  const TKind kind = KindOf(type);
  if (std::holds_alternative<std::monostate>(result)) {
    sqlite3_result_null(context);
  } else if (kind == TKind::kInteger && (integer != nullptr || real != nullptr)) {
    // A real is cut toward zero, so 2.7 as INTEGER gives 2. For BOOLEAN any nonzero value, such as
    // 5 or -1, is stored as 1.
    const std::int64_t value = integer != nullptr ? *integer : static_cast<std::int64_t>(*real);
    sqlite3_result_int64(context, type == TFieldType::ftBoolean ? (value != 0 ? 1 : 0) : value);
  } else if (kind == TKind::kReal && (integer != nullptr || real != nullptr)) {
    sqlite3_result_double(context, integer != nullptr ? static_cast<double>(*integer) : *real);
  } else if (text != nullptr || (kind == TKind::kText && bytes == nullptr)) {
    const std::string utf8 = text != nullptr      ? Utf8Of(*text)
                             : integer != nullptr ? std::to_string(*integer)
                                                  : std::to_string(*real);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is destroyed when
    // this branch ends.
    sqlite3_result_text(context, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
  } else if (bytes != nullptr) {
    sqlite3_result_blob(context, bytes->data(), static_cast<int>(bytes->size()), SQLITE_TRANSIENT);
  } else if (integer != nullptr) {
    sqlite3_result_int64(context, *integer);
  } else {
    sqlite3_result_double(context, *real);
  }
}

void Call(sqlite3_context* context, int argc, sqlite3_value** argv) {
  // The user data is the connection's own copy made at registration.
  const auto& function = *static_cast<const TKALDORFunction*>(sqlite3_user_data(context));
  // The engine component and its handler are looked up at each call, not at registration.
  TKALDOREngine* engine = Engine();
  try {
    if (engine == nullptr || !engine->OnCustomFunction()) {
      // This is thrown inside the try, so a missing handler also ends as an SQL error naming the
      // function.
      RaiseComponentError(TComponentMessage::kNoCustomFunctionHandler, {function.Name});
    }
    std::vector<TParamValue> params;
    for (int i = 0; i < argc; ++i)
      params.push_back(ParamOf(argv[i], function.Params[static_cast<std::size_t>(i)].DataType));
    TParamValue result;
    engine->OnCustomFunction()(engine, function.Name, params, result);
    SetResult(context, result, function.ResultType);
  } catch (const std::exception& e) {
    // The exception text is converted from the ANSI code page to UTF-8. With -1, SQLite reads the
    // message up to its terminating zero.
    const std::string message = Utf8Of(function.Name) + ": " + platform::AnsiToUtf8(e.what());
    sqlite3_result_error(context, message.c_str(), -1);
  }
}

}  // namespace

void RegisterCustomFunctions(sqlite3* db) {
  TKALDOREngine* engine = Engine();
  if (engine == nullptr) return;
  const TKALDORFunctions& functions = engine->Functions();
  for (std::size_t i = 0; i < functions.Count(); ++i) {
    const TKALDORFunction& function = functions[i];
    // The connection keeps its own copy of the definition.
    auto* copy = new TKALDORFunction(function);
    // Registers the function under its UTF-8 name with a fixed argument count. The lambda is
    // SQLite's destroy callback, which deletes the copy when the function is replaced or the
    // connection closes.
    sqlite3_create_function_v2(db, Utf8Of(function.Name).c_str(), static_cast<int>(function.Params.size()), SQLITE_UTF8,
                               copy, Call, nullptr, nullptr,
                               [](void* data) { delete static_cast<TKALDORFunction*>(data); });
  }
}

}  // namespace orn::components
