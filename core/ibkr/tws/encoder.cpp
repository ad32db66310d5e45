#include "core/ibkr/tws/encoder.h"

#include "core/ibkr/tws/wire.h"

namespace corvane::tws {

namespace {

std::string simple(int msg_id, int version) {
  return FrameBuilder().add(msg_id).add(version).finish();
}

// conId .. tradingClass: how orders, contract-data and market-data requests carry a contract.
void add_contract(FrameBuilder& f, const Contract& c) {
  f.add(static_cast<long long>(c.con_id)).add(c.symbol).add(c.sec_type);
  f.add(c.last_trade_date_or_contract_month).add_double(c.strike).add(c.right).add(c.multiplier);
  f.add(c.exchange)
      .add(c.primary_exchange)
      .add(c.currency)
      .add(c.local_symbol)
      .add(c.trading_class);
}

}  // namespace

std::string encode_start_api(int client_id) {
  // The trailing empty field is the optional-capabilities text.
  return FrameBuilder().add(out::kStartApi).add(2).add(client_id).add_empty().finish();
}

// The server ignores the number of ids asked for; IB's clients send 1.
std::string encode_req_ids() { return FrameBuilder().add(out::kReqIds).add(1).add(1).finish(); }

std::string encode_req_managed_accounts() { return simple(out::kReqManagedAccts, 1); }
std::string encode_req_positions() { return simple(out::kReqPositions, 1); }
std::string encode_cancel_positions() { return simple(out::kCancelPositions, 1); }
std::string encode_req_all_open_orders() { return simple(out::kReqAllOpenOrders, 1); }
std::string encode_req_open_orders() { return simple(out::kReqOpenOrders, 1); }
std::string encode_req_current_time() { return simple(out::kReqCurrentTime, 1); }

std::string encode_req_completed_orders(bool api_only) {
  return FrameBuilder().add(out::kReqCompletedOrders).add(api_only).finish();
}

std::string encode_req_executions(int req_id, const ExecutionFilter& f) {
  return FrameBuilder()
      .add(out::kReqExecutions)
      .add(3)
      .add(req_id)
      .add(f.client_id)
      .add(f.account)
      .add(f.time)
      .add(f.symbol)
      .add(f.sec_type)
      .add(f.exchange)
      .add(f.side)
      .finish();
}

std::string encode_req_account_summary(int req_id, std::string_view group, std::string_view tags) {
  return FrameBuilder()
      .add(out::kReqAccountSummary)
      .add(1)
      .add(req_id)
      .add(group)
      .add(tags)
      .finish();
}

std::string encode_cancel_account_summary(int req_id) {
  return FrameBuilder().add(out::kCancelAccountSummary).add(1).add(req_id).finish();
}

std::string encode_req_pnl(int req_id, std::string_view account, std::string_view model_code) {
  return FrameBuilder().add(out::kReqPnl).add(req_id).add(account).add(model_code).finish();
}

std::string encode_cancel_pnl(int req_id) {
  return FrameBuilder().add(out::kCancelPnl).add(req_id).finish();
}

std::string encode_cancel_order(int order_id, std::string_view manual_cancel_time) {
  return FrameBuilder()
      .add(out::kCancelOrder)
      .add(1)
      .add(order_id)
      .add(manual_cancel_time)
      .finish();
}

std::string encode_req_matching_symbols(int req_id, std::string_view pattern) {
  return FrameBuilder().add(out::kReqMatchingSymbols).add(req_id).add(pattern).finish();
}

std::string encode_req_contract_data(int req_id, const Contract& c) {
  FrameBuilder f;
  f.add(out::kReqContractData).add(8).add(req_id);
  add_contract(f, c);
  f.add(c.include_expired).add(c.sec_id_type).add(c.sec_id).add(c.issuer_id);
  return f.finish();
}

std::string encode_req_mkt_data(int req_id, const Contract& c, std::string_view generic_ticks) {
  FrameBuilder f;
  f.add(out::kReqMktData).add(11).add(req_id);
  add_contract(f, c);
  f.add(false);  // no delta-neutral contract
  f.add(generic_ticks);
  f.add(false);  // snapshot
  f.add(false);  // regulatory snapshot (a paid one)
  f.add_empty();  // market-data options
  return f.finish();
}

std::string encode_cancel_mkt_data(int req_id) {
  return FrameBuilder().add(out::kCancelMktData).add(2).add(req_id).finish();
}

std::string encode_req_market_data_type(int type) {
  return FrameBuilder().add(out::kReqMarketDataType).add(1).add(type).finish();
}

std::string encode_req_mkt_depth(int req_id, const Contract& c, int rows, bool smart_depth) {
  FrameBuilder f;
  f.add(out::kReqMktDepth).add(5).add(req_id);
  add_contract(f, c);
  f.add(rows).add(smart_depth);
  f.add_empty();  // depth options
  return f.finish();
}

std::string encode_cancel_mkt_depth(int req_id, bool smart_depth) {
  return FrameBuilder().add(out::kCancelMktDepth).add(1).add(req_id).add(smart_depth).finish();
}

std::string encode_req_tick_by_tick(int req_id, const Contract& c, std::string_view tick_type) {
  FrameBuilder f;
  f.add(out::kReqTickByTickData).add(req_id);
  add_contract(f, c);
  f.add(tick_type);
  f.add(0);      // live ticks only, no history first
  f.add(false);  // ignoreSize
  return f.finish();
}

std::string encode_cancel_tick_by_tick(int req_id) {
  return FrameBuilder().add(out::kCancelTickByTickData).add(req_id).finish();
}

// The field order of a plain (no combo, no algo, no conditions) order. Unset
// numbers go out as empty fields, which every server build accepts.
std::string encode_place_order(int order_id, const Contract& c, const Order& o) {
  FrameBuilder f;
  f.add(out::kPlaceOrder).add(order_id);
  add_contract(f, c);
  f.add(c.sec_id_type).add(c.sec_id);
  // main order fields
  f.add(o.action).add_decimal(o.total_quantity).add(o.order_type);
  f.add_double(o.lmt_price).add_double(o.aux_price);
  f.add(o.tif)
      .add_empty()  // ocaGroup
      .add(o.account)
      .add_empty()  // openClose
      .add(0)       // origin: customer
      .add(o.order_ref)
      .add(o.transmit)
      .add(0)      // parentId
      .add(false)  // blockOrder
      .add(false)  // sweepToFill
      .add(0)      // displaySize
      .add(0)      // triggerMethod
      .add(o.outside_rth)
      .add(false);          // hidden
  f.add_empty();            // sharesAllocation
  f.add(0);                 // discretionaryAmt
  f.add_empty(2);           // goodAfterTime, goodTillDate
  f.add_empty(5);           // faGroup, faMethod, faPercentage, faProfile, modelCode
  f.add(0);                 // shortSaleSlot
  f.add_empty();            // designatedLocation
  f.add(-1);                // exemptCode
  f.add(0);                 // ocaType
  f.add_empty(2);           // rule80A, settlingFirm
  f.add(false);             // allOrNone
  f.add_empty(2);           // minQty, percentOffset
  f.add(false).add(false);  // eTradeOnly, firmQuoteOnly
  f.add_empty();            // nbboPriceCap
  f.add(0);                 // auctionStrategy
  f.add_empty(5);           // startingPrice, stockRefPrice, delta, stockRangeLower, stockRangeUpper
  f.add(false);             // overridePercentageConstraints
  f.add_empty(4);  // volatility, volatilityType, deltaNeutralOrderType, deltaNeutralAuxPrice
  f.add(false);    // continuousUpdate
  f.add_empty(3);  // referencePriceType, trailStopPrice, trailingPercent
  f.add_empty(3);  // scaleInitLevelSize, scaleSubsLevelSize, scalePriceIncrement
  f.add_empty(3);  // scaleTable, activeStartTime, activeStopTime
  f.add_empty();   // hedgeType
  f.add(false);    // optOutSmartRouting
  f.add_empty(2);  // clearingAccount, clearingIntent
  f.add(false);    // notHeld
  f.add(false);    // no delta-neutral contract
  f.add_empty(2);  // algoStrategy, algoId
  f.add(o.what_if);
  f.add_empty();   // orderMiscOptions
  f.add(false);    // solicited
  f.add(false).add(false);  // randomizeSize, randomizePrice
  f.add(0);                 // conditions
  f.add_empty(6);  // adjustedOrderType, triggerPrice, lmtPriceOffset, adjustedStop(Limit)Price,
                   // adjustedTrailingAmount
  f.add(0);        // adjustableTrailingUnit
  f.add_empty();   // extOperator
  f.add_empty(2);  // soft-dollar tier name, value
  f.add_empty();   // cashQty
  f.add_empty(4);  // MiFID II decision maker/algo, execution trader/algo
  f.add(false);    // dontUseAutoPriceForHedge
  f.add(false);    // isOmsContainer
  f.add(false);    // discretionaryUpToLimitPrice
  f.add_empty(3);  // usePriceMgmtAlgo, duration, postToAts
  f.add(false);    // autoCancelParent
  f.add_empty(2);  // advancedErrorOverride, manualOrderTime
  return f.finish();
}

}  // namespace corvane::tws
