#include "sim/tws/answers.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/ibkr/tws/wire.h"

namespace corvane::sim::tws {

using json = nlohmann::json;
using corvane::tws::format_decimal;
using corvane::tws::format_double;

namespace {

const std::string kUnsetDouble = "1.7976931348623157E308";

// Scenario names of the requests an error can be injected into.
const std::map<std::string, int> kRequestNames = {{"place_order", 3},
                                                  {"cancel_order", 4},
                                                  {"open_orders", 5},
                                                  {"ids", 8},
                                                  {"contract_details", 9},
                                                  {"all_open_orders", 16},
                                                  {"managed_accounts", 17},
                                                  {"positions", 61},
                                                  {"account_summary", 62},
                                                  {"matching_symbols", 81},
                                                  {"pnl", 92}};

std::string text(const json& j, const char* key, const std::string& fallback = "") {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    return fallback;
  }
  if (it->is_string()) {
    return it->get<std::string>();
  }
  if (it->is_number_integer()) {
    return std::to_string(it->get<long long>());
  }
  if (it->is_number()) {
    return format_decimal(it->get<double>());
  }
  if (it->is_boolean()) {
    return it->get<bool>() ? "1" : "0";
  }
  return it->dump();
}

// A price: numbers in Java's style ("150.25", "0.0"), absent as the sentinel.
std::string price(const json& j, const char* key, const std::string& absent = kUnsetDouble) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    return absent;
  }
  if (it->is_number()) {
    return format_double(it->get<double>());
  }
  return text(j, key);
}

std::string upper(std::string s) {
  for (auto& c : s) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return s;
}

int to_int(const std::string& s, int fallback = 0) {
  auto v = corvane::tws::parse_integer(s);
  return v ? static_cast<int>(*v) : fallback;
}

const json& checked(const json& ibkr) {
  if (!ibkr.is_object()) {
    throw std::invalid_argument("the \"ibkr\" scenario section must be an object");
  }
  return ibkr;
}

// The 136-field OPEN_ORDER of a plain stock order, as TWS sends it at 176.
Fields open_order_fields(const json& o) {
  std::string account = text(o, "account");
  std::string perm = text(o, "permId", "0");
  std::string qty = text(o, "totalQuantity", "0");
  Fields f{"5", text(o, "orderId", "0"), text(o, "conId", "0"), text(o, "symbol"),
           text(o, "secType", "STK"), "", "0", "?", "", text(o, "exchange", "SMART"),
           text(o, "currency", "USD"), text(o, "localSymbol", text(o, "symbol")),
           text(o, "tradingClass", "NMS"), text(o, "action", "BUY"), qty,
           text(o, "orderType", "LMT"), price(o, "lmtPrice", "0.0"), price(o, "auxPrice", "0.0"),
           text(o, "tif", "DAY"), "", account, "", "0", "", text(o, "clientId", "0"), perm, "0",
           "0", "0", "", perm + ".0/" + account + "/" + qty, "", "", "", "", "", "", "", "", "",
           "0", "", "-1", "0", "", "", "", "", "", "2147483647", "0", "0", "0", "", "3", "0", "0",
           "", "0", "0", "", "0", "None", "",
           // delta-neutral group (present because the type above is "None")
           "0", "", "", "", "?", "0", "0", "", "0", "0", "", "", "", "", "", "0", "0", "0",
           "2147483647", "2147483647", "", "", "0", "", "IB", "0", "0", "", "0", "0",
           text(o, "status", "Submitted")};
  for (int i = 0; i < 9; ++i) {
    f.push_back(kUnsetDouble);
  }
  f.insert(f.end(), {"", "", "", "", "", "0", "0", "0", "None"});
  for (int i = 0; i < 6; ++i) {
    f.push_back(kUnsetDouble);
  }
  f.insert(f.end(), {"0", "", "", "", "0", "1", "0", "0", "0", "", "", "0", "", "", "", "", ""});
  return f;
}

Fields order_status_fields(const json& o, const json& s) {
  return {"3",
          text(o, "orderId", "0"),
          text(s, "status"),
          text(s, "filled", "0"),
          text(s, "remaining", "0"),
          text(s, "avgFillPrice", "0"),
          text(o, "permId", "0"),
          "0",
          text(s, "lastFillPrice", "0"),
          text(o, "clientId", "0"),
          text(s, "whyHeld"),
          "0"};
}

Fields error_notice(const std::string& target, const std::string& code,
                    const std::string& message) {
  return {"4", "2", target, code, message, ""};
}

}  // namespace

Answers::Answers(const json& ibkr)
    : scenario_(checked(ibkr)), next_order_id_(ibkr.value("next_order_id", 1)) {}

Answer Answers::hello(const std::string& version) {
  {
    std::lock_guard lock(mutex_);
    hello_versions_.push_back(version);
  }
  // "v<min>..<max>" or "v<n>", optionally followed by " <options>".
  std::string range = version.substr(0, version.find(' '));
  if (range.empty() || range[0] != 'v') {
    return {{}, Answer::Then::Close};
  }
  range.erase(0, 1);
  std::size_t dots = range.find("..");
  int max_version = to_int(dots == std::string::npos ? range : range.substr(dots + 2), -1);
  if (max_version < 0) {
    return {{}, Answer::Then::Close};
  }
  int ours = scenario_.value("server_version", corvane::tws::kServerVersion);
  return {{{std::to_string(std::min(max_version, ours)),
            scenario_.value("connection_time", std::string("20240120 12:00:00 EST"))}}};
}

Answer Answers::request(Peer& peer, const Fields& f) {
  Answer out;
  if (f.empty()) {
    return out;
  }
  int id = to_int(f[0], -1);
  {
    std::lock_guard lock(mutex_);
    recorded_.push_back(RecordedRequest{peer.connection, peer.client_id, f});
  }
  if (!peer.started) {
    if (id == 71 && f.size() >= 3) {
      return start_api(peer, to_int(f[2], -1));
    }
    return {{}, Answer::Then::Close};
  }
  if (inject_error(id, f, out) || is_silent(id)) {
    return out;
  }
  switch (id) {
    case 3: place_order(peer, f, out); break;
    case 4: cancel_order(f, out); break;
    case 5:
    case 16: open_orders(out); break;
    case 8: out.frames.push_back(next_valid_id()); break;
    case 9: contract_details(f, out); break;
    case 17: out.frames.push_back(managed_accounts()); break;
    case 49: out.frames.push_back({"49", "1", "1705770000"}); break;
    case 61: positions(out); break;
    case 62: account_summary(f, out); break;
    case 81: matching_symbols(f, out); break;
    case 92: pnl(f, out); break;
    default: break;  // cancels and anything unknown: recorded only
  }
  return out;
}

void Answers::closed(const Peer& peer) {
  if (peer.started) {
    std::lock_guard lock(mutex_);
    active_client_ids_.erase(peer.client_id);
  }
}

std::vector<RecordedRequest> Answers::requests() const {
  std::lock_guard lock(mutex_);
  return recorded_;
}

std::vector<std::string> Answers::hellos() const {
  std::lock_guard lock(mutex_);
  return hello_versions_;
}

Answer Answers::start_api(Peer& peer, int client_id) {
  Answer out;
  bool duplicate = false;
  {
    std::lock_guard lock(mutex_);
    duplicate = !active_client_ids_.insert(client_id).second;
  }
  if (duplicate) {
    // TWS rejects a client id already in use by dropping the socket,
    // sometimes after saying why.
    if (scenario_.value("duplicate_client_id_notice", false)) {
      out.frames.push_back(error_notice(
          "-1", "326",
          "Unable to connect as the client id is already in use. Retry with a unique client id."));
    }
    out.then = Answer::Then::CloseAfterWrites;
    return out;
  }
  peer.client_id = client_id;
  peer.started = true;
  out.frames.push_back(next_valid_id());
  out.frames.push_back(managed_accounts());
  auto notices = scenario_.find("connect_notices");
  if (notices == scenario_.end()) {
    out.frames.push_back(error_notice("-1", "2104", "Market data farm connection is OK:usfarm"));
    out.frames.push_back(error_notice("-1", "2106", "HMDS data farm connection is OK:ushmds"));
    out.frames.push_back(error_notice("-1", "2158", "Sec-def data farm connection is OK:secdefnj"));
  } else {
    for (const auto& n : *notices) {
      out.frames.push_back(error_notice("-1", text(n, "code"), text(n, "message")));
    }
  }
  // TWS's "download open orders on connection" setting.
  if (scenario_.value("download_open_orders_on_connect", false)) {
    open_orders(out);
  }
  return out;
}

// An "errors" entry naming this request answers it with an error notice
// carrying the request's id instead of the normal answer.
bool Answers::inject_error(int id, const Fields& f, Answer& out) const {
  auto errors = scenario_.find("errors");
  if (errors == scenario_.end()) {
    return false;
  }
  for (const auto& e : *errors) {
    auto name = kRequestNames.find(e.value("request", std::string()));
    if (name == kRequestNames.end() || name->second != id) {
      continue;
    }
    std::string target = "-1";
    if ((id == 3 || id == 81 || id == 92) && f.size() > 1) {
      target = f[1];
    } else if ((id == 4 || id == 9 || id == 62) && f.size() > 2) {
      target = f[2];
    }
    out.frames.push_back(error_notice(target, text(e, "code"), text(e, "message")));
    return true;
  }
  return false;
}

// A "silent" entry naming this request leaves it unanswered, as a gateway
// that has stopped serving the API does.
bool Answers::is_silent(int id) const {
  for (const auto& name : scenario_.value("silent", json::array())) {
    auto known = kRequestNames.find(name.is_string() ? name.get<std::string>() : std::string());
    if (known != kRequestNames.end() && known->second == id) {
      return true;
    }
  }
  return false;
}

void Answers::send_noise(Answer& out) const {
  auto noise = scenario_.find("noise");
  if (noise == scenario_.end()) {
    return;
  }
  for (const auto& fields : *noise) {
    out.frames.push_back(fields.get<Fields>());
  }
}

Fields Answers::next_valid_id() const {
  std::lock_guard lock(mutex_);
  return {"9", "1", std::to_string(next_order_id_)};
}

Fields Answers::managed_accounts() const {
  std::string list;
  for (const auto& a : scenario_.value("managed_accounts", json::array())) {
    list += (list.empty() ? "" : ",") + a.get<std::string>();
  }
  return {"15", "1", list};
}

void Answers::positions(Answer& out) const {
  bool first = true;
  for (const auto& p : scenario_.value("positions", json::array())) {
    out.frames.push_back({"61", "3", text(p, "account"), text(p, "conId", "0"), text(p, "symbol"),
                          text(p, "secType", "STK"), text(p, "lastTradeDateOrContractMonth"),
                          price(p, "strike", "0.0"), text(p, "right"), text(p, "multiplier"),
                          text(p, "exchange"), text(p, "currency", "USD"), text(p, "localSymbol"),
                          text(p, "tradingClass"), text(p, "position", "0"),
                          price(p, "avgCost", "0.0")});
    if (std::exchange(first, false)) {
      send_noise(out);
    }
  }
  out.frames.push_back({"62", "1"});
}

void Answers::account_summary(const Fields& f, Answer& out) const {
  std::string req = f.size() > 2 ? f[2] : "0";
  bool first = true;
  for (const auto& r : scenario_.value("account_summary", json::array())) {
    out.frames.push_back({"63", "1", req, text(r, "account"), text(r, "tag"), text(r, "value"),
                          text(r, "currency")});
    if (std::exchange(first, false)) {
      send_noise(out);
    }
  }
  out.frames.push_back({"64", "1", req});
}

void Answers::open_orders(Answer& out) const {
  std::vector<json> orders;
  for (const auto& o : scenario_.value("open_orders", json::array())) {
    orders.push_back(o);
  }
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, placed] : placed_) {
      if (!placed.cancelled) {
        orders.push_back(placed.order);
      }
    }
  }
  bool first = true;
  for (const auto& o : orders) {
    out.frames.push_back(open_order_fields(o));
    if (o.contains("orderStatus")) {
      out.frames.push_back(order_status_fields(o, o["orderStatus"]));
    }
    if (std::exchange(first, false)) {
      send_noise(out);
    }
  }
  out.frames.push_back({"53", "1"});
}

void Answers::place_order(const Peer& peer, const Fields& f, Answer& out) {
  auto at = [&](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
  int order_id = to_int(at(1));
  if (f.size() != 115) {
    out.frames.push_back(error_notice(
        at(1), "320", "Error reading request. Unexpected field count " + std::to_string(f.size())));
    return;
  }
  json o = {{"orderId", order_id},
            {"conId", to_int(at(2))},
            {"symbol", at(3)},
            {"secType", at(4)},
            {"exchange", at(9)},
            {"currency", at(11)},
            {"localSymbol", at(3)},
            {"action", at(16)},
            {"totalQuantity", at(17)},
            {"orderType", at(18)},
            {"lmtPrice", at(19)},
            {"auxPrice", at(20)},
            {"tif", at(21)},
            {"account", at(23)},
            {"clientId", peer.client_id},
            {"permId", std::int64_t{1000000} + order_id},
            {"status", "Submitted"}};
  o["orderStatus"] = {
      {"status", "Submitted"}, {"filled", "0"}, {"remaining", at(17)}, {"avgFillPrice", "0"}};
  {
    std::lock_guard lock(mutex_);
    placed_[order_id] = PlacedOrder{o, false};
    // The largest id has no successor; the client refuses to go past it.
    if (order_id < std::numeric_limits<int>::max())
      next_order_id_ = std::max(next_order_id_, order_id + 1);
  }
  out.frames.push_back(open_order_fields(o));
  out.frames.push_back(order_status_fields(o, o["orderStatus"]));
}

void Answers::cancel_order(const Fields& f, Answer& out) {
  std::string id_text = f.size() > 2 ? f[2] : "0";
  int order_id = to_int(id_text);
  std::optional<json> order;
  {
    std::lock_guard lock(mutex_);
    auto it = placed_.find(order_id);
    if (it != placed_.end() && !it->second.cancelled) {
      it->second.cancelled = true;
      order = it->second.order;
    }
  }
  if (!order) {
    for (const auto& o : scenario_.value("open_orders", json::array())) {
      if (o.value("orderId", -1) == order_id) {
        order = o;
      }
    }
  }
  if (!order) {
    out.frames.push_back(error_notice(
        id_text, "10147", "OrderId " + id_text + " that needs to be cancelled is not found."));
    return;
  }
  json status = {{"status", "Cancelled"},
                 {"filled", "0"},
                 {"remaining", text(*order, "totalQuantity", "0")},
                 {"avgFillPrice", "0"}};
  out.frames.push_back(order_status_fields(*order, status));
  out.frames.push_back(error_notice(id_text, "202", "Order Canceled - reason:"));
}

void Answers::matching_symbols(const Fields& f, Answer& out) const {
  std::string req = f.size() > 1 ? f[1] : "0";
  std::string pattern = upper(f.size() > 2 ? f[2] : "");
  Fields frame{"79", req, "0"};
  int count = 0;
  for (const auto& s : scenario_.value("symbols", json::array())) {
    std::string symbol = text(s, "symbol");
    if (pattern.empty() || upper(symbol).rfind(pattern, 0) != 0) {
      continue;
    }
    ++count;
    frame.insert(frame.end(), {text(s, "conId", "0"), symbol, text(s, "secType", "STK"),
                               text(s, "primaryExchange"), text(s, "currency", "USD")});
    auto derivs = s.value("derivativeSecTypes", json::array());
    frame.push_back(std::to_string(derivs.size()));
    for (const auto& d : derivs) {
      frame.push_back(d.get<std::string>());
    }
    frame.push_back(text(s, "description"));
    frame.push_back(text(s, "issuerId"));
  }
  frame[2] = std::to_string(count);
  out.frames.push_back(std::move(frame));
}

void Answers::contract_details(const Fields& f, Answer& out) const {
  auto at = [&](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
  std::string req = at(2);
  std::string symbol = at(4);
  std::string sec_type = at(5);
  bool found = false;
  for (const auto& c : scenario_.value("contracts", json::array())) {
    if (text(c, "symbol") != symbol ||
        (!sec_type.empty() && text(c, "secType", "STK") != sec_type)) {
      continue;
    }
    found = true;
    Fields frame{"10",
                 req,
                 symbol,
                 text(c, "secType", "STK"),
                 text(c, "lastTradeDateOrContractMonth"),
                 text(c, "strike", "0"),
                 text(c, "right"),
                 text(c, "exchange", "SMART"),
                 text(c, "currency", "USD"),
                 text(c, "localSymbol", symbol),
                 text(c, "marketName"),
                 text(c, "tradingClass"),
                 text(c, "conId", "0"),
                 price(c, "minTick", "0.01"),
                 text(c, "multiplier"),
                 text(c, "orderTypes", "LMT,MKT"),
                 text(c, "validExchanges", "SMART"),
                 text(c, "priceMagnifier", "1"),
                 text(c, "underConId", "0"),
                 text(c, "longName"),
                 text(c, "primaryExchange"),
                 text(c, "contractMonth"),
                 text(c, "industry"),
                 text(c, "category"),
                 text(c, "subcategory"),
                 text(c, "timeZoneId", "US/Eastern"),
                 text(c, "tradingHours"),
                 text(c, "liquidHours"),
                 text(c, "evRule"),
                 text(c, "evMultiplier", "0")};
    auto ids = c.value("secIdList", json::array());
    frame.push_back(std::to_string(ids.size()));
    for (const auto& id : ids) {
      frame.push_back(text(id, "tag"));
      frame.push_back(text(id, "value"));
    }
    frame.insert(frame.end(),
                 {text(c, "aggGroup", "1"), text(c, "underSymbol"), text(c, "underSecType"),
                  text(c, "marketRuleIds", "26"), text(c, "realExpirationDate"),
                  text(c, "stockType", "COMMON"), text(c, "minSize", "1"),
                  text(c, "sizeIncrement", "1"), text(c, "suggestedSizeIncrement", "100")});
    out.frames.push_back(std::move(frame));
  }
  if (!found) {
    // TWS answers an unknown contract with error 200 and no end marker.
    out.frames.push_back(
        error_notice(req, "200", "No security definition has been found for the request"));
    return;
  }
  out.frames.push_back({"52", "1", req});
}

void Answers::pnl(const Fields& f, Answer& out) const {
  std::string req = f.size() > 1 ? f[1] : "0";
  std::string account = f.size() > 2 ? f[2] : "";
  auto all = scenario_.value("pnl", json::object());
  for (const auto& tick : all.value(account, json::array())) {
    Fields frame{"94", req, price(tick, "daily")};
    if (tick.contains("unrealized") || tick.contains("realized")) {
      frame.push_back(price(tick, "unrealized"));
      frame.push_back(price(tick, "realized"));
    }
    out.frames.push_back(std::move(frame));
  }
}

}  // namespace corvane::sim::tws
