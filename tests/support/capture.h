#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "core/model/debug.h"

namespace corvane::test {

// Collects diagnostic text instead of printing it; lines may come from
// several threads at once.
class CapturedErrors final : public ErrorSink {
 public:
  void write(std::string_view text) override {
    std::lock_guard lock(mutex_);
    text_ += text;
    ++writes_;
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    text_.clear();
    writes_ = 0;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
  int writes_ = 0;
};

// Captures diagnostic text for the object's life, with the debug switch
// forced on (or off).
class Captured {
 public:
  explicit Captured(bool debug = true) : scope_(sink_, debug) {}
  std::string text() const { return sink_.text(); }
  int writes() const { return sink_.writes(); }

 private:
  CapturedErrors sink_;
  ScopedErrorSink scope_;
};

}  // namespace corvane::test
