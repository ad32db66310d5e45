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
  std::string order_type;  // "MKT", "LMT"
  std::optional<double> lmt_price;
  std::optional<double> aux_price;
  std::string tif;  // "DAY", "GTC", "IOC"
  std::string account;
  std::string order_ref;
  bool outside_rth = false;
  bool transmit = true;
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
};

struct OrderState {
  std::string status;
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

// A message this client routes but does not decode (executions, commission
// reports, order bindings) or does not know at all; kept whole.
struct OtherMessage {
  int msg_id = 0;
  std::vector<std::string> fields;
};

using IncomingMessage =
    std::variant<ErrorNotice, NextValidId, ManagedAccounts, PositionRow, PositionEnd,
                 AccountSummaryRow, AccountSummaryEnd, OpenOrder, OrderStatus, OpenOrderEnd, Pnl,
                 SymbolSamples, ContractDetails, ContractDataEnd, CurrentTime, OtherMessage>;

// --- what the client's streams carry ------------------------------------

using OpenOrdersItem = std::variant<OpenOrder, OrderStatus>;
// Unsolicited order traffic: open orders, statuses, the end of an open-order
// download, error notices naming an order, and executions, commission
// reports and order bindings kept whole as OtherMessage.
using OrderUpdate = std::variant<OpenOrder, OrderStatus, OpenOrderEnd, ErrorNotice, OtherMessage>;
// Responses to a cancel: the order's statuses and the notices naming it.
using CancelResponse = std::variant<OrderStatus, ErrorNotice>;

}  // namespace corvane::tws
