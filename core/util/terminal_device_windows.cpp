#include <io.h>
#include <windows.h>

#include <cstdio>

#include "core/util/terminal_device.h"

namespace corvane {

namespace {

// A console takes escape sequences only once asked to; consoles older than
// Windows 10 refuse, and then they must not be sent at all.
bool console_takes_sequences(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !GetConsoleMode(handle, &mode))
    return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0)
    return true;
  return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace

bool stderr_is_terminal() {
  return _isatty(_fileno(stderr)) != 0 && console_takes_sequences(STD_ERROR_HANDLE);
}

bool stdout_is_terminal() {
  return _isatty(_fileno(stdout)) != 0 && console_takes_sequences(STD_OUTPUT_HANDLE);
}

int stderr_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
    return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void lock_stderr() { _lock_file(stderr); }

void unlock_stderr() { _unlock_file(stderr); }

}  // namespace corvane
