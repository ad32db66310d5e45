#pragma once

#include <chrono>

// Time as the code reads it, behind small interfaces so tests can set it.
namespace corvane {

// Wall-clock time (the diagnostic log's timestamps).
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

// Monotonic time (deadlines of the front end's waits).
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
};

// The real clocks; shared, stateless and safe from any thread.
const WallClock& system_wall_clock();
const MonotonicClock& steady_monotonic_clock();

}  // namespace corvane
