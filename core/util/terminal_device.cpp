/*
 * Sends bytes by length through stdio, so embedded NULs are written too, and flushes only standard
 * output.
 */
#include "core/util/terminal_device.h"

#include <cstdio>

namespace corvane {

void write_stderr(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
}

void write_stdout(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

}  // namespace corvane
