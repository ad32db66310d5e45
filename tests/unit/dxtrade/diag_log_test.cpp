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
  std::tm tm{};
  tm.tm_year = 2025 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 7;
  tm.tm_hour = 9;
  tm.tm_min = 3;
  tm.tm_sec = 7;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + 45ms;
}

class FixedClock final : public WallClock {
 public:
  std::chrono::system_clock::time_point now() const override { return local_instant(); }
};

class DiagLogTest : public ::testing::Test {
 protected:
  test::TempDir tmp_;
  const fs::path& dir_ = tmp_.path();
  FixedClock clock_;
  test::CapturedErrors sink_;
};

TEST(DiagLogLineTest, LocalTimeWithMilliseconds) {
  EXPECT_EQ(diag_log_line(local_instant(), "SLS request sent"),
            "[2025-03-07 09:03:07.045] SLS request sent\n");
  EXPECT_EQ(diag_log_line(local_instant() - 45ms, ""), "[2025-03-07 09:03:07.000] \n");
}

TEST_F(DiagLogTest, LinesBeforeOpeningGoToStandardErrorOnly) {
  DiagLog log(clock_, sink_);
  log.log("before");
  EXPECT_EQ(sink_.text(), "[2025-03-07 09:03:07.045] before\n");
  EXPECT_EQ(sink_.writes(), 1);
  EXPECT_FALSE(log.path());

  const fs::path file = dir_ / "sls_debug.log";
  log.open(file);
  log.log("after");
  EXPECT_EQ(test::read_file(file), "[2025-03-07 09:03:07.045] after\n");
  EXPECT_EQ(sink_.writes(), 2);
}

TEST_F(DiagLogTest, TrailingWhiteSpaceIsTrimmedOnStandardErrorOnly) {
  DiagLog log(clock_, sink_);
  const fs::path file = dir_ / "sls_debug.log";
  log.open(file);
  log.log("body: {}\n");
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
  DiagLog log(system_wall_clock(), sink_);
  const fs::path file = dir_ / "sls_debug.log";
  log.open(file);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i)
        log.log("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(sink_.writes(), kThreads * kLines);
  const std::string text = test::read_file(file);
  int lines = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(start, end - start);
    EXPECT_EQ(line.front(), '[') << line;
    EXPECT_NE(line.find("] thread "), std::string::npos) << line;
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, kThreads * kLines);
}

TEST_F(DiagLogTest, ProcessLogPathSitsNextToTheConfiguration) {
  // The path is fixed on first use, so this is the only test that asks for it.
  ::setenv("APPDATA", dir_.c_str(), 1);
  const fs::path& path = diag_log_path();
  EXPECT_EQ(path, dir_ / "corvane" / "sls_debug.log");
  EXPECT_TRUE(fs::is_directory(dir_ / "corvane"));
  ::setenv("APPDATA", "/elsewhere", 1);
  EXPECT_EQ(&diag_log_path(), &path);
  EXPECT_EQ(diag_log_path(), dir_ / "corvane" / "sls_debug.log");
  ::unsetenv("APPDATA");

  // sls_log writes through the current error sink; the process log is not
  // opened here, so nothing reaches the file.
  ScopedErrorSink capture(sink_);
  sls_log("[sls] hello");
  const std::string text = sink_.text();
  EXPECT_TRUE(text.ends_with("] [sls] hello\n")) << text;
  EXPECT_EQ(text.front(), '[');
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace corvane
