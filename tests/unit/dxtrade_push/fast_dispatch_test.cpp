#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "core/dxtrade/push/dispatch.h"
#include "core/dxtrade/push/envelope.h"
#include "core/dxtrade/push/fast_dispatch.h"
#include "core/dxtrade/push/frame_events.h"
#include "push_test_support.h"

// The fast reading of the busiest pushes stands aside wherever it might read
// a message otherwise than the usual reading, and where it does read one,
// the message is the very one the usual reading gives.
namespace corvane::dxtrade::push {
namespace {

using testing::Captured;
using testing::part;
using testing::read_data;

// The fast reading's answer: its events when it read the message.
std::optional<std::vector<BrokerEvent>> fast_read(FastDispatch& fast, std::string_view text) {
  std::vector<BrokerEvent> events;
  if (!fast.read(text, events)) {
    EXPECT_TRUE(events.empty()) << "standing aside leaves the events alone";
    return std::nullopt;
  }
  return events;
}

// The usual reading's events, when it could use the message.
std::optional<std::vector<BrokerEvent>> usual_read(WsEnvelope envelope) {
  std::vector<BrokerEvent> events;
  if (dispatch(std::move(envelope), events, *Diagnostics::silent()))
    return std::nullopt;
  return events;
}

bool same_message(const std::vector<BrokerEvent>& quick, WsEnvelope envelope) {
  const auto usual = usual_read(std::move(envelope));
  return usual && *usual == quick;
}

struct FastCase {
  const char* name;
  std::string text;
  bool fast;  // read by the fast path
};

std::string quote(std::string_view fields) {
  return R"({"type":"QUOTE","body":[{"symbol":"AAPL",)" + std::string(fields) + "}]}";
}

std::string orders(std::string_view account, std::string_view fields) {
  return R"({"type":"ORDERS","accountId":)" + std::string(account) +
         R"(,"body":[{"orderId":7,"quantity":-5,"createdTime":1741357805123,)" +
         std::string(fields) + "}]}";
}

std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

class FastDispatchTable : public ::testing::TestWithParam<FastCase> {};

TEST_P(FastDispatchTable, ReadsOnlyWhatTheUsualReadingReadsAlike) {
  const FastCase& c = GetParam();
  Captured quiet(false);
  FastDispatch fast;
  std::optional<std::vector<BrokerEvent>> quick = fast_read(fast, c.text);
  EXPECT_EQ(quick.has_value(), c.fast);
  if (!quick)
    return;
  auto envelope = parse_envelope(c.text);
  ASSERT_TRUE(envelope.has_value()) << envelope.error().message();
  EXPECT_TRUE(same_message(*quick, std::move(*envelope)));
}

INSTANTIATE_TEST_SUITE_P(
    Messages, FastDispatchTable,
    ::testing::Values(
        FastCase{"Quote", quote(R"("bid":187.21,"ask":187.26,"markPrice":null,"date":1)"), true},
        FastCase{"RecordedQuote", read_data("push/QUOTE.json"), true},
        FastCase{"RecordedTrade", read_data("push/TRADE.json"), true},
        FastCase{"RecordedOrders", read_data("push/ORDERS.json"), true},
        FastCase{"RecordedPositions", read_data("push/POSITIONS.json"), true},
        FastCase{"EscapedText", quote(R"("bid":-0.0,"ask":1e2,"x":"\u00e9\ud83d\ude00\n")"), true},
        FastCase{"NumericAccount", orders("12345", R"("side":"BUY")"), true},
        FastCase{"FractionalAccount", orders("1.5", R"("orderCode":"O-1")"), true},
        FastCase{"ObjectAccount", orders(R"({"b":1,"a":[2]})", "\"tif\":\"DAY\""), true},
        FastCase{"RepeatsInsideARawField",
                 orders("null", R"("instruments":{"MSFT":{"id":1},"AAPL":{"id":2},"MSFT":3})"),
                 true},
        FastCase{"UnsignedIdentifier",
                 orders("null", R"("orderChainId":18446744073709551615,"clientOrderId":null)"),
                 true},
        FastCase{"ListIdentifier", orders("null", R"("orderChainId":[1,{"a":null}])"), true},
        FastCase{"FloatIdentifier", orders("null", R"("orderChainId":2.50)"), true},
        FastCase{"OtherEnvelopeKeyRepeated", R"({"x":1,"x":2,"type":"TRADE","body":[]})", true},
        // The usual reading decides these, and words the failures.
        FastCase{"RepeatedKeyInARecord", quote(R"("bid":1,"bid":2)"), false},
        FastCase{"RepeatedType", R"({"type":"QUOTE","type":"QUOTE","body":[]})", false},
        FastCase{"RepeatedBody", R"({"type":"QUOTE","body":[],"body":[]})", false},
        FastCase{"IntegerBeyondSigned", quote(R"("date":9223372036854775808)"), false},
        FastCase{"IntegerBeyond64Bits", quote(R"("date":18446744073709551616)"), false},
        FastCase{"FractionForInteger", quote(R"("date":1.5)"), false},
        FastCase{"TextForNumber", quote(R"("bid":"1.5")"), false},
        FastCase{"NumberForFlag", orders("null", R"("finalStatus":1)"), false},
        FastCase{"RecordNotAnObject", R"({"type":"QUOTE","body":[7]})", false},
        FastCase{"BodyNotAList", R"({"type":"QUOTE","body":{}})", false},
        FastCase{"NoBody", R"({"type":"QUOTE"})", false},
        FastCase{"OtherType", read_data("push/LADDER.json"), false},
        FastCase{"TypeNotText", R"({"type":1,"body":[]})", false},
        FastCase{"ByteOrderMark", "\xEF\xBB\xBF" + quote(R"("bid":1)"), false},
        FastCase{"DeepButWithinTheUsualLimit", quote(R"("x":)" + nested(100)), false},
        FastCase{"NotJson", R"({"type":"QUOTE","body":[})", false}),
    [](const auto& info) { return std::string(info.param.name); });

// With debug lines on, the frame reader takes the usual reading, which writes
// them; the fast one writes none.
TEST(FastDispatch, FrameReaderStandsItAsideWithTheDebugSwitchOnSoTheUsualLinesAreWritten) {
  const std::string frame = part(quote(R"("bid":1)"));
  Captured err(true);
  FrameReader(err).events(frame);
  EXPECT_NE(err.text().find("[ws] Got message type=QUOTE"), std::string::npos) << err.text();
  Captured quiet(false);
  FrameReader(quiet).events(frame);
  EXPECT_EQ(quiet.text(), "");
}

// A frame of both kinds through one reader, against the usual reading of
// each message on its own: the parser's buffers, kept between messages and
// grown by a large one, leave nothing behind.
TEST(FastDispatch, ReaderKeptAcrossMessagesOfEveryKindAndSize) {
  Captured quiet(false);
  std::string big_body;
  for (int i = 0; i < 2000; ++i)
    big_body +=
        (i ? "," : "") + std::string(R"({"symbol":"S)") + std::to_string(i) + R"(","bid":1})";
  const std::string messages[] = {
      read_data("push/ORDERS.json"),    R"({"type":"QUOTE","body":[)" + big_body + "]}",
      quote(R"("bid":1,"bid":2)"),      read_data("push/ACCOUNTS.json"),
      read_data("push/POSITIONS.json"),
  };
  FrameReader reader(quiet);
  std::string frame;
  std::vector<BrokerEvent> expected;
  for (const std::string& m : messages) {
    frame += part(m);
    auto envelope = parse_envelope(m);
    ASSERT_TRUE(envelope.has_value());
    (void)dispatch(std::move(*envelope), expected, quiet);
  }
  EXPECT_EQ(reader.events(frame).events, expected);
  EXPECT_EQ(reader.events(frame).events, expected);
}

}  // namespace
}  // namespace corvane::dxtrade::push
