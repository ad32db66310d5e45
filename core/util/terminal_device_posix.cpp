/*
 * Answers the terminal queries with isatty and ioctl, and maps the standard error lock to
 * flockfile.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "core/util/terminal_device.h"

namespace corvane {

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

int stderr_columns() {
  winsize size{};
  // Fails when standard error is redirected to a file or pipe.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0)
    return 0;
  return size.ws_col;
}

void lock_stderr() { flockfile(stderr); }

void unlock_stderr() { funlockfile(stderr); }

}  // namespace corvane
