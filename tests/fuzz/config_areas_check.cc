// What must hold whatever the configuration file says:
// - the configuration phase returns or stops with 3 (and "Errorlevel = 3" last on screen); it
//   never fails, since the only file operations it does not handle are those on a file that
//   was found and can be read;
// - the settings it leaves are within 128 characters, upper case (or the marker), taken from
//   the file, IN ends in a backslash, and a log is open exactly when LogEnabled says so, else
//   the warning names the LOG value;
// - area resolution returns or stops with 4 (only for an area of blanks), 5 (only without a
//   DEFAULT line) or 6, with "Errorlevel = N" last on screen; it never fails;
// - after it returns, AnyAreaFound says whether some entry got a DirFile; a DirFile is within
//   128 characters, upper case, and its area stands between blanks in the file; entries of one
//   area share it; an unmatched entry is reported and keeps its uploader; a matched one's
//   uploader is within 36 characters and holds no underscore.
#include "fuzz/config_areas_check.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/entry_table.h"
#include "config/areas.h"
#include "config/configuration.h"
#include "dos/dos_path.h"
#include "fuzz/fuzz_support.h"
#include "support/test_run.h"

namespace zandrel::testing {
namespace {

// Area names as the readers leave them: upper case, or "Blank", blanks and all.
constexpr const char* kAreas[] = {"UTILS", "GAMES", "NEW",      "Blank",   "",        " ",
                                  "   ",   "A",     "UTILS   ", "\x84XYZ", "A_B",     "AREA",
                                  "C:\\",  "LOG",   "12345678", "IN",      "DEFAULT", "G;X"};
constexpr const char* kUploaders[] = {"Blank", "9:99/99", "SYS_OP_", "_"};

struct Chosen {
  std::vector<FileEntry> entries;
  std::string_view config;
};

Chosen Choose(std::string_view input) {
  Chosen chosen;
  std::size_t at = 0;
  const auto next = [&]() -> unsigned {
    return at < input.size() ? static_cast<unsigned char>(input[at++]) : 0u;
  };
  const unsigned count = 1 + (next() & 3);
  for (unsigned i = 0; i < count; ++i) {
    const unsigned choice = next();
    FileEntry entry;
    entry.Area = kAreas[choice % std::size(kAreas)];
    entry.Uploader = kUploaders[(choice >> 5) % std::size(kUploaders)];
    entry.FileName = "NEWUTIL .ZIP";
    chosen.entries.push_back(entry);
  }
  chosen.config = input.substr(std::min(at, input.size()));
  return chosen;
}

bool HasLowerCase(std::string_view text) {
  for (const char c : text) {
    if (c >= 'a' && c <= 'z') return true;
  }
  return false;
}

bool OnlyBlanks(std::string_view text) { return text.find_first_not_of(' ') == text.npos; }

std::string Blanked(std::string text) {
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

bool EndsWithErrorlevel(const std::string& transcript, int code) {
  return transcript.ends_with("Errorlevel = " + std::to_string(code) + "\n");
}

template <typename Phase>
std::optional<std::string> RunPhase(Phase&& phase, std::optional<int>& stop) {
  try {
    phase();
  } catch (const RunStopped& stopped) {
    stop = stopped.exit_code;
  } catch (const platform::RunFailed& failure) {
    return "failure " + std::to_string(failure.failure_number);
  }
  return std::nullopt;
}

// Whether a DEFAULT or LOG value can come from a line of the file: a piece of a line from
// which the first occurrence of the key and its blank was removed, wherever it stood.
bool FromKeyLine(const std::string& folded, std::string_view key_and_blank,
                 const BoundedText<128>& value) {
  if (value == kUnset || folded.find(value.str()) != std::string::npos) return true;
  std::size_t start = 0;
  while (start <= folded.size()) {
    const std::size_t end = std::min(folded.find_first_of("\r\n", start), folded.size());
    std::string line = folded.substr(start, end - start);
    if (const std::size_t at = line.find(key_and_blank); at != std::string::npos) {
      line.erase(at, key_and_blank.size());
      if (line.find(value.str()) != std::string::npos) return true;
    }
    start = end + 1;
  }
  return false;
}

std::string CheckSettings(const RunContext& run, const std::string& folded,
                          const std::string& transcript) {
  const Settings& settings = run.settings;
  for (const auto* value : {&settings.InboundDir, &settings.DirFileDefault, &settings.LogPath}) {
    if (value->size() > 128) return "a setting beyond 128 characters";
    if (*value == kUnset) continue;
    if (HasLowerCase(value->view())) return "setting \"" + Shown(value->str()) + "\" holds a-z";
  }
  const std::string& inbound = settings.InboundDir.str();
  if (inbound == kUnset) return "returned without an IN directory";
  if (inbound.size() < 128 && !inbound.ends_with('\\')) return "IN without its backslash";
  const std::string word =
      inbound.ends_with('\\') ? inbound.substr(0, inbound.size() - 1) : inbound;
  if (folded.find(word) == std::string::npos)
    return "IN \"" + Shown(inbound) + "\" not in the file";
  if (!FromKeyLine(folded, "DEFAULT ", settings.DirFileDefault) ||
      !FromKeyLine(folded, "LOG ", settings.LogPath)) {
    return "a DEFAULT or LOG value not from the file";
  }
  if (run.LogEnabled != (run.RunLog != nullptr)) return "LogEnabled and the open log disagree";
  if (settings.LogPath == kUnset && run.LogEnabled) return "a log without a LOG line";
  const std::string warning = "-> Invalid LOG in configuration file,\n   Not writing to Logfile: " +
                              settings.LogPath.str() + "\n";
  const bool warned = transcript.find(warning) != std::string::npos;
  if (settings.LogPath != kUnset && !run.LogEnabled && !warned) return "no log and no warning";
  if (run.LogEnabled && warned) return "a log and its warning";
  return "";
}

std::string CheckResolution(const RunContext& run, const std::vector<FileEntry>& before,
                            const std::string& folded, const std::string& transcript) {
  bool any = false;
  for (std::size_t i = 1; i <= run.entries.EntryCount(); ++i) {
    const FileEntry& entry = run.entries[i];
    const FileEntry& old = before[i - 1];
    const std::string area = Shown(entry.Area.str());
    if (!(entry.Area == old.Area) || !(entry.FileName == old.FileName)) {
      return "entry " + std::to_string(i) + " changed its Area or FileName";
    }
    if (entry.DirFile.empty()) {
      if (!(entry.Uploader == old.Uploader)) return "an unmatched entry's Uploader changed";
      if (transcript.find("Area not found in config file: " + entry.Area.str() + "\n") ==
          std::string::npos) {
        return "area \"" + area + "\" not reported as not found";
      }
      continue;
    }
    any = true;
    if (entry.DirFile.size() > 128 || entry.Uploader.size() > 36) {
      return "a text beyond its capacity";
    }
    if (HasLowerCase(entry.Area.view())) return "area \"" + area + "\" with a-z matched";
    if (HasLowerCase(entry.DirFile.view())) return "DirFile with a-z for \"" + area + "\"";
    if (entry.Uploader.view().find('_') != std::string_view::npos) {
      return "an underscore left in a matched Uploader";
    }
    if (folded.find(" " + entry.Area.str() + " ") == std::string::npos) {
      return "area \"" + area + "\" matched, but not between blanks in the file";
    }
    if (run.settings.DirFileDefault == "AREANAME.DIR" && entry.DirFile.size() < 128 &&
        !entry.DirFile.view().ends_with(".DIR")) {
      return "DirFile \"" + Shown(entry.DirFile.str()) + "\" without .DIR";
    }
    for (std::size_t j = 1; j < i; ++j) {
      if (run.entries[j].Area == entry.Area && !(run.entries[j].DirFile == entry.DirFile)) {
        return "two entries of area \"" + area + "\" got different directory files";
      }
    }
    // The reader's text or a word of the line, underscores turned into blanks either way.
    if (!(entry.Uploader == Blanked(old.Uploader.str())) &&
        Blanked(folded).find(entry.Uploader.str()) == std::string::npos) {
      return "Uploader \"" + Shown(entry.Uploader.str()) + "\" from nowhere";
    }
  }
  if (any != run.AnyAreaFound) return "AnyAreaFound is not whether some area was found";
  return "";
}

}  // namespace

std::string CheckConfigAreas(std::string_view input) {
  Chosen chosen = Choose(input);
  TestRun test({"zandrel.cfg"});
  test.fs.SetCurrentFolder("/bbs");
  test.fs.AddFile("/bbs/ZANDREL.CFG", chosen.config);
  test.fs.AddFolder("/bbs/logs");
  RunContext& run = test.run;
  const std::string folded = dos::FoldUpper(chosen.config);

  std::optional<int> stop;
  if (auto failed = RunPhase([&] { LoadConfiguration(run); }, stop)) {
    return "the configuration phase ended with " + *failed;
  }
  if (stop && *stop == 78) {
    // A line of one of the settings of our own whose value it does not take, once IN is there.
    bool named = false;
    for (const std::string key : {"REPLACE", "VERIFY", "LONGNAMES", "PASSWORD"}) {
      named = named || (folded.find(key) != std::string::npos &&
                        test.Transcript().find("-> Invalid " + key + " in configuration file") !=
                            std::string::npos);
    }
    if (!named || !EndsWithErrorlevel(test.Transcript(), 78)) {
      return "the configuration phase stopped with 78 for no setting's value";
    }
    return "";
  }
  if (stop) {
    if (*stop != 3 || !EndsWithErrorlevel(test.Transcript(), 3)) {
      return "the configuration phase stopped with " + std::to_string(*stop);
    }
    if (run.LogEnabled) return "a log opened before the stop for a missing IN";
    return "";
  }
  if (std::string problem = CheckSettings(run, folded, test.Transcript()); !problem.empty()) {
    return problem;
  }

  for (const FileEntry& entry : chosen.entries) {
    run.entries.CountSlot();
    run.entries.NewEntry() = entry;
  }
  const std::size_t screen_before = test.Transcript().size();
  if (auto failed = RunPhase([&] { ResolveAreas(run); }, stop)) {
    return "area resolution ended with " + *failed;
  }
  const std::string transcript = test.Transcript().substr(screen_before);
  if (stop) {
    bool blank_area = false;
    for (const FileEntry& entry : chosen.entries) blank_area |= OnlyBlanks(entry.Area.view());
    const bool allowed = (*stop == 4 && blank_area) ||
                         (*stop == 5 && run.settings.DirFileDefault == kUnset) || *stop == 6;
    if (!allowed || !EndsWithErrorlevel(transcript, *stop)) {
      return "area resolution stopped with " + std::to_string(*stop);
    }
    return "";
  }
  return CheckResolution(run, chosen.entries, folded, transcript);
}

}  // namespace zandrel::testing
