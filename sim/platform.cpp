/*
 * Plays the server side of a web trading platform from one scenario document, doc_. handle_http()
 * applies fault rules, finds a route, checks session and CSRF token, then calls the handler;
 * handlers read and change doc_ directly and queue resulting messages with push(). A WebSocket
 * goes through ws_open(), ws_ready(), ws_message() and ws_closed(), and its frames leave through
 * send(). The Session joins both halves: its cookie identifies requests, its conns set says where
 * pushes go. Delays run through io_.schedule(); push() takes finished text, so a delayed frame
 * shows the state when it was built.
 */
#include "sim/platform.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "sim/framing.h"

namespace corvane::sim {

using nlohmann::json;

namespace {

constexpr std::string_view kSessionCookie = "JSESSIONID";
constexpr std::string_view kJsonType = "application/json;charset=UTF-8";

// ASCII-style comparison for header names and symbols. The casts matter: std::tolower is undefined
// for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string upper(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// Returns the first field whose name matches in any letter case. An absent header gives nullopt,
// which callers can tell from one that is present but empty.
std::optional<std::string> header(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) {
      return v;
    }
  }
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// Decodes query text, where "+" stands for a space: "A%20B+C" becomes "A B C". Malformed escapes
// are kept as they are instead of failing the request.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      unsigned value = 0;
      auto [p, ec] = std::from_chars(s.data() + i + 1, s.data() + i + 3, value, 16);
      // Both hex digits have to be consumed. "%4G" parses as 4 but stops one character short, so
      // the "%" is kept and "4G" follows as plain text.
      if (ec == std::errc{} && p == s.data() + i + 3) {
        out += static_cast<char>(value);
        i += 2;
      } else {
        out += '%';
      }
    } else {
      out += s[i];
    }
  }
  return out;
}

using Query = std::multimap<std::string, std::string>;

// Splits a request target at the first "?". The path stays undecoded, since routes are compared
// with it literally. Repeated names are all kept, and a name without "=" gets an empty value:
// "/p?a=1&a=2&b" gives a=1, a=2 and b="".
std::pair<std::string, Query> split_target(std::string_view target) {
  const auto q = target.find('?');
  std::string path(target.substr(0, q));
  Query query;
  if (q != std::string_view::npos) {
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
      const auto amp = rest.find('&');
      const auto item = rest.substr(0, amp);
      const auto eq = item.find('=');
      if (!item.empty()) {
        query.emplace(
            percent_decode(item.substr(0, eq)),
            eq == std::string_view::npos ? std::string() : percent_decode(item.substr(eq + 1)));
      }
      rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
  }
  return {std::move(path), std::move(query)};
}

std::optional<std::string> param(const Query& q, const std::string& name) {
  auto it = q.find(name);
  if (it == q.end())
    return std::nullopt;
  return it->second;
}

// The whole text has to be one integer that fits 64 bits. Empty text, "12x", " 5", "+5" and an
// overflowing number all give nullopt, so callers handle every kind of bad input in one check.
std::optional<std::int64_t> to_int(std::string_view s) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size() || s.empty())
    return std::nullopt;
  return v;
}

// Splits at the first "=" of each item, so a value may itself contain "=". Items without "=" are
// skipped, and emplace() keeps the first of several cookies with the same name.
std::map<std::string, std::string, std::less<>> parse_cookies(std::string_view text) {
  std::map<std::string, std::string, std::less<>> out;
  while (!text.empty()) {
    const auto semi = text.find(';');
    const auto item = trim(text.substr(0, semi));
    const auto eq = item.find('=');
    if (eq != std::string_view::npos) {
      out.emplace(std::string(trim(item.substr(0, eq))), std::string(trim(item.substr(eq + 1))));
    }
    text = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
  }
  return out;
}

HttpReply json_reply(int status, const json& body) {
  HttpReply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::string(kJsonType));
  r.body = body.dump();
  return r;
}

HttpReply error_reply(int status, std::string_view code, std::string_view message) {
  return json_reply(status, json{{"errorCode", code}, {"message", message}});
}

// Parses with exceptions turned off, so broken text becomes nullopt. Valid JSON of any kind gets
// through, such as a bare number, which is why callers still check is_object() before reading
// keys.
std::optional<json> json_body(const HttpRequest& req) {
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded())
    return std::nullopt;
  return body;
}

// find() on a value that is not an object returns end(), so a j of the wrong kind gives the
// fallback just like a missing key or a non-number. str() below relies on the same behaviour.
double num(const json& j, std::string_view key, double fallback = 0.0) {
  auto it = j.find(key);
  return (it != j.end() && it->is_number()) ? it->get<double>() : fallback;
}

std::string str(const json& j, std::string_view key, std::string fallback = {}) {
  auto it = j.find(key);
  return (it != j.end() && it->is_string()) ? it->get<std::string>() : fallback;
}

// Whole quantities go out as JSON integers, like the platform's own records.
json quantity_json(double q) {
  // The bound keeps the cast within the integer range and below the point where a double stops
  // holding whole numbers exactly. So 100.0 is written as 100, while 0.5 stays 0.5.
  if (std::isfinite(q) && q == std::floor(q) && std::fabs(q) < 1e15) {
    return static_cast<std::int64_t>(q);
  }
  return q;
}

// A missing or non-array value gives an empty list, and elements that are not strings are dropped
// without an error.
std::vector<std::string> string_list(const json& j, std::string_view key) {
  std::vector<std::string> out;
  auto it = j.find(key);
  if (it == j.end() || !it->is_array())
    return out;
  for (const auto& v : *it) {
    if (v.is_string())
      out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

// What one request's handler works with. It lives on the stack of handle_http() and refers to the
// caller's request, so callbacks that run later must copy what they need, such as the session
// pointer, and not capture the Ctx. A handler that creates or replaces the session writes it back
// here, so the steps after the handler see it.
struct Platform::Ctx {
  const HttpRequest& req;
  std::string path;
  Query query;
  std::shared_ptr<Session> session;
  HttpReply extra;  // headers to add to the answer (Set-Cookie)
};

Platform::Platform(Scenario scenario, PlatformIo& io, bool secure)
    : doc_(std::move(scenario.doc)), io_(io), secure_(secure) {
  // Each rule gets its own countdown, taken from "times". The default of -1 is never counted down
  // and so means unlimited; 0 means used up.
  for (const auto& f : doc_.value("faults", json::object()).value("http", json::array())) {
    http_faults_.push_back({f, f.value("times", -1)});
  }
  // Present from here on, so lookups can hold references into them.
  if (!doc_.contains("userSettings"))
    doc_["userSettings"] = json::object();
  if (!doc_.contains("instruments"))
    doc_["instruments"] = json::array();
  // Every account gets these four arrays, even if empty, so handlers can iterate over them, append
  // to them and send them without checking first.
  for (auto& a : doc_["accounts"]) {
    for (const char* list : {"positions", "orders", "orderHistory", "locateOrders"}) {
      if (!a.contains(list))
        a[list] = json::array();
    }
  }
}

// The last column is needs_session: where it is true, handle_http() has checked login and CSRF
// token before the handler runs, so those handlers use ctx.session without a null check. The first
// two rows have to work without a login, because they are how a client gets one.
const std::vector<Platform::Route>& Platform::routes() {
  static const std::vector<Route> table = {
      {"GET", "/", &Platform::start_page, false},
      {"POST", "/api/auth/login", &Platform::login, false},
      {"POST", "/api/accounts/switch", &Platform::switch_account, true},
      {"PUT", "/api/users/settings", &Platform::save_settings, true},
      {"POST", "/api/prospectiveMetrics/orders/single", &Platform::precheck_order, true},
      {"POST", "/api/orders/single", &Platform::place_order, true},
      {"DELETE", "/api/orders/cancel", &Platform::cancel_order, true},
      {"POST", "/api/positions/close", &Platform::close_position, true},
      {"GET", "/api/suggest/multiasset", &Platform::suggest, true},
      {"GET", "/api/instruments/info", &Platform::instrument_info, true},
      {"PUT", "/api/instruments/subscribeInstrumentSymbols", &Platform::subscribe_instruments,
       true},
      {"PUT", "/api/marketdata", &Platform::subscribe_quotes, true},
      {"PUT", "/api/marketdepth", &Platform::subscribe_depth, true},
      {"PUT", "/api/timeandsale", &Platform::subscribe_time_and_sales, true},
      {"POST", "/api/shortlocate/issue", &Platform::locate_issue, true},
      {"POST", "/api/shortlocate/accept", &Platform::locate_accept, true},
      {"POST", "/api/shortlocate/decline", &Platform::locate_decline, true},
      {"POST", "/api/orders/historyToOrders", &Platform::order_history, true},
  };
  return table;
}

// ---------------------------------------------------------------- HTTP

HttpReply Platform::handle_http(const HttpRequest& request) {
  // The query is split off first, so fault rules and routes match on the bare path.
  auto [path, query] = split_target(request.target);
  std::chrono::milliseconds delay{doc_.value("faults", json::object()).value("responseDelayMs", 0)};

  // Faults come before routing and the session check, so a rule can also answer for an unknown
  // path or a client that is not logged in. A matching rule without "status" adds its delay and
  // the scan goes on; the first one with "status" ends the request. With responseDelayMs 10, a
  // delay-only rule of 100 and a status rule of 50, the reply waits 160 ms.
  for (auto& fault : http_faults_) {
    const auto& f = fault.rule;
    if (fault.remaining == 0 || f["path"].get<std::string>() != path ||
        (f.contains("method") && f["method"] != request.method)) {
      continue;
    }
    // Counts a match even when the rule only delays. With "times": 2 the first two matching
    // requests are affected and the third passes by.
    if (fault.remaining > 0)
      --fault.remaining;
    delay += std::chrono::milliseconds(f.value("delayMs", 0));
    if (f.contains("status")) {
      HttpReply r;
      r.status = f["status"].get<int>();
      r.headers.emplace_back("Content-Type", f.value("contentType", std::string(kJsonType)));
      // {"Name": "value"}, or [["Name", "value"], ...] when a name repeats.
      const auto extra = f.value("headers", json::array());
      if (extra.is_object()) {
        for (const auto& [name, value] : extra.items())
          r.headers.emplace_back(name, value.get<std::string>());
      } else {
        for (const auto& h : extra)
          r.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
      }
      r.body = f.contains("body")
                   ? (f["body"].is_string() ? f["body"].get<std::string>() : f["body"].dump())
                   : std::string();
      r.delay = delay;
      return r;
    }
  }

  const Route* route = nullptr;
  bool path_known = false;
  // Keeps track of the path and the full match separately, so a known path with the wrong method
  // gets 405 and an unknown path 404.
  for (const auto& r : routes()) {
    if (r.path == path) {
      path_known = true;
      if (r.method == request.method)
        route = &r;
    }
  }
  HttpReply reply;
  if (!route) {
    reply = path_known ? error_reply(405, "METHOD_NOT_ALLOWED", "Method not allowed")
                       : error_reply(404, "NOT_FOUND", fmt::format("No endpoint {}", path));
  } else {
    Ctx ctx{request, path, std::move(query), session_of(request), {}};
    // A session may exist without a login, because the start page creates one to carry the CSRF
    // token. That is why logged_in is checked as well as the pointer.
    if (route->needs_session && (!ctx.session || !ctx.session->logged_in)) {
      reply = error_reply(401, "UNAUTHORIZED", "Authentication required");
    } else if (route->needs_session &&
               header(request.headers, "X-CSRF-Token") != ctx.session->csrf) {
      // A missing X-CSRF-Token header ends up here too, as an empty optional compares unequal to
      // any token.
      reply = error_reply(403, "CSRF_TOKEN_INVALID", "Invalid CSRF token");
    } else if (!request.body.empty() && !header(request.headers, "Content-Type")
                                             .value_or("")
                                             .starts_with("application/json")) {
      reply = error_reply(415, "UNSUPPORTED_MEDIA_TYPE", "Content type not supported");
    } else {
      // From here on the handler has run and changed the document. The cookie headers it left in
      // ctx.extra are added afterwards because the handler returns a new reply of its own.
      reply = (this->*(route->handler))(ctx);
      for (auto& h : ctx.extra.headers)
        reply.headers.push_back(std::move(h));
      // A fault may close the push connections of this session when this
      // endpoint is called (a server-side close while the client waits).
      const auto ws = doc_.value("faults", json::object()).value("ws", json::object());
      if (ctx.session && ws.value("closeOnRequest", std::string()) == path) {
        for (ConnId id : ctx.session->conns) {
          // Marks the connection at once, not when the timer fires, so send() drops whatever is
          // still queued for it, including what this handler just pushed. The client then waits
          // for messages that do not come and sees the close after closeDelayMs.
          conns_[id].closing = true;
          io_.schedule(std::chrono::milliseconds(ws.value("closeDelayMs", 0)),
                       [this, id] { close(id, CloseMode::CloseFrame); });
        }
      }
      for (const auto& inj : ws.value("injectOnRequest", json::array())) {
        if (ctx.session && inj["path"] == path) {
          // Built after the handler, so the frames show its changes and use the account that is
          // current now, which matters after a switch.
          std::vector<std::string> frames;
          for (const auto& item : inj["frames"])
            frames.push_back(build_frame(item, ctx.session->account));
          push(ctx.session, std::move(frames), std::chrono::milliseconds(inj.value("delayMs", 0)));
        }
      }
    }
  }
  reply.headers.emplace_back("Cache-Control", "no-store");
  // Adds to the delay instead of replacing it, so a delay set by the handler itself would be kept.
  reply.delay += delay;
  return reply;
}

// Finds the session by cookie alone and returns null for an unknown or missing one. It does not
// look at logged_in; callers that need a login check that themselves.
std::shared_ptr<Platform::Session> Platform::session_of(const HttpRequest& request) const {
  const auto cookies = parse_cookies(header(request.headers, "Cookie").value_or(""));
  auto c = cookies.find(kSessionCookie);
  if (c == cookies.end())
    return nullptr;
  auto s = sessions_.find(c->second);
  return s == sessions_.end() ? nullptr : s->second;
}

// The cookie is the key in sessions_, so code that changes one has to change the other, as login()
// does.
std::shared_ptr<Platform::Session> Platform::new_session() {
  auto s = std::make_shared<Session>();
  s->cookie = random_hex(16);
  s->csrf = random_uuid();
  sessions_[s->cookie] = s;
  return s;
}

std::string Platform::session_cookie(const Session& session) const {
  return fmt::format("{}={}; Path=/; HttpOnly; SameSite=Lax{}", kSessionCookie, session.cookie,
                     secure_ ? "; Secure" : "");
}

HttpReply Platform::start_page(Ctx& ctx) {
  // A client that already has a session keeps it, so reloading the page shows the same CSRF token
  // and sends no new cookie.
  if (!ctx.session) {
    ctx.session = new_session();
    ctx.extra.headers.emplace_back("Set-Cookie", session_cookie(*ctx.session));
  }
  const auto page = doc_.value("startPage", json::object());
  // With "csrf": false in the scenario the page leaves out the tag, but the session still has its
  // token and requests are still checked against it.
  std::string meta = page.value("csrf", true)
                         ? fmt::format("<meta name=\"csrf\" content=\"{}\">", ctx.session->csrf)
                         : std::string();
  HttpReply r;
  r.headers.emplace_back("Content-Type", "text/html;charset=UTF-8");
  r.body = fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n{}\n"
      "<title>{}</title>\n<link rel=\"stylesheet\" href=\"/static/app.css\">\n</head>\n"
      "<body>\n<div id=\"root\"></div>\n<script src=\"/static/app.js\"></script>\n"
      "</body>\n</html>\n",
      meta, page.value("title", std::string("Trading Platform")));
  return r;
}

HttpReply Platform::login(Ctx& ctx) {
  auto body = json_body(ctx.req);
  if (!body || !body->is_object()) {
    return error_reply(400, "BAD_REQUEST", "Malformed login request");
  }
  const auto& creds = doc_["login"];
  const auto fail = doc_.value("faults", json::object()).value("login", json::object());
  // A scripted body replaces the whole answer. It returns before any session change, so the client
  // stays logged out whatever the body says.
  if (fail.contains("body")) {
    return json_reply(200, fail["body"]);
  }
  const bool ok = !fail.value("fail", false) && str(*body, "username") == creds["username"] &&
                  str(*body, "password") == creds["password"];
  if (!ok) {
    // Wrong credentials are answered with status 200 and "successful": false, so a client has to
    // read the body to learn that the login failed.
    return json_reply(
        200,
        json{{"loginInfoTO",
              {{"successful", false},
               {"errorCode", "INVALID_CREDENTIALS"},
               {"message", fail.value("message", std::string("Invalid username or password"))}}}});
  }
  // A fresh session id on login, as servers do against session fixation; the
  // csrf token of the page stays valid.
  auto session = ctx.session;
  // The same Session object moves to a new key, so its token, its open connections and every
  // shared pointer to it stay valid, while the old cookie stops working.
  if (session) {
    sessions_.erase(session->cookie);
    session->cookie = random_hex(16);
    sessions_[session->cookie] = session;
  } else {
    session = new_session();
  }
  session->logged_in = true;
  // The fallback argument is evaluated even when defaultAccount is set, so the scenario needs at
  // least one account with a text id either way.
  session->account = creds.value("defaultAccount", doc_["accounts"][0]["id"].get<std::string>());
  ctx.session = session;
  ctx.extra.headers.emplace_back("Set-Cookie", session_cookie(*session));
  return json_reply(200, json{{"loginInfoTO",
                               {{"successful", true},
                                {"userLogin", creds["username"]},
                                {"sessionTimeoutMinutes", 30},
                                {"message", nullptr}}}});
}

HttpReply Platform::switch_account(Ctx& ctx) {
  const auto id = param(ctx.query, "accountId").value_or("");
  json* acct = account(id);
  if (!acct) {
    return error_reply(400, "ACCOUNT_NOT_FOUND", fmt::format("Unknown account {}", id));
  }
  // Selecting the current account again is refused with 409 and pushes nothing, so a client must
  // not wait for ACCOUNT_SWITCHED in that case.
  if (ctx.session->account == id) {
    return error_reply(409, "ACCOUNT_ALREADY_SELECTED",
                       fmt::format("Account {} is already the current account", id));
  }
  ctx.session->account = id;
  // The switch notice goes first and the new account's data after it, so a client knows which
  // account the following records replace. The HTTP answer does not carry this data; it arrives
  // over the push connections after switchDelayMs.
  std::vector<std::string> frames{
      frame_message(envelope("ACCOUNT_SWITCHED", id, json{{"accountId", id}})),
      frame_message(message("ACCOUNT_METRICS", id)),
      frame_message(message("POSITIONS", id)),
      frame_message(message("ORDERS", id)),
  };
  push(ctx.session, std::move(frames), push_delay("switchDelayMs", 50));
  return json_reply(200, json{{"accountId", id}, {"status", "OK"}});
}

HttpReply Platform::save_settings(Ctx& ctx) {
  auto body = json_body(ctx.req);
  if (!body || !body->is_object() || !body->contains("settings") ||
      !(*body)["settings"].is_object()) {
    return error_reply(400, "BAD_REQUEST", "Expected {\"settings\": {...}}");
  }
  // Checks every value before anything is stored, so one bad setting leaves the stored settings as
  // they were.
  for (const auto& [k, v] : (*body)["settings"].items()) {
    if (!v.is_string()) {
      return error_reply(400, "BAD_REQUEST", fmt::format("Setting {} must be text", k));
    }
  }
  // Merges key by key: keys in the request overwrite, the others stay. With {"a":"1","b":"2"}
  // stored, sending {"b":"3"} leaves {"a":"1","b":"3"}.
  settings().update((*body)["settings"]);
  push(ctx.session, {frame_message(message("USER_SETTINGS", ctx.session->account))},
       push_delay("settingsDelayMs", 20));
  return json_reply(200, json{{"settings", settings()}});
}

// ---------------------------------------------------------------- orders

namespace {
// An order request after its checks. Once read_payload() returns one, the symbol and type are not
// empty, the side is BUY or SELL, and the quantity is not zero and has the sign of the side.
struct OrderPayload {
  std::string account;
  std::string symbol;
  std::string side;
  std::string type;
  std::string tif;
  std::string position_effect;
  std::string request_id;
  double quantity = 0;  // signed
  std::optional<double> limit;
  std::optional<double> stop;
};

// The string alternative is the error text for a 400 answer, the other one is the accepted order.
// Callers test for the string first.
std::variant<OrderPayload, std::string> read_payload(const std::string& text) {
  json p = json::parse(text, nullptr, false);
  // Covers text that fails to parse as well, since a discarded value is not an object either.
  if (!p.is_object())
    return std::string("Malformed order request");
  OrderPayload o;
  o.account = str(p, "accountId");
  o.side = str(p, "orderSide");
  o.type = str(p, "orderType");
  o.tif = str(p, "timeInForce", "DAY");
  o.request_id = str(p, "requestId");
  if (!p.contains("legs") || !p["legs"].is_array() || p["legs"].size() != 1 ||
      !p["legs"][0].is_object()) {
    return std::string("An order needs exactly one leg");
  }
  o.symbol = str(p["legs"][0], "symbol");
  o.position_effect = str(p["legs"][0], "positionEffect", "OPENING");
  if (o.symbol.empty())
    return std::string("The leg has no symbol");
  if (o.side != "BUY" && o.side != "SELL")
    return fmt::format("Unknown order side '{}'", o.side);
  if (o.type.empty())
    return std::string("Missing orderType");
  if (!p.contains("quantity") || !p["quantity"].is_number() || p["quantity"].get<double>() == 0) {
    return std::string("Quantity must be a non-zero number");
  }
  o.quantity = p["quantity"].get<double>();
  // Buys carry a positive quantity and sells a negative one: BUY 100 and SELL -100 pass, SELL 100
  // and BUY -100 do not. fill() adds this number to the position as it is, so the sign has to be
  // right by then.
  if ((o.side == "SELL") != (o.quantity < 0)) {
    return std::string("Quantity sign does not match the order side");
  }
  if (p.contains("limitPrice") && p["limitPrice"].is_number())
    o.limit = p["limitPrice"].get<double>();
  if (p.contains("stopPrice") && p["stopPrice"].is_number())
    o.stop = p["stopPrice"].get<double>();
  // The two price checks overlap on STOP_LIMIT, which therefore needs both prices. A price that is
  // not a number was left unset above and counts as missing here.
  if ((o.type == "LIMIT" || o.type == "STOP_LIMIT") && !o.limit) {
    return fmt::format("A {} order needs a limit price", o.type);
  }
  if ((o.type == "STOP_MARKET" || o.type == "STOP_LIMIT") && !o.stop) {
    return fmt::format("A {} order needs a stop price", o.type);
  }
  return o;
}
}  // namespace

// Estimates an order without storing or pushing anything. It uses the same parser as
// place_order(), so a malformed request gets the same error text from both.
HttpReply Platform::precheck_order(Ctx& ctx) {
  auto parsed = read_payload(ctx.req.body);
  if (auto* err = std::get_if<std::string>(&parsed)) {
    return error_reply(400, "VALIDATION_ERROR", *err);
  }
  const auto& o = std::get<OrderPayload>(parsed);
  json* acct = account(o.account);
  if (!acct)
    return error_reply(400, "ACCOUNT_NOT_FOUND", "Unknown account");
  const double price = o.limit.value_or(market_price(o.symbol, o.side == "BUY"));
  // The effect is negative for both sides. 100 shares at 10.00 give -1000, and with a buying power
  // of 5000 the result is 4000.
  const double effect = -std::fabs(o.quantity) * price;
  // A copy, so the flag set below goes into the answer and not into the account's stored metrics.
  json metrics = acct->value("metrics", json::object());
  const double bp = num(metrics, "stockBuyingPower");
  metrics["potentialDayTrader"] = false;
  return json_reply(
      200, json{{"estimatedBPEffect", effect}, {"resultingBP", bp + effect}, {"metrics", metrics}});
}

// Compares symbols without regard to case and returns a pointer into doc_, or null. The pointer
// holds as long as the instruments array is not changed.
const json* Platform::instrument(std::string_view symbol) const {
  for (const auto& i : doc_["instruments"]) {
    if (i.contains("symbol") && i["symbol"].is_string() &&
        iequals(i["symbol"].get_ref<const std::string&>(), symbol)) {
      return &i;
    }
  }
  return nullptr;
}

// A buy pays the ask and a sell gets the bid; if that side is missing the mark price is used, then
// the last trade, then 0. With bid 10.00 and ask 10.02 a buy costs 10.02. Unlike instrument(), the
// lookup in marketData needs the exact spelling of the symbol, so place_order() passes the
// upper-case form.
double Platform::market_price(const std::string& symbol, bool buy) const {
  const auto md = doc_.value("marketData", json::object()).value(symbol, json::object());
  const auto quote = md.value("quote", json::object());
  if (buy && quote.contains("ask"))
    return num(quote, "ask");
  if (!buy && quote.contains("bid"))
    return num(quote, "bid");
  if (quote.contains("markPrice"))
    return num(quote, "markPrice");
  const auto trade = md.value("trade", json::object());
  if (trade.contains("last"))
    return num(trade, "last");
  return 0.0;
}

// Builds a WORKING order with a single leg but does not store it; the caller changes it as needed
// and appends it to the account. Quantity keeps its sign in the order and the leg, whereas
// remainingQuantity is the absolute amount: a sale of 50 has quantity -50 and remainingQuantity
// 50.
json Platform::new_order(const std::string& account_id, const std::string& symbol,
                         const std::string& type, double signed_quantity,
                         std::optional<double> limit, std::optional<double> stop,
                         const std::string& tif, const std::string& position_effect,
                         const std::string& client_order_id) {
  // One number serves as orderId, orderCode and orderChainId. cancel_order() looks orders up by
  // the chain id, which therefore equals the id returned when the order was placed.
  const auto id = next_order_id_++;
  const auto now = now_epoch_ms();
  json leg{{"instrument", symbol},
           {"positionEffect", position_effect},
           {"price", limit ? json(*limit) : json(nullptr)},
           {"legRatio", 1},
           {"quantity", quantity_json(signed_quantity)},
           {"filledQuantity", 0},
           {"remainingQuantity", quantity_json(std::fabs(signed_quantity))},
           {"averagePrice", nullptr}};
  json order{{"account", account_id},
             {"orderId", id},
             {"orderCode", fmt::format("{}", id)},
             {"version", 1},
             {"clientOrderId", client_order_id},
             {"actionCode", "NEW"},
             {"legCount", 1},
             {"type", type},
             {"instrument", symbol},
             {"status", "WORKING"},
             {"finalStatus", false},
             {"legs", json::array({leg})},
             {"orderChainId", id},
             {"quantity", quantity_json(signed_quantity)},
             {"limitPrice", limit ? json(*limit) : json(nullptr)},
             {"averagePrice", nullptr},
             {"filledQuantity", 0},
             {"remainingQuantity", quantity_json(std::fabs(signed_quantity))},
             {"timeInForce", tif},
             {"createdTime", now},
             {"modifiedTime", now}};
  if (stop)
    order["stopPrice"] = *stop;
  if (const json* inst = instrument(symbol)) {
    order["instruments"] = json{{symbol, {{"id", inst->value("id", json())}}}};
  }
  return order;
}

// Marks the order as completely filled at one price, then books it into the account's positions;
// there are no partial fills. The order passed in is the caller's own object, so the caller has to
// append it to the account afterwards for the filled state to be listed.
void Platform::fill(json& order, json& acct, double price) {
  const double q = order["quantity"].get<double>();
  const auto now = now_epoch_ms();
  order["status"] = "FILLED";
  order["finalStatus"] = true;
  order["actionCode"] = "FILL";
  order["version"] = order.value("version", 1) + 1;
  order["averagePrice"] = price;
  order["filledQuantity"] = quantity_json(std::fabs(q));
  order["remainingQuantity"] = 0;
  order["lastFillTime"] = now;
  order["modifiedTime"] = now;
  for (auto& leg : order["legs"]) {
    leg["filledQuantity"] = quantity_json(std::fabs(q));
    leg["remainingQuantity"] = 0;
    leg["averagePrice"] = price;
  }

  const std::string symbol = order["instrument"].get<std::string>();
  auto& positions = acct["positions"];
  // A position belongs to the symbol if either its symbol or its positionCode equals it, so
  // scenario positions that name the symbol only in the key are found as well.
  auto pos = std::find_if(positions.begin(), positions.end(), [&](const json& p) {
    return str(p, "symbol") == symbol ||
           (p.contains("positionKey") && str(p["positionKey"], "positionCode") == symbol);
  });
  if (pos == positions.end()) {
    const json* inst = instrument(symbol);
    // The first trade in a symbol opens a position with the signed quantity, so a sale without
    // holdings creates a short with a negative quantity and cost. Its positionCode comes from the
    // order counter, which means order ids can skip a number.
    positions.push_back(json{{"uid", random_uuid()},
                             {"accountId", acct["id"]},
                             {"positionKey",
                              {{"instrumentId", inst ? inst->value("id", json()) : json()},
                               {"positionCode", fmt::format("{}", next_order_id_++)}}},
                             {"quantity", q},
                             {"cost", q * price},
                             {"costBasis", price},
                             {"openCost", q * price},
                             {"marginRate", 0.25},
                             {"time", now},
                             {"modifiedTime", now},
                             {"userLogin", username()},
                             {"takeProfit", nullptr},
                             {"stopLoss", nullptr},
                             {"symbol", symbol}});
    return;
  }
  const double old_q = num(*pos, "quantity");
  const double new_q = old_q + q;
  // Treats a tiny rest from floating-point arithmetic as flat. Removing the position also keeps
  // the division by new_q further down from dividing by zero.
  if (std::fabs(new_q) < 1e-9) {
    positions.erase(pos);
    return;
  }
  double cost = num(*pos, "cost");
  if ((old_q >= 0) == (q >= 0)) {
    // Adding to a position averages the price: 100 at 10 cost 1000, 100 more at 12 make 2200, and
    // 2200 / 200 gives a basis of 11. Shorts work the same way, as both signs cancel.
    cost += q * price;
  } else {
    // Reducing a position keeps its basis: from 100 at 10, selling 40 leaves 60 with a cost of
    // 600, whatever the sale price was.
    cost = num(*pos, "costBasis") * new_q;
  }
  (*pos)["quantity"] = new_q;
  (*pos)["cost"] = cost;
  (*pos)["costBasis"] = cost / new_q;
  (*pos)["modifiedTime"] = now;
}

void Platform::push_orders_and_positions(const std::shared_ptr<Session>& session,
                                         const std::string& account_id, bool positions) {
  // The messages are built from doc_ right here, so callers have to finish their changes to orders
  // and positions before calling this.
  std::vector<std::string> frames{frame_message(message("ORDERS", account_id))};
  if (positions) {
    frames.push_back(frame_message(message("POSITIONS", account_id)));
    frames.push_back(frame_message(message("ACCOUNT_METRICS", account_id)));
  }
  push(session, std::move(frames), push_delay("orderDelayMs", 100));
}

HttpReply Platform::place_order(Ctx& ctx) {
  auto parsed = read_payload(ctx.req.body);
  if (auto* err = std::get_if<std::string>(&parsed)) {
    return error_reply(400, "VALIDATION_ERROR", *err);
  }
  const auto& o = std::get<OrderPayload>(parsed);
  json* acct = account(o.account);
  if (!acct)
    return error_reply(400, "ACCOUNT_NOT_FOUND", "Unknown account");
  if (!instrument(o.symbol)) {
    return error_reply(400, "INSTRUMENT_NOT_FOUND", fmt::format("Unknown symbol {}", o.symbol));
  }
  // The order stores the symbol in upper case, so "aapl" and "AAPL" end up in the same position
  // and find the same market data and rejection rule.
  json order = new_order(o.account, upper(o.symbol), o.type, o.quantity, o.limit, o.stop, o.tif,
                         o.position_effect, o.request_id);
  const auto rules = doc_.value("orderRules", json::object());
  const auto reject = rules.value("reject", json::object());
  std::optional<std::string> reason;
  // A rule is a reason (any side) or {"side": ..., "reason": ...}.
  if (const auto rule = reject.value(upper(o.symbol), json()); rule.is_string()) {
    // Rejection rules are tried in order: a plain reason, then a rule with a side, then the
    // quantity limit. A rule for the other side does not match, so the limit is still checked for
    // that order.
    reason = rule.get<std::string>();
  } else if (rule.is_object() && str(rule, "side", o.side) == o.side) {
    // A rule without "side" falls back to the order's own side and so matches both.
    reason = str(rule, "reason", "Order rejected");
  } else if (rules.contains("maxQuantity") && std::fabs(o.quantity) > num(rules, "maxQuantity")) {
    reason = fmt::format("Order quantity exceeds the maximum of {}", num(rules, "maxQuantity"));
  }
  bool filled = false;
  if (reason) {
    // A rejected order still gets an id, is listed with the account's orders and is answered with
    // status 200. The client learns of the rejection from the pushed ORDERS record and the MESSAGE
    // after it.
    order["status"] = "REJECTED";
    order["finalStatus"] = true;
    order["actionCode"] = "REJECT";
  } else if (o.type == "MARKET") {
    // Market orders fill at once, before the record is stored. Other types are stored as WORKING,
    // whatever their price.
    fill(order, *acct, market_price(order["instrument"].get<std::string>(), o.side == "BUY"));
    filled = true;
  }
  (*acct)["orders"].push_back(order);
  // Positions and metrics are sent only if something was filled, since a working or rejected order
  // leaves them unchanged.
  push_orders_and_positions(ctx.session, o.account, filled);
  if (reason) {
    json msg = json::array({json{{"messageCategory", "TRADE_LOG"},
                                 {"messageType", "ORDER_STATUS"},
                                 {"timeStamp", now_epoch_ms()},
                                 {"parameters",
                                  {{"orderStatus", "REJECTED"},
                                   {"rejectReason", *reason},
                                   {"symbol", order["instrument"]},
                                   {"orderKey", order["orderCode"]},
                                   {"orderCode", order["orderCode"]}}}}});
    push(ctx.session, {frame_message(envelope("MESSAGE", o.account, msg))},
         push_delay("orderDelayMs", 100));
  }
  return json_reply(200, json{{"orderId", order["orderId"]},
                              {"orderCode", order["orderCode"]},
                              {"requestId", o.request_id}});
}

HttpReply Platform::cancel_order(Ctx& ctx) {
  const auto account_id = param(ctx.query, "accountId").value_or("");
  const auto chain = param(ctx.query, "orderChainId").value_or("");
  json* acct = account(account_id);
  if (!acct)
    return error_reply(400, "ACCOUNT_NOT_FOUND", "Unknown account");
  for (auto& order : (*acct)["orders"]) {
    const auto& c = order.value("orderChainId", json());
    // The id may be text in a scenario's own orders and is a number in the ones made here. dump()
    // turns the number 1001 into "1001" for comparison with the query parameter.
    if ((c.is_string() && c.get<std::string>() == chain) || (c.is_number() && c.dump() == chain)) {
      // Filled, rejected and already cancelled orders are final, so cancelling twice gives an
      // error the second time.
      if (order.value("finalStatus", false)) {
        return error_reply(400, "ORDER_FINAL",
                           fmt::format("Order {} is already {}", chain, str(order, "status")));
      }
      order["status"] = "CANCELLED";
      order["finalStatus"] = true;
      order["actionCode"] = "CANCEL";
      order["version"] = order.value("version", 1) + 1;
      order["remainingQuantity"] = 0;
      order["modifiedTime"] = now_epoch_ms();
      // Built after the fields above were set, so the pushed list shows the order as cancelled.
      // Positions are left out because a cancel does not touch them.
      push_orders_and_positions(ctx.session, account_id, false);
      return json_reply(200, json{{"orderChainId", order["orderChainId"]}, {"status", "OK"}});
    }
  }
  return error_reply(404, "ORDER_NOT_FOUND", fmt::format("Order {} not found", chain));
}

HttpReply Platform::close_position(Ctx& ctx) {
  auto body = json_body(ctx.req);
  if (!body || !body->is_object() || !body->contains("positionKey") ||
      !(*body)["positionKey"].is_object()) {
    return error_reply(400, "BAD_REQUEST", "Expected a positionKey");
  }
  const auto& key = (*body)["positionKey"];
  // Without an accountId in the key, the session's current account is used.
  const auto account_id = str(key, "accountId", ctx.session->account);
  json* acct = account(account_id);
  if (!acct)
    return error_reply(400, "ACCOUNT_NOT_FOUND", "Unknown account");
  const auto code = str(key, "positionCode");
  auto& positions = (*acct)["positions"];
  // Looks only at positionCode here, which is what identifies a position to the client; the symbol
  // is read from the record that is found.
  auto pos = std::find_if(positions.begin(), positions.end(), [&](const json& p) {
    return p.contains("positionKey") && str(p["positionKey"], "positionCode") == code;
  });
  if (pos == positions.end()) {
    return error_reply(404, "POSITION_NOT_FOUND", fmt::format("Position {} not found", code));
  }
  // A copy is needed, because fill() may erase the position and leave pos invalid.
  std::string symbol = str(*pos, "symbol", str(key, "symbol"));
  // The opposite of the whole position, so there is no partial close: 100 held gives an order of
  // -100 sold at the bid, and a short of -100 gives a buy of 100 at the ask.
  const double q = -num(*pos, "quantity");
  json order = new_order(account_id, symbol, "MARKET", q, std::nullopt, std::nullopt, "DAY",
                         "CLOSING", str(*body, "requestId"));
  fill(order, *acct, market_price(symbol, q > 0));
  (*acct)["orders"].push_back(order);
  // By now the order is stored and the position updated, so all three messages agree with each
  // other.
  push_orders_and_positions(ctx.session, account_id, true);
  return json_reply(200, json{{"orderId", order["orderId"]}, {"status", "OK"}});
}

// ---------------------------------------------------------------- instruments and market data

HttpReply Platform::suggest(Ctx& ctx) {
  const auto text = upper(param(ctx.query, "text").value_or(""));
  std::set<std::string> types;
  // The parameter may occur several times, and each one adds a type. With none given, instruments
  // of every type are searched.
  for (auto [it, end] = ctx.query.equal_range("instrumentTypes"); it != end; ++it) {
    types.insert(it->second);
  }
  // Holds pointers into doc_, which stay valid because nothing below changes the instruments.
  std::vector<std::pair<int, const json*>> hits;
  if (!text.empty()) {
    for (const json& i : doc_["instruments"]) {
      if (!types.empty() && !types.contains(str(i, "type")))
        continue;
      const auto sym = upper(str(i, "symbol"));
      const auto desc = upper(str(i, "description"));
      // An exact symbol ranks first, then symbols that start with the text, then matches in the
      // description. For "AA" the order is AA, AAPL, and then a name that merely contains "aa"; -1
      // leaves the instrument out.
      int rank = sym == text                            ? 0
                 : sym.starts_with(text)                ? 1
                 : desc.find(text) != std::string::npos ? 2
                                                        : -1;
      if (rank >= 0)
        hits.emplace_back(rank, &i);
    }
  }
  // A stable sort keeps the scenario's order within a rank, so equal matches come back in the same
  // order every time, and the cut at ten below is predictable.
  std::ranges::stable_sort(hits, {}, &std::pair<int, const json*>::first);
  auto suggests = json::array();
  for (const auto& [rank, i] : hits) {
    if (suggests.size() == 10)
      break;
    suggests.push_back(json{{"id", i->value("id", json())},
                            {"name", i->value("symbol", json())},
                            {"description", i->value("description", json())},
                            {"type", i->value("type", json())},
                            {"exchange", i->value("exchange", json())},
                            {"tickSize", i->value("priceIncrement", json())}});
  }
  return json_reply(200, json{{"root", {{"suggests", suggests}}}});
}

HttpReply Platform::instrument_info(Ctx& ctx) {
  const auto symbol = param(ctx.query, "symbol").value_or("");
  const json* i = instrument(symbol);
  if (!i) {
    return error_reply(404, "INSTRUMENT_NOT_FOUND", fmt::format("Instrument {} not found", symbol));
  }
  // Works on a copy, because one field is removed from the answer while suggest() still reads it
  // from the stored instrument.
  json out = *i;
  out.erase("exchange");
  return json_reply(200, out);
}

HttpReply Platform::subscribe_instruments(Ctx& ctx) {
  auto body = json_body(ctx.req);
  if (!body || !body->is_object() || !body->value("instruments", json()).is_array()) {
    return error_reply(400, "BAD_REQUEST", "Expected {\"instruments\": [...]}");
  }
  auto found = json::array();
  // Unknown symbols are passed over without an error. If none is known, the answer is still 200
  // but no INSTRUMENTS message follows.
  for (const auto& s : string_list(*body, "instruments")) {
    if (const json* i = instrument(s))
      found.push_back(*i);
  }
  if (!found.empty()) {
    push(ctx.session, {frame_message(envelope("INSTRUMENTS", nullptr, found))},
         push_delay("marketDataDelayMs", 50));
  }
  return json_reply(200, json::object());
}

namespace {
// Both lists have to be present, even if empty; a missing one reads as null and fails the check.
// The contents of symbolsToRemove are not used, since each subscribe call sends one snapshot for
// the added symbols.
bool has_add_remove(const std::optional<json>& body) {
  return body && body->is_object() && body->value("symbolsToAdd", json()).is_array() &&
         body->value("symbolsToRemove", json()).is_array();
}
}  // namespace

HttpReply Platform::subscribe_quotes(Ctx& ctx) {
  auto body = json_body(ctx.req);
  if (!has_add_remove(body)) {
    return error_reply(400, "BAD_REQUEST", "Expected symbolsToAdd and symbolsToRemove");
  }
  const auto md = doc_.value("marketData", json::object());
  const auto now = now_epoch_ms();
  auto quotes = json::array(), trades = json::array(), summaries = json::array();
  // Symbols have to be spelled as they are in marketData; those without data are passed over.
  for (const auto& s : string_list(*body, "symbolsToAdd")) {
    if (!md.contains(s))
      continue;
    const auto& d = md[s];
    if (d.contains("quote")) {
      // Each record is copied before the symbol and time are filled in, so the scenario's data
      // stays as written and the next subscription gets a new time. A date given in the scenario
      // wins over the current time.
      json q = d["quote"];
      q["symbol"] = s;
      if (!q.contains("date"))
        q["date"] = now;
      quotes.push_back(q);
    }
    if (d.contains("trade")) {
      json t = d["trade"];
      t["symbol"] = s;
      if (!t.contains("time"))
        t["time"] = now;
      trades.push_back(t);
    }
    if (d.contains("summary")) {
      json m = d["summary"];
      m["symbol"] = s;
      summaries.push_back(m);
    }
  }
  // Up to three messages go out, one per kind with all symbols together, and empty kinds are left
  // out. If nothing is left, push() returns without scheduling anything.
  std::vector<std::string> frames;
  if (!quotes.empty())
    frames.push_back(frame_message(envelope("QUOTE", nullptr, quotes)));
  if (!trades.empty())
    frames.push_back(frame_message(envelope("TRADE", nullptr, trades)));
  if (!summaries.empty())
    frames.push_back(frame_message(envelope("SUMMARY", nullptr, summaries)));
  push(ctx.session, std::move(frames), push_delay("marketDataDelayMs", 50));
  return json_reply(200, json::object());
}

HttpReply Platform::subscribe_depth(Ctx& ctx) {
  auto body = json_body(ctx.req);
  if (!has_add_remove(body)) {
    return error_reply(400, "BAD_REQUEST", "Expected symbolsToAdd and symbolsToRemove");
  }
  const auto md = doc_.value("marketData", json::object());
  auto books = json::array();
  for (const auto& entry : (*body)["symbolsToAdd"]) {
    if (!entry.is_object()) {
      // Returning from inside the loop has no side effects, as the books collected so far are
      // pushed only after it.
      return error_reply(400, "BAD_REQUEST", "Depth entries are {modelFilter, symbol} objects");
    }
    const auto symbol = str(entry, "symbol");
    const auto ladder = md.value(symbol, json::object()).value("ladder", json());
    if (ladder.is_null())
      continue;
    // The modelFilter from the request is sent back with the book, so a client can match it to its
    // subscription. The ladder itself is the same for every filter.
    books.push_back(
        json{{"orderBookSymbol", {{"symbol", symbol}, {"modelFilter", str(entry, "modelFilter")}}},
             {"bids", ladder.value("bids", json::array())},
             {"asks", ladder.value("asks", json::array())}});
  }
  if (!books.empty()) {
    push(ctx.session, {frame_message(envelope("LADDER", nullptr, books))},
         push_delay("marketDataDelayMs", 50));
  }
  return json_reply(200, json::object());
}

HttpReply Platform::subscribe_time_and_sales(Ctx& ctx) {
  auto body = json_body(ctx.req);
  if (!has_add_remove(body)) {
    return error_reply(400, "BAD_REQUEST", "Expected symbolsToAdd and symbolsToRemove");
  }
  const auto md = doc_.value("marketData", json::object());
  const auto now = now_epoch_ms();
  auto out = json::array();
  for (const auto& s : string_list(*body, "symbolsToAdd")) {
    const auto list = md.value(s, json::object()).value("timeAndSales", json());
    if (!list.is_array())
      continue;
    // A copy, so entries without a time get the current one in this message while the scenario
    // stays unchanged. All of them share the one moment taken above.
    json entries = list;
    for (auto& e : entries) {
      if (!e.contains("time"))
        e["time"] = now;
    }
    out.push_back(json{{"symbol", s}, {"list", entries}});
  }
  if (!out.empty()) {
    push(ctx.session, {frame_message(envelope("TIME_AND_SALE", nullptr, out))},
         push_delay("marketDataDelayMs", 50));
  }
  return json_reply(200, json::object());
}

// ---------------------------------------------------------------- short locates

json* Platform::locate_order(const std::string& account_id, std::int64_t id) {
  json* acct = account(account_id);
  if (!acct)
    return nullptr;
  for (auto& l : (*acct)["locateOrders"]) {
    // A record without an orderId reads as -1, so it does not match the ids handed out here. The
    // returned pointer is invalidated when the list grows or shrinks, which is why delayed
    // callbacks look the record up again.
    if (l.value("orderId", std::int64_t{-1}) == id)
      return &l;
  }
  return nullptr;
}

// Sends the current state of one locate, in one of two message shapes. A non-empty update_status
// forces the single-update shape and replaces the word derived from the state. The text is
// complete before push() is called, so the caller may change or remove the record right after.
void Platform::push_locate(const std::shared_ptr<Session>& session, const std::string& account_id,
                           std::int64_t id, std::chrono::milliseconds delay,
                           std::string_view update_status) {
  const json* l = locate_order(account_id, id);
  if (!l)
    return;
  const auto sl = doc_.value("shortLocate", json::object());
  // Locate states reach clients either as locate-order records or, when the
  // scenario says so (and always for a decline, which has no order state), as
  // single updates with the platform's status words.
  const bool as_update =
      !update_status.empty() ||
      sl.value("pushType", std::string("SHORT_LOCATE_ORDER")) == "SHORT_LOCATE_UPDATE";
  std::string text;
  if (as_update) {
    static const std::map<std::string, std::string, std::less<>> words = {
        {"PRICE_INQUIRED", "PENDING"},
        {"LOCATE_OFFER_RECEIVED", "QUOTED"},
        {"LOCATE_OFFER_ACCEPTED", "ACCEPTED"},
        {"LOCATE_FILLED", "FILLED"},
        {"REJECTED", "REJECTED"},
        {"EXPIRED", "EXPIRED"}};
    auto w = words.find(str(*l, "state"));
    json body{{"id", fmt::format("{}", id)},
              {"symbol", (*l)["symbol"]},
              {"requestedQuantity", (*l)["requestedQuantity"]},
              {"destination", (*l)["provider"]},
              {"status", !update_status.empty() ? std::string(update_status)
                         : w != words.end()     ? w->second
                                                : std::string("PENDING")},
              {"createdTime", (*l)["createdTime"]}};
    // Offer fields are added only once there is an offer. Before the quote arrives offerQuantity
    // is 0, and the update goes without them.
    if (l->value("offerQuantity", 0) > 0) {
      body["availableQuantity"] = (*l)["offerQuantity"];
      body["ratePerShare"] = (*l)["offerPrice"];
      body["totalCost"] = (*l)["totalPrice"];
      body["expirationTime"] = (*l)["expiresIn"];
    }
    if (l->contains("rejectReason"))
      body["message"] = (*l)["rejectReason"];
    text = envelope("SHORT_LOCATE_UPDATE", account_id, body);
  } else {
    text = envelope("SHORT_LOCATE_ORDER", account_id, json::array({*l}));
  }
  push(session, {frame_message(text)}, delay);
}

// Records the request and answers at once with its id; the price comes later through a timer and a
// push. Errors here have "status" and "message" instead of the errorCode form used by the order
// endpoints.
HttpReply Platform::locate_issue(Ctx& ctx) {
  const auto account_id = param(ctx.query, "accountId").value_or("");
  const auto symbol = upper(param(ctx.query, "symbol").value_or(""));
  const auto qty = to_int(param(ctx.query, "quantity").value_or(""));
  json* acct = account(account_id);
  if (!acct) {
    return json_reply(400, json{{"status", "ERROR"},
                                {"message", fmt::format("Unknown account '{}'", account_id)}});
  }
  if (symbol.empty())
    return json_reply(400, json{{"status", "ERROR"}, {"message", "Symbol is required"}});
  if (!qty || *qty <= 0) {
    return json_reply(
        400, json{{"status", "ERROR"}, {"message", "Quantity must be a positive integer"}});
  }
  const auto sl = doc_.value("shortLocate", json::object());
  const auto quotes = sl.value("quotes", json::object());
  // The symbol's own quote is used first, then the "*" entry for all others. With neither, the
  // quote is null and the timer below turns the request into a rejection.
  const json quote = quotes.contains(symbol) ? quotes[symbol] : quotes.value("*", json());
  const auto destinations = string_list(sl, "destinations");
  const std::string first_destination = destinations.empty() ? std::string() : destinations[0];
  const auto id = next_locate_id_++;
  const auto now = now_epoch_ms();
  json order{{"orderId", id},
             {"accountId", account_id},
             {"accountCode", acct->value("accountCode", json())},
             {"createdTime", now},
             {"state", "PRICE_INQUIRED"},
             {"symbol", symbol},
             {"requestedQuantity", *qty},
             {"offerQuantity", 0},
             {"filledQuantity", 0},
             {"offerPrice", 0.0},
             {"fillPrice", 0.0},
             {"totalPrice", 0.0},
             {"provider",
              quote.is_object() ? quote.value("provider", first_destination) : first_destination},
             {"expiresIn", 0}};
  (*acct)["locateOrders"].push_back(order);
  // The "push" section decides first, then "shortLocate", then 300 ms.
  const auto quote_delay = push_delay("quoteDelayMs", sl.value("quoteDelayMs", 300));
  if (sl.value("pushPending", false)) {
    push_locate(ctx.session, account_id, id, std::chrono::milliseconds(0));
  }
  // The quote arrives later, as the platform's locate desk answers.
  auto session = ctx.session;
  // Captures the id and a copy of the quote, not a pointer to the record: later requests can make
  // the list reallocate, and a decline can remove the record before the timer fires, in which case
  // the callback does nothing.
  io_.schedule(quote_delay, [this, session, account_id, id, quote] {
    json* l = locate_order(account_id, id);
    if (!l)
      return;
    if (!quote.is_object() || quote.contains("reject")) {
      (*l)["state"] = "REJECTED";
      (*l)["rejectReason"] = quote.is_object() ? quote["reject"].get<std::string>()
                                               : std::string("No shares available to locate");
    } else {
      const auto requested = (*l)["requestedQuantity"].get<std::int64_t>();
      const auto available = quote.value("available", requested);
      // Offers no more than was asked for or than is available. A request for 200 with 130
      // available gets 130, and at 0.0123 a share the 1.599 is rounded to a totalPrice of 1.60.
      const auto offered = std::min(requested, available);
      const double price = quote.value("offerPrice", 0.01);
      (*l)["state"] = "LOCATE_OFFER_RECEIVED";
      (*l)["offerQuantity"] = offered;
      (*l)["offerPrice"] = price;
      (*l)["totalPrice"] = std::round(static_cast<double>(offered) * price * 100.0) / 100.0;
      (*l)["expiresIn"] = now_epoch_ms() + quote.value("expiresInSec", 120) * 1000;
    }
    push_locate(session, account_id, id, std::chrono::milliseconds(0));
  });
  return json_reply(200, json{{"status", "OK"}, {"shortLocateOrderId", id}});
}

HttpReply Platform::locate_accept(Ctx& ctx) {
  const auto account_id = param(ctx.query, "accountId").value_or("");
  const auto id = to_int(param(ctx.query, "shortLocateOrderId").value_or(""));
  json* l = id ? locate_order(account_id, *id) : nullptr;
  if (!l) {
    return json_reply(404, json{{"status", "ERROR"}, {"message", "Short locate order not found"}});
  }
  // An offer can be accepted once: the first accept changes the state, so a second one gets the
  // 400 below, as does one sent before the quote arrived.
  if (str(*l, "state") != "LOCATE_OFFER_RECEIVED") {
    return json_reply(400, json{{"status", "ERROR"},
                                {"message", fmt::format("Locate {} cannot be accepted in state {}",
                                                        *id, str(*l, "state"))}});
  }
  // Despite its name, expiresIn holds an absolute time in epoch milliseconds, set when the offer
  // was made. No timer watches it; a lapsed offer becomes EXPIRED when somebody tries to accept
  // it.
  if (l->value("expiresIn", std::int64_t{0}) < now_epoch_ms()) {
    (*l)["state"] = "EXPIRED";
    push_locate(ctx.session, account_id, *id, std::chrono::milliseconds(0));
    return json_reply(400, json{{"status", "ERROR"}, {"message", "The locate offer has expired"}});
  }
  (*l)["state"] = "LOCATE_OFFER_ACCEPTED";
  // The accepted state is built into the message now, so the later change to LOCATE_FILLED does
  // not alter it even if the fill timer is shorter than this delay.
  push_locate(ctx.session, account_id, *id, push_delay("acceptDelayMs", 50));
  const auto sl = doc_.value("shortLocate", json::object());
  auto session = ctx.session;
  const auto locate_id = *id;
  // The fill delay counts from the accept, not from the push above. With the defaults the client
  // sees the acceptance after 50 ms and the fill after 500 ms.
  io_.schedule(push_delay("fillDelayMs", sl.value("fillDelayMs", 500)),
               [this, session, account_id, locate_id] {
                 json* f = locate_order(account_id, locate_id);
                 // The record may have changed while the timer ran, so only one that is still
                 // accepted gets filled.
                 if (!f || str(*f, "state") != "LOCATE_OFFER_ACCEPTED")
                   return;
                 (*f)["state"] = "LOCATE_FILLED";
                 (*f)["filledQuantity"] = (*f)["offerQuantity"];
                 (*f)["fillPrice"] = (*f)["offerPrice"];
                 push_locate(session, account_id, locate_id, std::chrono::milliseconds(0));
               });
  return json_reply(200, json{{"status", "OK"}, {"shortLocateOrderId", *id}});
}

HttpReply Platform::locate_decline(Ctx& ctx) {
  const auto account_id = param(ctx.query, "accountId").value_or("");
  const auto id = to_int(param(ctx.query, "locateId").value_or(""));
  json* l = id ? locate_order(account_id, *id) : nullptr;
  if (!l) {
    return json_reply(404, json{{"status", "ERROR"}, {"message", "Short locate order not found"}});
  }
  // A request may be declined before its quote arrives. The quote timer then finds no record and
  // ends without a push.
  if (str(*l, "state") != "LOCATE_OFFER_RECEIVED" && str(*l, "state") != "PRICE_INQUIRED") {
    return json_reply(400, json{{"status", "ERROR"},
                                {"message", fmt::format("Locate {} cannot be declined in state {}",
                                                        *id, str(*l, "state"))}});
  }
  push_locate(ctx.session, account_id, *id, push_delay("acceptDelayMs", 50), "DECLINED");
  // A declined offer is gone from the platform's list of locates. The push
  // above was built already, so the record can go now.
  auto& list = (*account(account_id))["locateOrders"];
  // The search succeeds, because locate_order() found the same id in this list above and nothing
  // has removed it since.
  list.erase(std::find_if(list.begin(), list.end(), [&](const json& x) {
    return x.value("orderId", std::int64_t{-1}) == *id;
  }));
  return json_reply(200, json{{"status", "OK"}, {"locateId", *id}});
}

// ---------------------------------------------------------------- history

HttpReply Platform::order_history(Ctx& ctx) {
  const auto from = to_int(param(ctx.query, "from").value_or(""));
  const auto to = to_int(param(ctx.query, "to").value_or(""));
  // Both ends are required and belong to the range, so an order created exactly at "from" or "to"
  // is included.
  if (!from || !to) {
    return error_reply(400, "BAD_REQUEST", "from and to must be epoch milliseconds");
  }
  const auto account_id = ctx.session->account;
  const json& acct = *account(account_id);
  std::vector<json> found;
  std::set<std::string> seen;
  // The history list is read first, so if an order is in both lists its history record is the one
  // returned.
  for (const char* list : {"orderHistory", "orders"}) {
    for (const auto& o : acct[list]) {
      const auto t = o.value("createdTime", json());
      // Orders without an integer createdTime are left out, which also lets the sort below read
      // that field without a check.
      if (!t.is_number_integer() || t.get<std::int64_t>() < *from || t.get<std::int64_t>() > *to)
        continue;
      if (!seen.insert(o.value("orderId", json()).dump()).second)
        continue;
      found.push_back(o);
    }
  }
  std::ranges::stable_sort(found, {},
                           [](const json& o) { return o["createdTime"].get<std::int64_t>(); });
  const auto push_cfg = doc_.value("push", json::object());
  const std::size_t chunk = push_cfg.value("historyChunk", std::size_t{0});
  // Large histories come in several ORDERS messages when the scenario says so.
  const std::size_t step = chunk > 0 ? chunk : std::max<std::size_t>(found.size(), 1);
  std::vector<std::string> frames;
  // The first round runs even with no orders, so an empty history is still answered with one
  // ORDERS message and an empty list. Five orders with a historyChunk of 2 go out as 2, 2 and 1.
  // The step is at least 1, or an empty result would loop forever.
  for (std::size_t i = 0; i == 0 || i < found.size(); i += step) {
    json part = json::array();
    for (std::size_t k = i; k < std::min(found.size(), i + step); ++k)
      part.push_back(found[k]);
    frames.push_back(frame_message(envelope("ORDERS", account_id, part)));
  }
  push(ctx.session, std::move(frames), push_delay("historyDelayMs", 200));
  return json_reply(200, json{{"status", "OK"}});
}

// ---------------------------------------------------------------- data

const json* Platform::account(const std::string& id) const {
  for (const auto& a : doc_["accounts"]) {
    if (a["id"] == id)
      return &a;
  }
  return nullptr;
}

// Shares the search with the const version. Casting const away is allowed because this overload
// runs on a Platform that is not const itself.
json* Platform::account(const std::string& id) {
  return const_cast<json*>(std::as_const(*this).account(id));
}

// Copies a fixed set of fields, so balances, positions and orders in the account do not end up in
// the ACCOUNTS message.
json Platform::account_record(const json& a) const {
  json out{{"id", a["id"]}};
  for (const char* key : {"accountCode", "paperMoney", "cashType", "tradeAssetTypes", "currency"}) {
    if (a.contains(key))
      out[key] = a[key];
  }
  return out;
}

json& Platform::settings() { return doc_["userSettings"]; }

std::string Platform::username() const { return doc_["login"]["username"].get<std::string>(); }

// Reads the delay from the scenario's "push" section at each call, with the caller's default if
// the key is absent.
std::chrono::milliseconds Platform::push_delay(std::string_view key, int fallback_ms) const {
  return std::chrono::milliseconds(
      doc_.value("push", json::object()).value(std::string(key), fallback_ms));
}

// ---------------------------------------------------------------- pushes

std::string Platform::envelope(std::string_view type, const json& account_id, json body) const {
  return json{{"type", type}, {"accountId", account_id}, {"body", std::move(body)}}.dump();
}

// Builds the unframed text of one message type from the current document. Types that belong to an
// account carry its id, the others null.
std::string Platform::message(std::string_view type, const std::string& account_id) const {
  const json* acct = account(account_id);
  // An unknown account id falls back to the first account, so the client still gets a well-formed
  // message.
  if (!acct)
    acct = &doc_["accounts"][0];
  const auto& a = *acct;
  if (type == "ACCOUNTS") {
    auto available = json::array();
    for (const auto& x : doc_["accounts"])
      available.push_back(account_record(x));
    return envelope(type, nullptr,
                    json{{"currentAccount", account_record(a)}, {"availableAccounts", available}});
  }
  if (type == "ACCOUNT_METRICS") {
    return envelope(type, a["id"], json{{"allMetrics", a.value("metrics", json::object())}});
  }
  if (type == "POSITIONS")
    return envelope(type, a["id"], a["positions"]);
  if (type == "ORDERS")
    return envelope(type, a["id"], a["orders"]);
  if (type == "INSTRUMENTS")
    return envelope(type, nullptr, doc_.value("instruments", json::array()));
  if (type == "SHORT_LOCATE_DESTINATIONS") {
    return envelope(
        type, nullptr,
        json{{"destinationCodes",
              doc_.value("shortLocate", json::object()).value("destinations", json::array())}});
  }
  if (type == "SHORT_LOCATE_ORDER")
    return envelope(type, a["id"], a["locateOrders"]);
  if (type == "USER_SETTINGS")
    return envelope(type, nullptr, json{{"settings", doc_["userSettings"]}});
  // VOZU_DEFAULT_BROKERAGE_ROUTING
  auto routes = json::object();
  // Reached by every type not handled above, and the message keeps the type name it was given.
  // Accounts without defaultRoutes are left out of the map.
  for (const auto& x : doc_["accounts"]) {
    if (x.contains("defaultRoutes"))
      routes[x["id"].get<std::string>()] = x["defaultRoutes"];
  }
  return envelope(type, nullptr, json{{"defaultRoutes", routes}});
}

// Turns one scenario entry into one frame. Text is a message type; an array is several types in
// one frame; {"raw"} is sent as written, without a length; {"parts"} mixes generated types,
// literal text and JSON, joined or back to back according to "glued".
std::string Platform::build_frame(const json& item, const std::string& account_id) const {
  if (item.is_string())
    return frame_message(message(item.get<std::string>(), account_id));
  std::vector<std::string> parts;
  bool glued = false;
  if (item.is_array()) {
    for (const auto& t : item)
      parts.push_back(message(t.get<std::string>(), account_id));
  } else if (item.contains("raw")) {
    return item["raw"].get<std::string>();
  } else {
    glued = item.value("glued", false);
    for (const auto& p : item["parts"]) {
      if (p.contains("type")) {
        parts.push_back(message(p["type"].get<std::string>(), account_id));
      } else if (p.contains("text")) {
        parts.push_back(p["text"].get<std::string>());
      } else {
        parts.push_back(p["json"].dump());
      }
    }
  }
  return frame_messages(parts, glued);
}

void Platform::push(const std::shared_ptr<Session>& session, std::vector<std::string> frames,
                    std::chrono::milliseconds delay) {
  if (frames.empty())
    return;
  // The connections are read when the timer fires, not now: one that became ready in the meantime
  // gets the frames, and one that has closed does not. The shared pointer keeps the session alive
  // until then, even if it has been removed from sessions_.
  io_.schedule(delay, [this, session, frames = std::move(frames)] {
    for (ConnId id : session->conns) {
      for (const auto& f : frames)
        send(id, f);
    }
  });
}

// Returns the WebSocket fault settings if they apply to this connection, otherwise null. Without a
// "connections" list they apply to every connection; with one, only to the listed numbers, so a
// scenario can break the first connection and let the reconnect succeed.
const json* Platform::ws_fault(const Conn& conn) const {
  const auto faults = doc_.find("faults");
  if (faults == doc_.end() || !faults->is_object() || !faults->contains("ws"))
    return nullptr;
  const auto& ws = (*faults)["ws"];
  if (ws.contains("connections")) {
    const auto& c = ws["connections"];
    if (std::find(c.begin(), c.end(), json(conn.index)) == c.end())
      return nullptr;
  }
  return &ws;
}

void Platform::send(ConnId id, std::string frame) {
  auto it = conns_.find(id);
  // Drops the frame without an error if the connection is gone, closing, or not ready yet. Delayed
  // callbacks depend on this, as they do not check the connection themselves.
  if (it == conns_.end() || it->second.closing || !it->second.ready)
    return;
  auto& conn = it->second;
  io_.send_frame(id, std::move(frame));
  ++conn.frames_sent;
  // Counts every frame, including the tracking frame. With closeAfterFrames 1 the client gets the
  // tracking id and nothing else. The limit is checked after sending, so the last counted frame
  // still goes out.
  if (const json* f = ws_fault(conn); f && f->contains("closeAfterFrames") &&
                                      conn.frames_sent >= (*f)["closeAfterFrames"].get<int>()) {
    close(id, f->value("closeMode", std::string("drop")) == "close-frame" ? CloseMode::CloseFrame
                                                                          : CloseMode::Drop);
  }
}

void Platform::close(ConnId id, CloseMode mode) {
  auto it = conns_.find(id);
  if (it == conns_.end())
    return;
  // Stops further frames at once. The entry itself stays in conns_ until ws_closed() removes it.
  it->second.closing = true;
  io_.close_socket(id, mode);
}

// ---------------------------------------------------------------- WebSocket

std::variant<ConnId, HttpReply> Platform::ws_open(const HttpRequest& handshake) {
  // Checks the handshake in stages: path, query parameters, Origin, login. The first failure is
  // returned as the HTTP answer, and nothing is registered until all have passed.
  auto [path, query] = split_target(handshake.target);
  if (path != "/client/connector") {
    return error_reply(404, "NOT_FOUND", fmt::format("No endpoint {}", path));
  }
  static const std::pair<const char*, const char*> expected[] = {
      {"X-Atmosphere-tracking-id", "0"},
      {"X-Atmosphere-Framework", "2.3.2-javascript"},
      {"X-Atmosphere-Transport", "websocket"},
      {"X-Atmosphere-TrackMessageSize", "true"},
      {"Content-Type", "text/x-gwt-rpc; charset=UTF-8"},
      {"X-atmo-protocol", "true"},
      {"sessionState", "dx-new"},
      {"guest-mode", "false"},
  };
  for (const auto& [name, value] : expected) {
    // Compares the decoded value exactly, including case. A missing parameter also compares
    // unequal and is reported as "nothing".
    auto v = param(query, name);
    if (v != value) {
      return error_reply(400, "BAD_REQUEST",
                         fmt::format("Query parameter {} must be '{}', got {}", name, value,
                                     v ? fmt::format("'{}'", *v) : std::string("nothing")));
    }
  }
  if (!header(handshake.headers, "Origin")) {
    return error_reply(403, "FORBIDDEN", "Cross-origin check failed: no Origin");
  }
  auto session = session_of(handshake);
  if (!session || !session->logged_in) {
    return error_reply(401, "UNAUTHORIZED", "Authentication required");
  }
  // The number serves as the key and as the index that fault settings refer to, so it counts
  // accepted connections over all sessions; refused handshakes do not use one up. The connection
  // joins the session now but is not yet ready, so pushes before ws_ready() are dropped and the
  // tracking frame stays first.
  const ConnId id = next_conn_++;
  Conn conn;
  conn.session = session;
  conn.tracking_id = random_uuid();
  conn.index = id;
  conns_.emplace(id, std::move(conn));
  session->conns.insert(id);
  return id;
}

void Platform::ws_ready(ConnId id) {
  auto it = conns_.find(id);
  if (it == conns_.end())
    return;
  auto& conn = it->second;
  // This has to be set before the first send(), which ignores connections that are not ready.
  conn.ready = true;
  const std::string account_id = conn.session->account;
  send(id, tracking_frame(conn.tracking_id, now_epoch_ms()));

  auto frames = json::array();
  const auto push_cfg = doc_.value("push", json::object());
  if (push_cfg.contains("frames")) {
    frames = push_cfg["frames"];
  } else {
    for (auto t : kGeneratedTypes)
      frames.push_back(std::string(t));
  }
  const auto spacing = std::chrono::milliseconds(push_cfg.value("frameDelayMs", 0));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // All frames are built now, even those sent later, so spaced frames show the state at connect
    // time and not any change made in between.
    std::string frame = build_frame(frames[i], account_id);
    if (spacing.count() == 0) {
      send(id, std::move(frame));
    } else {
      // The first frame also waits one step: with a frameDelayMs of 20 the frames leave after 20,
      // 40 and 60 ms. With 0 they go out directly, without timers.
      io_.schedule(spacing * static_cast<int>(i + 1),
                   [this, id, frame = std::move(frame)] { send(id, frame); });
    }
  }
  if (const json* f = ws_fault(conn); f && f->contains("closeAfterMs")) {
    io_.schedule(std::chrono::milliseconds((*f)["closeAfterMs"].get<int>()),
                 [this, id] { close(id, CloseMode::CloseFrame); });
  }
}

void Platform::ws_message(ConnId id, const std::string& text) {
  auto it = conns_.find(id);
  if (it == conns_.end())
    return;
  auto session = it->second.session;
  // The heartbeat is a bare "X", not JSON, so it is handled before parsing. The answer is framed
  // and goes out as "1|X", to this connection only.
  if (text == "X") {
    // The platform's heartbeat answer, in the connection's own framing.
    if (doc_.value("push", json::object()).value("heartbeatReply", true))
      send(id, frame_message("X"));
    return;
  }
  json msg = json::parse(text, nullptr, false);
  // Other messages, including text that is not JSON, are ignored without an answer.
  if (!msg.is_object() || msg.value("type", json()) != "SAVE_USER_SETTINGS")
    return;
  const auto body = msg.value("body", json::object());
  if (!body.is_object() || !body.value("settings", json()).is_object())
    return;
  // Unlike save_settings(), this stores the text values and skips the others, as there is no reply
  // in which to report an error. The update then goes to all connections of the session, including
  // the sender.
  for (const auto& [k, v] : body["settings"].items()) {
    if (v.is_string())
      settings()[k] = v;
  }
  push(session, {frame_message(message("USER_SETTINGS", session->account))},
       push_delay("settingsDelayMs", 20));
}

void Platform::ws_closed(ConnId id) {
  auto it = conns_.find(id);
  if (it == conns_.end())
    return;
  // The id leaves the session first, since the session is reached through the entry erased next.
  // Keeping both containers in step means every id in conns has an entry in conns_.
  it->second.session->conns.erase(id);
  conns_.erase(it);
}

}  // namespace corvane::sim
