#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

// The debug switch and where diagnostic text goes.
namespace corvane {

// True when CORVANE_DEBUG is set to any valid UTF-8 value, the empty value
// included. Read once per process, on first use; a concurrent first caller
// waits for the first and sees its result.
bool debug_enabled();

// The switch rule for a raw environment value (nullptr: the variable is unset).
bool debug_switch_from(const char* value);

// Destination of diagnostic text. Both calls receive whole lines, once per
// line, possibly from several threads at once. `write` takes progress and
// diagnostic lines, `write_problem` errors and warnings; a sink that shows
// everything needs only `write`.
class ErrorSink {
 public:
  virtual ~ErrorSink() = default;
  virtual void write(std::string_view text) = 0;
  virtual void write_problem(std::string_view text) { write(text); }
};

// Keeps a quiet run's standard error to errors and warnings: problem lines
// go on to `inner`, everything else is dropped. The diagnostic log file is
// written apart from any sink, so it keeps every line.
class QuietSink final : public ErrorSink {
 public:
  explicit QuietSink(ErrorSink& inner) : inner_(inner) {}
  void write(std::string_view) override {}
  void write_problem(std::string_view text) override { inner_.write_problem(text); }

 private:
  ErrorSink& inner_;
};

// The current destination: standard error, with one write per call, unless a
// test has installed another with `ScopedErrorSink`.
ErrorSink& error_sink();

// Writes an error or warning line (the caller includes its line break),
// whatever the debug switch.
template <typename... Args>
void problem_line(fmt::format_string<Args...> format, Args&&... args) {
  error_sink().write_problem(fmt::format(format, std::forward<Args>(args)...));
}

// Writes a debug line (the caller includes its line break) when the switch
// is on; formats nothing when it is off.
template <typename... Args>
void debug_line(fmt::format_string<Args...> format, Args&&... args) {
  if (debug_enabled())
    error_sink().write(fmt::format(format, std::forward<Args>(args)...));
}

// Sends diagnostic text to `sink` while it lives (tests, and the quiet
// switch) and, when `debug` has a value, overrides the debug switch with it;
// without one the switch stays as it was. Not nestable across threads;
// install it before starting threads that write. A thread may still hold
// the sink briefly after the scope ends, so a sink that threads can reach
// must outlive them.
class ScopedErrorSink {
 public:
  explicit ScopedErrorSink(ErrorSink& sink, std::optional<bool> debug = std::nullopt);
  ~ScopedErrorSink();
  ScopedErrorSink(const ScopedErrorSink&) = delete;
  ScopedErrorSink& operator=(const ScopedErrorSink&) = delete;

 private:
  ErrorSink* previous_sink_;
  int previous_override_;
};

}  // namespace corvane
