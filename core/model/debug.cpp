#include "core/model/debug.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/model/utf8.h"

namespace corvane {

namespace {

class StderrSink final : public ErrorSink {
 public:
  void write(std::string_view text) override {
    // One locked stdio call per line, so lines of different threads never mix.
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
};

StderrSink& stderr_sink() {
  // Never destroyed: back-end threads may still write during process exit.
  static StderrSink* sink = new StderrSink;
  return *sink;
}

std::atomic<ErrorSink*> g_sink{nullptr};
// -1: no override, 0: off, 1: on.
std::atomic<int> g_debug_override{-1};

}  // namespace

bool debug_switch_from(const char* value) { return value != nullptr && valid_utf8(value); }

bool debug_enabled() {
  const int forced = g_debug_override.load(std::memory_order_acquire);
  if (forced >= 0)
    return forced == 1;
  static const bool enabled = debug_switch_from(std::getenv("CORVANE_DEBUG"));
  return enabled;
}

ErrorSink& error_sink() {
  ErrorSink* sink = g_sink.load(std::memory_order_acquire);
  return sink ? *sink : stderr_sink();
}

ScopedErrorSink::ScopedErrorSink(ErrorSink& sink, std::optional<bool> debug)
    : previous_sink_(g_sink.exchange(&sink)),
      previous_override_(debug ? g_debug_override.exchange(*debug ? 1 : 0)
                               : g_debug_override.load()) {}

ScopedErrorSink::~ScopedErrorSink() {
  g_sink.store(previous_sink_);
  g_debug_override.store(previous_override_);
}

}  // namespace corvane
