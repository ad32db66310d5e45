#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/model/diagnostics.h"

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

// One command's diagnostics whose lines are captured, with the debug switch
// on (or off) and never quiet. Passes as the `Diagnostics` it holds.
class Captured {
 public:
  explicit Captured(bool debug = true)
      : sink_(std::make_shared<CapturedErrors>()),
        diagnostics_(std::make_shared<const Diagnostics>(sink_, Diagnostics::Switches{debug})) {}
  std::string text() const { return sink_->text(); }
  int writes() const { return sink_->writes(); }
  void clear() { sink_->clear(); }
  const Diagnostics& diag() const { return *diagnostics_; }
  const DiagnosticsPtr& ptr() const { return diagnostics_; }
  operator const Diagnostics&() const { return *diagnostics_; }  // NOLINT: passes as its diagnostics

 private:
  std::shared_ptr<CapturedErrors> sink_;
  DiagnosticsPtr diagnostics_;
};

}  // namespace corvane::test
