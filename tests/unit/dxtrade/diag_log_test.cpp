/*
 * Exercises the diagnostic log, from the text of one line up to the process-wide file. Most tests
 * use a fixture that holds a temporary folder, a stopped clock and a sink standing in for standard
 * error, so the expected text can be compared byte for byte. A DiagLog sends each line to the sink
 * from the start, and to a file as well once open has succeeded. The last test goes through the
 * process-wide placement, which keeps the first path it is given.
 */
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/dxtrade/diag_log.h"
#include "tests/unit/model/test_support.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// 2025-03-07 09:03:07.045 on this computer's own clock and zone.
std::chrono::system_clock::time_point local_instant() {
  // Built from local calendar fields, so the expected text is the same in whatever time zone the
  // test runs.
  std::tm tm{};
  tm.tm_year = 2025 - 1900;
  // Months count from 0, so 2 is March.
  tm.tm_mon = 2;
  tm.tm_mday = 7;
  tm.tm_hour = 9;
  tm.tm_min = 3;
  tm.tm_sec = 7;
  // A negative value lets mktime work out whether daylight saving applies on that date; a fixed 0
  // or 1 could move the hour.
  tm.tm_isdst = -1;
  // time_t carries whole seconds here, so the 45 ms are added afterwards. They also show the zero
  // padding: 45 prints as .045.
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + 45ms;
}

class FixedClock final : public WallClock {
 public:
  std::chrono::system_clock::time_point now() const override { return local_instant(); }
};

class DiagLogTest : public ::testing::Test {
 protected:
  test::TempDir tmp_;
  // Initialised from tmp_, so it has to stay declared after it.
  const fs::path& dir_ = tmp_.path();
  FixedClock clock_;
  test::CapturedErrors sink_;
};

TEST(DiagLogLineTest, LocalTimeWithMilliseconds) {
  EXPECT_EQ(diag_log_line(local_instant(), "SLS request sent"),
            "[2025-03-07 09:03:07.045] SLS request sent\n");
  // Taking the 45 ms off leaves a whole second, which must still print .000. An empty message
  // keeps the space after the bracket.
  EXPECT_EQ(diag_log_line(local_instant() - 45ms, ""), "[2025-03-07 09:03:07.000] \n");
}

TEST_F(DiagLogTest, LinesBeforeOpeningGoToStandardErrorOnly) {
  DiagLog log(clock_, sink_);
  log.log("before");
  EXPECT_EQ(sink_.text(), "[2025-03-07 09:03:07.045] before\n");
  // The time stamp, message and line feed reach the sink as a single write.
  EXPECT_EQ(sink_.writes(), 1);
  EXPECT_FALSE(log.path());

  const fs::path file = dir_ / "sls_debug.log";
  log.open(file);
  log.log("after");
  // Lines logged before open are not written to the file later.
  EXPECT_EQ(test::read_file(file), "[2025-03-07 09:03:07.045] after\n");
  EXPECT_EQ(sink_.writes(), 2);
}

TEST_F(DiagLogTest, TrailingWhiteSpaceIsTrimmedOnStandardErrorOnly) {
  DiagLog log(clock_, sink_);
  const fs::path file = dir_ / "sls_debug.log";
  log.open(file);
  log.log("body: {}\n");
  // This message ends in space, tab, space. The sink drops all three; the file keeps them in front
  // of the line feed.
  log.log("tabs \t ");
  EXPECT_EQ(sink_.text(),
            "[2025-03-07 09:03:07.045] body: {}\n"
            "[2025-03-07 09:03:07.045] tabs\n");
  EXPECT_EQ(test::read_file(file),
            "[2025-03-07 09:03:07.045] body: {}\n\n"
            "[2025-03-07 09:03:07.045] tabs \t \n");
}

TEST_F(DiagLogTest, AppendsAcrossRunsAndASecondOpenDoesNothing) {
  const fs::path file = dir_ / "sls_debug.log";
  {
    // The inner scope destroys this log before the next one opens the same file, which plays the
    // part of an earlier run.
    DiagLog first(clock_, sink_);
    first.open(file);
    first.log("run 1");
  }
  DiagLog second(clock_, sink_);
  second.open(file);
  second.open(dir_ / "other.log");
  EXPECT_EQ(second.path(), file);
  second.log("run 2");
  EXPECT_EQ(test::read_file(file),
            "[2025-03-07 09:03:07.045] run 1\n[2025-03-07 09:03:07.045] run 2\n");
  EXPECT_FALSE(fs::exists(dir_ / "other.log"));
}

TEST_F(DiagLogTest, FileErrorsAreIgnored) {
  DiagLog log(clock_, sink_);
  log.open(dir_);  // a directory cannot be opened for appending
  log.log("still on standard error");
  EXPECT_EQ(sink_.text(), "[2025-03-07 09:03:07.045] still on standard error\n");
}

TEST_F(DiagLogTest, LinesOfSeveralThreadsStayWhole) {
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  // Uses the real clock, so the checks below look at the shape of a line and not at its time.
  DiagLog log(system_wall_clock(), sink_);
  const fs::path file = dir_ / "sls_debug.log";
  log.open(file);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while the threads run; log is shared by reference on
    // purpose.
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i)
        log.log("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (auto& th : threads)
    th.join();
  // 4 threads with 200 lines each must give exactly 800 writes, one for each line.
  EXPECT_EQ(sink_.writes(), kThreads * kLines);
  const std::string text = test::read_file(file);
  int lines = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // Has to stop the test: with end at npos, end + 1 wraps to 0 and the loop would start over
    // without end.
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(start, end - start);
    EXPECT_EQ(line.front(), '[') << line;
    EXPECT_NE(line.find("] thread "), std::string::npos) << line;
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, kThreads * kLines);
}

TEST(DiagLogPathTest, BesideTheConfigurationFileInUse) {
  struct Case {
    const char* name;
    fs::path config_file;
    fs::path log;
  };
  ::setenv("APPDATA", "/appdata", 1);
  // A bare file name has no parent folder, so "." takes its place. The empty name falls back to
  // APPDATA, set above, with corvane below it.
  const Case cases[] = {
      {"a file given with -c", "/srv/desk/corvane.toml", "/srv/desk/sls_debug.log"},
      {"a relative file", "conf/corvane.toml", "conf/sls_debug.log"},
      {"a bare file name", "corvane.toml", "./sls_debug.log"},
      {"no file: the default one", "", "/appdata/corvane/sls_debug.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(diag_log_path_beside(c.config_file), c.log);
  }
  ::unsetenv("APPDATA");
  ::unsetenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // Copied, since the pointer from getenv may not outlive the change to the environment below.
  const std::string saved_home = home ? home : "";
  ::unsetenv("HOME");
  EXPECT_EQ(diag_log_path_beside(""), fs::path(".") / "sls_debug.log")
      << "no default configuration directory";
  // An unset HOME stays unset instead of coming back as an empty string.
  if (home)
    ::setenv("HOME", saved_home.c_str(), 1);
}

// The log may quote the platform's bodies: its file is the user's alone, and
// so is a folder made for it. Control characters from a body are replaced;
// line feeds and tabs stay (they cannot drive a terminal, and bodies use them).
TEST_F(DiagLogTest, FileIsPrivateAndControlCharactersAreReplaced) {
  const fs::path file = dir_ / "sls_debug.log";
  DiagLog log(clock_, sink_);
  log.open(file);
  // The literal is split before "2J" because a hex escape swallows every hex digit after it and
  // would read the 2 as part of \x9B.
  log.log(
      "body: \x1B]0;owned\x07 \xC2\x9B"
      "2J\r\tok\n");
  // ESC, BEL, the two-byte character C2 9B and the carriage return each become one U+FFFD, written
  // EF BF BD in UTF-8.
  const std::string replaced =
      "body: \xEF\xBF\xBD]0;owned\xEF\xBF\xBD \xEF\xBF\xBD"
      "2J\xEF\xBF\xBD\tok";
  EXPECT_EQ(test::read_file(file), "[2025-03-07 09:03:07.045] " + replaced + "\n\n");
  EXPECT_EQ(sink_.text(), "[2025-03-07 09:03:07.045] " + replaced + "\n");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A log left readable by an older version is narrowed on the next line.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  // open is not called again, so log itself has to correct the mode.
  log.log("again");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(DiagLogTest, ProcessLogIsPlacedOnceBesideTheGivenConfiguration) {
  // The place is fixed once per process, so this is the only test that sets it.
  const fs::path config_file = dir_ / "desk" / "conf" / "corvane.toml";
  // Just the outer folder is made here; conf is missing, so placing the log has to create it.
  fs::create_directory(dir_ / "desk");
  // Set explicitly because the mode given by create_directory depends on the umask.
  fs::permissions(dir_ / "desk", fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  place_diag_log(config_file);
  EXPECT_EQ(diag_log_path(), dir_ / "desk" / "conf" / "sls_debug.log");
  EXPECT_EQ(fs::status(dir_ / "desk" / "conf").permissions() & fs::perms::all, fs::perms::owner_all)
      << "a folder made for the log is private";
  EXPECT_EQ(fs::status(dir_ / "desk").permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec)
      << "an existing folder is left as it is";
  place_diag_log(dir_ / "elsewhere" / "corvane.toml");
  EXPECT_EQ(diag_log_path(), dir_ / "desk" / "conf" / "sls_debug.log");
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));

  // sls_log shows the line through the diagnostics it is given; the process
  // log is not opened here, so nothing reaches the file.
  test::Captured captured(false);
  sls_log(captured, "[sls] hello");
  const std::string text = captured.text();
  // The time is not fixed here, so the test compares the end of the line and its opening bracket.
  EXPECT_TRUE(text.ends_with("] [sls] hello\n")) << text;
  EXPECT_EQ(text.front(), '[');
  EXPECT_FALSE(fs::exists(diag_log_path()));
}

}  // namespace
}  // namespace corvane
