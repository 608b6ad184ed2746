// The framework's exception classes. Every failure the components report is an
// `Exception`: it carries its message as UTF-16 text, and `ClassName` names the
// class, because the application's last-resort error box shows both. Component
// checks raise `EDatabaseError` with a fixed English message (the engine's own
// error class derives from it). Exceptions are plain values: any thread may
// create, copy and read them.
#pragma once

#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

namespace orn::framework {

class Exception : public std::exception {
 public:
  explicit Exception(std::u16string message);

  // The message as the user sees it.
  const std::u16string& Message() const noexcept { return message_; }

  // The message in UTF-8 (unpaired surrogates become U+FFFD).
  const char* what() const noexcept override { return utf8_.c_str(); }

  // The name of the exception's class, "Exception" here; every subclass
  // returns its own name.
  virtual std::u16string_view ClassName() const noexcept { return u"Exception"; }

 private:
  std::u16string message_;
  std::string utf8_;
};

// A failure of a database component or of the engine below it.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
  std::u16string_view ClassName() const noexcept override { return u"EDatabaseError"; }
};

// Misuse of a component: an invalid or duplicate component name.
class EComponentError : public Exception {
 public:
  using Exception::Exception;
  std::u16string_view ClassName() const noexcept override { return u"EComponentError"; }
};

// An index outside a list ("List index out of bounds (5)").
class EListError : public Exception {
 public:
  using Exception::Exception;
  std::u16string_view ClassName() const noexcept override { return u"EListError"; }
};

// A silent abort: ends an operation without an error message; whoever
// reports errors to the user passes it over.
class EAbort : public Exception {
 public:
  EAbort() : Exception(u"Operation aborted") {}
  std::u16string_view ClassName() const noexcept override { return u"EAbort"; }
};

// `format` with each "%s" replaced by the next of `args`, in order, and "%%"
// by "%". A "%s" left without an argument, and any other "%" sequence, stay
// as they stand; surplus arguments are ignored.
std::u16string FormatMessage(std::u16string_view format, std::initializer_list<std::u16string_view> args);

// Raises EDatabaseError with exactly `message`.
[[noreturn]] void DatabaseError(std::u16string_view message);

// Raises EDatabaseError with FormatMessage(format, args):
// DatabaseErrorFmt(u"Session name '%s' is not valid", {name}).
[[noreturn]] void DatabaseErrorFmt(std::u16string_view format, std::initializer_list<std::u16string_view> args);

// Raises EListError for `index`.
[[noreturn]] void ListIndexError(int index);

}  // namespace orn::framework
