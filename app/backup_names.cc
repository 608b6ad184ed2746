/*
 * Builds the date text, backup file name and description of the daily backup; the file name drops
 * every slash of the date so that the date can sit in a file name.
 */
#include "app/backup_names.h"

#include <algorithm>

#include "framework/exception.h"
#include "platform/codepage.h"
#include "platform/date_format.h"

namespace orn::app {

std::u16string DateText(double date) {
  std::string text;
  // A nonzero result from the formatter becomes a framework exception, which the button's handler
  // hands to the default error display.
  if (platform::FormatDate(date, platform::ShortDateFormat(), &text) != platform::kErrorSuccess) {
    throw framework::Exception(u"Invalid argument to date encode");
  }
  return platform::AnsiToUtf16(text);
}

std::u16string BackupName(std::u16string_view date_text) {
  std::u16string name = kBackupFolder;
  std::ranges::remove_copy(date_text, std::back_inserter(name), u'/');
  name += kBackupExtension;
  return name;
}

std::u16string BackupDescription(std::u16string_view date_text) {
  std::u16string description = kBackupDescriptionPrefix;
  description += date_text;
  return description;
}

}  // namespace orn::app
