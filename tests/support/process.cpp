/*
 * Runs child programs for the tests by fork and exec, either to completion with both outputs
 * collected, or in the background with standard output read line by line. A complete run builds
 * the environment and argument arrays, opens pipes or a pseudo-terminal, forks, then stays in one
 * poll loop that fills both output strings and types the dialogue answers, and last reaps the
 * child. The status is the exit status, or 128 plus the signal number; 126 stands for a failed
 * chdir and 127 for a failed exec.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

extern char** environ;

namespace corvane::test {

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos)
      env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value)
      env[name] = *value;
    else
      env.erase(name);
  }
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : env)
    env_strings.push_back(name + "=" + value);
  // These pointers lead into `env_strings`, which must not change from here until execve; the null
  // pointer at the end marks the array's length for it.
  std::vector<char*> envp;
  for (auto& s : env_strings)
    envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args)
    argp.push_back(s.data());
  argp.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  int in_pipe[2] = {-1, -1};
  // Close-on-exec leaves the program just the dup2 copies on 0, 1 and 2, as dup2 does not carry
  // the flag over. A stray write end in another child would keep the reader from seeing the end.
  if (pipe2(out_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  const bool dialogue = !options.terminal_dialogue.empty();
  if (options.stdin_text && pipe2(in_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  if (dialogue) {
    // The terminal's default settings: echo on, as a person's terminal is.
    if (openpty(&err_pipe[0], &err_pipe[1], nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty failed");
    fcntl(err_pipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(err_pipe[1], F_SETFD, FD_CLOEXEC);
  } else if (options.stderr_terminal_columns) {
    termios raw{};
    cfmakeraw(&raw);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(*options.stderr_terminal_columns);
    // [0] the terminal's other end, read like a pipe; [1] the terminal itself.
    if (openpty(&err_pipe[0], &err_pipe[1], nullptr, &raw, &size) != 0)
      throw std::runtime_error("openpty failed");
    fcntl(err_pipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(err_pipe[1], F_SETFD, FD_CLOEXEC);
  } else if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (dialogue) {
      dup2(err_pipe[1], 0);
    } else if (options.stdin_text) {
      dup2(in_pipe[0], 0);
    } else {
      int devnull = open("/dev/null", O_RDONLY);
      if (devnull >= 0)
        dup2(devnull, 0);
    }
    if (options.cwd && chdir(options.cwd->c_str()) != 0)
      _exit(126);
    if (options.max_file_size) {
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit must fail, not kill
      rlimit limit{static_cast<rlim_t>(*options.max_file_size),
                   static_cast<rlim_t>(*options.max_file_size)};
      // The limit and the ignored signal both survive execve, so they hold in the program itself.
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  // While the parent holds a write end, the loop below never sees the end of output, even after
  // the child is gone.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (options.stdin_text) {
    // Small texts only: the pipe holds them without a reader.
    close(in_pipe[0]);
    const std::string& text = *options.stdin_text;
    std::size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = write(in_pipe[1], text.data() + written, text.size() - written);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      written += static_cast<std::size_t>(n);
    }
    // The child's own copy of this end closes at exec, so this close is what ends its input.
    close(in_pipe[1]);
  }
  std::size_t next_exchange = 0;
  std::size_t shown_from = 0;  // where the next prompt is looked for in `err`

  ProcessResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + options.deadline;
  while (open_count > 0) {
    // Rounding up keeps a last 0.4 ms as a 1 ms poll instead of ending early. The cap of 60000
    // keeps the count within int, and a poll that returns 0 just goes round again.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) {
      result.timed_out = true;
      break;
    }
    const int ready = poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 60000)));
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
        // One read can hold several prompts, and a prompt can arrive in pieces, so the search runs
        // over all of `err` from `shown_from`. A 10-character prompt found at 20 moves it to 30; a
        // miss leaves it in place for the next read.
        while (i == 1 && next_exchange < options.terminal_dialogue.size()) {
          const auto& exchange = options.terminal_dialogue[next_exchange];
          const auto at = result.err.find(exchange.prompt, shown_from);
          if (at == std::string::npos)
            break;
          shown_from = at + exchange.prompt.size();
          ++next_exchange;
          if (write(fds[1].fd, exchange.answer.data(), exchange.answer.size()) < 0)
            break;
        }
      } else if (n == 0 || errno != EINTR) {
        // A terminal whose last user closed it reads as EIO, not as the end.
        close(fds[i].fd);
        // poll skips a negative descriptor, so the other stream goes on alone.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  if (result.timed_out) {
    kill(pid, SIGKILL);
    for (auto& fd : fds) {
      if (fd.fd >= 0)
        close(fd.fd);
    }
    result.err += "\n[run_process] " + argv.front() + " did not end within " +
                  std::to_string(options.deadline.count()) + " ms and was killed\n";
  }
  int wstatus = 0;
  // Reaps the child on either way out of the loop; after the kill the status becomes 128 + 9 =
  // 137.
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus))
    result.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus))
    result.status = 128 + WTERMSIG(wstatus);
  return result;
}

// Uses `env` and `cwd` of the options. The variables are set after fork, so the test process keeps
// its own environment.
BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const ProcessOptions& options) {
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args)
    argp.push_back(s.data());
  argp.push_back(nullptr);
  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    for (const auto& [name, value] : options.env) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    if (options.cwd && chdir(options.cwd->c_str()) != 0)
      _exit(126);
    execv(argp[0], argp.data());
    _exit(127);
  }
  close(out_pipe[1]);
  pid_ = pid;
  out_fd_ = out_pipe[0];
}

// A child already reaped by wait_exit has `pid_` at -1 and gets no signal. Otherwise the wait has
// no limit, so the child must end on SIGTERM.
BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (out_fd_ >= 0)
    close(out_fd_);
}

// Looks without blocking up to 1000 times, 10 ms apart. Once it has returned a status, a further
// call gives -1 at once.
int BackgroundProcess::wait_exit() {
  for (int i = 0; i < 1000 && pid_ > 0; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    usleep(10'000);
  }
  return -1;
}

// Blocks until a line or the end arrives; bytes after the line stay in `buffered_`. Output `a\nb`
// gives `a`, then `b` at the end, then empty strings.
std::string BackgroundProcess::read_line() {
  while (true) {
    auto nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    char chunk[1024];
    ssize_t n = read(out_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      std::string rest = std::move(buffered_);
      buffered_.clear();
      return rest;
    }
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace corvane::test
