/*
 * Exercises the wire layer from raw bytes up to typed messages. FrameBuilder makes length-prefixed
 * frames of NUL-terminated fields, FrameBuffer cuts a byte stream back into payloads, and
 * FieldReader and the parse functions turn a payload into fields and numbers. decode_message takes
 * a payload without its 4-byte length, so the tests drop that prefix with substr(4) or build the
 * payload directly. Its result holds either a message variant or an error text, and the failure
 * cases check that bad input gives the latter.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>

#include "core/ibkr/tws/decoder.h"
#include "core/ibkr/tws/wire.h"

namespace corvane::tws {
namespace {

TEST(TwsFrameBuffer, ReassemblesSplitAndJoinedFrames) {
  std::string a = FrameBuilder().add("9").add("1").add("13").finish();
  std::string b = FrameBuilder().add("62").add("1").finish();
  std::string stream = a + b;
  FrameBuffer buffer;
  // Holds owned strings, so the collected frames stay valid while later appends change the buffer.
  std::vector<std::string> got;
  // One byte at a time: no frame may come out early or twice.
  for (char c : stream) {
    buffer.append(std::string_view(&c, 1));
    // Drains in a loop because one append may in general complete several frames; here it yields
    // at most one per byte.
    while (auto f = buffer.next()) {
      got.push_back(*f);
    }
  }
  // Stops the test on a wrong count, since the lines below index both elements.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], a.substr(4));
  EXPECT_EQ(got[1], b.substr(4));
  EXPECT_EQ(buffer.buffered(), 0u);
}

// The length prefix is big-endian: 01 00 00 00 announces 16777216 bytes. The buffer must refuse on
// the prefix alone, without waiting for a body, and broken() is what tells this apart from a frame
// that is merely incomplete.
TEST(TwsFrameBuffer, RefusesOversizedLength) {
  FrameBuffer buffer;
  // The explicit size of 4 is needed because the string constructor would otherwise stop at the
  // first NUL and pass on one byte.
  buffer.append(std::string("\x01\x00\x00\x00", 4));
  EXPECT_FALSE(buffer.next());
  EXPECT_TRUE(buffer.broken());
}

// NUL ends a field rather than separating two, so "a\0" is one field, not "a" plus an empty one.
// "5\0\0" is two, the second empty, and a last field without its NUL still counts.
TEST(TwsFields, SplitOnNulKeepingAnUnterminatedLastField) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view payload;
    std::vector<std::string_view> fields;
  };
  const Case cases[] = {
      {""sv, {}},
      {"\0"sv, {""}},
      {"a"sv, {"a"}},
      {"a\0"sv, {"a"}},
      {"5\0\0"sv, {"5", ""}},
      {"5\0\0x\0"sv, {"5", "", "x"}},
      {"ab\0cd"sv, {"ab", "cd"}},
  };
  for (const auto& c : cases) {
    // PrintToString escapes the embedded NULs, so a failing case can be told from the others in
    // the output.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.payload)));
    FieldReader reader(c.payload);
    std::vector<std::string_view> got;
    while (!reader.at_end()) {
      got.push_back(reader.next());
    }
    EXPECT_EQ(got, c.fields);
    // Reading past the end gives an empty field and does not fail, so callers need at_end() or
    // has_at_least() to tell a missing field from an empty one.
    EXPECT_EQ(reader.next(), "");
    EXPECT_EQ(split_fields(c.payload), c.fields);
    // Runs from zero to one past the real count, with a new reader each time so that the count
    // starts at the first field. For an empty payload, 0 is satisfied and 1 is not.
    for (std::size_t n = 0; n <= c.fields.size() + 1; ++n) {
      EXPECT_EQ(FieldReader(c.payload).has_at_least(n), n <= c.fields.size()) << n;
    }
  }
}

// Absent values come in several spellings: empty text, the largest double in two notations, and
// Infinity. The largest 32-bit and 64-bit integers mean unset only to parse_decimal; parse_double
// returns them as ordinary numbers. Unparsable text such as "abc" gives the same empty result as
// an unset value.
TEST(TwsNumbers, UnsetFormsAreAbsentNotErrors) {
  struct Case {
    const char* text;
    std::optional<double> as_double;
    std::optional<double> as_decimal;
  };
  const Case cases[] = {
      {"", std::nullopt, std::nullopt},
      {"150.25", 150.25, 150.25},
      {"0", 0.0, 0.0},
      {"1.0E-4", 1.0e-4, 1.0e-4},
      {"1.2345678E7", 1.2345678e7, 1.2345678e7},
      {"1.7976931348623157E308", std::nullopt, std::nullopt},
      {"1.7976931348623157e+308", std::nullopt, std::nullopt},
      {"Infinity", std::nullopt, std::nullopt},
      {"2147483647", 2147483647.0, std::nullopt},
      {"9223372036854775807", 9223372036854775807.0, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
      {"-50", -50.0, -50.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_double(c.text), c.as_double) << c.text;
    EXPECT_EQ(parse_decimal(c.text), c.as_decimal) << c.text;
  }
  // Integer fields may arrive written as doubles, so "0.0" has to read as 0, while the largest
  // double still means unset.
  EXPECT_EQ(parse_integer("0.0"), 0);
  EXPECT_EQ(parse_integer("-1"), -1);
  EXPECT_EQ(parse_integer("1.7976931348623157E308"), std::nullopt);
}

TEST(TwsNumbers, FormatsLikeIbClients) {
  EXPECT_EQ(format_double(0.0), "0.0");
  EXPECT_EQ(format_double(150.25), "150.25");
  EXPECT_EQ(format_double(150.0), "150.0");
  EXPECT_EQ(format_decimal(100.0), "100");
  EXPECT_EQ(format_decimal(0.5), "0.5");
}

TEST(TwsDecoder, SentinelInIntegerFieldDoesNotAbort) {
  std::string payload = FrameBuilder()
                            .add("3")
                            .add("7")
                            .add("Filled")
                            .add("100")
                            .add("0")
                            .add("1.7976931348623157E308")
                            .add("1.7976931348623157E308")
                            .add("0")
                            .add("")
                            .add("5")
                            .add("")
                            .add("")
                            .finish()
                            .substr(4);
  auto result = decode_message(payload);
  ASSERT_TRUE(result.message) << result.error;
  // std::get throws if the variant holds another type, so this line also checks that id 3 decodes
  // to an OrderStatus.
  const auto& s = std::get<OrderStatus>(*result.message);
  EXPECT_EQ(s.status, "Filled");
  EXPECT_EQ(s.avg_fill_price, std::nullopt);
  // perm_id is sent as the unset double and ends up as 0, while the unset prices stay empty
  // optionals.
  EXPECT_EQ(s.perm_id, 0);
  EXPECT_EQ(s.last_fill_price, std::nullopt);
}

TEST(TwsDecoder, UnknownIdsAreKeptWholeAndTruncationIsReported) {
  auto other = decode_message(FrameBuilder().add("14").add("1").add("news").finish().substr(4));
  ASSERT_TRUE(other.message);
  EXPECT_EQ(std::get<OtherMessage>(*other.message).msg_id, 14);

  auto truncated =
      decode_message(FrameBuilder().add("5").add("12").add("265598").finish().substr(4));
  EXPECT_FALSE(truncated.message);
  // The id is still reported when decoding fails, so a caller can say which kind of message was
  // bad.
  EXPECT_EQ(truncated.msg_id, 5);
  EXPECT_FALSE(truncated.error.empty());

  // A repeat count larger than the message cannot hold is refused, not allocated.
  auto huge =
      decode_message(FrameBuilder().add("79").add("1").add("2000000000").finish().substr(4));
  EXPECT_FALSE(huge.message);
}

TEST(TwsDecoder, FieldCapCountsFieldsNotBytes) {
  // Builds exactly the cap: the first NUL ends "14" and each of the other 65535 ends an empty
  // field, 65536 in all. One more NUL makes 65537 and is refused.
  std::string at_cap = "14";
  at_cap.append(kMaxFrameFields, '\0');
  auto kept = decode_message(at_cap);
  ASSERT_TRUE(kept.message) << kept.error;
  EXPECT_EQ(std::get<OtherMessage>(*kept.message).fields.size(), kMaxFrameFields);

  auto refused = decode_message(at_cap + '\0');
  EXPECT_FALSE(refused.message);
  EXPECT_EQ(refused.msg_id, 14);
  EXPECT_EQ(refused.error, "more than 65536 fields");

  // Longer than the cap in bytes, far below it in fields.
  std::string long_text(kMaxFrameFields * 2, 'x');
  auto few = decode_message(FrameBuilder().add("14").add(long_text).finish().substr(4));
  ASSERT_TRUE(few.message) << few.error;
  EXPECT_THAT(std::get<OtherMessage>(*few.message).fields, ::testing::ElementsAre("14", long_text));
}

TEST(TwsDecoder, RepeatCountMayClaimExactlyTheFieldsLeft) {
  // One description of eight fields: con id, symbol, type, exchange, currency,
  // no derivative types, description, issuer id.
  const std::vector<std::string> description = {"265598", "AAPL", "STK",       "NASDAQ",
                                                "USD",    "0",    "APPLE INC", ""};
  struct Case {
    std::size_t fields_sent;
    bool decodes;
  };
  // With a repeat count of 1, eight remaining fields are just enough. Sending seven drops the
  // empty issuer id, which matters because an empty field still takes its place on the wire.
  for (auto c : {Case{8, true}, Case{7, false}}) {
    FrameBuilder b;
    b.add("79").add("9003").add("1");
    for (std::size_t i = 0; i < c.fields_sent; ++i) {
      b.add(description[i]);
    }
    auto result = decode_message(b.finish().substr(4));
    EXPECT_EQ(result.message.has_value(), c.decodes) << c.fields_sent << ": " << result.error;
    // The check above does not stop the test, so this guard keeps an unexpected failure from
    // dereferencing an empty message.
    if (result.message) {
      const auto& samples = std::get<SymbolSamples>(*result.message);
      ASSERT_EQ(samples.descriptions.size(), 1u);
      EXPECT_EQ(samples.descriptions[0].description, "APPLE INC");
    } else {
      EXPECT_EQ(result.error, "message 79 is truncated");
    }
  }
}

// Several groups in this message are present only when an earlier field says so, or repeat by a
// count. One wrong decision shifts every later field, so the test fills several such groups and
// then checks a value that lies behind them.
TEST(TwsDecoder, OpenOrderWithComboLegsAndAlgoStaysAligned) {
  // Delta-neutral type empty (no B1 group), one combo leg, one algo parameter.
  std::vector<std::string> f = {"5",     "7",   "1",   "SPY", "BAG", "",  "0",   "",    "",
                                "SMART", "USD", "",    "",    "BUY", "1", "LMT", "1.5", "",
                                "DAY",   "",    "DU1", "",    "0",   "",  "3",   "99",  "0"};
  // Pads the 27 leading fields with 35 empty ones, so that deltaNeutralOrderType lands at index
  // 62. Adding a leading field must not move that position.
  f.resize(62, "");
  f.push_back("");                                       // deltaNeutralOrderType
  f.push_back("");                                       // deltaNeutralAuxPrice
  f.insert(f.end(), {"0", "0", "", "", "", "", "leg"});  // B2
  f.push_back("1");                                      // one combo leg
  f.insert(f.end(), {"11", "1", "BUY", "SMART", "0", "0", "", "-1"});
  // A second count, separate from the leg count above, followed by one price per entry.
  f.insert(f.end(), {"1", "0.5"});                    // order combo leg prices
  f.push_back("0");                                   // smart routing params
  f.insert(f.end(), {"", "", "0.1"});                 // scale, increment > 0
  f.insert(f.end(), {"", "", "", "0", "", "", "0"});  // B8
  f.push_back("");                                    // hedgeType
  f.insert(f.end(), {"0", "", "", "0", "0"});         // B11
  // A non-empty algo name is followed by a parameter count and then key and value pairs, here one
  // pair.
  f.push_back("Adaptive");
  f.insert(f.end(), {"1", "adaptivePriority", "Normal"});
  f.insert(f.end(), {"0", "0", "PreSubmitted", "tail"});
  FrameBuilder b;
  for (const auto& x : f) {
    b.add(x);
  }
  auto result = decode_message(b.finish().substr(4));
  ASSERT_TRUE(result.message) << result.error;
  const auto& o = std::get<OpenOrder>(*result.message);
  // The status follows all the optional groups, so it matches only if each was read at its exact
  // length. client_id and perm_id come from indexes 24 and 25, ahead of the padding.
  EXPECT_EQ(o.order_state.status, "PreSubmitted");
  EXPECT_EQ(o.order.client_id, 3);
  EXPECT_EQ(o.order.perm_id, 99);
}

}  // namespace
}  // namespace corvane::tws

namespace corvane::tws {
namespace {

// Turns readable text into a payload with no length prefix, ready for decode_message. Every '|'
// becomes NUL, so a field cannot itself contain that character.
std::string payload_of(std::string_view dotted) {
  std::string out(dotted);
  std::replace(out.begin(), out.end(), '|', '\0');
  return out;
}

// Short or garbled market-data frames are clear errors naming what is wrong,
// never a record with made-up values.
TEST(TwsDecoder, BrokenMarketDataIsAnError) {
  struct Case {
    const char* payload;  // '|' stands for NUL
    const char* error;
  };
  // The wrong-value rows expect an error naming the field, the short rows one naming the message
  // id. The row with tick-by-tick type 7 is short as well, yet the type is what gets reported, so
  // it has to be checked before the fields that depend on it.
  const Case cases[] = {
      {"1|6|9101|", "message 1 is truncated"},
      {"1|6|9101|1|150.24|", "message 1 is truncated"},
      {"1|6|9101|bid|150.24|300|0|", "TICK_PRICE has no valid tick type"},
      {"1|6|9101|-3|150.24|300|0|", "TICK_PRICE has no valid tick type"},
      {"2|6|9101|8|", "message 2 is truncated"},
      {"45|6|9101|", "message 45 is truncated"},
      {"46|6|9101|x|1|", "TICK_STRING has no valid tick type"},
      {"81|9101|0.01|", "message 81 is truncated"},
      {"58|1|", "message 58 is truncated"},
      {"12|1|9102|0|5|1|150.24|200|", "MARKET_DEPTH has unknown operation 5"},
      {"12|1|9102|0|0|2|150.24|200|", "MARKET_DEPTH has unknown side 2"},
      {"12|1|9102|-1|0|1|150.24|200|", "MARKET_DEPTH has negative position -1"},
      {"12|1|9102|0|0|1|150.24|", "message 12 is truncated"},
      {"13|1|9102|0|ARCA|1|0|150.26|", "message 13 is truncated"},
      {"13|1|9102|0|ARCA|7|0|150.26|100|1|", "MARKET_DEPTH_L2 has unknown operation 7"},
      {"99|9103|7|1705770000|", "TICK_BY_TICK has unknown tick type 7"},
      {"99|9103|1|1705770000|150.25|", "message 99 is truncated"},
      {"99|9103|3|1705770000|150.24|150.26|200|", "message 99 is truncated"},
      {"99|9103|4|", "message 99 is truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto result = decode_message(payload_of(c.payload));
    EXPECT_FALSE(result.message);
    EXPECT_EQ(result.error, c.error);
  }
}

// Delayed ticks arrive under their own numbers; the client keys on the live
// ones and keeps the fact that they were delayed.
TEST(TwsDecoder, DelayedTicksTakeTheirLiveNumbers) {
  // The mapping has no constant offset: 66 gives 1, a difference of 65, but 69 gives 0 and 68
  // gives 4.
  const std::pair<int, int> delayed[] = {{66, 1}, {67, 2}, {68, 4},  {69, 0},  {70, 3}, {71, 5},
                                         {72, 6}, {73, 7}, {74, 8},  {75, 9},  {76, 14}, {88, 45}};
  for (auto [sent, live] : delayed) {
    SCOPED_TRACE(sent);
    EXPECT_EQ(live_tick_type(sent), std::make_pair(live, true));
  }
  // Live numbers pass through unchanged and unflagged. 89 and 90 lie just above the delayed 88, so
  // a plain "66 and up" test would wrongly catch them.
  for (int live : {0, 1, 2, 3, 4, 5, 8, 45, 46, 48, 89, 90}) {
    SCOPED_TRACE(live);
    EXPECT_EQ(live_tick_type(live), std::make_pair(live, false));
  }
  // Checks that the decoder itself applies the mapping: 68 on the wire comes out as the live
  // last-price type with the delayed flag set. The volume tick below does the same for the size
  // message, from 74 to 8.
  auto last = decode_message(payload_of("1|6|9101|68|150.25|100|0|"));
  ASSERT_TRUE(last.message) << last.error;
  const auto& price = std::get<TickPrice>(*last.message);
  EXPECT_EQ(price.tick_type, tick::kLast);
  EXPECT_TRUE(price.delayed);
  auto volume = decode_message(payload_of("2|6|9101|74|5000|"));
  ASSERT_TRUE(volume.message) << volume.error;
  EXPECT_EQ(std::get<TickSize>(*volume.message).tick_type, tick::kVolume);
  EXPECT_TRUE(std::get<TickSize>(*volume.message).delayed);
  // A size tick carries a decimal, not an integer.
  auto half = decode_message(payload_of("2|6|9101|0|0.5|"));
  ASSERT_TRUE(half.message) << half.error;
  EXPECT_EQ(std::get<TickSize>(*half.message).size, 0.5);
}

}  // namespace
}  // namespace corvane::tws
