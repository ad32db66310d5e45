// The console: echo is the console mode's ENABLE_ECHO_INPUT.
#include <windows.h>

#include <io.h>

#include "cli/prompt.h"

namespace corvane::cli {

namespace {

std::string system_text(DWORD code) { return "os error " + std::to_string(code); }

// The returned handle still belongs to the descriptor, so nothing here closes it.
HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// Echo off for as long as it lives; the console's mode comes back when it
// goes, whichever way the caller returns.
class EchoOff {
 public:
  explicit EchoOff(HANDLE console) : console_(console) {}
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  // Without a successful start() there is no saved mode to put back, so with echo left on the
  // destructor touches nothing.
  ~EchoOff() {
    if (active_)
      ::SetConsoleMode(console_, saved_);
  }

  std::expected<void, std::string> start() {
    if (!::GetConsoleMode(console_, &saved_))
      return std::unexpected(system_text(::GetLastError()));
    // Clears the echo bit alone. The other mode bits stay as found, so line editing and Ctrl-C
    // behave as they did before the prompt.
    if (!::SetConsoleMode(console_, saved_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)))
      return std::unexpected(system_text(::GetLastError()));
    active_ = true;
    return {};
  }

 private:
  HANDLE console_;
  DWORD saved_ = 0;
  bool active_ = false;
};

std::string to_utf8(const std::wstring& text) {
  // An empty line is a valid answer, but WideCharToMultiByte fails on a length of zero, so it is
  // answered here.
  if (text.empty())
    return {};
  // The first call only measures, the second fills. The length is passed explicitly, so n counts
  // no terminator: a lone "é" is one UTF-16 unit and gives n = 2.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

bool write_all(HANDLE out, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    // A write that succeeds with zero bytes counts as failure, since retrying it could loop
    // forever.
    if (!::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written == 0)
      return false;
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

bool is_prompt_terminal(const PromptTerminal& terminal) {
  DWORD mode = 0;
  // GetConsoleMode fails on a file or pipe, so redirected input gives false.
  return ::GetConsoleMode(handle_of(terminal.input), &mode) != 0;
}

std::expected<std::string, std::string> prompt_line(std::string_view prompt, bool echo,
                                                    const PromptTerminal& terminal) {
  const HANDLE in = handle_of(terminal.input);
  EchoOff quiet(in);
  if (!echo) {
    if (auto started = quiet.start(); !started)
      return std::unexpected("cannot turn the console's echo off: " + started.error());
  }
  if (!write_all(handle_of(terminal.output), prompt))
    return std::unexpected("cannot write to the console: " + system_text(::GetLastError()));

  // Read as UTF-16 so that a password outside the console's code page
  // arrives as typed.
  std::wstring line;
  for (;;) {
    wchar_t c = 0;
    DWORD got = 0;
    if (!::ReadConsoleW(in, &c, 1, &got, nullptr))
      return std::unexpected("cannot read from the console: " + system_text(::GetLastError()));
    // End of input after some characters still returns them as the line.
    if (got == 0) {
      if (line.empty())
        return std::unexpected(std::string("the input ended before anything was typed"));
      break;
    }
    if (c == L'\n')
      break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == L'\r')
    line.pop_back();
  if (!echo)
    write_all(handle_of(terminal.output), "\r\n");
  // Converted only once the line is whole: a character outside the basic plane arrives as two
  // units in separate reads, and neither half converts alone.
  return to_utf8(line);
}

}  // namespace corvane::cli
