// Runs a program with its standard output on a pipe and measures the lines
// it writes: how many, how fast from the first to the last, the program's
// resident memory at given seconds after the first line, and, with
// --stamp KEY, how late each line arrives after the microsecond stamp its
// JSON member KEY carries (the simulator's stamped feed puts it in a number
// the client shows as it is). Reading and counting is all it does, so it costs the measured
// program as little as a pipe to /dev/null would.
//
//   line_meter [--rss-at S,S...] [--stamp KEY] -- PROGRAM ARGS...
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

std::int64_t epoch_micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> rss_at;
  std::string stamp_key;
  int first = 1;
  for (; first < argc; ++first) {
    const std::string_view arg = argv[first];
    if (arg == "--") {
      ++first;
      break;
    }
    if (arg == "--rss-at" && first + 1 < argc) {
      for (const char* p = argv[++first]; *p;) {
        char* end = nullptr;
        rss_at.push_back(std::strtod(p, &end));
        p = *end == ',' ? end + 1 : end;
      }
    } else if (arg == "--stamp" && first + 1 < argc) {
      stamp_key = "\"" + std::string(argv[++first]) + "\":";
    } else {
      std::fprintf(stderr,
                   "usage: line_meter [--rss-at S,S...] [--stamp KEY] -- PROGRAM ARGS...\n");
      return 2;
    }
  }
  if (first >= argc) {
    std::fprintf(stderr, "line_meter: no program given\n");
    return 2;
  }

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0)
    return 1;
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&files, pipe_fds[0]);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[first], &files, nullptr, argv + first, environ) != 0) {
    std::perror("line_meter: spawn");
    return 1;
  }
  close(pipe_fds[1]);

  using clock = std::chrono::steady_clock;
  std::vector<char> buffer(1 << 20);
  std::string partial;  // a line cut by the end of a read, for the stamp
  std::int64_t lines = 0;
  clock::time_point first_line, last_line;
  std::vector<long> rss(rss_at.size(), -1);
  std::vector<std::int64_t> late_us;
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buffer.data(), buffer.size());
    if (n <= 0)
      break;
    const auto now = clock::now();
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    const std::int64_t ends = std::count(chunk.begin(), chunk.end(), '\n');
    if (ends > 0) {
      if (lines == 0)
        first_line = now;
      last_line = now;
      lines += ends;
    }
    if (!stamp_key.empty()) {
      const std::int64_t arrived = epoch_micros();
      std::size_t start = 0;
      for (std::size_t nl; (nl = chunk.find('\n', start)) != std::string_view::npos;
           start = nl + 1) {
        partial.append(chunk.substr(start, nl - start));
        if (const auto at = partial.find(stamp_key); at != std::string::npos) {
          std::int64_t stamp = 0;
          const char* p = partial.data() + at + stamp_key.size();
          if (std::from_chars(p, partial.data() + partial.size(), stamp).ec == std::errc())
            late_us.push_back(arrived - stamp);
        }
        partial.clear();
      }
      partial.append(chunk.substr(start));
    }
    if (lines > 0) {
      const double since = std::chrono::duration<double>(now - first_line).count();
      for (std::size_t i = 0; i < rss_at.size(); ++i) {
        if (rss[i] < 0 && since >= rss_at[i])
          rss[i] = rss_kib(pid);
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);

  const double seconds = std::chrono::duration<double>(last_line - first_line).count();
  std::printf("lines %lld\n", static_cast<long long>(lines));
  std::printf("seconds %.3f\n", seconds);
  std::printf("lines_per_s %.0f\n", seconds > 0 ? static_cast<double>(lines) / seconds : 0.0);
  for (std::size_t i = 0; i < rss_at.size(); ++i)
    std::printf("rss_kib_at %g %ld\n", rss_at[i], rss[i]);
  if (!late_us.empty()) {
    std::sort(late_us.begin(), late_us.end());
    auto pct = [&](double q) {
      return late_us[std::min(late_us.size() - 1, static_cast<std::size_t>(q * late_us.size()))];
    };
    std::printf("late_us_p50 %lld\n", static_cast<long long>(pct(0.50)));
    std::printf("late_us_p99 %lld\n", static_cast<long long>(pct(0.99)));
  }
  std::printf("exit %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
