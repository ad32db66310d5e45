/*
 * Gives the push tests a clock that stands still and a builder for length-prefixed message parts,
 * so that expected times and framed texts can be written as constants.
 */
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/util/clock.h"
#include "tests/support/capture.h"
#include "tests/support/files.h"

namespace corvane::dxtrade::push::testing {

using corvane::test::Captured;
using corvane::test::read_data;

class FixedClock final : public WallClock {
 public:
  explicit FixedClock(std::int64_t epoch_ms) : ms_(epoch_ms) {}
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms_));
  }

 private:
  std::int64_t ms_;
};

// One track-message-size part: "<length>|<message>".
inline std::string part(std::string_view message) {
  // The length counts bytes, not characters: "abc" gives "3|abc".
  return std::to_string(message.size()) + "|" + std::string(message);
}

}  // namespace corvane::dxtrade::push::testing
