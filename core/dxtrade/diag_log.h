#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/clock.h"
#include "core/model/debug.h"

// The diagnostic log: timestamped lines on standard error and,
// once the connection sequence has opened the log, appended to
// "sls_debug.log" next to the default configuration file.
namespace corvane {

// "[2025-03-07 09:03:07.045] message\n": local time with milliseconds.
std::string diag_log_line(std::chrono::system_clock::time_point when, std::string_view message);

// The log's path, computed once per process: the directory of
// `config_path()` (or "." when it cannot be determined or has no parent)
// joined with "sls_debug.log". Creating that directory is attempted the
// first time; failures are ignored.
const std::filesystem::path& diag_log_path();

// One diagnostic log: the process-wide one behind `sls_log`, or one that a
// test builds with its own clock and sink. Safe to use from several threads.
class DiagLog {
 public:
  DiagLog(const WallClock& clock, ErrorSink& sink);

  // Writes the line to the sink with its trailing white space replaced by
  // one line break (one write), then, when the log is open, appends the
  // whole line to the file (opened, written and closed for each line).
  // Never fails: file errors are ignored.
  void log(std::string_view message);

  // Fixes the file path; a second call does nothing.
  void open(std::filesystem::path file);

  std::optional<std::filesystem::path> path() const;

 private:
  const WallClock& clock_;
  ErrorSink& sink_;
  mutable std::mutex mutex_;  // guards path_ only; held to copy or set it
  std::optional<std::filesystem::path> path_;
};

// Logs through the process-wide diagnostic log (writes to `error_sink()`).
void sls_log(std::string_view message);

// Opens the process-wide log at `diag_log_path()`; later calls do nothing.
// Called once by the connection sequence.
void open_diag_log();

}  // namespace corvane
