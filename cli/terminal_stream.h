#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/command.h"
#include "core/model/diagnostics.h"
#include "core/util/clock.h"
#include "core/util/terminal_text.h"

namespace corvane::cli {

// A stream buffer that passes everything through `TerminalTextFilter` to a
// target. Installed on standard output and standard error, terminals, files
// and pipes alike, so no text from a server (account names, symbols,
// rejection reasons, error bodies) can send escape sequences to the trader's
// terminal, now or when a saved output is shown later. Ordinary text passes
// byte for byte, in the pieces it was written in; JSON output escapes every
// control itself.
class TerminalFilterBuf final : public std::streambuf {
 public:
  // Takes the filtered bytes; false when they could not be written.
  using Target = std::function<bool(std::string_view)>;

  explicit TerminalFilterBuf(std::streambuf* target);
  explicit TerminalFilterBuf(Target target) : target_(std::move(target)) {}
  ~TerminalFilterBuf() override;

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* data, std::streamsize n) override;
  int sync() override;

 private:
  Target target_;
  std::streambuf* flush_ = nullptr;  // the target stream buffer, when there is one
  TerminalTextFilter filter_;
  std::string scratch_;
};

// While it lives, `stream` writes through a filter, to its own buffer or to
// `target`.
class TerminalGuard {
 public:
  explicit TerminalGuard(std::ostream& stream);
  TerminalGuard(std::ostream& stream, TerminalFilterBuf::Target target);
  ~TerminalGuard();
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;

 private:
  std::ostream& stream_;
  std::streambuf* original_;
  TerminalFilterBuf filter_;
};

// Where a renderer's bytes go: the process's standard error and output, or
// a fake terminal in tests.
class TerminalOutput {
 public:
  virtual ~TerminalOutput() = default;
  virtual void write_err(std::string_view bytes) = 0;
  virtual void write_out(std::string_view bytes) = 0;
  // Columns of the terminal; 0 when unknown.
  virtual int columns() = 0;
  // Held across every write of the renderer together with its look at what
  // the terminal shows, so that an erase, a line and a redraw reach the
  // terminal as one. For the real device it is the C library's own lock on
  // standard error, which every write takes anyway.
  virtual void lock() = 0;
  virtual void unlock() = 0;
};

// The process's standard error and output.
std::shared_ptr<TerminalOutput> process_terminal();

// Whether a command colours its error and warning lines: `always` and
// `never` decide alone; `auto` colours a terminal unless NO_COLOR holds a
// value (`no_color`: the variable's value, nullptr when unset; an empty
// value counts as unset).
bool colour_wanted(ColorChoice choice, bool terminal, const char* no_color);

// The one writer of the process's standard error. Every line goes through
// `terminal_safe`; errors and warnings are coloured when the command asks
// for it (`write_tinted`, red and yellow). On a terminal it also shows the
// current activity as one line, "Synchronising with the platform… 2.1 s",
// redrawn a few times a second by a ticker thread that runs only while an
// activity does, and erased (carriage return, erase line) when the activity
// ends. A line written meanwhile erases it, is written, and draws it again
// below; standard output, when it is the terminal too, goes through
// `write_out` for the same reason. Not on a terminal, activities show
// nothing and the bytes are exactly the lines written.
//
// Thread safety: every call may come from any thread. The renderer's view
// of the terminal is read and changed only under the output's lock; the
// ticker's own mutex guards only its stop flag.
class TerminalRenderer final : public ErrorSink {
 public:
  struct Options {
    bool activities = false;  // standard error is a terminal
    std::chrono::milliseconds tick{200};
  };

  TerminalRenderer(std::shared_ptr<TerminalOutput> output, Options options,
                   const MonotonicClock& clock = steady_monotonic_clock());
  ~TerminalRenderer() override;
  TerminalRenderer(const TerminalRenderer&) = delete;
  TerminalRenderer& operator=(const TerminalRenderer&) = delete;

  void write(std::string_view text) override;
  void write_tinted(std::string_view text, Tint tint) override;
  std::uint64_t begin_activity(std::string_view label) override;
  void end_activity(std::uint64_t token) override;

  // Text for standard output, kept clear of the activity line.
  void write_out(std::string_view text);

  // Draws the current activity now, as the ticker does.
  void redraw();

 private:
  struct Shown {
    std::uint64_t token;
    std::string label;  // already terminal-safe
    std::chrono::steady_clock::time_point start;
  };

  // These four expect the output's lock to be held.
  std::string activity_line();
  void emit_err(std::string_view safe_text);
  bool can_draw() const { return !shown_.empty() && !line_open_; }
  void note_line_end(std::string_view text);

  void tick_loop();
  void stop_ticker();

  const std::shared_ptr<TerminalOutput> output_;
  const Options options_;
  const MonotonicClock& clock_;

  // Under the output's lock.
  std::vector<Shown> shown_;
  bool drawn_ = false;      // the activity line is on the terminal now
  bool line_open_ = false;  // the last text written did not end its line
  std::uint64_t next_token_ = 0;

  std::mutex tick_mutex_;
  std::condition_variable tick_cv_;
  bool stop_ = false;  // under tick_mutex_
  std::thread ticker_;
};

}  // namespace corvane::cli
