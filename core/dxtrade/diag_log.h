#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/clock.h"
#include "core/model/diagnostics.h"

// The diagnostic log: timestamped lines on standard error and,
// once the connection sequence has opened the log, appended to
// "sls_debug.log" next to the configuration file in use.
namespace corvane {

// "[2025-03-07 09:03:07.045] message\n": local time with milliseconds.
std::string diag_log_line(std::chrono::system_clock::time_point when, std::string_view message);

// "sls_debug.log" in the folder of `config_file` ("." when it names no
// folder); beside the default configuration file (`config_path()`) when
// `config_file` is empty, or "." when that cannot be determined.
std::filesystem::path diag_log_path_beside(const std::filesystem::path& config_file);

// Fixes the process log's path beside `config_file` (the configuration file
// the program loaded; empty for the default one) and creates its folder,
// missing parents included, private to the user; the default folder is made
// private also when it exists. Failures are ignored. Only the first call (of
// this or `diag_log_path`) decides.
void place_diag_log(const std::filesystem::path& config_file);

// The process log's path: where `place_diag_log` put it, or beside the
// default configuration file when nothing placed it (placing it there).
std::filesystem::path diag_log_path();

// One diagnostic log: the process-wide one behind `sls_log`, or one that a
// test builds with its own clock and sink. Safe to use from several threads.
class DiagLog {
 public:
  DiagLog(const WallClock& clock, ErrorSink& sink);

  // Writes the line to the sink with its trailing white space replaced by
  // one line break (one write), then, when the log is open, appends the
  // whole line to the file (opened, written and closed for each line; made
  // private to the user). Control characters of the message (other than
  // line feed and tab) are replaced, so a body quoted from the platform
  // cannot drive the terminal that shows the file later. Never fails: file
  // errors are ignored.
  void log(std::string_view message);
  // The same, showing the line through `diag` (its quiet rule applies)
  // instead of this log's sink.
  void log(std::string_view message, const Diagnostics& diag);

  // Fixes the file path; a second call does nothing.
  void open(std::filesystem::path file);

  std::optional<std::filesystem::path> path() const;

 private:
  void log_shown(std::string_view message, const std::function<void(std::string_view)>& show);

  const WallClock& clock_;
  ErrorSink& sink_;
  mutable std::mutex mutex_;  // guards path_ only; held to copy or set it
  std::optional<std::filesystem::path> path_;
};

// Logs through the process-wide diagnostic log, showing the line through
// `diag`.
void sls_log(const Diagnostics& diag, std::string_view message);

// Opens the process-wide log at `diag_log_path()`; later calls do nothing.
// Called once by the connection sequence.
void open_diag_log();

}  // namespace corvane
