// Arbitrary text frames through splitting, dispatch and conversion: nothing
// a peer sends may crash the push stream or trip a sanitizer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/dxtrade/push/frame_events.h"
#include "core/model/diagnostics.h"

namespace {

// Written nowhere. Each frame is read twice: with debug output on, so the
// formatting of every debug line is exercised too, and with it off.
class NullSink final : public corvane::ErrorSink {
 public:
  void write(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const corvane::Diagnostics debug(std::make_shared<NullSink>(), {true, false});
  static const corvane::Diagnostics plain(std::make_shared<NullSink>(), {false, false});
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  {
    auto events = corvane::dxtrade::push::events_of_frame(frame, debug);
    (void)events;
  }
  {
    // With debug output off the busiest pushes take the fast reading.
    auto events = corvane::dxtrade::push::events_of_frame(frame, plain);
    (void)events;
  }
  return 0;
}
