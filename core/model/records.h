#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/model/raw_json.h"

// The trading records. Field names are the platform's JSON keys.
// Every field may hold no value unless its type says otherwise.
namespace corvane {

// The common order words both back ends speak.
namespace words {
inline constexpr std::string_view kMarket = "MARKET";
inline constexpr std::string_view kLimit = "LIMIT";
inline constexpr std::string_view kBuy = "BUY";
inline constexpr std::string_view kSell = "SELL";
inline constexpr std::string_view kDay = "DAY";
inline constexpr std::string_view kGtc = "GTC";
inline constexpr std::string_view kPending = "PENDING";
inline constexpr std::string_view kWorking = "WORKING";
inline constexpr std::string_view kFilled = "FILLED";
inline constexpr std::string_view kCancelled = "CANCELLED";
inline constexpr std::string_view kRejected = "REJECTED";
}  // namespace words

// Not read from JSON: built from the platform's account record or
// from a TWS account code (`account_from_tws_code`).
struct Account {
  std::string id;  // key of every per-account map
  std::optional<std::string> accountCode;
  std::optional<std::string> cashType;
  std::optional<std::vector<std::string>> tradeAssetTypes;
  std::optional<std::string> currency;
  std::optional<bool> paperMoney;  // true: paper, false: live, none: not said

  friend bool operator==(const Account&, const Account&) = default;
};

// All twelve fields are of the strict "number" kind.
struct AccountMetrics {
  std::optional<double> availableFunds;
  std::optional<double> openPl;
  std::optional<double> equity;
  std::optional<double> initialMargin;
  std::optional<double> maintenanceMargin;
  std::optional<double> netLiquidation;
  std::optional<double> cashWithoutLoan;
  std::optional<double> stockBuyingPower;  // "bp" in diagnostics
  std::optional<double> settledFunds;
  std::optional<double> dayClosedPl;  // realised P&L of the day
  std::optional<double> dayNetPl;
  std::optional<double> dayOpenPl;

  friend bool operator==(const AccountMetrics&, const AccountMetrics&) = default;
};

struct PositionKey {
  std::optional<std::string> instrumentId;  // identifier
  std::optional<std::string> positionCode;

  friend bool operator==(const PositionKey&, const PositionKey&) = default;
};

struct Position {
  std::optional<std::string> uid;
  std::optional<std::string> accountId;
  std::optional<PositionKey> positionKey;
  std::optional<double> quantity;  // signed; negative is short
  std::optional<double> cost;
  std::optional<double> costBasis;
  std::optional<double> openCost;
  std::optional<double> marginRate;
  std::optional<std::int64_t> time;          // epoch ms
  std::optional<std::int64_t> modifiedTime;  // epoch ms
  std::optional<std::string> userLogin;
  std::optional<RawJson> takeProfit;
  std::optional<RawJson> stopLoss;
  std::optional<std::string> symbol;  // filled by the state store when absent

  friend bool operator==(const Position&, const Position&) = default;
};

// Amounts are lenient: a value of the wrong JSON type reads as no value.
struct OrderLeg {
  std::optional<std::string> instrument;
  std::optional<std::string> positionEffect;
  std::optional<double> price;
  std::optional<double> legRatio;
  std::optional<double> quantity;
  std::optional<double> filledQuantity;
  std::optional<double> remainingQuantity;
  std::optional<double> averagePrice;

  friend bool operator==(const OrderLeg&, const OrderLeg&) = default;
};

// Fields 1 to 24 are written by `write_order_json`; 25 to 28 never are.
struct Order {
  std::optional<std::string> account;          // 1
  std::optional<std::string> orderId;          // 2 identifier
  std::optional<std::string> orderCode;        // 3
  std::optional<std::int64_t> version;         // 4
  std::optional<std::string> clientOrderId;    // 5
  std::optional<std::string> actionCode;       // 6
  std::optional<std::int64_t> legCount;        // 7
  std::optional<std::string> type;             // 8
  std::optional<std::string> instrument;       // 9
  std::optional<std::string> status;           // 10
  std::optional<bool> finalStatus;             // 11
  std::optional<std::string> side;             // 12
  std::optional<std::string> tif;              // 13
  std::optional<std::vector<OrderLeg>> legs;   // 14
  std::optional<std::string> issueTime;        // 15
  std::optional<std::string> transactionTime;  // 16
  std::optional<std::string> orderChainId;     // 17 identifier
  std::optional<double> quantity;              // 18 amount
  std::optional<double> limitPrice;            // 19 amount
  std::optional<double> averagePrice;          // 20 amount
  std::optional<double> filledQuantity;        // 21 amount
  std::optional<double> remainingQuantity;     // 22 amount
  std::optional<std::string> rejectReason;     // 23
  std::optional<std::string> timeInForce;      // 24
  std::optional<RawJson> instruments;          // 25
  std::optional<std::int64_t> createdTime;     // 26 epoch ms
  std::optional<std::int64_t> modifiedTime;    // 27 epoch ms
  std::optional<std::int64_t> lastFillTime;    // 28 epoch ms

  friend bool operator==(const Order&, const Order&) = default;
};

struct Instrument {
  std::optional<std::string> id;  // identifier
  std::optional<std::string> symbol;
  std::optional<std::string> description;
  std::optional<std::string> type;
  std::optional<std::string> subtype;
  std::optional<std::string> currency;
  std::optional<std::int32_t> currencyPrecision;
  std::optional<std::int32_t> precision;
  std::optional<double> pipsSize;
  std::optional<double> quantityIncrement;
  std::optional<std::int32_t> quantityPrecision;
  std::optional<double> priceIncrement;
  std::optional<double> lotSize;
  std::optional<double> multiplier;
  std::optional<bool> open;  // market open
  std::optional<std::string> tradingHours;
  // Keys in ascending order; the borrow status lives here.
  std::optional<std::map<std::string, std::string>> additionalFields;

  friend bool operator==(const Instrument&, const Instrument&) = default;
};

enum class ShortLocateStatus { Pending, Quoted, Accepted, Declined, Expired, Failed };

// "Pending", "Quoted", ... as printed.
std::string_view to_string(ShortLocateStatus status);

struct ShortLocateRequest {
  std::string id;
  std::string symbol;
  std::string destination;
  std::string createdTime;               // "%Y-%m-%dT%H:%M:%SZ", UTC
  std::optional<std::string> expiresAt;  // same format; none until quoted
  std::int64_t availableQuantity = 0;
  double ratePerShare = 0.0;  // fee per share, account currency
  double totalCost = 0.0;
  std::int64_t requestedQuantity = 0;
  ShortLocateStatus status = ShortLocateStatus::Pending;
  // Why the platform rejected or failed the request, when it said so (the
  // locate order's rejectReason, an update's message).
  std::optional<std::string> rejectReason;

  friend bool operator==(const ShortLocateRequest&, const ShortLocateRequest&) = default;
};

struct SymbolSuggestion {
  std::optional<std::string> id;
  std::optional<std::string> name;  // the symbol
  std::optional<std::string> description;
  std::optional<std::string> type;
  std::optional<std::string> exchange;
  std::optional<double> tickSize;

  friend bool operator==(const SymbolSuggestion&, const SymbolSuggestion&) = default;
};

}  // namespace corvane

template <>
struct fmt::formatter<corvane::ShortLocateStatus> : fmt::formatter<std::string_view> {
  auto format(corvane::ShortLocateStatus s, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(corvane::to_string(s), ctx);
  }
};
