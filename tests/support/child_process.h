// A built program running in a folder, for the tests that drive real processes: standard input
// from /dev/null, standard output and error read on pipes as they come, a signal sent while it
// runs, its exit code waited for.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zandrel::testing {

class ChildProcess {
 public:
  // Starts `binary` in `folder` with these arguments. Its environment is ours without
  // ZANDREL_SCREEN_DUMP and ZANDREL_LOCK_WAIT, then `extra_environment` ("NAME=value" each).
  explicit ChildProcess(const std::filesystem::path& folder,
                        const std::vector<std::string>& args = {},
                        const std::vector<std::string>& extra_environment = {},
                        const std::string& binary = ZANDREL_BINARY);
  // A process still running is killed: none is left behind, running or unwaited.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Running();
  // Sent only while the process runs: one that has been waited for may be another one by now.
  void Signal(int number);
  // The exit code, 1000 + the signal that ended the process, or -1 when it never started.
  // Returns once both pipes are drained too.
  int Wait();

  // Waits until the process has written `text` to standard error, at most `timeout`; false
  // when it did not (it ended, or the time ran out).
  bool WaitForError(std::string_view text, std::chrono::milliseconds timeout);

  // What the process wrote; whole once Wait has returned, not to be read before.
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  void Drain(int out, int err);

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::thread reader_;
  std::mutex mutex_;  // guards out_ and err_ while the reader runs
  std::condition_variable grown_;
  bool drained_ = false;
  std::string out_, err_;
};

}  // namespace zandrel::testing
