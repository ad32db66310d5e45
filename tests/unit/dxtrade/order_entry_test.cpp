/*
 * Checks how an order request becomes the text sent to the platform and how the answer to the
 * pre-check is read back. Random bytes become a UUID, the UUID a four-digit number, and that
 * number the request id; the payload tests pass a fixed id instead, so their expected text can be
 * exact. Payloads are compared as whole strings, so member order and number format count as much
 * as the values. The optional inputs matter most here: a missing or unusable one either drops its
 * member or leaves an empty value.
 */
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dxtrade/order_entry.h"
#include "core/dxtrade/request_id.h"
#include "tests/support/orders.h"

namespace corvane::dxtrade {
namespace {

// Hands out the given bytes in order, again from the start when used up.
class FixedBytes final : public RandomSource {
 public:
  // The list must hold at least one byte, because fill() takes its index modulo the size.
  explicit FixedBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  void fill(std::span<std::uint8_t> out) override {
    for (std::uint8_t& b : out) {
      b = bytes_[next_ % bytes_.size()];
      ++next_;
    }
  }

 private:
  std::vector<std::uint8_t> bytes_;
  // Kept across calls to fill(), so a second draw continues where the first one stopped.
  std::size_t next_ = 0;
};

// All zeros and all ones show that the fixed bits are both set and cleared, not just left as
// drawn. In the text, character 14 is the high half of byte 6 (version) and character 19 the high
// half of byte 8 (variant), whose top bits 10 allow only 8, 9, a or b.
TEST(RequestIdTest, VersionAndVariantBitsWhateverTheBytes) {
  for (std::uint8_t fill : {0x00, 0xFF, 0x5A}) {
    FixedBytes random({fill});
    const Uuid uuid = draw_uuid_v4(random);
    EXPECT_EQ(uuid[6] >> 4, 4) << int(fill);
    EXPECT_EQ(uuid[8] >> 6, 2) << int(fill);
    const std::string text = uuid_text(uuid);
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos) << text;
  }
  // Only byte 6 changes here, from 66 to 46; byte 8 is 88, which already starts with the bits 10.
  FixedBytes counting({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC,
                       0xDD, 0xEE, 0xFF});
  EXPECT_EQ(uuid_text(draw_uuid_v4(counting)), "00112233-4455-4677-8899-aabbccddeeff");
}

TEST(RequestIdTest, NumberIsTheWhole128BitValueModulo9000PlusOne1000) {
  struct Case {
    Uuid uuid;
    int number;
  };
  // Bytes are read with the most significant first, so the last one counts units: a 1 there gives
  // 1 + 1000 = 1001, while the value 9000 wraps to 0 and gives 1000.
  Uuid one{};
  one[15] = 1;
  Uuid wrap{};  // 9000 = 0x2328
  wrap[14] = 0x23;
  wrap[15] = 0x28;
  Uuid high{};  // 2^120 mod 9000 = 1576: right only when every byte counts
  high[0] = 1;
  Uuid all{};  // (2^128 - 1) mod 9000 = 7455
  all.fill(0xFF);
  const Case cases[] = {{Uuid{}, 1000}, {one, 1001}, {wrap, 1000}, {high, 2576}, {all, 8455}};
  for (const auto& c : cases)
    EXPECT_EQ(request_number(c.uuid), c.number) << uuid_text(c.uuid);

  // With 9000 possible numbers, 200 draws rarely collide, so asking for more than 100 different
  // ones leaves wide room for chance while still catching a source that repeats itself.
  std::set<int> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = request_id(system_random(), "T");
    ASSERT_EQ(id.size(), std::string("gwt-uid-NNNN-T").size()) << id;
    // The prefix "gwt-uid-" is 8 characters long, so the number starts at index 8.
    const int n = std::stoi(id.substr(8, 4));
    EXPECT_GE(n, 1000);
    EXPECT_LE(n, 9999);
    seen.insert(n);
  }
  EXPECT_GT(seen.size(), 100u) << "the system source gives varied numbers";
}

// The sign comes from the side alone, applied to the absolute quantity. Whole values are written
// without a fraction or exponent, except zero, which comes out as "0.0".
TEST(OrderPayloadTest, SignedQuantity) {
  struct Case {
    double quantity;
    const char* side;
    const char* text;
  };
  const Case cases[] = {
      {100, "BUY", "100"},
      {100, "SELL", "-100"},
      {-100, "SELL", "-100"},  // the given sign is ignored
      {-100, "BUY", "100"},
      {0.5, "BUY", "0.5"},
      {0.5, "SELL", "-0.5"},
      {0, "BUY", "0.0"},
      {1e15, "BUY", "1000000000000000"},
      {100, "sell", "100"},  // only the exact "SELL" negates
      {2.25, "SHORT", "2.25"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(signed_quantity_json(c.quantity, c.side), c.text) << c.quantity << " " << c.side;
}

// The two 64-bit limits are accepted and one above the maximum is refused instead of wrapping. A
// single leading sign and leading zeros are fine; blanks, fractions and trailing letters are not.
TEST(OrderPayloadTest, LegInstrumentIdOnlyForWholeDecimalsThatFit) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> id;
  };
  const Case cases[] = {
      {"12345", 12345},
      {"-7", -7},
      {"+7", 7},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"12a", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {" 12", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(leg_instrument_id(c.text), c.id) << "'" << c.text << "'";
}

TEST(OrderPayloadTest, MembersByOrderTypeAndRoute) {
  struct Case {
    const char* name;
    OrderRequest request;
    std::optional<std::string> account;
    std::optional<std::string> route;
    const char* payload;
  };
  // The limit price from the helper stays set and a stop price is added, yet neither may appear in
  // the payload: the order type decides which prices are sent, not which fields are filled.
  OrderRequest market = test::sell_100_aapl_limit();
  market.side = "BUY";
  market.order_type = "MARKET";
  market.quantity = 0.5;
  market.stop_price = 9.0;
  market.instrument_id = std::nullopt;
  market.position_effect = "CLOSING";
  OrderRequest stop_limit = test::sell_100_aapl_limit();
  stop_limit.order_type = "STOP_LIMIT";
  stop_limit.stop_price = 10.0;
  OrderRequest stop_market = test::sell_100_aapl_limit();
  stop_market.order_type = "STOP_MARKET";
  stop_market.limit_price = std::nullopt;
  stop_market.stop_price = 9.75;
  // Not a whole decimal, so the leg goes out without instrumentId and the symbol alone names the
  // instrument.
  stop_market.instrument_id = "12a";
  // A missing account is still sent, as an empty accountId, whereas a missing route removes
  // additionalParameters altogether.
  const Case cases[] = {
      {"limit with route", test::sell_100_aapl_limit(), "42", "SMART",
       R"({"accountId":"42","additionalParameters":{"DXBRO_ROUTING":"SMART"},)"
       R"("legs":[{"instrumentId":12345,"positionEffect":"OPENING","ratioQuantity":1,)"
       R"("symbol":"AAPL"}],"limitPrice":10.5,"orderSide":"SELL","orderType":"LIMIT",)"
       R"("quantity":-100,"requestId":"gwt-uid-1234-T","timeInForce":"DAY"})"},
      {"market without account or route: no prices", market, std::nullopt, std::nullopt,
       R"({"accountId":"","legs":[{"positionEffect":"CLOSING","ratioQuantity":1,)"
       R"("symbol":"AAPL"}],"orderSide":"BUY","orderType":"MARKET","quantity":0.5,)"
       R"("requestId":"gwt-uid-1234-T","timeInForce":"DAY"})"},
      {"stop limit: both prices", stop_limit, "42", std::nullopt,
       R"({"accountId":"42","legs":[{"instrumentId":12345,"positionEffect":"OPENING",)"
       R"("ratioQuantity":1,"symbol":"AAPL"}],"limitPrice":10.5,"orderSide":"SELL",)"
       R"("orderType":"STOP_LIMIT","quantity":-100,"requestId":"gwt-uid-1234-T",)"
       R"("stopPrice":10.0,"timeInForce":"DAY"})"},
      {"stop market: stop price only, id 12a left out", stop_market, "42", std::nullopt,
       R"({"accountId":"42","legs":[{"positionEffect":"OPENING","ratioQuantity":1,)"
       R"("symbol":"AAPL"}],"orderSide":"SELL","orderType":"STOP_MARKET","quantity":-100,)"
       R"("requestId":"gwt-uid-1234-T","stopPrice":9.75,"timeInForce":"DAY"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(order_payload(c.request, c.account, c.route, "gwt-uid-1234-T"), c.payload);
  }
}

// The pre-check's answer as a preview (and as place_order's line reads it):
// a numeric resultingBP or nothing but the raw body.
TEST(PrecheckAnswerTest, FiguresOnlyWithANumericResultingBp) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<double> resulting, effect;
    std::optional<bool> day_trader;
    std::string raw;
  };
  // 600 characters in total, so the raw text is cut to its first 500: the 300 opening brackets and
  // 200 of the closing ones.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  // Once resultingBP is a number, a missing or mistyped effect becomes 0.0 and the flag false, and
  // raw stays empty. Otherwise the three figures are unset, which is what tells an empty body from
  // a successful answer.
  const Case cases[] = {
      {"everything", R"({"resultingBP":100.5,"estimatedBPEffect":-20,"metrics":{"potentialDayTrader":true}})",
       100.5, -20.0, true, ""},
      {"no effect, no metrics", R"({"resultingBP":7})", 7.0, 0.0, false, ""},
      {"a day-trader flag that is no boolean", R"({"resultingBP":7,"metrics":{"potentialDayTrader":"yes"}})",
       7.0, 0.0, false, ""},
      {"an effect that is no number", R"({"resultingBP":7,"estimatedBPEffect":"-3"})", 7.0, 0.0,
       false, ""},
      {"resultingBP as text", R"({"resultingBP":"7"})", std::nullopt, std::nullopt, std::nullopt,
       R"({"resultingBP":"7"})"},
      {"not JSON", "Service busy", std::nullopt, std::nullopt, std::nullopt, "Service busy"},
      {"an array", "[1]", std::nullopt, std::nullopt, std::nullopt, "[1]"},
      {"empty", "", std::nullopt, std::nullopt, std::nullopt, ""},
      {"nested too deep", deep, std::nullopt, std::nullopt, std::nullopt, deep.substr(0, 500)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const OrderPreview p = read_precheck(c.body);
    EXPECT_EQ(p.resulting_buying_power, c.resulting);
    EXPECT_EQ(p.buying_power_effect, c.effect);
    EXPECT_EQ(p.day_trader, c.day_trader);
    EXPECT_EQ(p.raw, c.raw);
  }
}

TEST(ClosePositionTest, MembersInDeclarationOrder) {
  EXPECT_EQ(close_position_body("P-1", "AAPL", "42", "gwt-uid-1000-x"),
            R"({"positionKey":{"accountId":"42","positionCode":"P-1","symbol":"AAPL"},)"
            R"("requestId":"gwt-uid-1000-x"})");
  // Without an account the member is left out here, unlike in the order payload, which sends an
  // empty accountId.
  EXPECT_EQ(
      close_position_body("P-1", "AAPL", std::nullopt, "gwt-uid-1000-x"),
      R"({"positionKey":{"positionCode":"P-1","symbol":"AAPL"},"requestId":"gwt-uid-1000-x"})");
}

}  // namespace
}  // namespace corvane::dxtrade
