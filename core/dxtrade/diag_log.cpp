#include "core/dxtrade/diag_log.h"

#include <ctime>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "core/config/config.h"

namespace corvane {

namespace {

std::tm local_tm(std::time_t t) {
  std::tm tm{};
#if defined(_WIN32)
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

std::string_view trim_end(std::string_view s) {
  const auto end = s.find_last_not_of(" \t\n\r\f\v");
  return end == std::string_view::npos ? std::string_view{} : s.substr(0, end + 1);
}

// Always the real standard error and wall clock: the sink is looked up per
// line so that a test's `ScopedErrorSink` applies.
class CurrentSink final : public ErrorSink {
 public:
  void write(std::string_view text) override { error_sink().write(text); }
  void write_problem(std::string_view text) override { error_sink().write_problem(text); }
};

DiagLog& process_diag_log() {
  // Never destroyed: the push-stream thread may log during process exit.
  static DiagLog* log = new DiagLog(system_wall_clock(), *new CurrentSink);
  return *log;
}

}  // namespace

std::string diag_log_line(std::chrono::system_clock::time_point when, std::string_view message) {
  using namespace std::chrono;
  const auto since_epoch = when.time_since_epoch();
  auto secs = duration_cast<seconds>(since_epoch);
  if (secs > since_epoch)
    secs -= seconds(1);  // floor for instants before 1970
  const auto millis = duration_cast<milliseconds>(since_epoch - secs).count();
  const std::tm tm = local_tm(static_cast<std::time_t>(secs.count()));
  return fmt::format("[{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}] {}\n", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis, message);
}

const std::filesystem::path& diag_log_path() {
  static const std::filesystem::path* path = [] {
    std::filesystem::path dir = ".";
    if (auto config = config_path(); config && config->has_parent_path()) {
      dir = config->parent_path();
    }
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return new std::filesystem::path(dir / "sls_debug.log");
  }();
  return *path;
}

DiagLog::DiagLog(const WallClock& clock, ErrorSink& sink) : clock_(clock), sink_(sink) {}

void DiagLog::log(std::string_view message) {
  const std::string line = diag_log_line(clock_.now(), message);
  std::string shown(trim_end(line));
  shown += '\n';
  sink_.write(shown);

  const auto file = path();
  if (!file)
    return;
  std::ofstream out(*file, std::ios::binary | std::ios::app);
  if (!out)
    return;
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

void DiagLog::open(std::filesystem::path file) {
  std::lock_guard lock(mutex_);
  if (!path_)
    path_ = std::move(file);
}

std::optional<std::filesystem::path> DiagLog::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

void sls_log(std::string_view message) { process_diag_log().log(message); }

void open_diag_log() { process_diag_log().open(diag_log_path()); }

}  // namespace corvane
