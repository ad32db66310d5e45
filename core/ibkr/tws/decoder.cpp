#include "core/ibkr/tws/decoder.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include "core/ibkr/tws/wire.h"

namespace corvane::tws {

namespace {

// Walks the fields of one message in place. Reading past the end marks the
// message as truncated and yields empty values, so decoders stay straight-line
// code.
class Cursor {
 public:
  explicit Cursor(std::string_view payload) noexcept : reader_(payload) {}

  // The next field as a view into the payload; assigning it to a record's
  // string is the one copy its text gets.
  std::string_view raw() {
    if (reader_.at_end()) {
      truncated_ = true;
      return {};
    }
    return reader_.next();
  }
  std::string str() { return std::string(raw()); }
  void skip(std::size_t n = 1) {
    for (std::size_t i = 0; i < n; ++i) {
      raw();
    }
  }
  int i32() {
    auto v = parse_integer(raw());
    if (!v || *v > kUnsetInt || *v < -2147483647LL - 1) {
      return 0;
    }
    return static_cast<int>(*v);
  }
  std::int64_t i64() { return parse_integer(raw()).value_or(0); }
  double f64() { return parse_double(raw()).value_or(0.0); }
  std::optional<double> opt_f64() { return parse_double(raw()); }
  std::optional<double> decimal() { return parse_decimal(raw()); }
  bool boolean() {
    auto v = parse_integer(raw());
    return v && *v != 0;
  }
  bool truncated() const noexcept { return truncated_; }
  bool more() const noexcept { return !reader_.at_end(); }
  bool has(std::size_t fields) const noexcept { return reader_.has_at_least(fields); }

  // Counts of repeated groups come from the wire; a count larger than the
  // fields left cannot be honest, so it is refused before any allocation.
  std::optional<int> count(std::size_t fields_per_item) {
    int n = i32();
    if (n < 0 || !reader_.has_at_least(static_cast<std::size_t>(n) * fields_per_item)) {
      truncated_ = true;
      return std::nullopt;
    }
    return n;
  }

 private:
  FieldReader reader_;
  bool truncated_ = false;
};

// Decoders build their record in the result's slot, so a record of many
// strings is never moved after it is read. False leaves a reason in `error`
// or, when that stays empty, means the message was truncated.
using Slot = std::optional<IncomingMessage>;
using DecodeFn = bool (*)(Cursor&, Slot&, std::string&);

template <class T>
T& place(Slot& out) {
  return std::get<T>(out.emplace(std::in_place_type<T>));
}

// conId .. tradingClass: how positions, orders and fills carry their
// contract. Positions before version 2 have no trading class.
void read_contract(Cursor& c, Contract& k, bool trading_class = true) {
  k.con_id = c.i64();
  k.symbol = c.raw();
  k.sec_type = c.raw();
  k.last_trade_date_or_contract_month = c.raw();
  k.strike = c.f64();
  k.right = c.raw();
  k.multiplier = c.raw();
  k.exchange = c.raw();
  k.currency = c.raw();
  k.local_symbol = c.raw();
  if (trading_class) {
    k.trading_class = c.raw();
  }
}

bool decode_error(Cursor& c, Slot& out, std::string&) {
  c.skip();  // version
  auto& e = place<ErrorNotice>(out);
  e.id = c.i32();
  e.code = c.i32();
  e.message = c.raw();
  // Present from server version 166; older captures stop before it.
  if (c.more()) {
    e.advanced_order_reject_json = c.raw();
  }
  return true;
}

bool decode_next_valid_id(Cursor& c, Slot& out, std::string&) {
  c.skip();
  place<NextValidId>(out).order_id = c.i32();
  return true;
}

bool decode_managed_accounts(Cursor& c, Slot& out, std::string&) {
  c.skip();
  auto& m = place<ManagedAccounts>(out);
  std::string_view list = c.raw();
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    std::string_view item = list.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!item.empty()) {
      m.accounts.emplace_back(item);
    }
    if (comma == std::string_view::npos) {
      break;
    }
    start = comma + 1;
  }
  return true;
}

bool decode_position(Cursor& c, Slot& out, std::string&) {
  int version = c.i32();
  auto& p = place<PositionRow>(out);
  p.account = c.raw();
  read_contract(c, p.contract, version >= 2);
  p.position = c.decimal();
  if (version >= 3) {
    p.avg_cost = c.f64();
  }
  return true;
}

bool decode_position_end(Cursor&, Slot& out, std::string&) {
  place<PositionEnd>(out);
  return true;
}

bool decode_account_summary(Cursor& c, Slot& out, std::string&) {
  c.skip();
  auto& r = place<AccountSummaryRow>(out);
  r.req_id = c.i32();
  r.account = c.raw();
  r.tag = c.raw();
  r.value = c.raw();
  r.currency = c.raw();
  return true;
}

bool decode_account_summary_end(Cursor& c, Slot& out, std::string&) {
  c.skip();
  place<AccountSummaryEnd>(out).req_id = c.i32();
  return true;
}

// OPEN_ORDER and COMPLETED_ORDER share one layout; a completed order leaves
// out the fields that only matter while an order works (its API order id,
// the owning client, the what-if flag, some delta-neutral and routing
// fields). Where a kind has a field the other lacks, the flag says so.
struct OrderLayout {
  const char* name;
  bool live;  // OPEN_ORDER: order id, client id, sharesAllocation, auctionStrategy, ...
};
constexpr OrderLayout kOpenOrderLayout{"OPEN_ORDER", true};
constexpr OrderLayout kCompletedOrderLayout{"COMPLETED_ORDER", false};

// Where the walk of one order message puts what it reads.
struct OrderFields {
  int* order_id = nullptr;  // OPEN_ORDER only
  Contract& contract;
  OpenOrderInfo& order;
  OrderState& state;
};

// The contract and order fields by position, then the conditional groups
// walked in order up to the status.
void walk_order_to_status(Cursor& c, const OrderLayout& layout, OrderFields out) {
  if (layout.live) {
    *out.order_id = c.i32();
  }
  read_contract(c, out.contract);
  OpenOrderInfo& r = out.order;
  r.action = c.raw();
  r.total_quantity = c.decimal();
  r.order_type = c.raw();
  r.lmt_price = c.opt_f64();
  r.aux_price = c.opt_f64();
  r.tif = c.raw();
  r.oca_group = c.raw();
  r.account = c.raw();
  r.open_close = c.raw();
  r.origin = c.i32();
  r.order_ref = c.raw();
  if (layout.live) {
    r.client_id = c.i32();
  }
  r.perm_id = c.i64();
  r.outside_rth = c.boolean();
  c.skip();  // hidden
  c.skip();  // discretionaryAmt
  c.skip();  // goodAfterTime
  if (layout.live) {
    c.skip();  // sharesAllocation
  }
  c.skip(4);  // faGroup, faMethod, faPercentage, faProfile
  c.skip();   // modelCode
  c.skip();   // goodTillDate
  c.skip();   // rule80A
  c.skip();   // percentOffset
  c.skip();   // settlingFirm
  c.skip(3);  // shortSaleSlot, designatedLocation, exemptCode
  if (layout.live) {
    c.skip();  // auctionStrategy
  }
  c.skip(5);  // startingPrice, stockRefPrice, delta, stockRangeLower/Upper
  c.skip();   // displaySize
  if (layout.live) {
    c.skip();  // blockOrder
  }
  c.skip(3);  // sweepToFill, allOrNone, minQty
  c.skip();   // ocaType
  if (layout.live) {
    c.skip(3);  // eTradeOnly, firmQuoteOnly, nbboPriceCap
    r.parent_id = c.i32();
  }
  c.skip(3);  // triggerMethod, volatility, volatilityType
  bool delta_neutral = !c.raw().empty();
  c.skip();  // deltaNeutralAuxPrice
  if (delta_neutral) {
    // A completed order has no settling firm, clearing account/intent or open/close here.
    c.skip(layout.live ? 8 : 4);
  }
  // continuousUpdate .. comboLegsDescrip; basisPoints(Type) only on open orders
  c.skip(layout.live ? 7 : 5);
  if (auto legs = c.count(8)) {
    c.skip(static_cast<std::size_t>(*legs) * 8);
  }
  if (auto prices = c.count(1)) {
    c.skip(static_cast<std::size_t>(*prices));
  }
  if (auto params = c.count(2)) {
    c.skip(static_cast<std::size_t>(*params) * 2);
  }
  c.skip(2);  // scaleInitLevelSize, scaleSubsLevelSize
  auto increment = c.opt_f64();
  if (increment && *increment > 0) {
    c.skip(7);
  }
  bool hedged = !c.raw().empty();
  if (hedged) {
    c.skip();
  }
  if (layout.live) {
    c.skip();  // optOutSmartRouting
  }
  c.skip(3);  // clearingAccount, clearingIntent, notHeld
  if (c.boolean()) {
    c.skip(3);  // delta-neutral contract
  }
  bool algo = !c.raw().empty();
  if (algo) {
    if (auto algo_params = c.count(2)) {
      c.skip(static_cast<std::size_t>(*algo_params) * 2);
    }
  }
  c.skip();  // solicited
  if (layout.live) {
    r.what_if = c.boolean();
  }
  out.state.status = c.raw();
}

// Margins before, change and after (3 x 3), three commissions, the
// commission's currency and the warning.
constexpr std::size_t kOrderStateFigures = 14;

// The margin figures come as decimal text, the commissions as doubles; both
// use the unset sentinel (or nothing) for a figure TWS did not compute.
void read_order_state_figures(Cursor& c, OrderState& s) {
  for (std::optional<double>* figure :
       {&s.init_margin_before, &s.maint_margin_before, &s.equity_with_loan_before,
        &s.init_margin_change, &s.maint_margin_change, &s.equity_with_loan_change,
        &s.init_margin_after, &s.maint_margin_after, &s.equity_with_loan_after,
        &s.commission, &s.min_commission, &s.max_commission}) {
    *figure = c.opt_f64();
  }
  s.commission_currency = c.raw();
  s.warning_text = c.raw();
}

// Fields after the type of each order condition kind; none for a kind the
// layout does not define, after which nothing lines up any more.
std::optional<std::size_t> condition_fields(int type) {
  switch (type) {
    case 1: return 6;  // price
    case 3: return 3;  // time
    case 4: return 3;  // margin
    case 5: return 4;  // execution
    case 6: return 5;  // volume
    case 7: return 5;  // percent change
    default: return std::nullopt;
  }
}

bool decode_open_order(Cursor& c, Slot& out, std::string& error) {
  auto& o = place<OpenOrder>(out);
  walk_order_to_status(c, kOpenOrderLayout,
                       {&o.order_id, o.contract, o.order, o.order_state});
  if (c.truncated()) {
    error = "OPEN_ORDER ends before the order status";
    return false;
  }
  // Only a what-if answer needs the figures: an order cut short after its
  // status is still the order, with none of them, but a what-if answer
  // without them would read as "nothing computed".
  if (c.has(kOrderStateFigures)) {
    read_order_state_figures(c, o.order_state);
  } else if (o.order.what_if) {
    error = "OPEN_ORDER of a what-if order ends before its margin and commission figures";
    return false;
  }
  // Everything after the figures is ignored.
  return true;
}

// A completed order's fill and completion come after the conditions, so the
// walk goes on past the status.
bool decode_completed_order(Cursor& c, Slot& out, std::string& error) {
  auto& o = place<CompletedOrder>(out);
  walk_order_to_status(c, kCompletedOrderLayout, {nullptr, o.contract, o.order, o.order_state});
  c.skip(2);  // randomizeSize, randomizePrice
  if (o.order.order_type == "PEG BENCH" || o.order.order_type == "PEGBENCH") {
    c.skip(5);
  }
  if (auto conditions = c.count(2)) {
    for (int i = 0; i < *conditions && !c.truncated(); ++i) {
      int type = c.i32();
      auto fields = condition_fields(type);
      if (!fields) {
        error = "COMPLETED_ORDER has unknown condition type " + std::to_string(type);
        return false;
      }
      c.skip(*fields);
    }
    if (*conditions > 0) {
      c.skip(2);  // conditionsIgnoreRth, conditionsCancelOrder
    }
  }
  c.skip(2);  // trailStopPrice, lmtPriceOffset
  c.skip(3);  // cashQty, dontUseAutoPriceForHedge, isOmsContainer
  c.skip();   // autoCancelDate
  o.filled_quantity = c.decimal();
  c.skip(2);  // refFuturesConId, autoCancelParent
  c.skip(3);  // shareholder, imbalanceOnly, routeMarketableToBbo
  o.parent_perm_id = c.i64();
  o.completed_time = c.raw();
  o.completed_status = c.raw();
  if (c.truncated()) {
    error = "COMPLETED_ORDER ends before its completion time";
    return false;
  }
  return true;
}

bool decode_completed_orders_end(Cursor&, Slot& out, std::string&) {
  place<CompletedOrdersEnd>(out);
  return true;
}

bool decode_execution(Cursor& c, Slot& out, std::string&) {
  auto& e = place<Execution>(out);
  e.req_id = c.i32();
  e.order_id = c.i32();
  read_contract(c, e.contract);
  e.exec_id = c.raw();
  e.time = c.raw();
  e.account = c.raw();
  e.exchange = c.raw();
  e.side = c.raw();
  e.shares = c.decimal();
  e.price = c.opt_f64();
  e.perm_id = c.i64();
  e.client_id = c.i32();
  e.liquidation = c.i32();
  e.cum_qty = c.decimal();
  e.avg_price = c.opt_f64();
  e.order_ref = c.raw();
  e.ev_rule = c.raw();
  e.ev_multiplier = c.opt_f64();
  e.model_code = c.raw();
  e.last_liquidity = c.i32();
  return true;
}

bool decode_execution_end(Cursor& c, Slot& out, std::string&) {
  c.skip();
  place<ExecutionDataEnd>(out).req_id = c.i32();
  return true;
}

bool decode_commission_report(Cursor& c, Slot& out, std::string&) {
  c.skip();
  auto& r = place<CommissionReport>(out);
  r.exec_id = c.raw();
  r.commission = c.opt_f64();
  r.currency = c.raw();
  r.realized_pnl = c.opt_f64();
  r.yield = c.opt_f64();
  r.yield_redemption_date = c.i32();
  return true;
}

bool decode_order_status(Cursor& c, Slot& out, std::string&) {
  auto& s = place<OrderStatus>(out);
  s.order_id = c.i32();
  s.status = c.raw();
  s.filled = c.decimal();
  s.remaining = c.decimal();
  s.avg_fill_price = c.opt_f64();
  s.perm_id = c.i64();
  s.parent_id = c.i32();
  s.last_fill_price = c.opt_f64();
  s.client_id = c.i32();
  s.why_held = c.raw();
  s.mkt_cap_price = c.opt_f64();
  return true;
}

bool decode_open_order_end(Cursor&, Slot& out, std::string&) {
  place<OpenOrderEnd>(out);
  return true;
}

bool decode_pnl(Cursor& c, Slot& out, std::string&) {
  auto& p = place<Pnl>(out);
  p.req_id = c.i32();
  p.daily_pnl = c.opt_f64();
  // Unrealized and realized figures are optional on the wire; a short message
  // leaves them absent rather than failing.
  if (c.more()) {
    p.unrealized_pnl = c.opt_f64();
  }
  if (c.more()) {
    p.realized_pnl = c.opt_f64();
  }
  return true;
}

bool decode_symbol_samples(Cursor& c, Slot& out, std::string&) {
  auto& s = place<SymbolSamples>(out);
  s.req_id = c.i32();
  auto n = c.count(8);
  if (!n) {
    return false;
  }
  s.descriptions.reserve(static_cast<std::size_t>(*n));
  for (int i = 0; i < *n && !c.truncated(); ++i) {
    ContractDescription d;
    d.contract.con_id = c.i64();
    d.contract.symbol = c.raw();
    d.contract.sec_type = c.raw();
    d.contract.primary_exchange = c.raw();
    d.contract.currency = c.raw();
    if (auto derivs = c.count(1)) {
      for (int j = 0; j < *derivs; ++j) {
        d.derivative_sec_types.push_back(c.str());
      }
    }
    d.description = c.raw();
    d.issuer_id = c.raw();
    s.descriptions.push_back(std::move(d));
  }
  return true;
}

bool decode_contract_data(Cursor& c, Slot& out, std::string&) {
  auto& d = place<ContractDetails>(out);
  d.req_id = c.i32();
  Contract& k = d.contract;
  k.symbol = c.raw();
  k.sec_type = c.raw();
  k.last_trade_date_or_contract_month = c.raw();
  k.strike = c.f64();
  k.right = c.raw();
  k.exchange = c.raw();
  k.currency = c.raw();
  k.local_symbol = c.raw();
  d.market_name = c.raw();
  k.trading_class = c.raw();
  k.con_id = c.i64();
  d.min_tick = c.opt_f64();
  k.multiplier = c.raw();
  d.order_types = c.raw();
  d.valid_exchanges = c.raw();
  d.price_magnifier = c.i32();
  d.under_con_id = c.i32();
  d.long_name = c.raw();
  k.primary_exchange = c.raw();
  d.contract_month = c.raw();
  d.industry = c.raw();
  d.category = c.raw();
  d.subcategory = c.raw();
  d.time_zone_id = c.raw();
  d.trading_hours = c.raw();
  d.liquid_hours = c.raw();
  d.ev_rule = c.raw();
  d.ev_multiplier = c.opt_f64();
  if (auto ids = c.count(2)) {
    for (int i = 0; i < *ids; ++i) {
      std::string tag(c.raw());
      d.sec_id_list.emplace_back(std::move(tag), c.str());
    }
  }
  d.agg_group = c.i32();
  d.under_symbol = c.raw();
  d.under_sec_type = c.raw();
  d.market_rule_ids = c.raw();
  d.real_expiration_date = c.raw();
  d.stock_type = c.raw();
  d.min_size = c.decimal();
  d.size_increment = c.decimal();
  d.suggested_size_increment = c.decimal();
  return true;
}

bool decode_contract_data_end(Cursor& c, Slot& out, std::string&) {
  c.skip();
  place<ContractDataEnd>(out).req_id = c.i32();
  return true;
}

bool decode_current_time(Cursor& c, Slot& out, std::string&) {
  c.skip();
  place<CurrentTime>(out).epoch_seconds = c.i64();
  return true;
}

// --- market data ----------------------------------------------------------

// A tick type as sent, renumbered to its live number; false for a number
// that is not a tick type at all.
bool tick_type(Cursor& c, int& type, bool& delayed, std::string& error, const char* what) {
  auto raw = parse_integer(c.raw());
  if (!raw || *raw < 0 || *raw > 1000) {
    if (!c.truncated()) {
      error = std::string(what) + " has no valid tick type";
    }
    return false;
  }
  std::tie(type, delayed) = live_tick_type(static_cast<int>(*raw));
  return true;
}

bool decode_tick_price(Cursor& c, Slot& out, std::string& error) {
  c.skip();  // version: never branched on
  auto& t = place<TickPrice>(out);
  t.req_id = c.i32();
  if (!tick_type(c, t.tick_type, t.delayed, error, "TICK_PRICE")) {
    return false;
  }
  t.price = c.opt_f64();
  t.size = c.decimal();
  t.attr_mask = c.i32();
  return true;
}

bool decode_tick_size(Cursor& c, Slot& out, std::string& error) {
  c.skip();
  auto& t = place<TickSize>(out);
  t.req_id = c.i32();
  if (!tick_type(c, t.tick_type, t.delayed, error, "TICK_SIZE")) {
    return false;
  }
  t.size = c.decimal();
  return true;
}

bool decode_tick_generic(Cursor& c, Slot& out, std::string& error) {
  c.skip();
  auto& t = place<TickGeneric>(out);
  t.req_id = c.i32();
  if (!tick_type(c, t.tick_type, t.delayed, error, "TICK_GENERIC")) {
    return false;
  }
  t.value = c.opt_f64();
  return true;
}

bool decode_tick_string(Cursor& c, Slot& out, std::string& error) {
  c.skip();
  auto& t = place<TickString>(out);
  t.req_id = c.i32();
  if (!tick_type(c, t.tick_type, t.delayed, error, "TICK_STRING")) {
    return false;
  }
  t.value = c.raw();
  return true;
}

bool decode_tick_req_params(Cursor& c, Slot& out, std::string&) {
  auto& t = place<TickReqParams>(out);
  t.req_id = c.i32();
  t.min_tick = c.opt_f64();
  t.bbo_exchange = c.raw();
  t.snapshot_permissions = c.i32();
  return true;
}

bool decode_market_data_type(Cursor& c, Slot& out, std::string&) {
  c.skip();
  auto& t = place<MarketDataType>(out);
  t.req_id = c.i32();
  t.type = c.i32();
  return true;
}

bool decode_tick_snapshot_end(Cursor& c, Slot& out, std::string&) {
  c.skip();
  place<TickSnapshotEnd>(out).req_id = c.i32();
  return true;
}

// A book change the book could not apply is refused here rather than
// guessed at later.
bool check_depth(const DepthUpdate& d, std::string& error, const char* what) {
  if (d.operation < DepthUpdate::kInsert || d.operation > DepthUpdate::kDelete) {
    error = std::string(what) + " has unknown operation " + std::to_string(d.operation);
    return false;
  }
  if (d.side != DepthUpdate::kAsk && d.side != DepthUpdate::kBid) {
    error = std::string(what) + " has unknown side " + std::to_string(d.side);
    return false;
  }
  if (d.position < 0) {
    error = std::string(what) + " has negative position " + std::to_string(d.position);
    return false;
  }
  return true;
}

bool decode_market_depth(Cursor& c, Slot& out, std::string& error) {
  c.skip();
  auto& d = place<DepthUpdate>(out);
  d.req_id = c.i32();
  d.position = c.i32();
  d.operation = c.i32();
  d.side = c.i32();
  d.price = c.f64();
  d.size = c.decimal();
  return c.truncated() || check_depth(d, error, "MARKET_DEPTH");
}

bool decode_market_depth_l2(Cursor& c, Slot& out, std::string& error) {
  c.skip();
  auto& d = place<DepthUpdate>(out);
  d.req_id = c.i32();
  d.position = c.i32();
  d.market_maker = c.raw();
  d.operation = c.i32();
  d.side = c.i32();
  d.price = c.f64();
  d.size = c.decimal();
  d.smart_depth = c.boolean();
  return c.truncated() || check_depth(d, error, "MARKET_DEPTH_L2");
}

bool decode_tick_by_tick(Cursor& c, Slot& out, std::string& error) {
  auto& t = place<TickByTick>(out);
  t.req_id = c.i32();
  t.tick_type = c.i32();
  t.time = c.i64();
  switch (t.tick_type) {
    case 1:
    case 2:
      t.price = c.opt_f64();
      t.size = c.decimal();
      t.mask = c.i32();
      t.exchange = c.raw();
      t.special_conditions = c.raw();
      break;
    case 3:
      t.bid_price = c.opt_f64();
      t.ask_price = c.opt_f64();
      t.bid_size = c.decimal();
      t.ask_size = c.decimal();
      t.mask = c.i32();
      break;
    case 4: t.mid_point = c.opt_f64(); break;
    case 0: break;  // "none": nothing follows the time
    default:
      if (!c.truncated()) {
        error = "TICK_BY_TICK has unknown tick type " + std::to_string(t.tick_type);
      }
      return false;
  }
  return true;
}

constexpr std::size_t kTableSize = 128;

// One small function per message id; ids without an entry decode to OtherMessage.
constexpr std::array<DecodeFn, kTableSize> make_table() {
  std::array<DecodeFn, kTableSize> t{};
  t[in::kTickPrice] = decode_tick_price;
  t[in::kTickSize] = decode_tick_size;
  t[in::kTickGeneric] = decode_tick_generic;
  t[in::kTickString] = decode_tick_string;
  t[in::kTickReqParams] = decode_tick_req_params;
  t[in::kMarketDataType] = decode_market_data_type;
  t[in::kTickSnapshotEnd] = decode_tick_snapshot_end;
  t[in::kMarketDepth] = decode_market_depth;
  t[in::kMarketDepthL2] = decode_market_depth_l2;
  t[in::kTickByTick] = decode_tick_by_tick;
  t[in::kOrderStatus] = decode_order_status;
  t[in::kErrMsg] = decode_error;
  t[in::kOpenOrder] = decode_open_order;
  t[in::kNextValidId] = decode_next_valid_id;
  t[in::kContractData] = decode_contract_data;
  t[in::kManagedAccts] = decode_managed_accounts;
  t[in::kCurrentTime] = decode_current_time;
  t[in::kContractDataEnd] = decode_contract_data_end;
  t[in::kOpenOrderEnd] = decode_open_order_end;
  t[in::kPositionData] = decode_position;
  t[in::kPositionEnd] = decode_position_end;
  t[in::kAccountSummary] = decode_account_summary;
  t[in::kAccountSummaryEnd] = decode_account_summary_end;
  t[in::kSymbolSamples] = decode_symbol_samples;
  t[in::kPnl] = decode_pnl;
  t[in::kCompletedOrder] = decode_completed_order;
  t[in::kCompletedOrdersEnd] = decode_completed_orders_end;
  t[in::kExecutionData] = decode_execution;
  t[in::kExecutionDataEnd] = decode_execution_end;
  t[in::kCommissionReport] = decode_commission_report;
  return t;
}

constexpr std::array<DecodeFn, kTableSize> kDecoders = make_table();

}  // namespace

DecodeResult decode_message(std::string_view payload) {
  DecodeResult result;
  // A payload of no more bytes than the cap cannot hold more fields than it,
  // so only longer ones need the count.
  if (payload.size() > kMaxFrameFields &&
      static_cast<std::size_t>(std::count(payload.begin(), payload.end(), '\0')) >
          kMaxFrameFields) {
    auto id = parse_integer(payload.substr(0, payload.find('\0')));
    result.msg_id = id && *id >= 0 && *id <= 100000 ? static_cast<int>(*id) : 0;
    result.error = "more than " + std::to_string(kMaxFrameFields) + " fields";
    return result;
  }
  if (payload.empty()) {
    result.error = "empty message";
    return result;
  }
  Cursor cursor(payload);
  auto id = parse_integer(cursor.raw());
  if (!id || *id < 0 || *id > 100000) {
    result.error = "message id is not a number";
    return result;
  }
  result.msg_id = static_cast<int>(*id);
  DecodeFn fn = static_cast<std::size_t>(*id) < kTableSize
                    ? kDecoders[static_cast<std::size_t>(*id)]
                    : nullptr;
  if (fn == nullptr) {
    auto& other = place<OtherMessage>(result.message);
    other.msg_id = result.msg_id;
    other.fields.reserve(
        static_cast<std::size_t>(std::count(payload.begin(), payload.end(), '\0')) +
        (payload.back() != '\0' ? 1 : 0));
    for (auto all = FieldReader(payload); !all.at_end();) {
      other.fields.emplace_back(all.next());
    }
    return result;
  }
  std::string error;
  if (!fn(cursor, result.message, error) || cursor.truncated()) {
    result.message.reset();
    result.error = error.empty() ? "message " + std::to_string(result.msg_id) + " is truncated"
                                 : std::move(error);
  }
  return result;
}

std::optional<ServerHello> decode_server_hello(std::string_view payload) {
  auto fields = split_fields(payload);
  if (fields.size() != 2) {
    return std::nullopt;
  }
  auto version = parse_integer(fields[0]);
  if (!version || *version < 0 || *version > 100000) {
    return std::nullopt;
  }
  return ServerHello{static_cast<int>(*version), std::string(fields[1])};
}

}  // namespace corvane::tws
