// The names of the daily backup the start page pushes: the date as the
// user's regional settings write it, the backup file named after it in the
// backup folder, and the description. Any thread; the regional settings are
// read from the environment on each call.
#pragma once

#include <string>
#include <string_view>

namespace orn::app {

inline constexpr char16_t kBackupFolder[] = u"c:\\orntest\\backup\\";
inline constexpr char16_t kBackupExtension[] = u".bkp";
inline constexpr char16_t kBackupDescriptionPrefix[] = u"Daily Backup for ";

// The date of the date-time value `date` (days since 30 December 1899)
// written with the user's short date format: "10/7/2009" in the United
// States, "07.10.2009" in Germany. Raises framework::Exception for a value
// that is no date.
std::u16string DateText(double date);

// kBackupFolder + `date_text` without any "/" + kBackupExtension:
// "10/7/2009" gives "c:\orntest\backup\1072009.bkp"; other separators stay.
std::u16string BackupName(std::u16string_view date_text);

// kBackupDescriptionPrefix + `date_text`, separators included.
std::u16string BackupDescription(std::u16string_view date_text);

}  // namespace orn::app
