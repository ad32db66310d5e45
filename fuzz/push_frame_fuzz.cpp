// Arbitrary text frames through splitting, dispatch and conversion: nothing
// a peer sends may crash the push stream or trip a sanitizer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/dxtrade/push/frame_events.h"
#include "core/model/debug.h"

namespace {

// Written nowhere. Each frame is read twice: with debug output on, so the
// formatting of every debug line is exercised too, and with it off.
class NullSink final : public corvane::ErrorSink {
 public:
  void write(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static NullSink sink;
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  {
    corvane::ScopedErrorSink scope(sink, true);
    auto events = corvane::dxtrade::push::events_of_frame(frame);
    (void)events;
  }
  {
    // With debug output off the busiest pushes take the fast reading.
    corvane::ScopedErrorSink scope(sink, false);
    auto events = corvane::dxtrade::push::events_of_frame(frame);
    (void)events;
  }
  return 0;
}
