// Pins both directions of the wire to the reference byte sequences in
// tests/data/tws: what the client encodes, what it decodes, and what the
// simulator's gateway sends, so neither side can drift with the other.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "core/ibkr/tws/decoder.h"
#include "core/ibkr/tws/encoder.h"
#include "core/ibkr/tws/wire.h"
#include "sim/tws/gateway.h"
#include "tests/unit/tws/tws_test_support.h"

namespace corvane::tws {
namespace {

using testing::golden;
using testing::golden_payload;

// Compares encoders, decoders and the simulator with one shared set of stored frames. The request
// test builds each message and expects exactly the bytes of golden(), with limit_order() and
// executions_filter() giving the values those references hold. The response tests pass
// golden_payload(), the bytes without the length prefix, through decode_as() and check the fields.
// The gateway tests send reference requests through RawConnection and compare the answers frame by
// frame, so they depend on the order and the number of frames sent.
Order limit_order() {
  Order o;
  o.action = "BUY";
  o.total_quantity = 100;
  o.order_type = "LMT";
  o.lmt_price = 150.25;
  o.tif = "DAY";
  o.account = "DU1234567";
  return o;
}

// The same request is later sent to the gateway, where this account and time let both of the
// account's fills through.
ExecutionFilter executions_filter() {
  ExecutionFilter f;
  f.account = "DU1234567";
  f.time = "20240125 09:30:00";
  return f;
}

TEST(TwsGoldenRequests, EncodeToReferenceBytes) {
  // The variants start from the limit order and change just what sets them apart, so a mismatch in
  // one reference points to those fields.
  Order market = limit_order();
  market.order_type = "MKT";
  // The price is emptied, not set to 0.0, because an optional holding zero is a price and an empty
  // one is not.
  market.lmt_price.reset();
  Order stop = limit_order();
  stop.action = "SELL";
  stop.order_type = "STP";
  stop.lmt_price.reset();
  // The stop price travels in aux_price; lmt_price stays empty for a plain stop.
  stop.aux_price = 145.5;
  stop.tif = "GTC";
  Order stop_limit = limit_order();
  stop_limit.action = "SELL";
  stop_limit.order_type = "STP LMT";
  // A stop-limit order needs both prices: it triggers at 145.5 and then sells at no less than
  // 145.25.
  stop_limit.lmt_price = 145.25;
  stop_limit.aux_price = 145.5;
  Order what_if = limit_order();
  // A what-if order asks for margin and commission figures without being placed, and differs from
  // the plain limit order in this flag alone.
  what_if.what_if = true;
  // Each name is a reference frame and each value the encoder's output for it. The ids must agree
  // with those stored in the frames, such as 9001 for the account summary or 12 for the orders.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"hello", encode_hello()},
      {"start_api_2001", encode_start_api(2001)},
      {"req_ids", encode_req_ids()},
      {"req_managed_accts", encode_req_managed_accounts()},
      {"req_positions", encode_req_positions()},
      {"cancel_positions", encode_cancel_positions()},
      {"req_account_summary_9001", encode_req_account_summary(9001, "All", kAllAccountSummaryTags)},
      {"cancel_account_summary_9001", encode_cancel_account_summary(9001)},
      {"req_all_open_orders", encode_req_all_open_orders()},
      {"req_pnl_9002", encode_req_pnl(9002, "DU1234567", "")},
      {"cancel_pnl_9002", encode_cancel_pnl(9002)},
      {"place_order_lmt", encode_place_order(12, Contract::stock("AAPL"), limit_order())},
      {"place_order_mkt", encode_place_order(12, Contract::stock("AAPL"), market)},
      {"place_order_stp", encode_place_order(12, Contract::stock("AAPL"), stop)},
      {"place_order_stp_lmt", encode_place_order(12, Contract::stock("AAPL"), stop_limit)},
      {"place_order_what_if", encode_place_order(12, Contract::stock("AAPL"), what_if)},
      {"cancel_order_12", encode_cancel_order(12, "")},
      {"req_matching_symbols_9003", encode_req_matching_symbols(9003, "AAPL")},
      {"req_contract_data_9004", encode_req_contract_data(9004, Contract::stock("AAPL"))},
      {"req_mkt_data_9101", encode_req_mkt_data(9101, Contract::stock("AAPL"), kShortableTicks)},
      {"req_mkt_data_9105_default", encode_req_mkt_data(9105, Contract::stock("AAPL"), "")},
      {"cancel_mkt_data_9101", encode_cancel_mkt_data(9101)},
      {"req_market_data_type_3", encode_req_market_data_type(3)},
      {"req_mkt_depth_9102", encode_req_mkt_depth(9102, Contract::stock("AAPL"), 10, true)},
      {"cancel_mkt_depth_9102", encode_cancel_mkt_depth(9102, true)},
      {"req_tick_by_tick_9103",
       encode_req_tick_by_tick(9103, Contract::stock("AAPL"), "AllLast")},
      {"cancel_tick_by_tick_9103", encode_cancel_tick_by_tick(9103)},
      {"req_completed_orders", encode_req_completed_orders(false)},
      {"req_executions_9104", encode_req_executions(9104, executions_filter())},
  };
  for (const auto& [name, bytes] : cases) {
    // EXPECT lets the remaining cases run, and the streamed name tells which frame differs.
    EXPECT_EQ(bytes, golden(name)) << name;
  }
}

// Decodes a reference payload and insists on the message kind T. A decoding error or another kind
// is recorded as a failure and gives back a default T, so the caller's field checks can still run.
// For messages with nothing else to check, a call whose result is ignored is the whole test.
template <typename T>
T decode_as(const std::string& name) {
  auto result = decode_message(golden_payload(name));
  EXPECT_TRUE(result.message) << name << ": " << result.error;
  if (!result.message || !std::holds_alternative<T>(*result.message)) {
    ADD_FAILURE() << name << " decoded to the wrong kind";
    return T{};
  }
  return std::get<T>(*result.message);
}

TEST(TwsGoldenResponses, HandshakeAndAccounts) {
  // The server's first reply has a decoder of its own and does not go through decode_message().
  auto hello = decode_server_hello(golden_payload("server_hello"));
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->server_version, 176);
  EXPECT_EQ(hello->connection_time, "20240120 12:00:00 EST");
  EXPECT_EQ(decode_as<NextValidId>("next_valid_id").order_id, 13);
  EXPECT_THAT(decode_as<ManagedAccounts>("managed_accts").accounts,
              ::testing::ElementsAre("DU1234567", "DU7654321"));
}

TEST(TwsGoldenResponses, PositionsAndAccountSummary) {
  auto p = decode_as<PositionRow>("position_data");
  EXPECT_EQ(p.account, "DU1234567");
  EXPECT_EQ(p.contract.con_id, 265598);
  EXPECT_EQ(p.contract.symbol, "AAPL");
  EXPECT_EQ(p.contract.sec_type, "STK");
  EXPECT_EQ(p.contract.exchange, "NASDAQ");
  EXPECT_EQ(p.contract.currency, "USD");
  EXPECT_EQ(p.contract.trading_class, "NMS");
  EXPECT_EQ(p.position, 100.0);
  EXPECT_DOUBLE_EQ(p.avg_cost, 150.25);
  decode_as<PositionEnd>("position_end");

  auto row = decode_as<AccountSummaryRow>("account_summary");
  EXPECT_EQ(row.req_id, 9001);
  EXPECT_EQ(row.account, "DU1234567");
  EXPECT_EQ(row.tag, "NetLiquidation");
  // The value stays the text that was sent, so its digits are compared exactly and not as a
  // number.
  EXPECT_EQ(row.value, "100523.17");
  EXPECT_EQ(row.currency, "USD");
  EXPECT_EQ(decode_as<AccountSummaryEnd>("account_summary_end").req_id, 9001);
}

TEST(TwsGoldenResponses, OrdersAndNotices) {
  auto o = decode_as<OpenOrder>("open_order");
  EXPECT_EQ(o.order_id, 12);
  EXPECT_EQ(o.contract.con_id, 265598);
  EXPECT_EQ(o.contract.symbol, "AAPL");
  EXPECT_EQ(o.contract.exchange, "SMART");
  EXPECT_EQ(o.order.action, "BUY");
  EXPECT_EQ(o.order.total_quantity, 100.0);
  EXPECT_EQ(o.order.order_type, "LMT");
  EXPECT_EQ(o.order.lmt_price, 150.25);
  EXPECT_EQ(o.order.tif, "DAY");
  EXPECT_EQ(o.order.account, "DU1234567");
  EXPECT_EQ(o.order.client_id, 2001);
  EXPECT_EQ(o.order.perm_id, 1234567890);
  EXPECT_EQ(o.order_state.status, "Submitted");

  // A live order: no what-if flag, and TWS computed none of the figures.
  EXPECT_FALSE(o.order.what_if);
  // Each figure is an optional, and one holding 0.0 would count as present. The check therefore
  // fails if an uncomputed figure is decoded as zero.
  for (const auto& figure :
       {o.order_state.init_margin_before, o.order_state.maint_margin_before,
        o.order_state.equity_with_loan_before, o.order_state.init_margin_change,
        o.order_state.maint_margin_change, o.order_state.equity_with_loan_change,
        o.order_state.init_margin_after, o.order_state.maint_margin_after,
        o.order_state.equity_with_loan_after, o.order_state.commission,
        o.order_state.min_commission, o.order_state.max_commission}) {
    EXPECT_FALSE(figure);
  }
  EXPECT_EQ(o.order_state.commission_currency, "");
  EXPECT_EQ(o.order_state.warning_text, "");

  auto w = decode_as<OpenOrder>("open_order_what_if");
  EXPECT_EQ(w.order_id, 12);
  EXPECT_TRUE(w.order.what_if);
  const OrderState& st = w.order_state;
  // The figures fit together, which helps to spot a swapped field: 12000.5 + 3756.25 = 15756.75
  // for the initial margin, 10000.25 + 3005 = 13005.25 for maintenance, and 100523.17 - 1 =
  // 100522.17 for equity.
  EXPECT_EQ(st.init_margin_before, 12000.5);
  EXPECT_EQ(st.maint_margin_before, 10000.25);
  EXPECT_EQ(st.equity_with_loan_before, 100523.17);
  EXPECT_EQ(st.init_margin_change, 3756.25);
  EXPECT_EQ(st.maint_margin_change, 3005.0);
  EXPECT_EQ(st.equity_with_loan_change, -1.0);
  EXPECT_EQ(st.init_margin_after, 15756.75);
  EXPECT_EQ(st.maint_margin_after, 13005.25);
  EXPECT_EQ(st.equity_with_loan_after, 100522.17);
  EXPECT_EQ(st.commission, 1.0);
  EXPECT_FALSE(st.min_commission) << "empty: not computed";
  EXPECT_FALSE(st.max_commission) << "the unset double: not computed";
  EXPECT_EQ(st.commission_currency, "USD");
  EXPECT_EQ(st.warning_text, "Order value exceeds 10% of net liquidation");
  // Cut after its status, a what-if answer is an error (its figures would
  // read as not computed); a live order cut there is still the order.
  for (bool what_if : {true, false}) {
    std::string payload = golden_payload(what_if ? "open_order_what_if" : "open_order");
    std::size_t at = 0;
    // Each step moves just past the next zero byte. After 95 steps at is the start of the field
    // with index 95, so the cut payload holds 95 whole fields, the last one still terminated.
    for (int field = 0; field < 95; ++field) {
      at = payload.find('\0', at) + 1;
    }
    auto cut = decode_message(payload.substr(0, at));
    // The same cut gives opposite results: the what-if answer must be refused and the live order
    // accepted.
    EXPECT_EQ(cut.message.has_value(), !what_if) << cut.error;
  }

  auto s = decode_as<OrderStatus>("order_status");
  EXPECT_EQ(s.order_id, 12);
  EXPECT_EQ(s.status, "Submitted");
  EXPECT_EQ(s.filled, 0.0);
  EXPECT_EQ(s.remaining, 100.0);
  EXPECT_EQ(s.avg_fill_price, 0.0);
  EXPECT_EQ(s.perm_id, 1234567890);
  EXPECT_EQ(s.client_id, 2001);
  decode_as<OpenOrderEnd>("open_order_end");

  auto cancelled = decode_as<ErrorNotice>("err_202");
  // The notice's id is the order's here, while the farm notice below has -1 because it concerns no
  // request or order.
  EXPECT_EQ(cancelled.id, 12);
  EXPECT_EQ(cancelled.code, 202);
  EXPECT_EQ(cancelled.message, "Order Canceled - reason:");
  auto farm = decode_as<ErrorNotice>("err_2104");
  EXPECT_EQ(farm.id, -1);
  EXPECT_EQ(farm.code, 2104);
  EXPECT_TRUE(is_informational(farm.code));
}

TEST(TwsGoldenResponses, PnlSymbolsAndContracts) {
  auto pnl = decode_as<Pnl>("pnl");
  EXPECT_EQ(pnl.req_id, 9002);
  EXPECT_EQ(pnl.daily_pnl, -125.5);
  EXPECT_EQ(pnl.unrealized_pnl, 310.25);
  // A realized figure of 0.0 was sent and must be read as a value, not as missing.
  EXPECT_EQ(pnl.realized_pnl, 0.0);

  auto samples = decode_as<SymbolSamples>("symbol_samples");
  EXPECT_EQ(samples.req_id, 9003);
  ASSERT_EQ(samples.descriptions.size(), 1u);
  const auto& d = samples.descriptions[0];
  EXPECT_EQ(d.contract.con_id, 265598);
  EXPECT_EQ(d.contract.symbol, "AAPL");
  EXPECT_EQ(d.contract.sec_type, "STK");
  EXPECT_EQ(d.contract.primary_exchange, "NASDAQ");
  EXPECT_EQ(d.contract.currency, "USD");
  EXPECT_THAT(d.derivative_sec_types, ::testing::ElementsAre("OPT", "WAR"));
  EXPECT_EQ(d.description, "APPLE INC");

  auto details = decode_as<ContractDetails>("contract_data");
  EXPECT_EQ(details.req_id, 9004);
  EXPECT_EQ(details.contract.con_id, 265598);
  EXPECT_EQ(details.contract.symbol, "AAPL");
  EXPECT_EQ(details.contract.currency, "USD");
  EXPECT_EQ(details.min_tick, 0.01);
  EXPECT_EQ(details.long_name, "APPLE INC");
  EXPECT_EQ(details.contract.primary_exchange, "NASDAQ");
  // The hours come out as one entry per day. A closed day keeps its entry, so the list does not
  // skip dates.
  EXPECT_THAT(details.trading_hours_entries(),
              ::testing::ElementsAre("20240122:0930-20240122:1600", "20240123:CLOSED"));
  ASSERT_EQ(details.sec_id_list.size(), 1u);
  EXPECT_EQ(details.sec_id_list[0].second, "US0378331005");
  EXPECT_EQ(details.stock_type, "COMMON");
  EXPECT_EQ(details.suggested_size_increment, 100.0);
  EXPECT_EQ(decode_as<ContractDataEnd>("contract_data_end").req_id, 9004);
}

TEST(TwsGoldenResponses, MarketDataTicks) {
  // Shared by the price and the size cases. For sizes the price is nullopt, and that loop compares
  // just the type and the size.
  struct Case {
    std::string name;
    int tick_type;  // the live number
    bool delayed;
    std::optional<double> price;
    std::optional<double> size;
  };
  const std::vector<Case> prices = {
      {"tick_price", 1, false, 150.24, 300},
      {"tick_price_delayed", 2, true, 150.26, 200},
  };
  for (const auto& c : prices) {
    SCOPED_TRACE(c.name);
    auto t = decode_as<TickPrice>(c.name);
    EXPECT_EQ(t.req_id, 9101);
    // A delayed ask is reported under the live number 2 with delayed set, so callers can handle
    // both kinds by one number and still tell them apart.
    EXPECT_EQ(t.tick_type, c.tick_type);
    EXPECT_EQ(t.delayed, c.delayed);
    EXPECT_EQ(t.price, c.price);
    EXPECT_EQ(t.size, c.size);
    EXPECT_EQ(t.attr_mask, 3);
  }
  const std::vector<Case> sizes = {
      {"tick_size", tick::kVolume, false, std::nullopt, 1234567},
      {"tick_size_shortable", tick::kShortableShares, false, std::nullopt, 2500000},
  };
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.name);
    auto t = decode_as<TickSize>(c.name);
    EXPECT_EQ(t.req_id, 9101);
    EXPECT_EQ(t.tick_type, c.tick_type);
    EXPECT_EQ(t.size, c.size);
  }
  auto generic = decode_as<TickGeneric>("tick_generic");
  EXPECT_EQ(generic.tick_type, tick::kShortable);
  EXPECT_EQ(generic.value, 3.0);
  auto text = decode_as<TickString>("tick_string");
  EXPECT_EQ(text.tick_type, tick::kLastTimestamp);
  // The timestamp is a string tick, so it stays text here, while tick-by-tick messages give their
  // time as a number.
  EXPECT_EQ(text.value, "1705770000");
  auto params = decode_as<TickReqParams>("tick_req_params");
  EXPECT_EQ(params.req_id, 9101);
  EXPECT_EQ(params.min_tick, 0.01);
  EXPECT_EQ(params.bbo_exchange, "a6");
  EXPECT_EQ(params.snapshot_permissions, 3);
  auto type = decode_as<MarketDataType>("market_data_type");
  EXPECT_EQ(type.req_id, 9101);
  EXPECT_TRUE(type.delayed());
  EXPECT_EQ(decode_as<TickSnapshotEnd>("tick_snapshot_end").req_id, 9101);
  auto notice = decode_as<ErrorNotice>("err_10167");
  EXPECT_EQ(notice.id, 9101);
  EXPECT_EQ(notice.code, 10167);
}

TEST(TwsGoldenResponses, DepthAndTickByTick) {
  auto plain = decode_as<DepthUpdate>("market_depth");
  // The plain and the level 2 messages decode to the same type. The plain one has no market maker
  // or smart-depth flag, so those fields must keep their empty and false values.
  EXPECT_EQ(plain.req_id, 9102);
  EXPECT_EQ(plain.position, 0);
  EXPECT_EQ(plain.operation, DepthUpdate::kInsert);
  EXPECT_EQ(plain.side, DepthUpdate::kBid);
  EXPECT_EQ(plain.price, 150.24);
  EXPECT_EQ(plain.size, 200.0);
  EXPECT_EQ(plain.market_maker, "");
  EXPECT_FALSE(plain.smart_depth);
  auto l2 = decode_as<DepthUpdate>("market_depth_l2");
  EXPECT_EQ(l2.market_maker, "ARCA");
  EXPECT_EQ(l2.operation, DepthUpdate::kUpdate);
  EXPECT_EQ(l2.side, DepthUpdate::kAsk);
  EXPECT_EQ(l2.price, 150.26);
  EXPECT_EQ(l2.size, 100.0);
  EXPECT_TRUE(l2.smart_depth);

  // Both kinds of last trade share one layout and differ in tick_type, so the same checks serve
  // for the two. The range-for keeps the temporary vector alive for the whole loop.
  for (const auto& [name, type] : std::vector<std::pair<std::string, int>>{
           {"tick_by_tick_last", 1}, {"tick_by_tick_all_last", 2}}) {
    SCOPED_TRACE(name);
    auto t = decode_as<TickByTick>(name);
    EXPECT_EQ(t.req_id, 9103);
    EXPECT_EQ(t.tick_type, type);
    EXPECT_EQ(t.time, 1705770000);
    EXPECT_EQ(t.price, 150.25);
    EXPECT_EQ(t.size, 100.0);
    EXPECT_EQ(t.exchange, "NASDAQ");
  }
  // Quotes and midpoints use the same struct as trades but fill other members of it, so tick_type
  // decides which ones mean anything.
  auto quote = decode_as<TickByTick>("tick_by_tick_bid_ask");
  EXPECT_EQ(quote.bid_price, 150.24);
  EXPECT_EQ(quote.ask_price, 150.26);
  EXPECT_EQ(quote.bid_size, 200.0);
  EXPECT_EQ(quote.ask_size, 300.0);
  EXPECT_EQ(decode_as<TickByTick>("tick_by_tick_mid_point").mid_point, 150.25);

  auto pnl = decode_as<Pnl>("pnl_daily_only");
  EXPECT_EQ(pnl.daily_pnl, -100.0);
  // Figures left out of a tick must not turn into 0.0, which would read as a real profit or loss.
  EXPECT_EQ(pnl.unrealized_pnl, std::nullopt);
  EXPECT_EQ(pnl.realized_pnl, std::nullopt);
}

TEST(TwsGoldenResponses, CompletedOrdersAndExecutions) {
  auto c = decode_as<CompletedOrder>("completed_order");
  EXPECT_EQ(c.contract.con_id, 265598);
  EXPECT_EQ(c.contract.symbol, "AAPL");
  EXPECT_EQ(c.contract.trading_class, "NMS");
  EXPECT_EQ(c.order.action, "BUY");
  EXPECT_EQ(c.order.total_quantity, 100.0);
  EXPECT_EQ(c.order.order_type, "LMT");
  EXPECT_EQ(c.order.lmt_price, 150.25);
  EXPECT_EQ(c.order.tif, "DAY");
  EXPECT_EQ(c.order.account, "DU1234567");
  EXPECT_EQ(c.order.perm_id, 1234567890);
  EXPECT_EQ(c.order_state.status, "Filled");
  EXPECT_EQ(c.filled_quantity, 100.0);
  EXPECT_EQ(c.parent_perm_id, 0);
  EXPECT_EQ(c.completed_time, "20240125 10:30:00 US/Eastern");
  EXPECT_EQ(c.completed_status, "Filled");
  // The end marker has no fields to compare, so decoding to the right kind is the check.
  decode_as<CompletedOrdersEnd>("completed_orders_end");

  auto e = decode_as<Execution>("execution_data");
  EXPECT_EQ(e.req_id, 9104);
  EXPECT_EQ(e.order_id, 12);
  EXPECT_EQ(e.contract.con_id, 265598);
  EXPECT_EQ(e.contract.symbol, "AAPL");
  EXPECT_EQ(e.contract.exchange, "SMART");
  EXPECT_EQ(e.exec_id, "0000e0d5.65b1f2a3.01.01");
  EXPECT_EQ(e.time, "20240125 10:30:00 US/Eastern");
  EXPECT_EQ(e.account, "DU1234567");
  EXPECT_EQ(e.exchange, "ISLAND");
  EXPECT_EQ(e.side, "BOT");
  EXPECT_EQ(e.shares, 100.0);
  EXPECT_EQ(e.price, 150.25);
  EXPECT_EQ(e.perm_id, 1234567890);
  EXPECT_EQ(e.client_id, 2001);
  EXPECT_EQ(e.cum_qty, 100.0);
  EXPECT_EQ(e.avg_price, 150.25);
  EXPECT_EQ(e.last_liquidity, 1);

  auto r = decode_as<CommissionReport>("commission_report");
  // The exec_id is the link between a report and its fill, since the report carries no request id.
  EXPECT_EQ(r.exec_id, e.exec_id);
  EXPECT_EQ(r.commission, 1.0);
  EXPECT_EQ(r.currency, "USD");
  // These two were not given in the report. They must be empty, because zero would claim a result.
  EXPECT_EQ(r.realized_pnl, std::nullopt);
  EXPECT_EQ(r.yield, std::nullopt);
  EXPECT_EQ(decode_as<ExecutionDataEnd>("execution_data_end").req_id, 9104);
}

// The completed order's walk goes past the conditional groups, so each group
// that changes its length must keep the fields after it in place: the
// reference order with one group grown, and what the walk must still read.
TEST(TwsGoldenResponses, CompletedOrderGroupsKeepTheTailInPlace) {
  const std::string reference_payload = golden_payload("completed_order");
  const auto reference = split_fields(reference_payload);
  // Replaces count fields, starting at index at, with the given ones and joins the result again.
  // For example, with(53, {"", ""}, 6) takes out six fields and puts in two, so the rest moves
  // four places to the left. An empty replacement just deletes.
  auto with = [&](std::size_t at, std::vector<std::string> replace, std::size_t count = 1) {
    // Each call edits a fresh copy, so the indexes in the cases always refer to the reference
    // layout and the cases do not affect one another.
    std::vector<std::string> f(reference.begin(), reference.end());
    f.erase(f.begin() + static_cast<std::ptrdiff_t>(at),
            f.begin() + static_cast<std::ptrdiff_t>(at + count));
    f.insert(f.begin() + static_cast<std::ptrdiff_t>(at), replace.begin(), replace.end());
    std::string payload;
    for (const auto& field : f) {
      // Each field is followed by its zero byte, the last one included, as in a real payload.
      payload += field;
      payload += '\0';
    }
    return payload;
  };
  struct Case {
    const char* name;
    std::string payload;
    bool decodes;
  };
  // The cases shift the tail by different amounts: one combo leg adds 8 fields, a smart-routing
  // parameter 2, the scale group 7, the hedge parameter 1, the algo 3 and the two conditions 13. A
  // walk that miscounts one group then reads the completion fields from the wrong place. The first
  // case puts 101, the message id, in front and changes no group, which checks the split and join
  // themselves.
  const Case cases[] = {
      {"reference", with(0, {"101"}), true},
      // deltaNeutralOrderType empty: its 4-field group is absent
      {"no delta-neutral group", with(53, {"", ""}, 6), true},
      {"one combo leg", with(64, {"1", "1", "1", "BUY", "SMART", "0", "0", "", "-1"}), true},
      {"one smart-routing param", with(66, {"1", "tag", "value"}), true},
      {"scale group", with(69, {"0.05", "", "", "", "0", "", "", "0"}), true},
      {"hedge param", with(70, {"D", "0.5"}), true},
      {"algo with one param", with(75, {"Adaptive", "1", "adaptivePriority", "Normal"}), true},
      {"a price and a time condition",
       with(80, {"2", "1", "a", "1", "150.5", "265598", "SMART", "0", "3", "o", "1",
                 "20240125 15:00:00", "0", "0"}),
       true},
      {"an unknown condition type", with(80, {"1", "2", "a"}), false},
      {"cut before the completion time", with(94, {}, 7), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = decode_message(c.payload);
    // An unknown condition type has no known length, so nothing after it can be located and the
    // message must be refused, not guessed at.
    ASSERT_EQ(result.message.has_value(), c.decodes) << result.error;
    if (!c.decodes) {
      // A refusal must come with a text that says why.
      EXPECT_FALSE(result.error.empty());
      continue;
    }
    // These fields lie behind the groups, apart from the status and quantity that are checked with
    // them, so the right values here show that the walk stayed in step.
    const auto& o = std::get<CompletedOrder>(*result.message);
    EXPECT_EQ(o.order_state.status, "Filled");
    EXPECT_EQ(o.filled_quantity, 100.0);
    EXPECT_EQ(o.completed_time, "20240125 10:30:00 US/Eastern");
    EXPECT_EQ(o.completed_status, "Filled");
  }
}

// A bare socket speaking to the gateway, so the gateway's bytes are compared
// with the reference and not with what our own decoder accepts.
class RawConnection {
 public:
  // This overload of connect() throws on failure, so a gateway that is not listening fails the
  // test at once.
  explicit RawConnection(unsigned short port) : socket_(io_) {
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  }
  void send(const std::string& bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }
  // The next whole frame, length prefix included.
  std::string frame() {
    char header[4];
    // read() returns when the buffer is full and throws if the connection closes first. There is
    // no time limit, so asking for a frame the gateway does not send blocks the test.
    boost::asio::read(socket_, boost::asio::buffer(header));
    // The length is sent with its highest byte first: 00 00 01 02 means 256 + 2 = 258. The casts
    // to unsigned char keep a byte of 0x80 or more from turning negative before the shift.
    std::size_t length = (std::size_t{static_cast<unsigned char>(header[0])} << 24) |
                         (std::size_t{static_cast<unsigned char>(header[1])} << 16) |
                         (std::size_t{static_cast<unsigned char>(header[2])} << 8) |
                         std::size_t{static_cast<unsigned char>(header[3])};
    std::string payload(length, '\0');
    boost::asio::read(socket_, boost::asio::buffer(payload));
    // The header is put back in front, because golden() frames include it and a wrong length must
    // show up as a difference too.
    return std::string(header, 4) + payload;
  }

 private:
  // Declared before the socket, which is built on it and must be destroyed first.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
};

TEST(TwsGoldenGateway, SendsReferenceBytes) {
  auto scenario = testing::scenario();
  // The reference frame names these two accounts, while the shared scenario has U7654321 as its
  // second.
  scenario["managed_accounts"] = {"DU1234567", "DU7654321"};
  sim::tws::TwsGateway gateway(scenario);
  // Port 0 lets the system choose, and start() returns the port to dial.
  RawConnection raw(gateway.start("127.0.0.1:0"));

  raw.send(golden("hello"));
  EXPECT_EQ(raw.frame(), golden("server_hello"));
  raw.send(golden("start_api_2001"));
  EXPECT_EQ(raw.frame(), golden("next_valid_id"));
  EXPECT_EQ(raw.frame(), golden("managed_accts"));
  EXPECT_EQ(raw.frame(), golden("err_2104"));
  raw.frame();  // the other two farm notices
  raw.frame();

  raw.send(golden("req_positions"));
  EXPECT_EQ(raw.frame(), golden("position_data"));
  // The scenario has four positions. The first is compared, and the other three are read so that
  // the next frame is the end marker.
  for (int i = 0; i < 3; ++i) {
    raw.frame();
  }
  EXPECT_EQ(raw.frame(), golden("position_end"));

  raw.send(golden("req_account_summary_9001"));
  EXPECT_EQ(raw.frame(), golden("account_summary"));
  // Eight summary rows: one compared, seven skipped.
  for (int i = 0; i < 7; ++i) {
    raw.frame();
  }
  EXPECT_EQ(raw.frame(), golden("account_summary_end"));

  raw.send(golden("req_all_open_orders"));
  EXPECT_EQ(raw.frame(), golden("open_order"));
  EXPECT_EQ(raw.frame(), golden("order_status"));
  raw.frame();  // the second order, which has no status message
  EXPECT_EQ(raw.frame(), golden("open_order_end"));

  raw.send(golden("req_pnl_9002"));
  EXPECT_EQ(raw.frame(), golden("pnl"));
  // A tick without the unrealized and realized figures still carries both.
  EXPECT_EQ(raw.frame(), golden("pnl_daily_only"));

  raw.send(golden("req_contract_data_9004"));
  EXPECT_EQ(raw.frame(), golden("contract_data"));
  EXPECT_EQ(raw.frame(), golden("contract_data_end"));

  // Order 12 is one of the scenario's open orders, so this comes after the open order listing,
  // which still has to show it as live.
  raw.send(golden("cancel_order_12"));
  raw.frame();  // the Cancelled status
  EXPECT_EQ(raw.frame(), golden("err_202"));

  // The gateway parsed the reference PLACE_ORDER (it answers with the order).
  raw.send(golden("place_order_lmt"));
  // decode_message() takes the payload alone, so the four length bytes are cut off.
  auto open = decode_message(raw.frame().substr(4));
  ASSERT_TRUE(open.message);
  ASSERT_TRUE(std::holds_alternative<OpenOrder>(*open.message));
  EXPECT_EQ(std::get<OpenOrder>(*open.message).order.lmt_price, 150.25);
  gateway.stop();
}

TEST(TwsGoldenGateway, MatchingSymbolsReferenceBytes) {
  auto scenario = testing::scenario();
  // The reference holds a single symbol. json::array() makes the one-element list explicit,
  // because braces around a single value may be taken as the value itself.
  scenario["symbols"] = nlohmann::json::array({scenario["symbols"][0]});
  sim::tws::TwsGateway gateway(scenario);
  RawConnection raw(gateway.start("127.0.0.1:0"));
  raw.send(golden("hello"));
  raw.frame();
  raw.send(golden("start_api_2001"));
  // The frames are the next order id, the managed accounts and three farm notices. They must be
  // consumed, or the first of them would be compared with the symbol answer.
  for (int i = 0; i < 5; ++i) {
    raw.frame();
  }
  raw.send(golden("req_matching_symbols_9003"));
  EXPECT_EQ(raw.frame(), golden("symbol_samples"));
}

// Connects a raw socket past START_API (the five frames of the handshake).
void start_session(RawConnection& raw) {
  raw.send(golden("hello"));
  raw.frame();
  raw.send(golden("start_api_2001"));
  for (int i = 0; i < 5; ++i) {
    raw.frame();
  }
}

TEST(TwsGoldenGateway, HistoryReferenceBytes) {
  sim::tws::TwsGateway gateway(testing::scenario());
  RawConnection raw(gateway.start("127.0.0.1:0"));
  start_session(raw);

  raw.send(golden("req_completed_orders"));
  EXPECT_EQ(raw.frame(), golden("completed_order"));
  raw.frame();  // the cancelled order
  raw.frame();  // the other account's order: TWS lists the whole login's
  EXPECT_EQ(raw.frame(), golden("completed_orders_end"));

  // The filter keeps the account's two fills.
  raw.send(golden("req_executions_9104"));
  EXPECT_EQ(raw.frame(), golden("execution_data"));
  EXPECT_EQ(raw.frame(), golden("commission_report"));
  // The second fill is decoded and checked by its symbol instead of being compared as bytes.
  auto second = decode_message(raw.frame().substr(4));
  ASSERT_TRUE(second.message);
  EXPECT_EQ(std::get<Execution>(*second.message).contract.symbol, "MSFT");
  // The end marker follows the MSFT fill directly, because that fill has no commission report.
  EXPECT_EQ(raw.frame(), golden("execution_data_end"));
}

TEST(TwsGoldenGateway, MarketDataReferenceBytes) {
  sim::tws::TwsGateway gateway(testing::scenario());
  RawConnection raw(gateway.start("127.0.0.1:0"));
  start_session(raw);

  // The frames are read in a fixed order: parameters, data type, three prices, then size, string,
  // generic and shortable ticks. One extra frame would be taken for the answer to the depth
  // request below.
  raw.send(golden("req_mkt_data_9101"));
  EXPECT_EQ(raw.frame(), golden("tick_req_params"));
  raw.frame();  // the live data type
  EXPECT_EQ(raw.frame(), golden("tick_price"));
  raw.frame();  // ask
  raw.frame();  // last
  EXPECT_EQ(raw.frame(), golden("tick_size"));
  EXPECT_EQ(raw.frame(), golden("tick_string"));
  EXPECT_EQ(raw.frame(), golden("tick_generic"));
  EXPECT_EQ(raw.frame(), golden("tick_size_shortable"));

  raw.send(golden("req_mkt_depth_9102"));
  // The book is first built from one row on each side; the third frame is then the level 2 update
  // to the ask that the reference holds.
  raw.frame();  // bid inserted
  raw.frame();  // ask inserted
  EXPECT_EQ(raw.frame(), golden("market_depth_l2"));

  raw.send(golden("req_tick_by_tick_9103"));
  EXPECT_EQ(raw.frame(), golden("tick_by_tick_all_last"));
}

TEST(TwsGoldenGateway, DelayedMarketDataReferenceBytes) {
  auto scenario = testing::scenario();
  // Without a subscription to live data the gateway falls back to delayed ticks, provided the
  // client has asked for that type.
  scenario["market_data_subscribed"] = false;
  sim::tws::TwsGateway gateway(scenario);
  RawConnection raw(gateway.start("127.0.0.1:0"));
  start_session(raw);

  // This request gets no reply of its own, so the next frame already belongs to the data request.
  raw.send(golden("req_market_data_type_3"));
  raw.send(golden("req_mkt_data_9101"));
  // The 10167 notice names the request but does not end it: the parameters, the data type and the
  // delayed ticks still follow under the same id.
  EXPECT_EQ(raw.frame(), golden("err_10167"));
  EXPECT_EQ(raw.frame(), golden("tick_req_params"));
  EXPECT_EQ(raw.frame(), golden("market_data_type"));
  raw.frame();  // bid
  EXPECT_EQ(raw.frame(), golden("tick_price_delayed"));
}

}  // namespace
}  // namespace corvane::tws
