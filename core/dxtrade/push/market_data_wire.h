#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/model/error.h"
#include "core/model/events.h"

namespace simdjson::dom {
class element;
}

// Bodies of the market-data pushes ("QUOTE", "TRADE", "SUMMARY", "LADDER",
// "TIME_AND_SALE"), each a JSON array of records, and their events. One bad
// item fails the whole body: a partial book or tape would mislead.
namespace corvane::dxtrade::push {

struct QuoteWire {
  std::optional<std::string> symbol;
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> markPrice;
  std::optional<std::int64_t> date;  // epoch ms
  friend bool operator==(const QuoteWire&, const QuoteWire&) = default;
};

struct TradeWire {
  std::optional<std::string> symbol;
  std::optional<double> last;
  std::optional<std::int64_t> volume;
  std::optional<std::int64_t> quantity;
  std::optional<std::int64_t> time;  // epoch ms
  std::optional<std::int64_t> lastDirection;
  friend bool operator==(const TradeWire&, const TradeWire&) = default;
};

// Prices here are lenient: the platform sends numbers, "NaN", or decimal
// text; NaN in any form means no value.
struct SummaryWire {
  std::optional<std::string> symbol;
  std::optional<double> dayHigh;
  std::optional<double> dayLow;
  std::optional<double> dayOpen;
  std::optional<double> dayClosePrice;
  std::optional<double> prevDayClose;
  std::optional<std::int64_t> openInterest;
  std::optional<std::int64_t> quantity;
};

struct LadderSymbolWire {
  std::string symbol;
  std::string modelFilter;
};

struct LadderExchangeWire {
  std::string exchangeCode;
  std::int64_t size = 0;
};

struct LadderLevelWire {
  double price = 0.0;
  std::int64_t size = 0;
  std::vector<LadderExchangeWire> marketMakerTOs;
};

struct LadderBookWire {
  LadderSymbolWire orderBookSymbol;
  std::vector<LadderLevelWire> bids;
  std::vector<LadderLevelWire> asks;
};

struct TimeAndSaleEntryWire {
  std::int64_t time = 0;  // epoch ms
  std::optional<std::string> exchangeCode;
  double price = 0.0;
  double size = 0.0;
  std::optional<std::string> type;
};

struct TimeAndSaleSymbolWire {
  std::string symbol;
  std::vector<TimeAndSaleEntryWire> list;
};

[[nodiscard]] Result<std::vector<QuoteWire>> read_quotes(const nlohmann::json& body);
[[nodiscard]] Result<std::vector<TradeWire>> read_trades(const nlohmann::json& body);
[[nodiscard]] Result<std::vector<SummaryWire>> read_summaries(const nlohmann::json& body);
[[nodiscard]] Result<std::vector<LadderBookWire>> read_ladder(const nlohmann::json& body);
[[nodiscard]] Result<std::vector<TimeAndSaleSymbolWire>> read_time_and_sales(
    const nlohmann::json& body);

// QUOTE and TRADE bodies over simdjson's document
// (core/dxtrade/wire/fast_fields.h): the same items where that reading is
// certain to agree, else they throw `json_read::Undecided`.
std::vector<QuoteWire> quotes_from(const simdjson::dom::element& body);
std::vector<TradeWire> trades_from(const simdjson::dom::element& body);

// Items without a symbol are dropped; the rest keep their order.
void append_quote_events(const std::vector<QuoteWire>& quotes, std::vector<BrokerEvent>& out);
void append_trade_events(const std::vector<TradeWire>& trades, std::vector<BrokerEvent>& out);
// Only full order books (model filter "ORDER") become events.
void append_depth_events(const std::vector<LadderBookWire>& books, std::vector<BrokerEvent>& out);
void append_time_and_sale_events(const std::vector<TimeAndSaleSymbolWire>& symbols,
                                 std::vector<BrokerEvent>& out);

}  // namespace corvane::dxtrade::push
