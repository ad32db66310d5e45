#include "core/util/random.h"

#include <random>

namespace corvane {

namespace {

class SystemRandom final : public RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override {
    // One device per call: a shared one would need a lock, and opening the
    // system source is cheap next to the request that needs the bytes.
    std::random_device device;
    std::uniform_int_distribution<unsigned> byte(0, 255);
    for (std::uint8_t& b : out)
      b = static_cast<std::uint8_t>(byte(device));
  }
};

}  // namespace

RandomSource& system_random() {
  static SystemRandom source;
  return source;
}

}  // namespace corvane
