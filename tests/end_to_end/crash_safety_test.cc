// Kills the built program while it rewrites a directory file of 60,000 records, and checks
// that the file is whole afterwards: its old content or its new one, never a mix. The break
// key (SIGINT) at such a moment ends the run with exit code 255 and "^C", and leaves a run log
// with every line written before it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dirfile/dir_record.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kRecordSize = kDirRecordSize;
constexpr int kOldRecords = 60000;  // header included

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::uintmax_t SizeOf(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

// The old directory file: a header that counts its 59,999 records (read as a signed 16-bit
// number it is negative, so the run corrects it too), then records that differ from one
// another, so that a record lost, doubled or moved shows.
std::string OldDirFile() {
  std::string file(kRecordSize * kOldRecords, '\0');
  for (int k = 0; k < kOldRecords; ++k) {
    char* record = file.data() + kRecordSize * static_cast<std::size_t>(k);
    for (std::size_t i = 0; i < kRecordSize; ++i) {
      record[i] = static_cast<char>((k * 7 + i * 13) & 0xFF);
    }
    record[0] = 8;
    std::snprintf(record + 1, 9, "F%07d", k);
  }
  file[kSizeBlocksAt] = static_cast<char>((kOldRecords - 1) & 0xFF);
  file[kSizeBlocksAt + 1] = static_cast<char>((kOldRecords - 1) >> 8);
  return file;
}

// A run's time and date stamps, which no two runs share.
std::string WithoutTimes(const std::string& log) {
  static const std::regex stamp(
      "at [0-9]{2}:[0-9]{2}:[0-9]{2} [A-Za-z]+, [A-Za-z]+ [0-9]{1,2}, [0-9]{4}");
  return std::regex_replace(log, stamp, "at TIME");
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(text.substr(at, end - at));
  }
  if (at < text.size()) lines.push_back(text.substr(at) + "<no line end>");
  return lines;
}

void SetDate(const fs::path& path, int year, int month, int day) {
  std::tm noon{};
  noon.tm_year = year - 1900;
  noon.tm_mon = month - 1;
  noon.tm_mday = day;
  noon.tm_hour = 12;
  noon.tm_isdst = -1;
  const timespec when{std::mktime(&noon), 0};
  const timespec times[2] = {when, when};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A fresh temporary folder, removed with everything in it at the end.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "zandrel-crash-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code error;
    if (!path_.empty()) fs::remove_all(path_, error);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The program running in a folder, its standard output and error read on pipes as they come.
class Child {
 public:
  explicit Child(const fs::path& folder) {
    // Everything the child needs is made before the fork: only exec may follow it.
    std::vector<std::string> env_text;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      if (!std::string_view(*variable).starts_with("ZANDREL_SCREEN_DUMP=")) {
        env_text.emplace_back(*variable);
      }
    }
    std::vector<char*> envp;
    for (std::string& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string binary = ZANDREL_BINARY;
    char* argv[] = {binary.data(), nullptr};
    const std::string where = folder.string();

    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const int null_input = open("/dev/null", O_RDONLY);
      if (null_input < 0 || dup2(null_input, 0) < 0 || dup2(out_pipe[1], 1) < 0 ||
          dup2(err_pipe[1], 2) < 0 || chdir(where.c_str()) != 0) {
        _exit(127);
      }
      close(out_pipe[0]);
      close(err_pipe[0]);
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    reader_ = std::thread([this, out = out_pipe[0], err = err_pipe[0]] { Drain(out, err); });
  }
  ~Child() {
    if (pid_ > 0 && !status_) kill(pid_, SIGKILL);
    Wait();
  }

  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return !status_;
  }
  // A process that has not been waited for cannot be another one yet.
  void Signal(int number) {
    if (Running()) kill(pid_, number);
  }
  // The exit code, or 1000 + the signal that ended the process.
  int Wait() {
    while (pid_ > 0 && !status_) {
      int status = 0;
      const pid_t got = waitpid(pid_, &status, 0);
      if (got == pid_) status_ = status;
      if (got < 0 && errno != EINTR) break;
    }
    if (reader_.joinable()) reader_.join();
    if (!status_) return -1;
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 1000 + WTERMSIG(*status_);
  }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  void Drain(int out, int err) {
    pollfd reading[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string* into[2] = {&out_, &err_};
    for (int open_pipes = 2; open_pipes > 0;) {
      if (poll(reading, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (reading[i].fd < 0 || reading[i].revents == 0) continue;
        char buffer[65536];
        const ssize_t got = read(reading[i].fd, buffer, sizeof buffer);
        if (got > 0) {
          into[i]->append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          close(reading[i].fd);
          reading[i].fd = -1;
          --open_pipes;
        }
      }
    }
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::thread reader_;
  std::string out_, err_;
};

// What the folder shows while the program runs.
using Moment = std::function<bool(const fs::path& folder)>;

class CrashSafetyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    old_dir_ = new std::string(OldDirFile());
    clean_ = new CleanRun;
    TemporaryFolder temporary;
    const fs::path folder = temporary.path() / "clean";
    Prepare(folder);
    const Clock::time_point start = Clock::now();
    Child child(folder);
    clean_->exit_code = child.Wait();
    clean_->duration = Clock::now() - start;
    clean_->transcript = child.err();
    clean_->new_dir = ReadFile(folder / "BIG.DIR");
    clean_->log = WithoutTimes(ReadFile(folder / "zandrel.log"));
  }
  static void TearDownTestSuite() {
    delete old_dir_;
    delete clean_;
  }

  // A folder with the configuration, three tickets for the big area and their files.
  static void Prepare(const fs::path& folder) {
    fs::create_directories(folder / "inbound");
    WriteFile(folder / "ZANDREL.CFG",
              "IN inbound\r\nLOG zandrel.log\r\nAREA big.dir BIG Sysop\r\n");
    WriteFile(folder / "zandrel.log", "an earlier run\r\n");
    WriteFile(folder / "BIG.DIR", *old_dir_);
    for (int i = 1; i <= 3; ++i) {
      const std::string name = "PART" + std::to_string(i) + ".ZIP";
      WriteFile(folder / "inbound" / ("BIG0" + std::to_string(i) + ".TIC"),
                "Area BIG\r\nOrigin 2:250/1\r\nFile " + name + "\r\nDesc Part " +
                    std::to_string(i) + "\r\nPath 2:250/1\r\n");
      WriteFile(folder / "inbound" / name, std::string(1000u * i, 'p'));
      SetDate(folder / "inbound" / name, 2001, 2, 3);
    }
  }

  // Runs the program in a fresh folder and sends `number` at the first poll that sees the
  // moment (or once `delay` has passed, if given); returns the ended child.
  static std::unique_ptr<Child> RunAndSignal(const fs::path& folder, const Moment& moment,
                                             int number,
                                             std::optional<Clock::duration> delay = {}) {
    Prepare(folder);
    auto child = std::make_unique<Child>(folder);
    const Clock::time_point start = Clock::now();
    while (child->Running()) {
      if (delay ? Clock::now() - start >= *delay : moment(folder)) {
        child->Signal(number);
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    child->Wait();
    return child;
  }

  // The directory file holds its old or its new content; once new, its backup is whole.
  void ExpectWholeDirFile(const fs::path& folder) {
    const std::string dir = ReadFile(folder / "BIG.DIR");
    const bool is_old = dir == *old_dir_;
    EXPECT_TRUE(is_old || dir == clean_->new_dir) << "BIG.DIR of " << dir.size() << " bytes";
    if (!is_old) {
      EXPECT_TRUE(ReadFile(folder / "BIG.BAK") == *old_dir_) << "BIG.BAK";
    }
  }

  // The log's lines are the clean run's first lines.
  std::vector<std::string> ExpectLogPrefix(const fs::path& folder) {
    const std::vector<std::string> lines = LinesOf(WithoutTimes(ReadFile(folder / "zandrel.log")));
    const std::vector<std::string> clean = LinesOf(clean_->log);
    EXPECT_LE(lines.size(), clean.size());
    for (std::size_t i = 0; i < lines.size() && i < clean.size(); ++i) {
      EXPECT_EQ(lines[i], clean[i]) << "log line " << i + 1;
    }
    return lines;
  }

  struct CleanRun {
    int exit_code = -1;
    Clock::duration duration{};
    std::string transcript;
    std::string new_dir;
    std::string log;  // times masked
  };
  static std::string* old_dir_;
  static CleanRun* clean_;
};

std::string* CrashSafetyTest::old_dir_ = nullptr;
CrashSafetyTest::CleanRun* CrashSafetyTest::clean_ = nullptr;

Moment Exists(const char* name) {
  return [=](const fs::path& folder) { return fs::exists(folder / name); };
}
Moment Holds(const char* name, std::uintmax_t bytes) {
  return [=](const fs::path& folder) { return SizeOf(folder / name) >= bytes; };
}

TEST_F(CrashSafetyTest, KilledWhileRewritingTheDirectoryFileLeavesItWhole) {
  ASSERT_EQ(clean_->exit_code, 0) << clean_->transcript;
  ASSERT_EQ(clean_->new_dir.size(), kRecordSize * (kOldRecords + 3));
  const std::uintmax_t size = clean_->new_dir.size();
  const auto fraction = [&](double f) {
    return std::chrono::duration_cast<Clock::duration>(clean_->duration * f);
  };

  struct Case {
    const char* name;
    Moment moment;
    std::optional<Clock::duration> delay;
  };
  const Case cases[] = {
      {"backup begun", Exists("BIG.BAK"), {}},
      {"backup half written", Holds("BIG.BAK", size / 2), {}},
      {"new file begun", Exists("BIG.$$$"), {}},
      {"new file half written", Holds("BIG.$$$", size / 2), {}},
      {"new file complete", Holds("BIG.$$$", size), {}},
      {"new file in place", Holds("BIG.DIR", size), {}},
      {"after a tenth of a run", {}, fraction(0.1)},
      {"after a third of a run", {}, fraction(0.33)},
      {"after half a run", {}, fraction(0.5)},
      {"after two thirds of a run", {}, fraction(0.67)},
      {"after nine tenths of a run", {}, fraction(0.9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder temporary;
    const fs::path folder = temporary.path() / "run";
    const int code = RunAndSignal(folder, c.moment, SIGKILL, c.delay)->Wait();
    EXPECT_TRUE(code == 1000 + SIGKILL || code == 0) << code;
    ExpectWholeDirFile(folder);
    ExpectLogPrefix(folder);

    // Whatever the kill left behind, the next run over the same folder does its work.
    if (ReadFile(folder / "BIG.DIR") == *old_dir_) {
      Child again(folder);
      EXPECT_EQ(again.Wait(), 0) << again.err();
      EXPECT_TRUE(ReadFile(folder / "BIG.DIR") == clean_->new_dir) << "after the next run";
      EXPECT_FALSE(fs::exists(folder / "BIG.$$$"));
    }
  }
}

TEST_F(CrashSafetyTest, BreakWhileRewritingEndsWithTwoFiftyFiveAndAWholeFile) {
  ASSERT_EQ(clean_->exit_code, 0) << clean_->transcript;
  const std::uintmax_t size = clean_->new_dir.size();
  struct Case {
    const char* name;
    Moment moment;
  };
  const Case cases[] = {
      {"during the backup", Holds("BIG.BAK", size / 4)},
      {"new file begun", Exists("BIG.$$$")},
      {"during the copy of the old records", Holds("BIG.$$$", size / 4)},
      {"new file in place", Holds("BIG.DIR", size)},
  };
  int breaks = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder temporary;
    const fs::path folder = temporary.path() / "run";
    const std::unique_ptr<Child> child = RunAndSignal(folder, c.moment, SIGINT);
    const int code = child->Wait();
    ExpectWholeDirFile(folder);
    const std::vector<std::string> log = ExpectLogPrefix(folder);
    if (code == 0) continue;  // the run had ended before the signal came
    ++breaks;
    EXPECT_EQ(code, 255);
    EXPECT_EQ(child->out(), "");
    const std::string& transcript = child->err();
    EXPECT_TRUE(transcript.ends_with("^C\n"))
        << transcript.substr(transcript.size() - std::min<std::size_t>(transcript.size(), 200));
    EXPECT_FALSE(fs::exists(folder / "BIG.$$$"));
    ASSERT_GE(log.size(), 3u);  // the earlier run, the empty line, the begin line
    EXPECT_TRUE(log[2].starts_with("Begin Run - ")) << log[2];
    EXPECT_FALSE(log.back().starts_with("End Run")) << log.back();
    // Every record shown as added is in the log.
    for (std::size_t at = 0; (at = transcript.find("Adding Record : ", at)) != std::string::npos;
         ++at) {
      const std::size_t from = at + 16;
      const std::string name = transcript.substr(from, transcript.find('\n', from) - from);
      EXPECT_NE(std::find(log.begin(), log.end(), "+ Adding " + name + " to AREA BIG"), log.end())
          << name;
    }
  }
  EXPECT_GT(breaks, 0) << "every break came after the end of its run";
}

}  // namespace
}  // namespace zandrel
