#pragma once

#include <cstdint>
#include <span>

namespace corvane {

// Where random bytes come from, so tests can supply their own.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills `out` completely. Safe to call from several threads at once.
  virtual void fill(std::span<std::uint8_t> out) = 0;
};

// The operating system's random source.
RandomSource& system_random();

}  // namespace corvane
