/*
 * Provides one wall clock and one monotonic clock for the whole process, each forwarding now() to
 * std::chrono.
 */
#include "core/util/clock.h"

namespace corvane {

namespace {
class SystemWallClock final : public WallClock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
};
class SteadyMonotonicClock final : public MonotonicClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }
};
}  // namespace

const WallClock& system_wall_clock() {
  // Created on the first call and not deleted, so the reference stays usable even during static
  // destruction.
  static const SystemWallClock* clock = new SystemWallClock;
  return *clock;
}

const MonotonicClock& steady_monotonic_clock() {
  static const SteadyMonotonicClock* clock = new SteadyMonotonicClock;
  return *clock;
}

}  // namespace corvane
