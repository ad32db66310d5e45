#pragma once

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/model/clock.h"
#include "core/model/debug.h"

namespace corvane::dxtrade::push::testing {

// Collects what would have gone to standard error; lines may come from
// several threads at once.
class CaptureSink final : public ErrorSink {
 public:
  void write(std::string_view text) override {
    std::lock_guard lock(mutex_);
    text_.append(text);
    ++writes_;
  }
  // Read only once the writers are done.
  const std::string& text() const { return text_; }
  int writes() const { return writes_; }

 private:
  std::mutex mutex_;
  std::string text_;
  int writes_ = 0;
};

// Captures diagnostic text with the debug switch forced on (or off).
class Captured {
 public:
  explicit Captured(bool debug = true) : scope_(sink_, debug) {}
  const std::string& text() const { return sink_.text(); }
  int writes() const { return sink_.writes(); }

 private:
  CaptureSink sink_;
  ScopedErrorSink scope_;
};

class FixedClock final : public WallClock {
 public:
  explicit FixedClock(std::int64_t epoch_ms) : ms_(epoch_ms) {}
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms_));
  }

 private:
  std::int64_t ms_;
};

inline std::string read_data(const std::string& relative) {
  std::ifstream in(std::string(CORVANE_TEST_DATA_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << relative;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One track-message-size part: "<length>|<message>".
inline std::string part(std::string_view message) {
  return std::to_string(message.size()) + "|" + std::string(message);
}

}  // namespace corvane::dxtrade::push::testing
