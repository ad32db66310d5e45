#include "core/dxtrade/diag_log.h"

#include <ctime>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "core/config/config.h"
#include "core/config/file_ops.h"
#include "core/util/terminal_text.h"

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

// The process log shows each line through the diagnostics of the command
// that logged it, so it has no sink of its own.
class NoSink final : public ErrorSink {
 public:
  void write(std::string_view) override {}
};

DiagLog& process_diag_log() {
  // Never destroyed: the push-stream thread may log during process exit.
  static DiagLog* log = new DiagLog(system_wall_clock(), *new NoSink);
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

std::filesystem::path diag_log_path_beside(const std::filesystem::path& config_file) {
  std::filesystem::path file = config_file;
  if (file.empty()) {
    auto fallback = config_path();
    if (fallback)
      file = std::move(*fallback);
  }
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
  return dir / "sls_debug.log";
}

namespace {

// The one place of the process log, fixed by the first caller.
struct Placement {
  std::mutex mutex;  // held to read or fix `path`
  std::optional<std::filesystem::path> path;
};

Placement& placement() {
  static Placement* p = new Placement;  // never destroyed, like the log itself
  return *p;
}

std::filesystem::path place(const std::filesystem::path& config_file) {
  Placement& p = placement();
  std::lock_guard lock(p.mutex);
  if (!p.path) {
    p.path = diag_log_path_beside(config_file);
    // Made once, before any line can arrive; the log may quote the
    // platform's bodies, so its folder is the user's alone when we make it,
    // and so is the program's own folder. A folder named with `-c` may be
    // anyone's (the working directory, a shared one), and so may "." when
    // there is no default: those are left as they are.
    const auto default_file = config_path();
    const bool own_folder = default_file && (config_file.empty() || config_file == *default_file);
    (void)create_private_directories(p.path->parent_path(), own_folder);
  }
  return *p.path;
}

}  // namespace

void place_diag_log(const std::filesystem::path& config_file) { (void)place(config_file); }

std::filesystem::path diag_log_path() { return place({}); }

DiagLog::DiagLog(const WallClock& clock, ErrorSink& sink) : clock_(clock), sink_(sink) {}

void DiagLog::log(std::string_view message) {
  log_shown(message, [this](std::string_view shown) { sink_.write(shown); });
}

void DiagLog::log(std::string_view message, const Diagnostics& diag) {
  log_shown(message, [&diag](std::string_view shown) { diag.progress_text(shown); });
}

void DiagLog::log_shown(std::string_view message,
                        const std::function<void(std::string_view)>& show) {
  const std::string line = diag_log_line(clock_.now(), terminal_safe(message));
  std::string shown(trim_end(line));
  shown += '\n';
  show(shown);

  if (const auto file = path())
    (void)append_to_private_file(*file, line);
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

void sls_log(const Diagnostics& diag, std::string_view message) {
  process_diag_log().log(message, diag);
}

void open_diag_log() { process_diag_log().open(diag_log_path()); }

}  // namespace corvane
