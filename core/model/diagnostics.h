#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

// Where one command's diagnostic lines go, and which of them are shown.
namespace corvane {

// True when CORVANE_DEBUG holds any valid UTF-8 value, the empty value
// included (nullptr: the variable is unset). The program reads the variable
// once and passes the answer down.
bool debug_switch_from(const char* value);

// How a line that reports a problem is coloured on a terminal.
enum class Tint {
  Warning,  // yellow: the command goes on despite it
  Error,    // red: the command fails, or one of its parts did
};

// Destination of diagnostic text. The write calls receive whole lines, once
// per line, possibly from several threads at once. `write` takes progress and
// debug lines, `write_problem` errors and warnings; a sink that shows
// everything needs only `write`.
class ErrorSink {
 public:
  virtual ~ErrorSink() = default;
  virtual void write(std::string_view text) = 0;
  virtual void write_problem(std::string_view text) { write(text); }
  // A problem line that the command wants shown in colour; called only when
  // the command's colour switch is on. A sink that cannot colour shows it as
  // any other problem.
  virtual void write_tinted(std::string_view text, Tint) { write_problem(text); }

  // A fixed wait the trader would otherwise watch in silence begins: a sink
  // that can show it keeps one line showing `label` and the time elapsed
  // until `end_activity` with the returned token. Token 0: nothing is shown
  // (the default). Activities nest; the latest one shows.
  virtual std::uint64_t begin_activity(std::string_view /*label*/) { return 0; }
  virtual void end_activity(std::uint64_t /*token*/) {}
};

// An activity shown for as long as this lives (see `Diagnostics::activity`).
class Activity {
 public:
  Activity() = default;
  Activity(std::shared_ptr<ErrorSink> sink, std::uint64_t token)
      : sink_(std::move(sink)), token_(token) {}
  Activity(Activity&& other) noexcept
      : sink_(std::move(other.sink_)), token_(std::exchange(other.token_, 0)) {}
  Activity& operator=(Activity&& other) noexcept {
    if (this != &other) {
      end();
      sink_ = std::move(other.sink_);
      token_ = std::exchange(other.token_, 0);
    }
    return *this;
  }
  Activity(const Activity&) = delete;
  Activity& operator=(const Activity&) = delete;
  ~Activity() { end(); }

  // Ends it now rather than at the end of the scope.
  void end() {
    if (token_ != 0 && sink_)
      sink_->end_activity(std::exchange(token_, 0));
  }

 private:
  std::shared_ptr<ErrorSink> sink_;
  std::uint64_t token_ = 0;
};

// The subsystem a line comes from. Its tag ("[ws] ") is written by
// `Diagnostics`, never typed at the call site.
enum class Log {
  Auth,         // [auth]
  Connect,      // [connect]
  Depth,        // [depth]
  Ibkr,         // [ibkr]
  Instruments,  // [instruments]
  Order,        // [order]   placing one order
  Orders,       // [orders]  the order history request
  Quotes,       // [quotes]
  State,        // [state]
  Tas,          // [tas]
  Ws,           // [ws]
};

// "[ws]" for `Log::Ws`, without the trailing space.
std::string_view log_tag(Log category);

// One command's diagnostics: its sink, its debug switch and its quiet
// switch. Immutable once built, so any thread may write through it; threads
// that may outlive the command hold it by `std::shared_ptr`.
//
// The three kinds of line (each call gets a format ending in its line break,
// and writes "[tag] " followed by the formatted text in one sink call):
// - `debug`:    only when the debug switch is on and the run is not quiet;
//               nothing is formatted otherwise.
// - `progress`: what a run reports as it goes; dropped when quiet.
// - `problem`:  a problem the command goes on despite; always written, and
//               shown as a warning when the colour switch is on. What makes
//               the command fail is the front end's to say (`error_text`).
class Diagnostics {
 public:
  struct Switches {
    bool debug = false;
    bool quiet = false;
    bool colour = false;  // problem lines in colour (the sink adds it)
  };

  Diagnostics(std::shared_ptr<ErrorSink> sink, Switches switches);

  // Writes nothing at all (benchmarks, fuzzing, tests that do not read it).
  static std::shared_ptr<const Diagnostics> silent();

  // Whether `debug` lines are written; worth checking before costly work
  // done only for them.
  bool debug_on() const { return switches_.debug && !switches_.quiet; }
  bool quiet() const { return switches_.quiet; }

  template <typename... Args>
  void debug(Log category, fmt::format_string<Args...> format, Args&&... args) const {
    if (debug_on())
      write_tagged(category, fmt::format(format, std::forward<Args>(args)...), false);
  }

  template <typename... Args>
  void progress(Log category, fmt::format_string<Args...> format, Args&&... args) const {
    if (!switches_.quiet)
      write_tagged(category, fmt::format(format, std::forward<Args>(args)...), false);
  }

  template <typename... Args>
  void problem(Log category, fmt::format_string<Args...> format, Args&&... args) const {
    write_tagged(category, fmt::format(format, std::forward<Args>(args)...), true);
  }

  // Whole lines whose text is already complete (the diagnostic log's
  // timestamped lines): the progress and problem rules, without a tag.
  void progress_text(std::string_view text) const;
  void problem_text(std::string_view text) const;
  // Whole lines of an error: always written, in red when the colour switch
  // is on.
  void error_text(std::string_view text) const;

  // Shows `label` with the time elapsed while the returned object lives,
  // where the sink can (a terminal); nothing when the run is quiet. For the
  // waits that take seconds by design, not for every request.
  [[nodiscard]] Activity activity(std::string_view label) const;

 private:
  void write_tagged(Log category, std::string_view text, bool problem) const;
  void write_problem_line(std::string_view text, Tint tint) const;

  std::shared_ptr<ErrorSink> sink_;
  Switches switches_;
};

using DiagnosticsPtr = std::shared_ptr<const Diagnostics>;

}  // namespace corvane
