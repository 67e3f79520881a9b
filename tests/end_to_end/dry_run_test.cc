// The dry run on every end-to-end case: the same exit code, standard error and screen as the
// real run, a tree left exactly as it was (names, bytes, modes, times), and a list on standard
// output of exactly what the real run then changes. And the dry run on a read-only mount.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dirfile/dir_record.h"
#include "end_to_end/case_folder.h"
#include "platform/posix_platform.h"
#include "platform/terminal.h"
#include "support/builders.h"
#include "support/child_process.h"
#include "support/real_files.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::ReadFile;
using testing::Snapshot;
using testing::TemporaryFolder;
using testing::TicketText;
using testing::Tree;
using testing::WithoutTimes;

struct Ran {
  int exit_code = -1;
  std::string out, err, screen;
};

Ran RunIn(const fs::path& folder, const std::vector<std::string>& args, const fs::path& dump,
          const std::string& lock_wait = {}) {
  std::vector<std::string> environment = {"ZANDREL_SCREEN_DUMP=" + dump.string()};
  if (!lock_wait.empty()) environment.push_back("ZANDREL_LOCK_WAIT=" + lock_wait);
  ChildProcess child(folder, args, environment);
  Ran run;
  run.exit_code = child.Wait();
  run.out = child.out();
  run.err = child.err();
  run.screen = ReadFile(dump);
  return run;
}

std::vector<std::string> WithDryRun(std::vector<std::string> args) {
  args.insert(args.begin(), "--dry-run");
  return args;
}

// The lines of a file the program writes (CR LF each), as the list shows them.
std::vector<std::string> ShownLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    lines.push_back("  | " + platform::Cp437TextToUtf8(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 2);
  }
  return lines;
}

std::span<const std::uint8_t> RecordOf(const std::string& file, std::size_t k) {
  return {reinterpret_cast<const std::uint8_t*>(file.data()) + k * kDirRecordSize, kDirRecordSize};
}

// One heading of the list and the lines below it.
struct Section {
  std::string heading;
  std::vector<std::string> body;
};

std::vector<Section> Sections(const std::string& summary, std::string& top) {
  std::vector<Section> sections;
  std::size_t at = 0;
  while (at < summary.size()) {
    const std::size_t end = summary.find('\n', at);
    const std::string line = summary.substr(at, end - at);
    at = end == std::string::npos ? summary.size() : end + 1;
    if (line.empty()) {
      sections.emplace_back();
    } else if (sections.empty()) {
      top += line + "\n";
    } else if (sections.back().heading.empty()) {
      sections.back().heading = line;
    } else {
      sections.back().body.push_back(line);
    }
  }
  return sections;
}

// The path that a heading names: after its kind, up to ": " or " of ".
std::string HeadingPath(const std::string& heading, std::string& kind) {
  for (const char* k :
       {"Directory file ", "Backup ", "Announcement ", "Run log ", "File ", "Removed "}) {
    if (heading.starts_with(k)) {
      kind = k;
      std::string rest = heading.substr(kind.size());
      for (const char* stop : {" of ", ": "}) {
        if (const std::size_t cut = rest.find(stop); cut != std::string::npos) rest.resize(cut);
      }
      return rest;
    }
  }
  kind.clear();
  return heading;
}

// The kind of heading each file of the cases gets, by its name.
std::string KindOf(const std::string& path, bool removed) {
  if (removed) return "Removed ";
  std::string name = fs::path(path).filename().string();
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name.ends_with(".dir")) return "Directory file ";
  if (name.ends_with(".bak")) return "Backup ";
  if (name == "temp.out") return "Announcement ";
  if (name.ends_with(".log")) return "Run log ";
  return "File ";
}

// Checks the dry run's list against the files that the real run changed.
void ExpectListsExactly(const std::string& summary, const Tree& before, const Tree& after) {
  std::map<std::string, std::optional<std::string>> changed;  // nullopt: removed
  for (const auto& [path, node] : after) {
    if (!S_ISREG(node.mode)) continue;
    const auto old = before.find(path);
    if (old == before.end() || old->second.bytes != node.bytes) changed[path] = node.bytes;
  }
  for (const auto& [path, node] : before) {
    if (!after.contains(path)) changed[path] = std::nullopt;
  }

  std::string top;
  const std::vector<Section> sections = Sections(summary, top);
  EXPECT_EQ(top, changed.empty() ? "Dry run: nothing was written.\n"
                                   "A real run would have changed no file.\n"
                                 : "Dry run: nothing was written.\n"
                                   "A real run would have changed these files:\n");
  std::map<std::string, bool> listed;
  for (const Section& section : sections) {
    SCOPED_TRACE(section.heading);
    std::string kind;
    const std::string path = HeadingPath(section.heading, kind);
    listed[path] = true;
    const auto it = changed.find(path);
    ASSERT_NE(it, changed.end()) << "listed but not changed by the real run";
    EXPECT_EQ(kind, KindOf(path, !it->second));
    if (kind == "Removed ") {
      EXPECT_FALSE(it->second);
      continue;
    }
    ASSERT_TRUE(it->second) << "removed by the real run";
    const std::string& bytes = *it->second;
    const std::string old = before.contains(path) ? before.at(path).bytes : std::string();
    if (kind == "Directory file ") {
      const std::size_t added = (bytes.size() - old.size()) / kDirRecordSize;
      EXPECT_EQ(section.heading, "Directory file " + path + ": " + std::to_string(added) +
                                     (added == 1 ? " new record" : " new records") +
                                     ", header count " +
                                     std::to_string(StoredCount(RecordOf(bytes, 0))));
      std::vector<std::string> records;
      for (std::size_t k = 1; k <= added; ++k) {
        const auto r = RecordOf(bytes, k);
        records.push_back("  " +
                          platform::Cp437TextToUtf8(
                              std::string(GetText(r, kFileNameAt, kFileNameCapacity)) + "  " +
                              std::to_string(GetU16(r, kSizeBlocksAt) * 128) + " bytes  " +
                              std::string(GetText(r, kDateTextAt, kDateTextCapacity)) + "  " +
                              std::string(GetText(r, kUploaderAt, kUploaderCapacity)) + "  " +
                              std::string(GetText(r, kDescriptionAt, kDescriptionCapacity))));
      }
      EXPECT_EQ(section.body, records);
    } else if (kind == "Backup ") {
      const std::size_t records = bytes.size() / kDirRecordSize;
      EXPECT_TRUE(section.heading.ends_with(": " + std::to_string(records) +
                                            (records == 1 ? " record" : " records")));
    } else if (kind == "Announcement ") {
      EXPECT_EQ(section.body, ShownLines(bytes));
    } else if (kind == "Run log ") {
      ASSERT_TRUE(bytes.starts_with(old.substr(0, old.find('\x1A'))));
      std::vector<std::string> lines = ShownLines(
          bytes.substr(old.find('\x1A') == std::string::npos ? old.size() : old.find('\x1A')));
      std::vector<std::string> body = section.body;
      for (std::string& line : lines) line = WithoutTimes(line);
      for (std::string& line : body) line = WithoutTimes(line);
      EXPECT_EQ(body, lines);
    } else {
      EXPECT_EQ(kind, "File ");
    }
  }
  for (const auto& [path, bytes] : changed) EXPECT_TRUE(listed.contains(path)) << path;
}

// Runs the dry run in `dry` and the real run in `real`, two copies of one tree: the dry run
// leaves its tree as it was, shows the real run's screen and exit code, and lists exactly what
// the real run changed.
void ExpectDryRunListsTheRealRun(const fs::path& temporary, const fs::path& dry,
                                 const fs::path& real, const std::vector<std::string>& args) {
  const Tree untouched = Snapshot(dry);
  const Ran dry_run = RunIn(dry, WithDryRun(args), temporary / "dry-screen");
  EXPECT_EQ(Snapshot(dry), untouched) << "the dry run changed the tree";

  const Tree before = Snapshot(real);
  const Ran real_run = RunIn(real, args, temporary / "real-screen");
  EXPECT_EQ(dry_run.exit_code, real_run.exit_code);
  EXPECT_EQ(dry_run.err, real_run.err);
  EXPECT_EQ(dry_run.screen, real_run.screen);

  // Standard output: the list, then what the real run writes there (a failure report).
  ASSERT_TRUE(dry_run.out.ends_with(real_run.out)) << dry_run.out;
  const std::string summary = dry_run.out.substr(0, dry_run.out.size() - real_run.out.size());
  if (real_run.exit_code == 64 || real_run.out.starts_with("Usage") ||
      real_run.out.starts_with("zandrel ")) {
    EXPECT_EQ(summary, "");  // --help, --version and a refused command line run nothing
    return;
  }
  // A failure line of the log names the file in the tree each run ran in.
  std::string in_real = summary;
  for (std::size_t at; (at = in_real.find(dry.string() + "/")) != std::string::npos;) {
    in_real.replace(at, dry.string().size(), real.string());
  }
  ExpectListsExactly(in_real, before, Snapshot(real));
}

class DryRunTest : public ::testing::TestWithParam<std::string> {};

TEST_P(DryRunTest, RunsAsARealRunWritesNothingAndListsWhatItChanges) {
  TemporaryFolder temporary("zandrel-dry-");
  ASSERT_FALSE(temporary.path().empty());
  const fs::path dry = temporary.path() / "dry";
  const fs::path real = temporary.path() / "real";
  ASSERT_TRUE(testing::PrepareCase(GetParam(), dry));
  ASSERT_TRUE(testing::PrepareCase(GetParam(), real));
  ExpectDryRunListsTheRealRun(temporary.path(), dry, real, testing::CaseArgs(GetParam()));
}

std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
  return testing::CaseTestName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Cases, DryRunTest, ::testing::ValuesIn(testing::CaseNames()), TestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DryRunTest);

// The demo case, laid out by `arrange` in two copies: a dry run over one (which it leaves as
// it was) and a real run over the other, which must end with 0.
struct DryAndReal {
  Ran dry_run;
  Ran real_run;
  Tree before;  // the real run's tree before it ran
  fs::path real;
};
DryAndReal RunDryAndReal(const fs::path& temporary,
                         const std::function<void(const fs::path&)>& arrange) {
  const fs::path dry = temporary / "dry";
  const fs::path real = temporary / "real";
  for (const fs::path& root : {dry, real}) {
    EXPECT_TRUE(testing::PrepareCase("dir_files_updated", root));
    arrange(root);
  }
  const Tree untouched = Snapshot(dry);
  DryAndReal ran{RunIn(dry, {"--dry-run"}, temporary / "dry-screen"), {}, {}, real};
  EXPECT_EQ(Snapshot(dry), untouched);
  ran.before = Snapshot(real);
  ran.real_run = RunIn(real, {}, temporary / "real-screen");
  EXPECT_EQ(ran.real_run.exit_code, 0);
  EXPECT_EQ(ran.dry_run.err, ran.real_run.err);
  return ran;
}

// A directory file that is a link of the sysop's: the list names the file that is written.
TEST(DryRunLinkTest, ListsTheFileALinkLeadsTo) {
  TemporaryFolder temporary("zandrel-dry-link-");
  ASSERT_FALSE(temporary.path().empty());
  const DryAndReal ran = RunDryAndReal(temporary.path(), [](const fs::path& root) {
    fs::create_directories(root / "files/real");
    fs::rename(root / "files/utils.dir", root / "files/real/utils.dir");
    fs::create_symlink("real/utils.dir", root / "files/utils.dir");
  });
  EXPECT_NE(ran.dry_run.out.find("\nDirectory file files/real/utils.dir: 2 new records"),
            std::string::npos)
      << ran.dry_run.out;
  ExpectListsExactly(ran.dry_run.out, ran.before, Snapshot(ran.real));
}

// A backup that already is a second name of its directory file (a failed run leaves it so)
// keeps its bytes in the real run, so the list leaves it out; a TEMP.OUT that is a link to a
// file not made yet is listed as the announcement it becomes.
TEST(DryRunLinkTest, ListsNoUnchangedBackupAndTheAnnouncementBehindALink) {
  TemporaryFolder temporary("zandrel-dry-link-");
  ASSERT_FALSE(temporary.path().empty());
  const DryAndReal ran = RunDryAndReal(temporary.path(), [](const fs::path& root) {
    fs::remove(root / "files/utils.bak");
    fs::create_hard_link(root / "files/utils.dir", root / "files/utils.bak");
    fs::create_directories(root / "out");
    fs::create_symlink("out/news.txt", root / "TEMP.OUT");
  });
  const std::string& out = ran.dry_run.out;
  EXPECT_EQ(ReadFile(ran.real / "files/utils.bak"), ran.before.at("files/utils.bak").bytes);
  EXPECT_EQ(out.find("Backup files/utils.bak"), std::string::npos) << out;
  EXPECT_NE(out.find("\nAnnouncement out/news.txt: "), std::string::npos) << out;
  EXPECT_EQ(out.find("\nFile "), std::string::npos) << out;
  EXPECT_TRUE(fs::is_symlink(ran.real / "TEMP.OUT"));
  EXPECT_TRUE(fs::is_regular_file(ran.real / "out/news.txt"));
}

// Files larger than the pieces the dry run holds and reads them in: a directory file of
// thousands of records that gets hundreds of new ones (twice, from two areas), and a long run
// log cut at its end-of-file mark.
TEST(DryRunLargeFilesTest, ListsExactlyWhatTheRealRunChanges) {
  TemporaryFolder temporary("zandrel-dry-large-");
  ASSERT_FALSE(temporary.path().empty());
  const fs::path dry = temporary.path() / "dry";
  const fs::path real = temporary.path() / "real";
  for (const fs::path& root : {dry, real}) {
    ASSERT_TRUE(testing::PrepareCase("dir_files_updated", root));
    const std::string dir_file = ReadFile(root / "files/utils.dir");
    std::string records = dir_file.substr(0, kDirRecordSize);
    for (int k = 0; k < 3000; ++k) records += dir_file.substr(kDirRecordSize, kDirRecordSize);
    testing::WriteFile(root / "files/utils.dir", records);
    std::string config = ReadFile(root / "zandrel.cfg");
    config.insert(config.find("AREA files/utils.dir"), "AREA files/utils.dir MORE Other_Hub\r\n");
    testing::WriteFile(root / "zandrel.cfg", config);
    for (int i = 0; i < 600; ++i) {
      const std::string number = std::to_string(10000 + i);
      const std::string name = std::string("F").append(number).append(".ZIP");
      testing::WriteFile(
          root / ("inbound/T" + number + ".TIC"),
          TicketText({std::string("Area ") + (i % 2 ? "UTILS" : "MORE"), "File " + name,
                      "Desc File number " + std::to_string(i), "Path x"}));
      testing::WriteFile(root / "inbound" / name, std::string(1000 + i, 'z'));
    }
    std::string log;
    for (int i = 0; i < 3000; ++i)
      log += "An old line of the log, number " + std::to_string(i) + "\r\n";
    testing::WriteFile(root / "zandrel.log", log + "\x1A");
  }
  ExpectDryRunListsTheRealRun(temporary.path(), dry, real, {});
}

// ---------------------------------------------------------------------------------------------
// A read-only file system.

// A tmpfs of our own, unmounted at the end; empty path when the system does not let us.
class ScratchMount {
 public:
  explicit ScratchMount(const fs::path& at) {
    std::error_code error;
    fs::create_directories(at, error);
    if (!error && ::mount("zandrel-test", at.c_str(), "tmpfs", 0, "size=16m") == 0) path_ = at;
  }
  ~ScratchMount() {
    if (!path_.empty()) ::umount2(path_.c_str(), MNT_DETACH);
  }
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  const fs::path& path() const { return path_; }
  bool MakeReadOnly() {
    return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  fs::path path_;
};

TEST(DryRunReadOnlyTest, ARunOnAReadOnlyMountIsTheRunOfTheWritableTree) {
  TemporaryFolder temporary("zandrel-dry-ro-");
  ASSERT_FALSE(temporary.path().empty());
  ScratchMount mount(temporary.path() / "mount");
  if (mount.path().empty()) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";

  // The full run, and ones whose directory file or backup is read-only: failure 5, as for a
  // real run. File modes stay data.
  const fs::path writable = temporary.path() / "writable";
  for (const fs::path& root : {writable, mount.path()}) {
    ASSERT_TRUE(testing::PrepareCase("dir_files_updated", root / "full"));
    ASSERT_TRUE(testing::PrepareCase("dir_files_updated", root / "locked"));
    fs::permissions(root / "locked/files/utils.dir", fs::perms::owner_read | fs::perms::group_read);
    ASSERT_TRUE(testing::PrepareCase("dir_files_updated", root / "locked-backup"));
    testing::WriteFile(root / "locked-backup/files/utils.bak", "an old backup");
    fs::permissions(root / "locked-backup/files/utils.bak", fs::perms::owner_read);
  }
  ASSERT_TRUE(mount.MakeReadOnly()) << "remount read-only";
  ASSERT_NE(::access(mount.path().c_str(), W_OK) == 0 ? 0 : errno, 0);

  for (const char* name : {"full", "locked", "locked-backup"}) {
    SCOPED_TRACE(name);
    const Ran on_writable = RunIn(writable / name, {"--dry-run"}, temporary.path() / "screen-w");
    const Ran read_only = RunIn(mount.path() / name, {"--dry-run"}, temporary.path() / "screen-r");
    EXPECT_EQ(read_only.exit_code, on_writable.exit_code);
    EXPECT_EQ(read_only.err, on_writable.err);
    EXPECT_EQ(read_only.screen, on_writable.screen);
    // The log's failure line names the file where each tree has it.
    const auto rooted = [](std::string text, const fs::path& root) {
      for (std::size_t at; (at = text.find(root.string())) != std::string::npos;) {
        text.replace(at, root.string().size(), "ROOT");
      }
      return WithoutTimes(text);
    };
    EXPECT_EQ(rooted(read_only.out, mount.path()), rooted(on_writable.out, writable));
    const Ran real = RunIn(writable / name, {}, temporary.path() / "screen-real");
    EXPECT_EQ(read_only.exit_code, real.exit_code);
    EXPECT_EQ(read_only.exit_code, std::string_view(name) == "full" ? 0 : 5);
  }
}

// ---------------------------------------------------------------------------------------------
// Locks.

// With every lock of the run held by another process and no wait allowed, the real run ends
// with failure 32 at once; the dry run takes none of them and runs to its end.
TEST(DryRunLockTest, TakesNoLockAndIsNeverMadeToWait) {
  TemporaryFolder temporary("zandrel-dry-lock-");
  ASSERT_FALSE(temporary.path().empty());
  const fs::path free = temporary.path() / "free";
  const fs::path held = temporary.path() / "held";
  ASSERT_TRUE(testing::PrepareCase("dir_files_updated", free));
  ASSERT_TRUE(testing::PrepareCase("dir_files_updated", held));

  platform::PosixPlatform posix;
  std::vector<std::unique_ptr<platform::HeldLock>> locks;
  const auto hold = [&](const fs::path& path) {
    std::unique_ptr<platform::HeldLock> lock;
    ASSERT_EQ(posix.Lock(path.string(), std::chrono::milliseconds{0}, lock), platform::kOk);
    ASSERT_NE(lock, nullptr) << "no locks on this file system";
    locks.push_back(std::move(lock));
  };
  hold(held / "zandrel.cfg");
  hold(held / "files");  // the folders of utils.dir, GAMES.DIR and TEMP.OUT
  hold(held / "files/games");
  hold(held);

  const Ran real = RunIn(held, {}, temporary.path() / "screen-real", "0");
  EXPECT_EQ(real.exit_code, 32) << "the locks are not held";

  const Ran unlocked = RunIn(free, {"--dry-run"}, temporary.path() / "screen-free", "0");
  const Ran dry = RunIn(held, {"--dry-run"}, temporary.path() / "screen-held", "0");
  EXPECT_EQ(unlocked.exit_code, 0);
  EXPECT_EQ(dry.exit_code, 0);
  EXPECT_EQ(dry.err, unlocked.err);
  EXPECT_EQ(dry.err.find("Waiting for another run"), std::string::npos);
  EXPECT_EQ(WithoutTimes(dry.out), WithoutTimes(unlocked.out));
}

}  // namespace
}  // namespace zandrel
