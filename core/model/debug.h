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

// Destination of diagnostic text. `write` is called with whole lines, once
// per line, possibly from several threads at once.
class ErrorSink {
 public:
  virtual ~ErrorSink() = default;
  virtual void write(std::string_view text) = 0;
};

// The current destination: standard error, with one write per call, unless a
// test has installed another with `ScopedErrorSink`.
ErrorSink& error_sink();

// Writes a debug line (the caller includes its line break) when the switch
// is on; formats nothing when it is off.
template <typename... Args>
void debug_line(fmt::format_string<Args...> format, Args&&... args) {
  if (debug_enabled())
    error_sink().write(fmt::format(format, std::forward<Args>(args)...));
}

// For tests: sends diagnostic text to `sink` while it lives and, when
// `debug` has a value, overrides the debug switch with it. Not nestable
// across threads; install it before starting threads that write.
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
