/*
 * Plays the gateway's side of the TWS API: each client message becomes an Answer, holding the
 * frames to send and what then happens to the connection. A client first passes hello(), then must
 * start the API through request(), after which its requests are dispatched by number. Each
 * non-empty request is recorded before scenario errors, silence or the normal answer are
 * considered. The content comes from the "ibkr" scenario section. mutex_ guards the records,
 * client ids, positions and next order id, and closed() must be called when a connection ends so
 * that its client id becomes free.
 */
#include "sim/tws/answers.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/ibkr/tws/wire.h"
#include "sim/tws/field_text.h"

namespace corvane::sim::tws {

using json = nlohmann::json;

namespace {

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
                                                  {"pnl", 92},
                                                  {"market_data", 1},
                                                  {"market_depth", 10},
                                                  {"tick_by_tick", 97},
                                                  {"executions", 7},
                                                  {"completed_orders", 99}};

// Hands its argument back so that the check can sit in the constructor's initialiser list.
const json& checked(const json& ibkr) {
  if (!ibkr.is_object()) {
    throw std::invalid_argument("the \"ibkr\" scenario section must be an object");
  }
  return ibkr;
}

// No feed section means no feed; a malformed one throws, since a constructor has no other way to
// report the error.
std::optional<FeedSpec> feed_of(const json& ibkr) {
  if (!ibkr.contains("feed"))
    return std::nullopt;
  auto feed = read_feed(ibkr["feed"], "ibkr.feed");
  if (!feed)
    throw std::invalid_argument(feed.error());
  return std::move(*feed);
}

}  // namespace

// Throws on a malformed section, including a value of the wrong JSON type. The order id and
// positions are starting values, read under mutex_ from then on.
Answers::Answers(const json& ibkr)
    : scenario_(checked(ibkr)),
      feed_(feed_of(ibkr)),
      next_order_id_(ibkr.value("next_order_id", 1)),
      positions_(ibkr.value("positions", std::vector<json>{})) {}

// Picks the protocol version. For "v100..176" the text after the dots gives 176; if the scenario
// sets server_version to 150, the reply carries 150, the smaller of the two. The greeting is
// recorded even when it is malformed and the connection is closed.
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

// Field 0 is the request's number. An empty message is ignored and not recorded.
Answer Answers::request(Peer& peer, const Fields& f) {
  Answer out;
  if (f.empty()) {
    return out;
  }
  int id = to_int(f[0], -1);
  {
    // Held for the append alone, because the handlers below lock mutex_ themselves. Recording
    // comes first so that inject_error counts the current request as well.
    std::lock_guard lock(mutex_);
    recorded_.push_back(RecordedRequest{peer.connection, peer.client_id, f});
  }
  // Until the API is started, the one message accepted is 71 with a client id in field 2; anything
  // else closes the connection.
  if (!peer.started) {
    if (id == 71 && f.size() >= 3) {
      return start_api(peer, to_int(f[2], -1));
    }
    return {{}, Answer::Then::Close};
  }
  // An injected error wins over silence, and either one skips the normal answer and the drop
  // fault.
  if (inject_error(id, f, out) || is_silent(id)) {
    return out;
  }
  switch (id) {
    case 1: market_data(peer, f, out); break;
    case 2:
      if (f.size() > 2)
        out.feed_stop = f[2];
      break;
    case 3: place_order(peer, f, out); break;
    case 4: cancel_order(f, out); break;
    case 5:
    case 16: open_orders(out); break;
    case 8: out.frames.push_back(next_valid_id()); break;
    case 9: contract_details(f, out); break;
    case 10: market_depth(f, out); break;
    case 17: out.frames.push_back(managed_accounts()); break;
    case 49: out.frames.push_back({"49", "1", "1705770000"}); break;
    case 61: positions(out); break;
    case 62: account_summary(f, out); break;
    case 81: matching_symbols(f, out); break;
    case 59:
      if (f.size() > 2) {
        peer.market_data_type = to_int(f[2], 1);
      }
      break;
    case 92: pnl(f, out); break;
    case 97: tick_by_tick(f, out); break;
    case 7: executions(f, out); break;
    case 99: completed_orders(out); break;
    default: break;  // cancels and anything unknown: recorded only
  }
  // Comes after the handler, so the answer's frames are kept and the drop is added to them.
  drop_fault(peer, id, out);
  return out;
}

// Example: on_request "positions", connections [2] and delay_ms 50 set a 50 ms drop when
// connection 2 sends request 61, and leave connection 1 alone. An unknown or absent request name
// matches nothing.
void Answers::drop_fault(const Peer& peer, int id, Answer& out) const {
  auto drop = scenario_.find("drop");
  if (drop == scenario_.end() || !drop->is_object()) {
    return;
  }
  auto name = kRequestNames.find(drop->value("on_request", std::string()));
  if (name == kRequestNames.end() || name->second != id) {
    return;
  }
  auto only = drop->find("connections");
  // Without a "connections" array the fault applies to all connections.
  if (only != drop->end() && only->is_array() &&
      std::find(only->begin(), only->end(), json(peer.connection)) == only->end()) {
    return;
  }
  out.drop_after = std::chrono::milliseconds(drop->value("delay_ms", 0));
}

void Answers::closed(const Peer& peer) {
  // A peer refused as a duplicate was not started. Erasing its id here would free the one still
  // held by the first connection.
  if (peer.started) {
    std::lock_guard lock(mutex_);
    active_client_ids_.erase(peer.client_id);
  }
}

std::vector<RecordedRequest> Answers::requests() const {
  // The caller gets a copy, so it can be read while further requests are being recorded.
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
    // insert both tests and claims the id under one lock, so two connections cannot both obtain
    // it. The claim lasts until closed().
    duplicate = !active_client_ids_.insert(client_id).second;
  }
  if (duplicate) {
    // TWS rejects a client id already in use by dropping the socket, after
    // saying why (a scenario can leave the reason out, as some builds do).
    out.refused_client_id = client_id;
    if (scenario_.value("duplicate_client_id_notice", true)) {
      out.frames.push_back(error_notice(
          "-1", "326",
          "Unable to connect as the client id is already in use. Retry with a unique client id."));
    }
    // Lets the notice go out before the connection ends. The peer stays unstarted.
    out.then = Answer::Then::CloseAfterWrites;
    return out;
  }
  peer.client_id = client_id;
  peer.started = true;
  out.frames.push_back(next_valid_id());
  out.frames.push_back(managed_accounts());
  auto notices = scenario_.find("connect_notices");
  // An absent list gives the three usual notices; an empty list gives none.
  if (notices == scenario_.end()) {
    out.frames.push_back(error_notice("-1", "2104", "Market data farm connection is OK:usfarm"));
    out.frames.push_back(error_notice("-1", "2106", "HMDS data farm connection is OK:ushmds"));
    out.frames.push_back(error_notice("-1", "2158", "Sec-def data farm connection is OK:secdefnj"));
  } else {
    for (const auto& n : *notices) {
      out.frames.push_back(error_notice("-1", text(n, "code"), text(n, "message")));
    }
  }
  if (auto hold = scenario_.find("hold_start_api");
      hold != scenario_.end() && hold->is_object() && hold->value("client_id", -1) == client_id) {
    // Applies to the client id named in the scenario, with 2000 ms when max_ms is not given.
    out.hold = std::chrono::milliseconds(hold->value("max_ms", 2000));
  }
  // TWS's "download open orders on connection" setting.
  if (scenario_.value("download_open_orders_on_connect", false)) {
    open_orders(out);
  }
  return out;
}

// An "errors" entry naming this request answers it with an error notice
// carrying the request's id instead of the normal answer; with "after": n,
// only from the (n+1)th such request on (a poll that fails later).
bool Answers::inject_error(int id, const Fields& f, Answer& out) const {
  auto errors = scenario_.find("errors");
  if (errors == scenario_.end()) {
    return false;
  }
  // The first entry that matches and is due supplies the error; a match not yet due lets later
  // entries be tried.
  for (const auto& e : *errors) {
    auto name = kRequestNames.find(e.value("request", std::string()));
    if (name == kRequestNames.end() || name->second != id) {
      continue;
    }
    if (const int after = e.value("after", 0); after > 0) {
      std::lock_guard lock(mutex_);
      // recorded_ already includes this request, and requests from all connections count. With
      // "after": 2, seen is 1, 2 and 3 in turn: the first two are passed over and the third gets
      // the error.
      const auto seen = std::ranges::count_if(recorded_, [&](const RecordedRequest& r) {
        return !r.fields.empty() && r.fields[0] == f[0];
      });
      if (seen <= after) {
        continue;
      }
    }
    // The id sits in field 1 for the first group of requests and in field 2 for the second.
    // Others, such as positions (61), carry none, so the notice goes out with -1.
    std::string target = "-1";
    if ((id == 3 || id == 81 || id == 92 || id == 97) && f.size() > 1) {
      target = f[1];
    } else if ((id == 1 || id == 4 || id == 7 || id == 9 || id == 10 || id == 62) &&
               f.size() > 2) {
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
    // An entry that is not a string turns into an empty name, which is not in the table, and so is
    // passed over.
    auto known = kRequestNames.find(name.is_string() ? name.get<std::string>() : std::string());
    if (known != kRequestNames.end() && known->second == id) {
      return true;
    }
  }
  return false;
}

// Adds the scenario's own frames as they stand. The list answers call this after their first row,
// so a client meets unrelated messages in mid-list; a list without rows gets none.
void Answers::send_noise(Answer& out) const {
  auto noise = scenario_.find("noise");
  if (noise == scenario_.end()) {
    return;
  }
  for (const auto& fields : *noise) {
    out.frames.push_back(fields.get<Fields>());
  }
}

// Takes mutex_, so it must not be called with the lock held. Asking does not use up the id:
// repeated calls give the same number until an order moves it on.
Fields Answers::next_valid_id() const {
  std::lock_guard lock(mutex_);
  return {"9", "1", std::to_string(next_order_id_)};
}

Fields Answers::managed_accounts() const {
  // Accounts "A1" and "A2" become "A1,A2"; with no accounts the field is empty.
  std::string list;
  for (const auto& a : scenario_.value("managed_accounts", json::array())) {
    list += (list.empty() ? "" : ",") + a.get<std::string>();
  }
  return {"15", "1", list};
}

void Answers::positions(Answer& out) const {
  std::vector<json> rows;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the frames are built without holding the lock.
    rows = positions_;
  }
  bool first = true;
  for (const auto& p : rows) {
    // Clients read these fields by position, so an absent value still needs its placeholder, and
    // the order must not change.
    out.frames.push_back({"61", "3", text(p, "account"), text(p, "conId", "0"), text(p, "symbol"),
                          text(p, "secType", "STK"), text(p, "lastTradeDateOrContractMonth"),
                          price(p, "strike", "0.0"), text(p, "right"), text(p, "multiplier"),
                          text(p, "exchange"), text(p, "currency", "USD"), text(p, "localSymbol"),
                          text(p, "tradingClass"), text(p, "position", "0"),
                          price(p, "avgCost", "0.0")});
    // True for the first row and false afterwards.
    if (std::exchange(first, false)) {
      send_noise(out);
    }
  }
  // The end marker goes out even without rows, so the client knows the list is complete. As an
  // outgoing number, 62 is unrelated to request 62, the account summary.
  out.frames.push_back({"62", "1"});
}

// Sends the scenario's rows whatever tags the client asked for, each with the request's id so that
// it can be matched to the request.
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

// The request has its id in field 1 and the account in field 2. The account's ticks all go into
// this one answer; an account the scenario does not list gets no frames, and there is no end
// marker.
void Answers::pnl(const Fields& f, Answer& out) const {
  std::string req = f.size() > 1 ? f[1] : "0";
  std::string account = f.size() > 2 ? f[2] : "";
  auto all = scenario_.value("pnl", json::object());
  for (const auto& tick : all.value(account, json::array())) {
    // TWS always sends all three; a value it does not have goes out unset.
    out.frames.push_back(
        {"94", req, price(tick, "daily"), price(tick, "unrealized"), price(tick, "realized")});
  }
}

}  // namespace corvane::sim::tws
