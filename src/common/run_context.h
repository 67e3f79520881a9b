// The state that the phases of one run share, passed to each phase explicitly.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bounded_text.h"
#include "common/console.h"
#include "common/entry_table.h"
#include "config/ticket_links.h"
#include "dos/dos_files.h"

namespace zandrel {

// Marker of a setting that the configuration did not give.
inline constexpr std::string_view kUnset = "blank";

// How long a run waits for a lock that another run holds, unless ZANDREL_LOCK_WAIT says.
inline constexpr std::chrono::seconds kDefaultLockWait{300};

struct Settings {
  BoundedText<128> InboundDir{kUnset};  // ends in a backslash
  BoundedText<128> DirFileDefault{kUnset};
  BoundedText<128> LogPath{kUnset};
  bool Verify = false;  // VERIFY YES: a ticket's Size and Crc are checked before its entry
  // REPLACE NAME: each directory file holds one record per file name.
  bool ReplaceName = false;
  // REPLACE TICKET: REPLACE NAME (ReplaceName is set too), and a ticket's Replaces lines name
  // old records of its uploader to leave out.
  bool ReplaceTicket = false;
  // The PASSWORD lines' links; without one every ticket is taken.
  TicketLinks Links;
  // LONGNAMES ALIAS: a ticket's long file name is taken whole and listed under a DOS alias.
  bool LongNames = false;
};

// One line of the configuration as the configuration phase reads it.
struct ConfigLine {
  enum class Kind {
    kOther,
    kComment,
    kArea,
    kIn,
    kDefault,
    kLog,
    kDrive,
    kReplace,
    kVerify,
    kPassword,
    kLongNames
  };
  Kind kind = Kind::kOther;
  // Normalised and cut at its first ";": what the key lines and the AREA lines are read from.
  // A PASSWORD line's ends after its address: its word is kept in `password` alone.
  std::string text;
  // A key line's value, upper case (IN's with its closing backslash; DRIVE's the folder), and
  // the same in the letter case the user wrote.
  std::string value;
  std::string spelling;
  char drive = 0;  // DRIVE: the letter; 0 when the line gives no letter and folder
  // PASSWORD: the address (in `value` as written), none when it is no FidoNet address; the
  // word, empty when there is none.
  std::optional<FidoAddress> address;
  TicketPassword password;
};

// The configuration file as read once by the configuration phase: its name and every line,
// kept for area resolution and --check.
struct ConfigFile {
  std::string path;
  dos::ResolvedName name;  // where it was found
  std::vector<ConfigLine> lines;
};

// A ticket or description file that the scan found, and what the scan did with it.
enum class SourceKind : std::uint8_t { kTic, kFle };
enum class SourceStatus : std::uint8_t {
  kRead,        // handed to its reader
  kEmpty,       // passed over unopened: of size 0, a folder, or a name that is no plain name
  kNotRegular,  // passed over like an empty file: a symbolic link, FIFO, socket or device
  kNotRead,     // the entry table was full before it
};
struct SourceFile {
  std::string name;
  SourceKind kind;
  SourceStatus status;
};

struct RunContext {
  RunContext(dos::DosFiles& files_in, Console& console_in, std::vector<std::string> args_in)
      : files(files_in), console(console_in), args(std::move(args_in)) {}

  dos::DosFiles& files;
  Console& console;
  std::vector<std::string> args;  // the command line's arguments, the program name excluded
  std::chrono::milliseconds lock_wait = kDefaultLockWait;

  Settings settings;  // written by the configuration phase only
  EntryTable entries;
  std::vector<SourceFile> sources;  // in the order the scan found them
  ConfigFile config_file;
  bool LogEnabled = false;
  bool AnyAreaFound = false;  // set by area resolution only
  // The run log while LogEnabled; the run log's module (report/run_log) opens, writes and
  // closes it.
  std::unique_ptr<dos::TextWriter> RunLog;
  // The run log's lock, let go of between its lines and taken again for each, so that runs
  // sharing the log take turns line by line; empty where the log is used unlocked.
  std::unique_ptr<platform::HeldLock> RunLogLock;
  // Whether RunLogLock is held for an event's lines (report/run_log's LogEventTurn).
  bool RunLogTurnHeld = false;
  // Where the run log was opened: a file the run replaces that is its log is not locked again.
  std::optional<dos::ResolvedName> RunLogName;
  // The configuration file's lock and its name's, held from the moment the file is found to
  // the end of the process: runs of one configuration take turns, also across a save that
  // puts a new file at its name.
  std::unique_ptr<platform::HeldLock> config_lock;
  // The directory files the update found, by the names the configuration gives them: what
  // the report and the dry run's list say of a list, without looking for it again.
  std::map<std::string, dos::ResolvedName, std::less<>> dir_files;
  // The locks of the folders that the update and the announcement change, from before the
  // first change until the announcement is in place.
  std::vector<std::unique_ptr<platform::HeldLock>> folder_locks;
  // The files used without a lock, their file system having none, as the run names them: the
  // log says so once it is open.
  std::vector<std::string> unlocked;
  // What the sysop is to hear of even when the run ends well (the log not opened, a list's
  // count corrected), one line each, in the order met: the report's end carries them.
  std::vector<std::string> warnings;
  // How many files the TEMP.OUT that this run put in place announces; none before it is.
  std::optional<std::size_t> announced;
};

}  // namespace zandrel
