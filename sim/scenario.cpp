/*
 * Turns a JSON scenario into a Scenario, or into a message that says what is wrong with it. load
 * reads the file and passes its text to parse, which passes the document to from_json; that
 * resolves the relative times and then runs read, which fills the result section by section. The
 * section readers reach most members through Obj, which checks types and keeps the dotted path for
 * messages. A problem is thrown as Invalid by fail and becomes the error value in from_json, so
 * the first one found ends the reading.
 */
#include "sim/scenario.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>

namespace corvane::sim {

using nlohmann::json;

namespace {

bool known_type(std::string_view type) {
  return std::ranges::find(kGeneratedTypes, type) != std::end(kGeneratedTypes);
}

// Reading stops at the first value of the wrong type; the message names it.
struct Invalid {
  std::string message;
};

// Does not return, so the code after a check can rely on what was checked. read_frames catches the
// exception to add where it happened; from_json catches it for good.
[[noreturn]] void fail(std::string message) { throw Invalid{std::move(message)}; }

// Typed access to one object's optional members: absent or null gives the
// fallback, a member of another type stops the reading.
class Obj {
 public:
  // Keeps a reference, so the JSON must outlive the Obj. The path names the object in messages: a
  // locate quote that is a number gives "shortLocate.quotes.ABC" must be an object.
  Obj(const json& j, std::string where) : j_(j), where_(std::move(where)) {
    if (!j_.is_object())
      fail(fmt::format("\"{}\" must be an object", where_));
  }

  bool has(std::string_view key) const {
    auto it = j_.find(key);
    return it != j_.end() && !it->is_null();
  }
  // Needs has(key) first: find gives the end iterator for an absent key, and that must not be
  // dereferenced.
  const json& at(std::string_view key) const { return *j_.find(key); }
  std::string path(std::string_view key) const {
    return where_.empty() ? std::string(key) : fmt::format("{}.{}", where_, key);
  }

  std::optional<std::string> text(std::string_view key) const {
    if (!has(key))
      return std::nullopt;
    if (!at(key).is_string())
      fail(fmt::format("\"{}\" must be a string", path(key)));
    return at(key).get<std::string>();
  }
  std::string text(std::string_view key, std::string fallback) const {
    return text(key).value_or(std::move(fallback));
  }
  std::optional<std::int64_t> integer(std::string_view key) const {
    if (!has(key))
      return std::nullopt;
    // A number written with a decimal point is refused even when whole: 5 passes, 5.0 does not.
    if (!at(key).is_number_integer())
      fail(fmt::format("\"{}\" must be an integer", path(key)));
    return at(key).get<std::int64_t>();
  }
  int ms(std::string_view key, int fallback) const {
    const auto v = integer(key);
    // The limit is one day in milliseconds, which also keeps the cast to int below in range. The
    // fallback is not checked against it.
    if (v && (*v < 0 || *v > 86'400'000))
      fail(fmt::format("\"{}\" must be between 0 and 86400000", path(key)));
    return v ? static_cast<int>(*v) : fallback;
  }
  std::optional<double> number(std::string_view key) const {
    if (!has(key))
      return std::nullopt;
    if (!at(key).is_number())
      fail(fmt::format("\"{}\" must be a number", path(key)));
    return at(key).get<double>();
  }
  bool flag(std::string_view key, bool fallback) const {
    if (!has(key))
      return fallback;
    if (!at(key).is_boolean())
      fail(fmt::format("\"{}\" must be true or false", path(key)));
    return at(key).get<bool>();
  }
  // An array member; every element an object when `objects`.
  json array(std::string_view key, bool objects) const {
    if (!has(key))
      return json::array();
    const auto& a = at(key);
    if (!a.is_array())
      fail(fmt::format("\"{}\" must be an array", path(key)));
    for (const auto& e : a) {
      if (objects && !e.is_object())
        fail(fmt::format("every entry of \"{}\" must be an object", path(key)));
    }
    return a;
  }
  std::vector<std::string> texts(std::string_view key) const {
    std::vector<std::string> out;
    for (const auto& e : array(key, false)) {
      if (!e.is_string())
        fail(fmt::format("every entry of \"{}\" must be a string", path(key)));
      out.push_back(e.get<std::string>());
    }
    return out;
  }
  // The nested Obj refers into the same document and extends the path, so messages from deeper
  // levels name the full way down.
  std::optional<Obj> object(std::string_view key) const {
    if (!has(key))
      return std::nullopt;
    return Obj(at(key), path(key));
  }
  const json& value() const { return j_; }

 private:
  const json& j_;
  std::string where_;
};

FrameSpec::Part generated(const json& type) {
  if (!type.is_string() || !known_type(type.get_ref<const std::string&>()))
    fail(fmt::format("unknown message type {}", type.dump()));
  return {type.get<std::string>(), {}};
}

// Tries the forms from short to full: one type, a list of types for one frame, then an object. In
// an object "raw" wins, and "parts" and "glued" beside it are not read.
FrameSpec read_frame(const json& item) {
  FrameSpec frame;
  if (item.is_string()) {
    frame.parts.push_back(generated(item));
    return frame;
  }
  if (item.is_array()) {
    for (const auto& t : item)
      frame.parts.push_back(generated(t));
    return frame;
  }
  if (!item.is_object())
    fail(fmt::format("a frame must be a type, a list of types or an object, not {}", item.dump()));
  const Obj f(item, "frame");
  if (f.has("raw")) {
    frame.raw = f.text("raw");
    return frame;
  }
  if (!f.has("parts") || !f.at("parts").is_array())
    fail("a frame object needs \"raw\" or \"parts\"");
  frame.glued = f.flag("glued", false);
  for (const auto& p : f.at("parts")) {
    // The first of "type", "text" and "json" that is present decides the part. A type goes into
    // the part's first member, the other two into its second as text, with "json" written out by
    // dump.
    if (p.is_object() && p.contains("type")) {
      frame.parts.push_back(generated(p["type"]));
    } else if (p.is_object() && p.contains("text")) {
      frame.parts.push_back({{}, Obj(p, "text part").text("text", "")});
    } else if (p.is_object() && p.contains("json")) {
      frame.parts.push_back({{}, p["json"].dump()});
    } else {
      fail(fmt::format("a part needs \"type\", \"json\" or \"text\": {}", p.dump()));
    }
  }
  return frame;
}

std::vector<FrameSpec> read_frames(const json& frames, std::string_view where) {
  if (!frames.is_array())
    fail(fmt::format("{} must be an array", where));
  std::vector<FrameSpec> out;
  for (const auto& item : frames) {
    try {
      out.push_back(read_frame(item));
    } catch (const Invalid& e) {
      // Thrown again with the list's name in front, since read_frame does not know it:
      // push.frames: unknown message type "FOO".
      fail(fmt::format("{}: {}", where, e.message));
    }
  }
  return out;
}

// The id is checked by hand before Obj exists, because it serves as the path in later messages, as
// in "account A1.positions".
AccountSpec read_account(const json& a) {
  if (!a.is_object() || !a.contains("id") || !a["id"].is_string())
    fail("every account needs a string \"id\"");
  AccountSpec acct;
  acct.id = a["id"].get<std::string>();
  const Obj o(a, fmt::format("account {}", acct.id));
  acct.record = json{{"id", acct.id}};
  // Only these members join the id in the record, unchecked and as written; an absent one is left
  // out rather than set to null.
  for (const char* key : {"accountCode", "paperMoney", "cashType", "tradeAssetTypes", "currency"}) {
    if (a.contains(key))
      acct.record[key] = a[key];
  }
  // The call checks that metrics is an object; an absent or null one becomes an empty object.
  acct.metrics = o.object("metrics") ? a["metrics"] : json::object();
  if (a.contains("defaultRoutes"))
    acct.default_routes = a["defaultRoutes"];
  acct.positions = o.array("positions", true);
  acct.orders = o.array("orders", true);
  acct.order_history = o.array("orderHistory", true);
  acct.locate_orders = o.array("locateOrders", true);
  return acct;
}

ShortLocateSpec read_short_locate(const Obj& sl) {
  ShortLocateSpec out;
  out.destinations = sl.texts("destinations");
  // The struct's own defaults serve as fallbacks, so a default is changed there and not here.
  out.quote_delay_ms = sl.ms("quoteDelayMs", out.quote_delay_ms);
  out.fill_delay_ms = sl.ms("fillDelayMs", out.fill_delay_ms);
  out.push_pending = sl.flag("pushPending", false);
  // Any other text counts the same as SHORT_LOCATE_ORDER and is not reported.
  out.push_updates = sl.text("pushType", "SHORT_LOCATE_ORDER") == "SHORT_LOCATE_UPDATE";
  if (auto quotes = sl.object("quotes")) {
    for (const auto& [symbol, value] : quotes->value().items()) {
      const Obj q(value, quotes->path(symbol));
      LocateQuoteSpec quote;
      quote.provider = q.text("provider");
      quote.reject = q.text("reject");
      quote.available = q.integer("available");
      quote.offer_price = q.number("offerPrice").value_or(quote.offer_price);
      quote.expires_in_sec = q.integer("expiresInSec").value_or(quote.expires_in_sec);
      out.quotes.emplace(symbol, std::move(quote));
    }
  }
  return out;
}

MarketDataSpec read_market_data(const Obj& md) {
  MarketDataSpec out;
  // The pointers lead to fields of out, so one loop reads the four members; an absent one leaves
  // its field untouched.
  for (auto [key, member] :
       {std::pair{"quote", &out.quote}, std::pair{"trade", &out.trade},
        std::pair{"summary", &out.summary}, std::pair{"ladder", &out.ladder}}) {
    if (auto o = md.object(key))
      *member = o->value();
  }
  if (const auto& ladder = out.ladder) {
    const Obj l(*ladder, md.path("ladder"));
    // The results are dropped: the calls only check that bids and asks are arrays when present.
    // Their entries are not checked.
    l.array("bids", false);
    l.array("asks", false);
  }
  if (md.has("timeAndSales"))
    out.time_and_sales = md.array("timeAndSales", true);
  return out;
}

OrderRulesSpec read_order_rules(const Obj& rules) {
  OrderRulesSpec out;
  if (auto reject = rules.object("reject")) {
    for (const auto& [symbol, rule] : reject->value().items()) {
      // A rule is a reason (any side) or {"side": ..., "reason": ...}.
      if (rule.is_string()) {
        out.reject.emplace(symbol, RejectRuleSpec{std::nullopt, rule.get<std::string>()});
      } else {
        // {"side": "BUY"} alone gives that side with the reason "Order rejected"; a rule that is
        // neither string nor object stops the reading.
        const Obj r(rule, reject->path(symbol));
        out.reject.emplace(symbol,
                           RejectRuleSpec{r.text("side"), r.text("reason", "Order rejected")});
      }
    }
  }
  out.max_quantity = rules.number("maxQuantity");
  return out;
}

PushSpec read_push(const Obj& p) {
  PushSpec out;
  // Left unset when absent, which is not the same as an empty list: Platform::ws_ready then sends
  // its generated messages, while an empty list sends none.
  if (p.has("frames"))
    out.frames = read_frames(p.at("frames"), "push.frames");
  out.frame_delay_ms = p.ms("frameDelayMs", out.frame_delay_ms);
  out.switch_delay_ms = p.ms("switchDelayMs", out.switch_delay_ms);
  out.order_delay_ms = p.ms("orderDelayMs", out.order_delay_ms);
  out.history_delay_ms = p.ms("historyDelayMs", out.history_delay_ms);
  out.market_data_delay_ms = p.ms("marketDataDelayMs", out.market_data_delay_ms);
  out.settings_delay_ms = p.ms("settingsDelayMs", out.settings_delay_ms);
  out.accept_delay_ms = p.ms("acceptDelayMs", out.accept_delay_ms);
  const auto chunk = p.integer("historyChunk").value_or(0);
  // Checked before the cast, because -1 as a size_t would turn into a huge chunk.
  if (chunk < 0)
    fail("\"push.historyChunk\" must not be negative");
  out.history_chunk = static_cast<std::size_t>(chunk);
  out.heartbeat_reply = p.flag("heartbeatReply", true);
  out.account_repeat_ms = p.ms("accountRepeatMs", 0);
  return out;
}

HttpFaultSpec read_http_fault(const json& entry) {
  if (!entry.is_object() || !entry.value("path", json()).is_string())
    fail("every entry of \"faults.http\" needs a string \"path\"");
  const Obj f(entry, "faults.http");
  HttpFaultSpec out;
  out.path = *f.text("path");
  out.method = f.text("method");
  if (const auto status = f.integer("status"))
    out.status = static_cast<int>(*status);
  // A string is taken as it is, without quotes; other JSON becomes its compact text, so {"ok":
  // true} is kept as {"ok":true}.
  if (f.has("body"))
    out.body = f.at("body").is_string() ? f.at("body").get<std::string>() : f.at("body").dump();
  out.content_type = f.text("contentType", "");
  // {"Name": "value"}, or [["Name", "value"], ...] when a name repeats.
  if (f.has("headers")) {
    const auto& headers = f.at("headers");
    if (headers.is_object()) {
      // The JSON object holds each name once and in sorted order; the array form keeps repeats and
      // the order written.
      for (const auto& [name, value] : headers.items()) {
        if (!value.is_string())
          fail(fmt::format("\"faults.http.headers.{}\" must be a string", name));
        out.headers.emplace_back(name, value.get<std::string>());
      }
    } else {
      for (const auto& h : f.array("headers", false)) {
        if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string())
          fail("\"faults.http.headers\" entries are [name, value] strings");
        out.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
      }
    }
  }
  out.delay_ms = f.ms("delayMs", 0);
  out.times = static_cast<int>(f.integer("times").value_or(-1));
  out.hang_up = f.flag("hangUp", false);
  if (out.hang_up && out.status)
    fail("\"faults.http\" entry with \"hangUp\" sends no answer, so it takes no \"status\"");
  return out;
}

WsFaultSpec read_ws_faults(const Obj& ws) {
  WsFaultSpec out;
  if (ws.has("connections")) {
    // A list of connection numbers, or a single number.
    const auto& c = ws.at("connections");
    const json list = c.is_array() ? c : json::array({c});
    // Set even for an empty list, so that naming no connection stays distinct from leaving
    // "connections" out.
    out.connections.emplace();
    for (const auto& n : list) {
      if (!n.is_number_integer() || n.get<std::int64_t>() < 0)
        fail("\"faults.ws.connections\" lists connection numbers");
      out.connections->push_back(static_cast<std::uint64_t>(n.get<std::int64_t>()));
    }
  }
  if (const auto n = ws.integer("closeAfterFrames"))
    out.close_after_frames = static_cast<int>(*n);
  out.close_mode =
      ws.text("closeMode", "drop") == "close-frame" ? CloseMode::CloseFrame : CloseMode::Drop;
  // Set only when present: 0 is a valid time, and ws_ready starts the closing timer for any set
  // value.
  if (ws.has("closeAfterMs"))
    out.close_after_ms = ws.ms("closeAfterMs", 0);
  out.close_on_request = ws.text("closeOnRequest", "");
  out.close_delay_ms = ws.ms("closeDelayMs", 0);
  out.close_after_pushes = ws.flag("closeAfterPushes", false);
  for (const auto& inj : ws.array("injectOnRequest", false)) {
    if (!inj.is_object() || !inj.value("path", json()).is_string())
      fail("every \"faults.ws.injectOnRequest\" entry needs a \"path\"");
    const Obj i(inj, "faults.ws.injectOnRequest");
    // A missing "frames" arrives at read_frames as null and is refused there, so an entry needs
    // both members.
    out.inject_on_request.push_back(
        {*i.text("path"),
         read_frames(inj.value("frames", json()), "faults.ws.injectOnRequest.frames"),
         i.ms("delayMs", 0)});
  }
  return out;
}

FaultsSpec read_faults(const Obj& f) {
  FaultsSpec out;
  if (f.has("http") && !f.at("http").is_array())
    fail("\"faults.http\" must be an array");
  for (const auto& h : f.array("http", false))
    out.http.push_back(read_http_fault(h));
  out.response_delay_ms = f.ms("responseDelayMs", 0);
  if (auto login = f.object("login")) {
    out.login.fail = login->flag("fail", false);
    out.login.message = login->text("message", out.login.message);
    if (login->has("body"))
      out.login.body = login->at("body");
  }
  if (auto ws = f.object("ws"))
    out.ws = read_ws_faults(*ws);
  return out;
}

Scenario read(const json& doc) {
  if (!doc.is_object())
    fail("the scenario must be a JSON object");
  const Obj d(doc, "");
  Scenario s;
  // The fallback null fails the object check, so a missing login and one of another type give the
  // same message.
  const auto& login = doc.contains("login") ? doc["login"] : json();
  if (!login.is_object() || !login.value("username", json()).is_string() ||
      !login.value("password", json()).is_string()) {
    fail("\"login\" needs string members \"username\" and \"password\"");
  }
  s.username = login["username"].get<std::string>();
  s.password = login["password"].get<std::string>();

  const auto& accounts = doc.contains("accounts") ? doc["accounts"] : json();
  if (!accounts.is_array() || accounts.empty())
    fail("\"accounts\" must be a non-empty array");
  std::set<std::string> ids;
  for (const auto& a : accounts) {
    s.accounts.push_back(read_account(a));
    // insert reports false for an id already there. The set serves the default account's check
    // below as well.
    if (!ids.insert(s.accounts.back().id).second)
      fail(fmt::format("account \"{}\" is listed twice", s.accounts.back().id));
  }
  // The first account is the default unless login names another one, which must be in the list.
  s.default_account = s.accounts.front().id;
  if (login.contains("defaultAccount")) {
    if (!login["defaultAccount"].is_string() ||
        !ids.contains(login["defaultAccount"].get<std::string>())) {
      fail("\"login.defaultAccount\" must name one of the accounts");
    }
    s.default_account = login["defaultAccount"].get<std::string>();
  }

  s.instruments = d.array("instruments", true);
  if (auto settings = d.object("userSettings"))
    s.user_settings = settings->value();
  if (auto sl = d.object("shortLocate"))
    s.short_locate = read_short_locate(*sl);
  if (auto md = d.object("marketData")) {
    for (const auto& [symbol, value] : md->value().items())
      s.market_data.emplace(symbol, read_market_data(Obj(value, md->path(symbol))));
  }
  if (auto rules = d.object("orderRules"))
    s.order_rules = read_order_rules(*rules);
  if (auto page = d.object("startPage")) {
    s.start_page.csrf = page->flag("csrf", true);
    s.start_page.title = page->text("title", s.start_page.title);
  }
  // Has to come after "shortLocate": the delays read there are the fallbacks here. With 500 there
  // and 200 here the result is 200; without the push value 500 stays.
  if (auto push = d.object("push")) {
    s.push = read_push(*push);
    // Delays given with the pushes win over the locate desk's own.
    s.short_locate.quote_delay_ms = push->ms("quoteDelayMs", s.short_locate.quote_delay_ms);
    s.short_locate.fill_delay_ms = push->ms("fillDelayMs", s.short_locate.fill_delay_ms);
  }
  if (auto faults = d.object("faults"))
    s.faults = read_faults(*faults);
  if (doc.contains("feed")) {
    auto feed = read_feed(doc["feed"], "feed");
    // read_feed returns its error instead of throwing, so it is passed on through fail to end up
    // like the others.
    if (!feed)
      fail(feed.error());
    s.feed = std::move(*feed);
  }
  if (doc.contains("ibkr"))
    s.ibkr = doc["ibkr"];
  return s;
}

}  // namespace

// Takes the document by value because the times are rewritten in it. That comes before read, so
// the records copied into the Scenario already hold epoch milliseconds. Only Invalid is turned
// into an error value; other exceptions pass through.
std::expected<Scenario, std::string> Scenario::from_json(json doc, std::int64_t now_ms) {
  resolve_times(doc, now_ms);
  try {
    return read(doc);
  } catch (const Invalid& e) {
    return std::unexpected(e.message);
  }
}

std::expected<Scenario, std::string> Scenario::parse(std::string_view text, std::int64_t now_ms) {
  // With exceptions off, bad text gives a discarded value that has to be tested before use.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    return std::unexpected(std::string("the scenario is not valid JSON"));
  }
  return from_json(std::move(doc), now_ms);
}

std::expected<Scenario, std::string> Scenario::load(const std::filesystem::path& path,
                                                    std::int64_t now_ms) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected(fmt::format("cannot open scenario {}", path.string()));
  }
  std::stringstream text;
  text << in.rdbuf();
  auto scenario = parse(text.str(), now_ms);
  if (!scenario) {
    // The path goes in front, as parse does not know which file its text came from.
    return std::unexpected(fmt::format("{}: {}", path.string(), scenario.error()));
  }
  return scenario;
}

}  // namespace corvane::sim
