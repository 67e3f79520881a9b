// zandrel --check's look at a directory file: read as the update reads it (its shape, its
// header's count), and asked whether each write of the update would be allowed.
#include "driver/check_lists.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "dirfile/dir_file_shape.h"
#include "dos/file_names.h"
#include "platform/failure.h"

namespace zandrel {
namespace {

using platform::Status;

// A path as one word of a shell's command line: as it is when it holds only characters that
// no shell reads otherwise, else in single quotes.
std::string ShellWord(std::string_view path) {
  constexpr std::string_view kPlain =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_@%+=:,./-";
  if (!path.empty() && path.find_first_not_of(kPlain) == std::string_view::npos) {
    return std::string(path);
  }
  std::string word = "'";
  for (const char c : path) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

std::string Records(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " record" : " records");
}

class DirFileExamination {
 public:
  DirFileExamination(dos::DosFiles& files, std::vector<ConfigProblem>& problems)
      : files_(files), problems_(problems) {}

  // What a run meets in the area's directory file, shown after its name: where it is and its
  // record count, or what stands in the way, which is also a problem of the line.
  std::string State(const std::string& area, const std::string& dir_file, std::size_t line) {
    const std::string shown = CheckShown(dir_file);
    const std::string at_a_file = ": a run with files for " + CheckShownText(area);
    const std::vector<dos::DirEntry> found = files_.FindFiles(dir_file);
    // The update's own test.
    if (found.empty()) {
      Add(line, "directory file " + shown + " is not there" + at_a_file +
                    " ends its update phase at it, and no area after it gets its files");
      return ", not there";
    }
    if (found.front().is_folder) {
      Add(line, shown + " is a folder" + at_a_file + " fails with failure 5");
      return ", a folder";
    }
    std::unique_ptr<platform::FileHandle> file;
    Status error = files_.Open(found.front(), platform::OpenMode::kRead, file);
    DirFileShape shape;
    if (error == platform::kOk) error = ReadDirFileShape(*file, shape);
    if (file) file->Close();
    if (error != platform::kOk) {
      Add(line, "directory file " + shown + " cannot be read (" +
                    platform::FailureNumberText(error.number()) + ")" + at_a_file +
                    " fails with failure " + std::to_string(error.number()));
      return ", cannot be read";
    }

    std::string state;
    if (shape.empty()) {
      Add(line, "directory file " + shown + " is empty, without a header" + at_a_file +
                    " stops with failure 100 (" + EmptyListRemedy(dir_file) + ")");
      state = ", empty";
    } else if (shape.EndsInsideRecord()) {
      Add(line, "directory file " + shown + " ends inside a record (" +
                    std::to_string(shape.partial_bytes) + " bytes after " + Records(shape.records) +
                    ")" + at_a_file + " stops with failure 100");
      state = ", ends inside a record";
    } else {
      if (!shape.CountsAgree()) {
        Add(line, "the header of directory file " + shown + " says " + Records(shape.stored()) +
                      ", the file holds " + std::to_string(shape.actual()) + at_a_file +
                      " corrects the count");
      }
      state = Where(dir_file) + ", " + Records(shape.actual());
    }
    CheckWritable(area, dir_file, line);
    return state;
  }

 private:
  // What to do with an empty directory file: restore its backup where that is a whole list
  // with its header, which a new list would lead the next run to replace; else make a new one.
  std::string EmptyListRemedy(const std::string& dir_file) {
    const std::string backup = dos::BackupName(dir_file);
    const std::vector<dos::DirEntry> found = files_.FindFiles(backup);
    const std::optional<std::string> dir_native = files_.NativePath(dir_file);
    const std::optional<std::string> backup_native = files_.NativePath(backup);
    DirFileShape shape;
    if (!found.empty() && !found.front().is_folder && dir_native && backup_native) {
      std::unique_ptr<platform::FileHandle> file;
      Status error = files_.Open(found.front(), platform::OpenMode::kRead, file);
      if (error.ok()) error = ReadDirFileShape(*file, shape);
      if (file) file->Close();
      if (error.ok() && shape.header && !shape.EndsInsideRecord()) {
        return "its backup " + CheckShown(backup) + " is a whole list of " +
               Records(shape.actual()) + ": restore it with cp -p " +
               CheckShown(ShellWord(*backup_native)) + " " + CheckShown(ShellWord(*dir_native));
      }
    }
    return "zandrel-dir --new makes a list without records";
  }

  // The update writes a new file beside the directory file, puts the backup in place and
  // replaces the directory file: every one of these must be allowed.
  void CheckWritable(const std::string& area, const std::string& dir_file, std::size_t line) {
    const std::string at_a_file = ": a run with files for " + CheckShownText(area) + " fails with ";
    const auto report = [&](std::string what, const Status& error) {
      Add(line, what + " (" + platform::FailureNumberText(error.number()) + ")" + at_a_file +
                    "failure " + std::to_string(error.number()));
    };
    dos::ResolvedName dir;
    Status dir_error = files_.Resolve(dir_file, dir);
    if (const Status error = dir_error.ok() ? files_.CheckWrite(dir) : dir_error) {
      report("directory file " + CheckShown(dir_file) + " cannot be written", error);
    }
    const std::string backup = dos::BackupName(dir_file);
    dos::ResolvedName backup_name;
    const Status backup_resolved = files_.Resolve(backup, backup_name);
    const Status backup_error =
        backup_resolved.ok() ? files_.CheckWrite(backup_name) : backup_resolved;
    if (backup_error && backup_error != platform::kFileNotFound) {
      report("backup " + CheckShown(backup) + " cannot be replaced", backup_error);
    }
    Status error = dir_error.ok() ? files_.CheckWriteBeside(dir) : dir_error;
    if (error.ok())
      error = backup_resolved.ok() ? files_.CheckWriteBeside(backup_name) : backup_resolved;
    if (error) {
      report("the folder of directory file " + CheckShown(dir_file) + " takes no new file", error);
    }
  }

  void Add(std::size_t line, std::string text) { problems_.push_back({line, std::move(text)}); }

  // The native path of an existing name, after its links, for the sysop to open.
  std::string Where(std::string_view path) {
    const std::optional<std::string> native = files_.NativePath(path);
    return native ? " = " + CheckShown(*native) : "";
  }

  dos::DosFiles& files_;
  std::vector<ConfigProblem>& problems_;
};

}  // namespace

std::string ExamineDirFile(dos::DosFiles& files, const std::string& area,
                           const std::string& dir_file, std::size_t line,
                           std::vector<ConfigProblem>& problems) {
  return DirFileExamination(files, problems).State(area, dir_file, line);
}

}  // namespace zandrel
