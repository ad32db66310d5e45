#pragma once

// Records of the TWS API messages this client sends and decodes, at server
// version 176. Optional numbers are absent when the server sent an empty field
// or one of its "unset" sentinels.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::tws {

struct Contract {
  std::int64_t con_id = 0;
  std::string symbol;
  std::string sec_type;
  std::string last_trade_date_or_contract_month;
  double strike = 0.0;
  std::string right;
  std::string multiplier;
  std::string exchange;
  std::string primary_exchange;
  std::string currency;
  std::string local_symbol;
  std::string trading_class;
  std::string sec_id_type;
  std::string sec_id;
  std::string issuer_id;
  bool include_expired = false;

  // A stock on SMART in USD, the only contract the back end builds.
  static Contract stock(std::string symbol);
};

// The order fields this client sets when placing; everything else goes out
// with the API defaults.
struct Order {
  std::string action;  // "BUY", "SELL"
  double total_quantity = 0;
  std::string order_type;  // "MKT", "LMT", "STP", "STP LMT"
  std::optional<double> lmt_price;
  std::optional<double> aux_price;  // the stop price of "STP" and "STP LMT"
  std::string tif;  // "DAY", "GTC", "IOC"
  std::string account;
  std::string order_ref;
  bool outside_rth = false;
  bool transmit = true;
  // Asks what the order would do to the account instead of placing it: TWS
  // answers with an OPEN_ORDER carrying the what-if flag and the margin and
  // commission figures, and the order id is used up.
  bool what_if = false;
};

// --- incoming -----------------------------------------------------------

struct ErrorNotice {
  int id = -1;  // request id, order id, or -1 for notices tied to nothing
  int code = 0;
  std::string message;
  std::string advanced_order_reject_json;
};

// Codes the server uses for status notices (farm connections, connectivity,
// order warnings) rather than failures of a request.
bool is_informational(int code) noexcept;

struct NextValidId {
  int order_id = 0;
};

struct ManagedAccounts {
  std::vector<std::string> accounts;  // in TWS order, empty items dropped
};

struct PositionRow {
  std::string account;
  Contract contract;
  std::optional<double> position;  // negative = short; absent when not a number
  double avg_cost = 0.0;
};
struct PositionEnd {};

struct AccountSummaryRow {
  int req_id = 0;
  std::string account;
  std::string tag;
  std::string value;
  std::string currency;
};
struct AccountSummaryEnd {
  int req_id = 0;
};

struct OpenOrderInfo {
  std::string action;
  std::optional<double> total_quantity;
  std::string order_type;
  std::optional<double> lmt_price;
  std::optional<double> aux_price;
  std::string tif;
  std::string oca_group;
  std::string account;
  std::string open_close;
  int origin = 0;
  std::string order_ref;
  int client_id = 0;
  std::int64_t perm_id = 0;
  bool outside_rth = false;
  int parent_id = 0;
  bool what_if = false;  // OPEN_ORDER only: the answer to a what-if order, not an order
};

// The order's state; the margin and commission figures come filled only in
// the answer to a what-if order. A figure TWS did not compute is absent.
struct OrderState {
  std::string status;
  std::optional<double> init_margin_before;
  std::optional<double> maint_margin_before;
  std::optional<double> equity_with_loan_before;
  std::optional<double> init_margin_change;
  std::optional<double> maint_margin_change;
  std::optional<double> equity_with_loan_change;
  std::optional<double> init_margin_after;
  std::optional<double> maint_margin_after;
  std::optional<double> equity_with_loan_after;
  std::optional<double> commission;
  std::optional<double> min_commission;
  std::optional<double> max_commission;
  std::string commission_currency;
  std::string warning_text;
};

struct OpenOrder {
  int order_id = 0;
  Contract contract;
  OpenOrderInfo order;
  OrderState order_state;
};

struct OrderStatus {
  int order_id = 0;
  std::string status;
  std::optional<double> filled;
  std::optional<double> remaining;
  std::optional<double> avg_fill_price;
  std::int64_t perm_id = 0;
  int parent_id = 0;
  std::optional<double> last_fill_price;
  int client_id = 0;
  std::string why_held;
  std::optional<double> mkt_cap_price;
};
struct OpenOrderEnd {};

// An order TWS no longer works on (filled, cancelled, rejected), as
// REQ_COMPLETED_ORDERS lists them. TWS gives no API order id for it; the
// permId in `order` identifies it.
struct CompletedOrder {
  Contract contract;
  OpenOrderInfo order;  // client_id and parent_id are not sent
  OrderState order_state;
  std::optional<double> filled_quantity;
  std::int64_t parent_perm_id = 0;
  std::string completed_time;  // "yyyymmdd hh:mm:ss", maybe followed by a zone
  std::string completed_status;
};
struct CompletedOrdersEnd {};

// What REQ_EXECUTIONS asks for; empty texts and client id 0 match everything.
struct ExecutionFilter {
  int client_id = 0;
  std::string account;
  std::string time;  // executions at or after it, "yyyymmdd hh:mm:ss" in TWS's zone
  std::string symbol;
  std::string sec_type;
  std::string exchange;
  std::string side;  // "BUY", "SELL"
};

// One fill. `req_id` is -1 when TWS sent it on its own (a fill just now).
struct Execution {
  int req_id = -1;
  int order_id = 0;
  Contract contract;
  std::string exec_id;
  std::string time;  // "yyyymmdd hh:mm:ss", maybe followed by a zone
  std::string account;
  std::string exchange;
  std::string side;  // "BOT", "SLD"
  std::optional<double> shares;
  std::optional<double> price;
  std::int64_t perm_id = 0;
  int client_id = 0;
  int liquidation = 0;
  std::optional<double> cum_qty;
  std::optional<double> avg_price;
  std::string order_ref;
  std::string ev_rule;
  std::optional<double> ev_multiplier;
  std::string model_code;
  int last_liquidity = 0;
};
struct ExecutionDataEnd {
  int req_id = 0;
};

// The costs of one fill, matched to it by `exec_id` (it carries no request id).
struct CommissionReport {
  std::string exec_id;
  std::optional<double> commission;
  std::string currency;
  std::optional<double> realized_pnl;
  std::optional<double> yield;
  int yield_redemption_date = 0;  // yyyymmdd, 0 when none
};

struct Pnl {
  int req_id = 0;
  std::optional<double> daily_pnl;
  std::optional<double> unrealized_pnl;
  std::optional<double> realized_pnl;
};

struct ContractDescription {
  Contract contract;  // con_id, symbol, sec_type, primary_exchange, currency
  std::vector<std::string> derivative_sec_types;
  std::string description;
  std::string issuer_id;
};
struct SymbolSamples {
  int req_id = 0;
  std::vector<ContractDescription> descriptions;
};

struct ContractDetails {
  int req_id = 0;
  Contract contract;
  std::string market_name;
  std::optional<double> min_tick;
  std::string order_types;
  std::string valid_exchanges;
  int price_magnifier = 0;
  int under_con_id = 0;
  std::string long_name;
  std::string contract_month;
  std::string industry;
  std::string category;
  std::string subcategory;
  std::string time_zone_id;
  std::string trading_hours;  // sessions separated by ';'
  std::string liquid_hours;
  std::string ev_rule;
  std::optional<double> ev_multiplier;
  std::vector<std::pair<std::string, std::string>> sec_id_list;
  int agg_group = 0;
  std::string under_symbol;
  std::string under_sec_type;
  std::string market_rule_ids;
  std::string real_expiration_date;
  std::string stock_type;
  std::optional<double> min_size;
  std::optional<double> size_increment;
  std::optional<double> suggested_size_increment;

  // The non-empty ';'-separated sessions of `trading_hours`, in order.
  std::vector<std::string> trading_hours_entries() const;
};
struct ContractDataEnd {
  int req_id = 0;
};

struct CurrentTime {
  std::int64_t epoch_seconds = 0;
};

// --- market data ----------------------------------------------------------

// Top-of-book ticks of one market-data request. `tick_type` is the live
// number (bid 1, ask 2, last 4, ...); a delayed tick (66-76) is renumbered
// to it and marked `delayed`.
struct TickPrice {
  int req_id = 0;
  int tick_type = 0;
  std::optional<double> price;
  std::optional<double> size;  // the size of that side, which travels with its price
  int attr_mask = 0;
  bool delayed = false;
};
struct TickSize {
  int req_id = 0;
  int tick_type = 0;
  std::optional<double> size;
  bool delayed = false;
};
struct TickGeneric {
  int req_id = 0;
  int tick_type = 0;
  std::optional<double> value;
  bool delayed = false;
};
struct TickString {
  int req_id = 0;
  int tick_type = 0;
  std::string value;
  bool delayed = false;
};
struct TickReqParams {
  int req_id = 0;
  std::optional<double> min_tick;
  std::string bbo_exchange;
  int snapshot_permissions = 0;
};
// The kind of data a request now receives: 1 live, 2 frozen, 3 delayed,
// 4 delayed-frozen.
struct MarketDataType {
  int req_id = 0;
  int type = 0;
  bool delayed() const noexcept { return type == 3 || type == 4; }
};
struct TickSnapshotEnd {
  int req_id = 0;
};

// One change of a depth book; MARKET_DEPTH and MARKET_DEPTH_L2 both give it.
struct DepthUpdate {
  enum Operation { kInsert = 0, kUpdate = 1, kDelete = 2 };
  enum Side { kAsk = 0, kBid = 1 };
  int req_id = 0;
  int position = 0;  // row 0 is the best price
  std::string market_maker;  // empty for MARKET_DEPTH
  int operation = 0;
  int side = 0;
  double price = 0.0;
  std::optional<double> size;
  bool smart_depth = false;
};

struct TickByTick {
  int req_id = 0;
  int tick_type = 0;  // 1 Last, 2 AllLast, 3 BidAsk, 4 MidPoint
  std::int64_t time = 0;  // epoch seconds
  // Last / AllLast
  std::optional<double> price;
  std::optional<double> size;
  std::string exchange;
  std::string special_conditions;
  // BidAsk
  std::optional<double> bid_price;
  std::optional<double> ask_price;
  std::optional<double> bid_size;
  std::optional<double> ask_size;
  // MidPoint
  std::optional<double> mid_point;
  int mask = 0;
};

// The tick types the back end reads (live numbers).
namespace tick {
inline constexpr int kBidSize = 0;
inline constexpr int kBid = 1;
inline constexpr int kAsk = 2;
inline constexpr int kAskSize = 3;
inline constexpr int kLast = 4;
inline constexpr int kLastSize = 5;
inline constexpr int kHigh = 6;
inline constexpr int kLow = 7;
inline constexpr int kVolume = 8;
inline constexpr int kClose = 9;
inline constexpr int kOpen = 14;
inline constexpr int kLastTimestamp = 45;
inline constexpr int kShortable = 46;
inline constexpr int kShortableShares = 89;
inline constexpr int kDelayedLastTimestamp = 88;
}  // namespace tick

// The live number of a delayed tick type (66 -> 1, ..., 76 -> 14, 88 -> 45)
// and whether it was one; other types come back unchanged.
std::pair<int, bool> live_tick_type(int tick_type) noexcept;

// What a market-data subscription carries: the ticks, the request's
// parameters and data type, and the notices that leave it running (delayed
// data shown, part of the data not subscribed).
using MarketDataItem = std::variant<TickPrice, TickSize, TickGeneric, TickString, TickReqParams,
                                    MarketDataType, TickSnapshotEnd, ErrorNotice>;

// A message this client routes but does not decode (order bindings) or does
// not know at all; kept whole.
struct OtherMessage {
  int msg_id = 0;
  std::vector<std::string> fields;
};

using IncomingMessage =
    std::variant<ErrorNotice, NextValidId, ManagedAccounts, PositionRow, PositionEnd,
                 AccountSummaryRow, AccountSummaryEnd, OpenOrder, OrderStatus, OpenOrderEnd, Pnl,
                 SymbolSamples, ContractDetails, ContractDataEnd, CurrentTime, TickPrice, TickSize,
                 TickGeneric, TickString, TickReqParams, MarketDataType, TickSnapshotEnd,
                 DepthUpdate, TickByTick, CompletedOrder, CompletedOrdersEnd, Execution,
                 ExecutionDataEnd, CommissionReport, OtherMessage>;

// --- what the client's streams carry ------------------------------------

using OpenOrdersItem = std::variant<OpenOrder, OrderStatus>;
// Unsolicited order traffic: open orders, statuses, the end of an open-order
// download, error notices naming an order, fills and their commission
// reports, and order bindings kept whole as OtherMessage.
using OrderUpdate = std::variant<OpenOrder, OrderStatus, OpenOrderEnd, ErrorNotice, Execution,
                                 CommissionReport, OtherMessage>;
// The answer to an executions request: the fills and their commission reports.
using ExecutionsItem = std::variant<Execution, CommissionReport>;
// Responses to a cancel: the order's statuses and the notices naming it.
using CancelResponse = std::variant<OrderStatus, ErrorNotice>;
// The answer to a what-if order: its OPEN_ORDER, or the notice refusing it.
using WhatIfResponse = std::variant<OpenOrder, ErrorNotice>;

}  // namespace corvane::tws
