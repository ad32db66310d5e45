#pragma once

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

// Destination of diagnostic text. Both calls receive whole lines, once per
// line, possibly from several threads at once. `write` takes progress and
// debug lines, `write_problem` errors and warnings; a sink that shows
// everything needs only `write`.
class ErrorSink {
 public:
  virtual ~ErrorSink() = default;
  virtual void write(std::string_view text) = 0;
  virtual void write_problem(std::string_view text) { write(text); }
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
// - `problem`:  errors and warnings; always written.
class Diagnostics {
 public:
  struct Switches {
    bool debug = false;
    bool quiet = false;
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

 private:
  void write_tagged(Log category, std::string_view text, bool problem) const;

  std::shared_ptr<ErrorSink> sink_;
  Switches switches_;
};

using DiagnosticsPtr = std::shared_ptr<const Diagnostics>;

}  // namespace corvane
