// The fast reading of the busiest pushes against the usual one: whatever the
// fast path reads from a message must be exactly the events the usual path
// reads from the same text. Any difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "core/dxtrade/push/dispatch.h"
#include "core/dxtrade/push/envelope.h"
#include "core/dxtrade/push/fast_dispatch.h"
#include "core/model/diagnostics.h"

namespace {

using namespace corvane::dxtrade::push;

class NullSink final : public corvane::ErrorSink {
 public:
  void write(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const corvane::Diagnostics diag(std::make_shared<NullSink>(), {false, false});
  // One reader for the whole run, as the push thread keeps one.
  static FastDispatch fast;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<corvane::BrokerEvent> quick;
  if (!fast.read(text, quick))
    return 0;
  auto envelope = parse_envelope(text);
  if (!envelope)
    std::abort();
  std::vector<corvane::BrokerEvent> usual;
  // The usual path must have used the message too, into the same events.
  if (dispatch(std::move(*envelope), usual, diag) || quick != usual)
    std::abort();
  return 0;
}
