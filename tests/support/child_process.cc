/*
 * Starts a program with its own environment and folder, collects what it writes and reaps it. The
 * constructor forks and hands the read ends of two pipes to a thread that runs Drain; Drain
 * appends to the two texts under the mutex and wakes WaitForError. Running and Wait both reap the
 * process and share status_, so whichever sees the end first keeps the status for the other. Wait
 * also joins the thread, after which the texts no longer change.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

extern char** environ;

namespace zandrel::testing {

ChildProcess::ChildProcess(const std::filesystem::path& folder,
                           const std::vector<std::string>& args,
                           const std::vector<std::string>& extra_environment,
                           const std::string& binary) {
  // Everything the child needs is made before the fork: after it, the child only moves
  // descriptors, changes folder and executes.
  std::vector<std::string> env_text;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view text = *variable;
    if (!text.starts_with("ZANDREL_SCREEN_DUMP=") && !text.starts_with("ZANDREL_LOCK_WAIT=")) {
      env_text.emplace_back(*variable);
    }
  }
  env_text.insert(env_text.end(), extra_environment.begin(), extra_environment.end());
  std::vector<char*> envp;
  // The pointers are taken only when env_text is complete, because a growing vector moves its
  // strings and would leave them dangling.
  for (std::string& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_text{binary};
  arg_text.insert(arg_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& text : arg_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  const std::string where = folder.string();

  // Close-on-exec throughout: dup2 clears it on the child's 0, 1 and 2 only, so the child keeps
  // no other end, and no process started meanwhile holds a pipe open.
  const int null_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  const bool ready =
      null_input >= 0 && pipe2(out_pipe, O_CLOEXEC) == 0 && pipe2(err_pipe, O_CLOEXEC) == 0;
  // If a step before failed, pid_ keeps its -1 and the path of a failed fork below cleans up.
  if (ready) pid_ = fork();
  if (pid_ == 0) {
    if (dup2(null_input, 0) < 0 || dup2(out_pipe[1], 1) < 0 || dup2(err_pipe[1], 2) < 0 ||
        chdir(where.c_str()) != 0) {
      // _exit leaves out the exit handlers and buffered output that the child has copied from the
      // parent.
      _exit(127);
    }
    // There is no search through PATH, and a relative name counts from the folder just entered.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent must give up the write ends, or the pipes would never report their end and Wait
  // would hang in the join.
  for (const int fd : {null_input, out_pipe[1], err_pipe[1]}) {
    if (fd >= 0) close(fd);
  }
  if (pid_ < 0) {
    for (const int fd : {out_pipe[0], err_pipe[0]}) {
      if (fd >= 0) close(fd);
    }
    return;
  }
  reader_ = std::thread([this, out = out_pipe[0], err = err_pipe[0]] { Drain(out, err); });
}

ChildProcess::~ChildProcess() {
  // Wait must follow even after the kill: it reaps the process and joins the thread, which may not
  // be destroyed while joinable.
  if (Running()) kill(pid_, SIGKILL);
  Wait();
}

bool ChildProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // A process can be reaped only once, so the status is kept and waitpid is not called again.
  if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  return !status_;
}

void ChildProcess::Signal(int number) {
  if (Running()) kill(pid_, number);
}

int ChildProcess::Wait() {
  while (pid_ > 0 && !status_) {
    int status = 0;
    const pid_t got = waitpid(pid_, &status, 0);
    if (got == pid_) status_ = status;
    if (got < 0 && errno != EINTR) break;
  }
  if (reader_.joinable()) reader_.join();
  if (!status_) return -1;
  // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 1009.
  return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 1000 + WTERMSIG(*status_);
}

// Reads both pipes to their ends, whichever has something, so that a full one never stops the
// process while it writes the other.
void ChildProcess::Drain(int out, int err) {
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
        const std::lock_guard<std::mutex> hold(mutex_);
        into[i]->append(buffer, static_cast<std::size_t>(got));
        grown_.notify_all();
      } else if (got == 0 || errno != EINTR) {
        close(reading[i].fd);
        // poll passes over negative descriptors, so the other pipe is still read.
        reading[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (const pollfd& pipe_end : reading) {
    if (pipe_end.fd >= 0) close(pipe_end.fd);
  }
  const std::lock_guard<std::mutex> hold(mutex_);
  drained_ = true;
  grown_.notify_all();
}

bool ChildProcess::WaitForError(std::string_view text, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mutex_);
  // The wait also ends when the output is drained or no reader was started; the second search then
  // tells a found text from an end without it.
  return grown_.wait_for(hold, timeout, [&] {
    return err_.find(text) != std::string::npos || drained_ || !reader_.joinable();
  }) && err_.find(text) != std::string::npos;
}

}  // namespace zandrel::testing
