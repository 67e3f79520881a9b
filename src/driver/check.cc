// zandrel --check. The configuration is read by the configuration phase itself, over a
// copy-on-write layer that takes no lock and keeps what it would write (the log opened for
// appending) in memory; its lines by the lint; the files that they name through the DOS file
// layer, asked what a search or a write would meet.
#include "driver/check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/console.h"
#include "common/run_context.h"
#include "common/run_end.h"
#include "config/areas.h"
#include "config/config_keys.h"
#include "config/configuration.h"
#include "config/fido_address.h"
#include "dirfile/update.h"
#include "dos/dos_files.h"
#include "dos/dos_path.h"
#include "driver/check_lists.h"
#include "driver/config_lint.h"
#include "platform/copy_on_write_platform.h"
#include "platform/failure.h"
#include "platform/terminal.h"
#include "report/run_log.h"

namespace zandrel {
namespace {

using Kind = ConfigLine::Kind;
using platform::ErrorNumber;
using platform::Status;

constexpr std::size_t kLabelWidth = 15;

// The screen of the phases that the check borrows, which nobody sees.
class UnseenDisplay : public platform::Display {
 public:
  void Text(std::string_view) override {}
  void LineEnd() override {}
  void Changed(const platform::ScreenCells&) override {}
  void Show(const platform::ScreenCells&) override {}
  void Finish(const platform::ScreenCells&) override {}
};

// A line of what the check found: the label, padded, and the text, with its configuration line.
std::string RowText(std::string_view label, std::string_view text, std::size_t line = 0) {
  std::string row(label);
  row.resize(std::max(kLabelWidth, row.size() + 1), ' ');
  row += text;
  if (line != 0) row += "  (line " + std::to_string(line) + ")";
  return row + '\n';
}

// A run over a copy-on-write layer that takes no lock, on a screen nobody sees: what the
// check reads the configuration with.
struct UnseenRun {
  UnseenRun(platform::Platform& below, std::vector<std::string> args)
      : layer(below), files(layer), console(display), run(files, console, std::move(args)) {
    run.lock_wait = {};
  }

  platform::CopyOnWritePlatform layer;
  dos::DosFiles files;
  UnseenDisplay display;
  Console console;
  RunContext run;
};

class Checker {
 public:
  Checker(RunContext& run, platform::Platform& below, std::ostream& out)
      : run_(run),
        files_(run.files),
        below_(below),
        out_(out),
        lint_(LintConfiguration(run.config_file.lines)) {
    name_ = CheckShown(files_.RealSpelling(run.config_file.path).value_or(run.config_file.path));
  }

  // The whole check of a configuration that a run reads to its end. What the files of a line
  // show stands after what the line shows by itself.
  int Run() {
    TakeLintProblems(lint_.key_line_problems);
    ShowConfiguration();
    CheckInbound();
    CheckLog();
    ShowDefault();
    CheckDrives();
    ShowOwnSettings();
    CheckLinks();
    CheckAreas();
    TakeLintProblems(lint_.problems.size());
    return ShowProblems();
  }

  // A configuration without an IN line: a run stops with exit code 3 after reading it. The
  // key lines that it ignores may say why.
  int StoppedWithoutInbound() {
    out_ << name_ << ": no IN line: a run stops with exit code 3\n";
    TakeLintProblems(lint_.key_line_problems);
    if (!problems_.empty()) ShowProblems();
    return 3;
  }

 private:
  void Add(std::size_t line, std::string text) { problems_.push_back({line, std::move(text)}); }

  // The lint's problems up to the `end`th, after those already taken.
  void TakeLintProblems(std::size_t end) {
    for (; lint_taken_ < end; ++lint_taken_) problems_.push_back(lint_.problems[lint_taken_]);
  }

  void Row(std::string_view label, std::string_view text, std::size_t line = 0) {
    out_ << RowText(label, text, line);
  }

  // The native path of an existing name, after its links, for the sysop to open.
  std::string Where(std::string_view path) {
    const std::optional<std::string> native = files_.NativePath(path);
    return native ? " = " + CheckShown(*native) : "";
  }

  void ShowConfiguration() { Row("Configuration", name_ + Where(run_.config_file.path)); }

  void CheckInbound() {
    const KeyLineAt& in = lint_.Setting(Kind::kIn);
    const std::string& folder = run_.settings.InboundDir.str();
    // The scan's own search.
    const ErrorNumber error = files_.CheckSearch(folder + "*.TIC").number();
    std::string where;
    if (error == platform::kOk) {
      std::string named = folder;
      while (!named.empty() && dos::IsSeparator(named.back())) named.pop_back();
      if (!named.empty()) where = Where(named);
    }
    Row("IN", CheckShown(folder) + where, in.number);
    if (error != platform::kOk) {
      Add(in.number, "the IN folder " + CheckShown(folder) + " cannot be searched (" +
                         platform::FailureNumberText(error) +
                         "): a run finds no files in it and ends with \"No Files to Process\"");
    }
  }

  void CheckLog() {
    const KeyLineAt& log = lint_.Setting(Kind::kLog);
    const std::string& path = run_.settings.LogPath.str();
    if (path == kUnset) {
      Row("LOG", "none: a run writes no log");
      return;
    }
    if (run_.LogEnabled) {
      // The layer holds a log that the run would create: the platform below has none.
      const std::optional<std::string> native = files_.NativePath(path);
      const Status below = native ? below_.CheckWrite(*native) : platform::kFileNotFound;
      const bool exists = below != platform::kFileNotFound && below != platform::kPathNotFound;
      Row("LOG", CheckShown(path) + (exists ? Where(path) : ", not there yet: a run creates it"),
          log.number);
      return;
    }
    Row("LOG", CheckShown(path), log.number);
    std::string reason = "no file name";
    if (!path.empty()) {
      // Opened, the log failed at its end-of-file mark, which is read before a run appends.
      dos::ResolvedName name;
      std::unique_ptr<platform::FileHandle> file;
      Status error = files_.Resolve(path, name, path);
      if (error.ok()) error = files_.Open(name, platform::OpenMode::kAppend, file);
      if (file) (void)file->Close();
      reason = error.ok() ? "its end cannot be read" : platform::FailureNumberText(error.number());
    }
    Add(log.number, "the log " + CheckShown(path) + " cannot be opened for appending (" + reason +
                        "): a run warns \"Invalid LOG in configuration file\" and goes on " +
                        "without a log");
  }

  void ShowDefault() {
    const KeyLineAt& line = lint_.Setting(Kind::kDefault);
    const std::string& value = run_.settings.DirFileDefault.str();
    Row("DEFAULT", value == kUnset ? "none" : CheckShown(value), line.number);
  }

  void CheckDrives() {
    if (lint_.drives.empty()) Row("DRIVE", "none");
    for (const auto& [letter, at] : lint_.drives) {
      const std::string drive = std::string(1, letter) + ":";
      Row("DRIVE " + drive, CheckShown(at.line.spelling), at.number);
      const ErrorNumber error = files_.CheckSearch(drive + "\\*").number();
      if (error != platform::kOk) {
        Add(at.number, "the folder " + CheckShown(at.line.spelling) + " of drive " + drive +
                           " cannot be searched (" + platform::FailureNumberText(error) +
                           "): a run finds nothing on " + drive);
      }
    }
  }

  // REPLACE, VERIFY and LONGNAMES, whose values the lint weighs.
  void ShowOwnSettings() {
    for (const ConfigKey& key : kConfigKeys) {
      if (key.value != KeyValue::kChoice) continue;
      const KeyLineAt& at = lint_.Setting(key.kind);
      if (at.number != 0) Row(key.name(), CheckShown(at.line.value), at.number);
    }
  }

  // Each link by its address alone, and whether every user of the system may read the
  // configuration that holds their words.
  void CheckLinks() {
    for (const LinkAt& link : lint_.links) {
      Row("PASSWORD", FidoAddressText(link.address), link.line);
    }
    if (lint_.first_password_line == 0) return;
    bool readable = false;
    if (below_.ReadableByEveryone(run_.config_file.name.native, readable).ok() && readable) {
      Add(lint_.first_password_line,
          "every user of the system may read " + name_ + ", which holds the links' passwords: " +
              "a run goes on, but anyone may send tickets as a link (chmod o-r)");
    }
  }

  // Every area that a run can find, with the line it takes for it and that line's directory
  // file.
  void CheckAreas() {
    for (const FoundArea& found : lint_.areas) {
      TakeLintProblems(found.problems_before);
      CheckArea(found);
    }
    if (lint_.areas.empty()) Row("AREA", "none");
  }

  // The area as a run finds it on its line; a stop there is the lint's problem.
  void CheckArea(const FoundArea& found) {
    const std::string label = "AREA " + CheckShownText(found.area);
    const AreaLineValues& values = found.values;
    if (values.stop == 5) {
      Row(label, CheckShown(values.DirFile.view()) + ", a folder without a DEFAULT", found.line);
      return;
    }
    if (values.stop != 0) {
      Row(label, "a run stops with exit code " + std::to_string(values.stop) + " here", found.line);
      return;
    }
    const std::string uploader =
        values.Uploader ? "uploader " + CheckShownText(UploaderText(values.Uploader->view()))
                        : "uploader as each ticket gives it";
    const std::string dir_file = values.DirFile.str();
    const std::string state = ExamineDirFile(files_, found.area, dir_file, found.line, problems_);
    Row(label, CheckShown(dir_file) + state + ", " + uploader, found.line);
  }

  int ShowProblems() {
    if (problems_.empty()) {
      out_ << "\nNo problems found.\n";
      return 0;
    }
    std::stable_sort(
        problems_.begin(), problems_.end(),
        [](const ConfigProblem& a, const ConfigProblem& b) { return a.line < b.line; });
    out_ << '\n' << problems_.size() << (problems_.size() == 1 ? " problem:\n" : " problems:\n");
    for (const ConfigProblem& problem : problems_) {
      out_ << name_ << ':' << problem.line << ": " << problem.text << '\n';
    }
    return kCheckProblems;
  }

  RunContext& run_;
  dos::DosFiles& files_;
  platform::Platform& below_;
  std::ostream& out_;
  const ConfigLint lint_;
  std::size_t lint_taken_ = 0;  // of the lint's problems, how many stand in problems_
  std::string name_;
  std::vector<ConfigProblem> problems_;
};

}  // namespace

int RunCheck(platform::Platform& platform, std::vector<std::string> args, std::ostream& out,
             std::string_view checked_as) {
  UnseenRun unseen(platform, std::move(args));
  RunContext& run = unseen.run;
  if (!checked_as.empty()) out << RowText("User", checked_as);
  try {
    LoadConfiguration(run);
  } catch (const RunStopped& stop) {
    switch (stop.exit_code) {
      case 1:
        out << "No configuration file: none named, no ZANDREL.CFG in the current folder and "
               "none beside the program: a run stops with exit code 1\n";
        break;
      case 2:
        out << "The configuration file " << CheckShown(run.args.front())
            << " is not there: a run stops with exit code 2\n";
        break;
      case kCheckProblems:
        // A REPLACE or VERIFY value that a run does not take, found once the whole file was
        // read: the check lists it among the others.
        return Checker(run, platform, out).Run();
      default:
        return Checker(run, platform, out).StoppedWithoutInbound();
    }
    return stop.exit_code;
  } catch (const platform::RunFailed& failed) {
    // As the failure's log lines name it: the file as the system does, and the system's words.
    const bool named = !failed.path.empty();
    out << "The configuration file " << (named ? CheckShown(failed.path) + " " : "")
        << "cannot be read ("
        << (named ? failed.reason : platform::FailureNumberText(failed.failure_number))
        << "): a run fails with failure " << failed.failure_number << '\n';
    return failed.failure_number;
  }
  const int code = Checker(run, platform, out).Run();
  CloseLogQuietly(run);
  return code;
}

std::optional<std::string> FindCheckedConfiguration(platform::Platform& platform,
                                                    std::vector<std::string> args) {
  UnseenRun unseen(platform, std::move(args));
  try {
    LoadConfiguration(unseen.run);
  } catch (const RunStopped&) {
  } catch (const platform::RunFailed&) {
  }
  CloseLogQuietly(unseen.run);
  const std::string& found = unseen.run.config_file.name.native;
  return found.empty() ? std::nullopt : std::optional<std::string>(found);
}

}  // namespace zandrel
