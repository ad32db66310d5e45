// A push message nested without end must be refused, not parsed into a
// value whose copies and prints overflow the stack.
#include <gtest/gtest.h>

#include <string>

#include "core/dxtrade/push/envelope.h"
#include "core/dxtrade/push/frame_events.h"

namespace corvane::dxtrade::push {
namespace {

TEST(DeepJson, PushMessageNestedTooDeepIsAJsonError) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string message =
      R"({"type":"ACCOUNTS","accountId":)" + deep + R"(,"body":)" + deep + "}";
  auto envelope = parse_envelope(message);
  ASSERT_FALSE(envelope);
  EXPECT_EQ(envelope.error().kind(), BrokerError::Kind::Json);
  // The object is level 1, so the 256th bracket after the 31-byte prefix is the first too many.
  EXPECT_EQ(envelope.error().message(), "nesting deeper than 256 levels at byte 287");

  // The same message inside an Atmosphere frame goes through the whole path.
  const std::string frame = std::to_string(message.size()) + "|" + message;
  auto events = events_of_frame(frame, *Diagnostics::silent());
  (void)events;
}

}  // namespace
}  // namespace corvane::dxtrade::push
