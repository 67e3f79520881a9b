// Every name of a file the program makes: the backup of a directory file and the temporary
// names beside the files it replaces, the announcement's, the run report's, the lock file's
// and the one it is written in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zandrel::dos {

// The announcement, in the current folder, and the temporary file it is built in.
inline constexpr std::string_view kAnnouncementName = "TEMP.OUT";
inline constexpr std::string_view kAnnouncementTemporaryName = "TEMP.$$$";
// A folder's lock where the file system offers none.
inline constexpr std::string_view kLockFileName = "ZANDREL.LCK";
inline constexpr std::string_view kLockFileTemporaryPrefix = "ZANDREL.LC$.";

// The backup of a directory file as the configuration names it: its ".DIR" extension
// replaced by ".BAK", else ".BAK" appended.
std::string BackupName(std::string_view dir_file);
// The backup's name in the letter case of the directory file's real name: its ".dir" becomes
// ".bak" letter for letter; an appended extension follows a lower-case name.
std::string BackupSpelling(std::string_view real);
// The temporary name of a backup being made: its last letter a '$' ("UTILS.BA$").
std::string BackupTemporaryName(std::string_view backup);
// The temporary name of a new directory file: its extension replaced by ".$$$", or ".$$$"
// appended when it has none (or when it already is ".$$$").
std::string DirTemporaryName(std::string_view real);
// The temporary name the run report is written at before it takes its name.
std::string ReportTemporaryName(std::string_view report);
// The lock file of the native folder `folder`.
std::string LockFilePath(std::string_view folder);
// The file beside it that a lock file is written in before it takes its name: the holder's
// process id and host in its name ("ZANDREL.LC$.4242.bbs"), so that no two runs share one.
std::string LockFileTemporaryPath(std::string_view folder, std::uint64_t id, std::string_view host);
// The process id in `name` when it is such a temporary name of a run of `host`.
std::optional<std::uint64_t> LockFileTemporaryId(std::string_view name, std::string_view host);

}  // namespace zandrel::dos
