/*
 * Builds and raises the framework's exceptions: each Exception keeps its UTF-16 message plus a
 * UTF-8 copy for what(), and the raising helpers format their messages with FormatMessage before
 * throwing.
 */
#include "framework/exception.h"

#include <unicode/ustring.h>

#include <string>
#include <utility>

#include "platform/codepage.h"

namespace orn::framework {
namespace {

std::string ToUtf8(std::u16string_view text) {
  std::string out(text.size() * 3, '\0');  // a UTF-16 unit never needs more than 3 bytes
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                     static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  // On a conversion failure what() gives an empty text rather than a partial one.
  out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
  return out;
}

}  // namespace

// utf8_ is converted from message_ after the move, which works because message_ is declared first
// and so is initialized first.
Exception::Exception(std::u16string message) : message_(std::move(message)), utf8_(ToUtf8(message_)) {}

std::u16string FormatMessage(std::u16string_view format, std::initializer_list<std::u16string_view> args) {
  std::u16string out;
  out.reserve(format.size());
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    // A lone '%' at the very end is copied as it stands. Traced: "%s has %%%s" with {"x"} gives "x
    // has %%s", because the last "%s" has no argument left.
    if (format[i] == u'%' && i + 1 < format.size()) {
      if (format[i + 1] == u'%') {
        out += u'%';
        ++i;
        continue;
      }
      if (format[i + 1] == u's' && next != args.end()) {
        out += *next++;
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

void DatabaseError(std::u16string_view message) { throw EDatabaseError(std::u16string(message)); }

void DatabaseErrorFmt(std::u16string_view format, std::initializer_list<std::u16string_view> args) {
  throw EDatabaseError(FormatMessage(format, args));
}

void ListIndexError(int index) {
  throw EListError(u"List index out of bounds (" + platform::AnsiToUtf16(std::to_string(index)) + u")");
}

}  // namespace orn::framework
