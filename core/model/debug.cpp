#include "core/model/debug.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvane {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    unsigned min = 0;
    unsigned cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, min = 0x80, cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, min = 0x800, cp = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, min = 0x10000, cp = c & 0x07u;
    } else {
      return false;
    }
    if (i + len > s.size())
      return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80)
        return false;
      cp = (cp << 6) | (cc & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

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
      previous_override_(g_debug_override.exchange(debug ? (*debug ? 1 : 0) : -1)) {}

ScopedErrorSink::~ScopedErrorSink() {
  g_sink.store(previous_sink_);
  g_debug_override.store(previous_override_);
}

}  // namespace corvane
