// Arbitrary sequences of push frames (separated by NUL bytes) turned into
// events and applied to one state store: no order of events may break the
// store or trip a sanitizer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/dxtrade/push/frame_events.h"
#include "core/model/diagnostics.h"
#include "core/model/state.h"

namespace {

class NullSink final : public corvane::ErrorSink {
 public:
  void write(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Debug lines on, so their formatting is exercised too.
  static const corvane::Diagnostics diag(std::make_shared<NullSink>(), {true, false});
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  corvane::BrokerState state;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    const std::string_view frame = rest.substr(0, end);
    for (auto& event : corvane::dxtrade::push::events_of_frame(frame, diag).events)
      state.apply_event(std::move(event), diag);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return 0;
}
