// The fast reading of the busiest pushes against the usual one: whatever the
// fast path reads from a message must be exactly what the usual path reads
// from the same text. Any difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <variant>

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

template <typename Kind>
bool same_kind(const PushMessage& a, const PushMessage& b) {
  const Kind* x = std::get_if<Kind>(&a.value);
  const Kind* y = std::get_if<Kind>(&b.value);
  return x != nullptr && y != nullptr && *x == *y;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const corvane::Diagnostics diag(std::make_shared<NullSink>(), {false, false});
  // One reader for the whole run, as the push thread keeps one.
  static FastDispatch fast;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto quick = fast.read(text);
  if (!quick)
    return 0;
  auto envelope = parse_envelope(text);
  if (!envelope)
    std::abort();
  const PushMessage usual = dispatch(std::move(*envelope), diag);
  if (!(same_kind<message::Quotes>(*quick, usual) || same_kind<message::Trades>(*quick, usual) ||
        same_kind<message::Orders>(*quick, usual) ||
        same_kind<message::Positions>(*quick, usual))) {
    std::abort();
  }
  return 0;
}
