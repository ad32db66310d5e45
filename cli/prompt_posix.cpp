#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/prompt.h"

namespace corvane::cli {

namespace {

std::string system_text(int error) { return std::strerror(error); }

// Echo off for as long as it lives; the terminal's own settings come back
// when it goes, whichever way the caller returns.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {}
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff() {
    if (active_)
      ::tcsetattr(fd_, TCSANOW, &saved_);
  }

  std::expected<void, std::string> start() {
    if (::tcgetattr(fd_, &saved_) != 0)
      return std::unexpected(system_text(errno));
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    // TCSAFLUSH drops what was typed ahead: it was shown with the echo still on.
    if (::tcsetattr(fd_, TCSAFLUSH, &quiet) != 0)
      return std::unexpected(system_text(errno));
    active_ = true;
    return {};
  }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool is_prompt_terminal(const PromptTerminal& terminal) { return ::isatty(terminal.input) == 1; }

std::expected<std::string, std::string> prompt_line(std::string_view prompt, bool echo,
                                                    const PromptTerminal& terminal) {
  EchoOff quiet(terminal.input);
  if (!echo) {
    if (auto started = quiet.start(); !started)
      return std::unexpected("cannot turn the terminal's echo off: " + started.error());
  }
  if (!write_all(terminal.output, prompt))
    return std::unexpected("cannot write to the terminal: " + system_text(errno));

  // One byte at a time: nothing after the line may be taken from the
  // terminal, it belongs to whoever reads next.
  std::string line;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(terminal.input, &c, 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::unexpected("cannot read from the terminal: " + system_text(errno));
    if (n == 0) {
      if (line.empty())
        return std::unexpected(std::string("the input ended before anything was typed"));
      break;
    }
    if (c == '\n')
      break;
    line.push_back(c);
  }
  if (line.ends_with('\r'))
    line.pop_back();
  if (!echo)
    write_all(terminal.output, "\n");
  return line;
}

}  // namespace corvane::cli
