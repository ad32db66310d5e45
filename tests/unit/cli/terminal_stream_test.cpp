#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "cli/terminal_stream.h"
#include "core/util/terminal_text.h"

namespace corvane {
namespace {

TEST(TerminalTextTest, ControlsAShowCannotPerformAreReplaced) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"plain ACC-1 \xC3\xA9t\xC3\xA9", "plain ACC-1 \xC3\xA9t\xC3\xA9"},
      {"line\nand\ttab", "line\nand\ttab"},
      {"\x1B]0;pwned\x07name", "\xEF\xBF\xBD]0;pwned\xEF\xBF\xBDname"},
      {"\x1B[2J\rX\x7F", "\xEF\xBF\xBD[2J\xEF\xBF\xBDX\xEF\xBF\xBD"},
      {"C1 CSI \xC2\x9B"
       "31m",
       "C1 CSI \xEF\xBF\xBD"
       "31m"},
      {"not C1: \xC2\xA0 \xC2", "not C1: \xC2\xA0 \xC2"},
      {"invalid \xFF stays", "invalid \xFF stays"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(terminal_safe(c.in), c.out);
  }
}

TEST(TerminalTextTest, StreamFilterHandlesControlsSplitAcrossWrites) {
  std::ostringstream target;
  {
    cli::TerminalGuard guard(target);
    target << "Account: evil\xC2";
    target << "\x9B"
              "2J"
           << '\x1B' << "\n";
    target << "ends with \xC2";
  }
  EXPECT_EQ(target.str(),
            "Account: evil\xEF\xBF\xBD"
            "2J\xEF\xBF\xBD\nends with \xC2");
}

}  // namespace

namespace cli {
namespace {

constexpr std::string_view kErase = "\r\x1B[K";

// A terminal that keeps what reaches it: standard error and output apart,
// and both in the order they arrived ("E:" and "O:" before each write).
class FakeTerminal final : public TerminalOutput {
 public:
  explicit FakeTerminal(int columns = 80) : columns_(columns) {}

  void write_err(std::string_view bytes) override { record('E', bytes); }
  void write_out(std::string_view bytes) override { record('O', bytes); }
  int columns() override { return columns_; }
  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }

  std::string err() const { return copy(err_); }
  std::string out() const { return copy(out_); }
  std::string transcript() const { return copy(transcript_); }
  int writes() const {
    std::lock_guard lock(seen_mutex_);
    return writes_;
  }
  // Waits (at most `limit`) until `count` writes have arrived.
  bool wait_for_writes(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(seen_mutex_);
    return seen_.wait_for(lock, limit, [&] { return writes_ >= count; });
  }

 private:
  void record(char stream, std::string_view bytes) {
    std::lock_guard lock(seen_mutex_);
    (stream == 'E' ? err_ : out_).append(bytes);
    transcript_.append(1, stream).append(":").append(bytes);
    ++writes_;
    seen_.notify_all();
  }
  std::string copy(const std::string& s) const {
    std::lock_guard lock(seen_mutex_);
    return s;
  }

  const int columns_;
  std::mutex mutex_;  // the renderer's hold, as the C library's stream lock
  mutable std::mutex seen_mutex_;
  std::condition_variable seen_;
  std::string err_, out_, transcript_;
  int writes_ = 0;
};

class ManualClock final : public MonotonicClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return now_; }
  void advance(std::chrono::milliseconds by) { now_ += by; }

 private:
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

// A ticker that never fires by itself: the test draws with `redraw`.
constexpr std::chrono::milliseconds kNoTicks = std::chrono::hours(1);

std::string drawn(std::string_view label, std::string_view seconds) {
  return std::string(kErase) + std::string(label) + "\u2026 " + std::string(seconds) + " s";
}

TEST(TerminalRendererTest, ActivityIsDrawnUpdatedAndErased) {
  auto terminal = std::make_shared<FakeTerminal>();
  ManualClock clock;
  TerminalRenderer renderer(terminal, {true, kNoTicks}, clock);

  const auto token = renderer.begin_activity("Synchronising with the platform");
  EXPECT_NE(token, 0u);
  EXPECT_EQ(terminal->err(), drawn("Synchronising with the platform", "0.0"));
  clock.advance(std::chrono::milliseconds(2149));
  renderer.redraw();
  EXPECT_EQ(terminal->err(), drawn("Synchronising with the platform", "0.0") +
                                 drawn("Synchronising with the platform", "2.1"));
  renderer.end_activity(token);
  EXPECT_TRUE(terminal->err().ends_with(std::string("2.1 s") + std::string(kErase)))
      << terminal->err();
  // Ended: nothing more is drawn.
  const int writes = terminal->writes();
  renderer.redraw();
  EXPECT_EQ(terminal->writes(), writes);
  EXPECT_EQ(terminal->out(), "");
}

// Lines written meanwhile, on either stream, take the activity's row and
// the activity comes back below them; nothing lands on its line.
TEST(TerminalRendererTest, LinesDuringAnActivityEraseItAndDrawItAgain) {
  auto terminal = std::make_shared<FakeTerminal>();
  ManualClock clock;
  TerminalRenderer renderer(terminal, {true, kNoTicks}, clock);
  const std::string waiting = drawn("Waiting for the locate quote", "0.0");

  const auto token = renderer.begin_activity("Waiting for the locate quote");
  renderer.write("[ws] keepalive\n");
  renderer.write_out("=== ORDERS event: account=A count=1 ===\n");
  renderer.write_tinted("Request failed: HTTP error: down\n", Tint::Error);
  renderer.end_activity(token);

  EXPECT_EQ(terminal->transcript(),
            "E:" + waiting +                                                 //
                "E:" + std::string(kErase) + "[ws] keepalive\n" + waiting +  //
                "E:" + std::string(kErase) +                                 //
                "O:=== ORDERS event: account=A count=1 ===\n" +              //
                "E:" + waiting +                                             //
                "E:" + std::string(kErase) +
                "\x1B[31mRequest failed: HTTP error: down\x1B[0m\n" + waiting +  //
                "E:" + std::string(kErase));
  EXPECT_EQ(terminal->out(), "=== ORDERS event: account=A count=1 ===\n");
}

// A line written in pieces is not cut by a redraw, and the activity comes
// back once it ends. Nested activities show the latest; ending it shows the
// one before again.
TEST(TerminalRendererTest, OpenLinesAndNestedActivities) {
  auto terminal = std::make_shared<FakeTerminal>();
  ManualClock clock;
  TerminalRenderer renderer(terminal, {true, kNoTicks}, clock);

  const auto outer = renderer.begin_activity("Switching to account ACC-1");
  renderer.write("Connecting to ");
  renderer.redraw();
  renderer.write("x...\n");
  const auto inner = renderer.begin_activity("Synchronising with the platform");
  clock.advance(std::chrono::milliseconds(500));
  renderer.end_activity(inner);
  renderer.end_activity(outer);

  const std::string switching = drawn("Switching to account ACC-1", "0.0");
  EXPECT_EQ(terminal->err(), switching + std::string(kErase) + "Connecting to " + "x...\n" +
                                 switching + drawn("Synchronising with the platform", "0.0") +
                                 drawn("Switching to account ACC-1", "0.5") +
                                 std::string(kErase));
}

// The line never reaches the last column (a wrap would leave half of it
// behind the erase); the label gives way, the time stays.
TEST(TerminalRendererTest, NarrowTerminalCutsTheLabel) {
  auto terminal = std::make_shared<FakeTerminal>(20);
  ManualClock clock;
  TerminalRenderer renderer(terminal, {true, kNoTicks}, clock);
  const auto token = renderer.begin_activity("Synchronising with the platform");
  // 19 columns: 12 of the label, the ellipsis, a space, "0.0 s".
  EXPECT_EQ(terminal->err(), drawn("Synchronisin", "0.0"));
  renderer.end_activity(token);
}

// The ticker redraws by itself while an activity runs, and stops with it.
TEST(TerminalRendererTest, TickerRedrawsUntilTheActivityEnds) {
  auto terminal = std::make_shared<FakeTerminal>();
  TerminalRenderer renderer(terminal, {true, std::chrono::milliseconds(5)});
  const auto token = renderer.begin_activity("Collecting the order history");
  EXPECT_TRUE(terminal->wait_for_writes(4, std::chrono::seconds(10)));
  renderer.end_activity(token);
  const int writes = terminal->writes();
  EXPECT_TRUE(terminal->err().ends_with(kErase));
  EXPECT_FALSE(terminal->wait_for_writes(writes + 1, std::chrono::milliseconds(50)));
}

// Off a terminal an activity shows nothing and lines are exactly their
// bytes (filtered); colour is added only where the command asks for it,
// around our text and never from a server's.
TEST(TerminalRendererTest, NotATerminalWritesTheLinesOnly) {
  auto terminal = std::make_shared<FakeTerminal>();
  TerminalRenderer renderer(terminal, {false, kNoTicks});
  EXPECT_EQ(renderer.begin_activity("Synchronising with the platform"), 0u);
  renderer.write("Connecting to https://dx.example (Dxtrade)...\n");
  renderer.write_problem("[ws] Stream error (closing): \x1B[2Jgone\n");
  renderer.write_tinted("Locate 5 failed: \x1B[32mno\nsecond line\n", Tint::Error);
  renderer.write_tinted("Warning: plain http\n", Tint::Warning);
  renderer.end_activity(0);
  EXPECT_EQ(terminal->err(),
            "Connecting to https://dx.example (Dxtrade)...\n"
            "[ws] Stream error (closing): \xEF\xBF\xBD[2Jgone\n"
            "\x1B[31mLocate 5 failed: \xEF\xBF\xBD[32mno\x1B[0m\n"
            "\x1B[31msecond line\x1B[0m\n"
            "\x1B[33mWarning: plain http\x1B[0m\n");
}

TEST(TerminalRendererTest, ColourFollowsTheSwitchTheTerminalAndNoColor) {
  struct Case {
    ColorChoice choice;
    bool terminal;
    const char* no_color;
    bool colour;
  };
  const Case cases[] = {
      {ColorChoice::Auto, true, nullptr, true},    {ColorChoice::Auto, true, "", true},
      {ColorChoice::Auto, true, "1", false},       {ColorChoice::Auto, false, nullptr, false},
      {ColorChoice::Always, false, nullptr, true}, {ColorChoice::Always, true, "1", true},
      {ColorChoice::Never, true, nullptr, false},  {ColorChoice::Never, false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.choice) << " terminal=" << c.terminal
                                      << " NO_COLOR=" << (c.no_color ? c.no_color : "(unset)"));
    EXPECT_EQ(colour_wanted(c.choice, c.terminal, c.no_color), c.colour);
  }
}

}  // namespace
}  // namespace cli
}  // namespace corvane
