// The gateway's history answers: the completed orders TWS holds and the
// fills that match an execution filter, from the scenario's
// "completed_orders" and "executions".
#include <cstdint>
#include <optional>
#include <utility>

#include "core/ibkr/tws/time_text.h"
#include "sim/tws/answers.h"
#include "sim/tws/field_text.h"

namespace corvane::sim::tws {

using json = nlohmann::json;

namespace {

// An instant of the scenario (epoch milliseconds, as relative times become)
// or a TWS time text, as epoch milliseconds; none when neither reads.
std::optional<std::int64_t> instant(const json& j, const char* key, const std::string& zone) {
  auto it = j.find(key);
  if (it == j.end()) {
    return std::nullopt;
  }
  if (it->is_number_integer()) {
    return it->get<std::int64_t>();
  }
  return it->is_string() ? corvane::tws::parse_time_text(it->get<std::string>(), zone)
                         : std::nullopt;
}

// A time as TWS writes it: a scenario text unchanged, an instant on the
// gateway's wall clock followed by its zone.
std::string time_field(const json& j, const char* key, const std::string& zone) {
  auto it = j.find(key);
  if (it != j.end() && it->is_number_integer()) {
    if (auto local = corvane::tws::format_time_text(it->get<std::int64_t>(), zone)) {
      return *local + " " + zone;
    }
  }
  return text(j, key);
}

// The 101-field COMPLETED_ORDER of a plain stock order, as TWS sends it at 176.
Fields completed_order_fields(const json& o, const std::string& zone) {
  std::string qty = text(o, "totalQuantity", "0");
  Fields f{"101", text(o, "conId", "0"), text(o, "symbol"), text(o, "secType", "STK"), "", "0", "?",
           "", text(o, "exchange", "SMART"), text(o, "currency", "USD"),
           text(o, "localSymbol", text(o, "symbol")), text(o, "tradingClass", "NMS"),
           text(o, "action", "BUY"), qty, text(o, "orderType", "LMT"), price(o, "lmtPrice", "0.0"),
           price(o, "auxPrice", "0.0"), text(o, "tif", "DAY"), "", text(o, "account"), "", "0", "",
           text(o, "permId", "0"), "0", "0", "0", "",
           // faGroup .. exemptCode
           "", "", "", "", "", "", "", "", "", "0", "", "-1",
           // startingPrice .. displaySize, sweepToFill .. ocaType
           "", "", "", "", "", "2147483647", "0", "0", "", "3",
           // triggerMethod .. deltaNeutralAuxPrice, then the delta-neutral group for "None"
           "0", "", "0", "None", "", "0", "0", "0", "",
           // continuousUpdate .. comboLegsDescrip, the three counts, scale, hedge
           "0", "0", "", "", "", "0", "0", "0", "2147483647", "2147483647", "", "",
           // clearingAccount .. deltaNeutralContractPresent, algo, solicited, status
           "", "IB", "0", "0", "", "0", text(o, "status", "Filled"),
           // randomize flags, conditions, trailStopPrice, lmtPriceOffset
           "0", "0", "0", kUnsetDouble, kUnsetDouble,
           // cashQty .. completedStatus
           "0", "1", "0", "", text(o, "filledQuantity", qty), "0", "0", "", "0", "0", "0",
           time_field(o, "completedTime", zone),
           text(o, "completedStatus", text(o, "status", "Filled")),
           // minTradeQty .. midOffsetAtHalf
           "", "", "", "", ""};
  return f;
}

// What one field of the execution filter asks; empty asks nothing.
bool matches(const std::string& wanted, const std::string& actual) {
  return wanted.empty() || wanted == actual;
}

}  // namespace

Fields execution_fields(const std::string& req_id, const json& e, const std::string& zone) {
  return {"11",
          req_id,
          text(e, "orderId", "0"),
          text(e, "conId", "0"),
          text(e, "symbol"),
          text(e, "secType", "STK"),
          "",
          "0.0",
          "",
          "",
          text(e, "exchange", "SMART"),
          text(e, "currency", "USD"),
          text(e, "localSymbol", text(e, "symbol")),
          text(e, "tradingClass", "NMS"),
          text(e, "execId"),
          time_field(e, "time", zone),
          text(e, "account"),
          text(e, "execExchange", "ISLAND"),
          text(e, "side", "BOT"),
          text(e, "shares", "0"),
          price(e, "price", "0.0"),
          text(e, "permId", "0"),
          text(e, "clientId", "0"),
          "0",
          text(e, "cumQty", text(e, "shares", "0")),
          price(e, "avgPrice", price(e, "price", "0.0")),
          "",
          "",
          "",
          "",
          "1"};
}

std::string Answers::time_zone() const { return scenario_.value("time_zone", "US/Eastern"); }

void Answers::completed_orders(Answer& out) const {
  const auto zone = time_zone();
  bool first = true;
  for (const auto& o : scenario_.value("completed_orders", json::array())) {
    out.frames.push_back(completed_order_fields(o, zone));
    if (std::exchange(first, false)) {
      send_noise(out);
    }
  }
  out.frames.push_back({"102"});
}

// Fields: 7, version, reqId, clientId, acctCode, time, symbol, secType, exchange, side.
void Answers::executions(const Fields& f, Answer& out) const {
  auto at = [&](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
  const std::string req = at(2);
  const auto zone = time_zone();
  const int client_id = to_int(at(3));
  const auto since = at(5).empty() ? std::nullopt : corvane::tws::parse_time_text(at(5), zone);
  const std::string side = at(9) == "BUY" ? "BOT" : at(9) == "SELL" ? "SLD" : at(9);
  std::vector<json> all = scenario_.value("executions", std::vector<json>{});
  {
    std::lock_guard lock(mutex_);
    all.insert(all.end(), fills_.begin(), fills_.end());
  }
  for (const auto& e : all) {
    auto when = instant(e, "time", zone);
    if ((client_id != 0 && to_int(text(e, "clientId", "0")) != client_id) ||
        !matches(at(4), text(e, "account")) || (since && (!when || *when < *since)) ||
        !matches(at(6), text(e, "symbol")) || !matches(at(7), text(e, "secType", "STK")) ||
        !matches(at(8), text(e, "exchange", "SMART")) || !matches(side, text(e, "side", "BOT"))) {
      continue;
    }
    out.frames.push_back(execution_fields(req, e, zone));
    if (e.contains("commission")) {
      out.frames.push_back({"59", "1", text(e, "execId"), price(e, "commission"),
                            text(e, "commissionCurrency", "USD"), kUnsetDouble, kUnsetDouble, ""});
    }
  }
  out.frames.push_back({"55", "1", req});
}

}  // namespace corvane::sim::tws
