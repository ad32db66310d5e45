#include "sim/tws/gateway.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "core/ibkr/tws/wire.h"

namespace corvane::sim::tws {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using Fields = std::vector<std::string>;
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

std::string frame(const Fields& fields) {
  corvane::tws::FrameBuilder b;
  for (const auto& f : fields) {
    b.add(f);
  }
  return b.finish();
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

struct PlacedOrder {
  json order;  // in the scenario's open-order form
  bool cancelled = false;
};

}  // namespace

struct TwsGateway::Impl {
  json scenario;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  bool running = false;

  mutable std::mutex mutex;  // guards everything below
  std::vector<RecordedRequest> recorded;
  std::vector<std::string> hello_versions;
  std::set<int> active_client_ids;
  int next_order_id = 1;
  std::map<int, PlacedOrder> placed;

  struct Session;
  std::set<std::shared_ptr<Session>> sessions;  // io thread only
  int connection_count = 0;                     // io thread only

  struct Session : std::enable_shared_from_this<Session> {
    Impl& gw;
    tcp::socket socket;
    int connection;
    int client_id = -1;
    bool hello_done = false;
    bool started = false;
    std::string in;
    std::array<char, 8192> chunk{};
    std::deque<std::string> out;
    bool closing = false;

    Session(Impl& g, tcp::socket s, int n) : gw(g), socket(std::move(s)), connection(n) {}

    void begin() { read(); }

    void read() {
      auto self = shared_from_this();
      socket.async_read_some(asio::buffer(chunk),
                             [self](boost::system::error_code ec, std::size_t n) {
                               if (ec) {
                                 self->close();
                                 return;
                               }
                               self->in.append(self->chunk.data(), n);
                               self->consume();
                               if (!self->closing) {
                                 self->read();
                               }
                             });
    }

    void send(const Fields& fields) { send_bytes(frame(fields)); }

    void send_bytes(std::string bytes) {
      if (closing) {
        return;
      }
      out.push_back(std::move(bytes));
      if (out.size() == 1) {
        write_next();
      }
    }

    void write_next() {
      auto self = shared_from_this();
      asio::async_write(socket, asio::buffer(out.front()),
                        [self](boost::system::error_code ec, std::size_t) {
                          if (ec) {
                            self->close();
                            return;
                          }
                          self->out.pop_front();
                          if (!self->out.empty()) {
                            self->write_next();
                          } else if (self->closing_after_write) {
                            self->close();
                          }
                        });
    }
    bool closing_after_write = false;

    void close() {
      if (closing) {
        return;
      }
      closing = true;
      boost::system::error_code ignored;
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
      if (started) {
        std::lock_guard lock(gw.mutex);
        gw.active_client_ids.erase(client_id);
      }
      gw.sessions.erase(shared_from_this());
    }

    // Closes once everything queued has been written.
    void close_after_writes() {
      if (out.empty()) {
        close();
      } else {
        closing_after_write = true;
      }
    }

    void consume() {
      while (!closing) {
        if (!hello_done) {
          if (in.size() < 8) {
            return;
          }
          if (in.compare(0, 4, std::string("API\0", 4)) != 0) {
            close();
            return;
          }
        }
        std::size_t offset = hello_done ? 0 : 4;
        if (in.size() < offset + 4) {
          return;
        }
        auto* p = reinterpret_cast<const unsigned char*>(in.data() + offset);
        std::size_t length = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) |
                             (std::size_t{p[2]} << 8) | std::size_t{p[3]};
        if (length > corvane::tws::kMaxFrameLength) {
          close();
          return;
        }
        if (in.size() < offset + 4 + length) {
          return;
        }
        std::string payload = in.substr(offset + 4, length);
        in.erase(0, offset + 4 + length);
        if (!hello_done) {
          hello_done = true;
          on_hello(payload);
        } else {
          Fields fields;
          for (auto f : corvane::tws::split_fields(payload)) {
            fields.emplace_back(f);
          }
          on_request(fields);
        }
      }
    }

    void on_hello(const std::string& version) {
      {
        std::lock_guard lock(gw.mutex);
        gw.hello_versions.push_back(version);
      }
      // "v<min>..<max>" or "v<n>", optionally followed by " <options>".
      std::string range = version.substr(0, version.find(' '));
      if (range.empty() || range[0] != 'v') {
        close();
        return;
      }
      range.erase(0, 1);
      std::size_t dots = range.find("..");
      int max_version = to_int(dots == std::string::npos ? range : range.substr(dots + 2), -1);
      if (max_version < 0) {
        close();
        return;
      }
      int ours = gw.scenario.value("server_version", corvane::tws::kServerVersion);
      send({std::to_string(std::min(max_version, ours)),
            gw.scenario.value("connection_time", std::string("20240120 12:00:00 EST"))});
    }

    void on_request(const Fields& f) {
      if (f.empty()) {
        return;
      }
      int id = to_int(f[0], -1);
      {
        std::lock_guard lock(gw.mutex);
        gw.recorded.push_back(RecordedRequest{connection, client_id, f});
      }
      if (!started) {
        if (id == 71 && f.size() >= 3) {
          start_api(to_int(f[2], -1));
        } else {
          close();
        }
        return;
      }
      if (inject_error(id, f)) {
        return;
      }
      switch (id) {
        case 3: place_order(f); break;
        case 4: cancel_order(f); break;
        case 5:
        case 16: open_orders(); break;
        case 8: send({"9", "1", std::to_string(gw.current_next_id())}); break;
        case 9: contract_details(f); break;
        case 17: managed_accounts(); break;
        case 49: send({"49", "1", "1705770000"}); break;
        case 61: positions(); break;
        case 62: account_summary(f); break;
        case 81: matching_symbols(f); break;
        case 92: pnl(f); break;
        default: break;  // cancels and anything unknown: recorded only
      }
    }

    void start_api(int id) {
      bool duplicate = false;
      {
        std::lock_guard lock(gw.mutex);
        duplicate = !gw.active_client_ids.insert(id).second;
      }
      if (duplicate) {
        // TWS rejects a client id already in use by dropping the socket,
        // sometimes after saying why.
        if (gw.scenario.value("duplicate_client_id_notice", false)) {
          send({"4", "2", "-1", "326",
                "Unable to connect as the client id is already in use. Retry with a unique client "
                "id.",
                ""});
        }
        close_after_writes();
        return;
      }
      client_id = id;
      started = true;
      send({"9", "1", std::to_string(gw.current_next_id())});
      managed_accounts();
      auto notices = gw.scenario.find("connect_notices");
      if (notices == gw.scenario.end()) {
        send({"4", "2", "-1", "2104", "Market data farm connection is OK:usfarm", ""});
        send({"4", "2", "-1", "2106", "HMDS data farm connection is OK:ushmds", ""});
        send({"4", "2", "-1", "2158", "Sec-def data farm connection is OK:secdefnj", ""});
      } else {
        for (const auto& n : *notices) {
          send({"4", "2", "-1", text(n, "code"), text(n, "message"), ""});
        }
      }
      // TWS's "download open orders on connection" setting.
      if (gw.scenario.value("download_open_orders_on_connect", false)) {
        open_orders();
      }
    }

    // An "errors" entry naming this request answers it with an error notice
    // carrying the request's id instead of the normal answer.
    bool inject_error(int id, const Fields& f) {
      auto errors = gw.scenario.find("errors");
      if (errors == gw.scenario.end()) {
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
        send({"4", "2", target, text(e, "code"), text(e, "message"), ""});
        return true;
      }
      return false;
    }

    void send_noise() {
      auto noise = gw.scenario.find("noise");
      if (noise == gw.scenario.end()) {
        return;
      }
      for (const auto& fields : *noise) {
        send(fields.get<Fields>());
      }
    }

    void managed_accounts() {
      std::string list;
      for (const auto& a : gw.scenario.value("managed_accounts", json::array())) {
        list += (list.empty() ? "" : ",") + a.get<std::string>();
      }
      send({"15", "1", list});
    }

    void positions() {
      bool first = true;
      for (const auto& p : gw.scenario.value("positions", json::array())) {
        send({"61", "3", text(p, "account"), text(p, "conId", "0"), text(p, "symbol"),
              text(p, "secType", "STK"), text(p, "lastTradeDateOrContractMonth"),
              price(p, "strike", "0.0"), text(p, "right"), text(p, "multiplier"),
              text(p, "exchange"), text(p, "currency", "USD"), text(p, "localSymbol"),
              text(p, "tradingClass"), text(p, "position", "0"), price(p, "avgCost", "0.0")});
        if (std::exchange(first, false)) {
          send_noise();
        }
      }
      send({"62", "1"});
    }

    void account_summary(const Fields& f) {
      std::string req = f.size() > 2 ? f[2] : "0";
      bool first = true;
      for (const auto& r : gw.scenario.value("account_summary", json::array())) {
        send({"63", "1", req, text(r, "account"), text(r, "tag"), text(r, "value"),
              text(r, "currency")});
        if (std::exchange(first, false)) {
          send_noise();
        }
      }
      send({"64", "1", req});
    }

    void open_orders() {
      std::vector<json> orders;
      for (const auto& o : gw.scenario.value("open_orders", json::array())) {
        orders.push_back(o);
      }
      {
        std::lock_guard lock(gw.mutex);
        for (const auto& [id, placed] : gw.placed) {
          if (!placed.cancelled) {
            orders.push_back(placed.order);
          }
        }
      }
      bool first = true;
      for (const auto& o : orders) {
        send(open_order_fields(o));
        if (o.contains("orderStatus")) {
          send(order_status_fields(o, o["orderStatus"]));
        }
        if (std::exchange(first, false)) {
          send_noise();
        }
      }
      send({"53", "1"});
    }

    void place_order(const Fields& f) {
      auto at = [&](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
      int order_id = to_int(at(1));
      if (f.size() != 115) {
        send({"4", "2", at(1), "320",
              "Error reading request. Unexpected field count " + std::to_string(f.size()), ""});
        return;
      }
      json o = {{"orderId", order_id},     {"conId", to_int(at(2))},
                {"symbol", at(3)},         {"secType", at(4)},
                {"exchange", at(9)},       {"currency", at(11)},
                {"localSymbol", at(3)},    {"action", at(16)},
                {"totalQuantity", at(17)}, {"orderType", at(18)},
                {"lmtPrice", at(19)},      {"auxPrice", at(20)},
                {"tif", at(21)},           {"account", at(23)},
                {"clientId", client_id},   {"permId", 1000000 + order_id},
                {"status", "Submitted"}};
      o["orderStatus"] = {
          {"status", "Submitted"}, {"filled", "0"}, {"remaining", at(17)}, {"avgFillPrice", "0"}};
      {
        std::lock_guard lock(gw.mutex);
        gw.placed[order_id] = PlacedOrder{o, false};
        gw.next_order_id = std::max(gw.next_order_id, order_id + 1);
      }
      send(open_order_fields(o));
      send(order_status_fields(o, o["orderStatus"]));
    }

    void cancel_order(const Fields& f) {
      std::string id_text = f.size() > 2 ? f[2] : "0";
      int order_id = to_int(id_text);
      std::optional<json> order;
      {
        std::lock_guard lock(gw.mutex);
        auto it = gw.placed.find(order_id);
        if (it != gw.placed.end() && !it->second.cancelled) {
          it->second.cancelled = true;
          order = it->second.order;
        }
      }
      if (!order) {
        for (const auto& o : gw.scenario.value("open_orders", json::array())) {
          if (o.value("orderId", -1) == order_id) {
            order = o;
          }
        }
      }
      if (!order) {
        send({"4", "2", id_text, "10147",
              "OrderId " + id_text + " that needs to be cancelled is not found.", ""});
        return;
      }
      json status = {{"status", "Cancelled"},
                     {"filled", "0"},
                     {"remaining", text(*order, "totalQuantity", "0")},
                     {"avgFillPrice", "0"}};
      send(order_status_fields(*order, status));
      send({"4", "2", id_text, "202", "Order Canceled - reason:", ""});
    }

    void matching_symbols(const Fields& f) {
      std::string req = f.size() > 1 ? f[1] : "0";
      std::string pattern = upper(f.size() > 2 ? f[2] : "");
      Fields out{"79", req, "0"};
      int count = 0;
      for (const auto& s : gw.scenario.value("symbols", json::array())) {
        std::string symbol = text(s, "symbol");
        if (pattern.empty() || upper(symbol).rfind(pattern, 0) != 0) {
          continue;
        }
        ++count;
        out.insert(out.end(), {text(s, "conId", "0"), symbol, text(s, "secType", "STK"),
                               text(s, "primaryExchange"), text(s, "currency", "USD")});
        auto derivs = s.value("derivativeSecTypes", json::array());
        out.push_back(std::to_string(derivs.size()));
        for (const auto& d : derivs) {
          out.push_back(d.get<std::string>());
        }
        out.push_back(text(s, "description"));
        out.push_back(text(s, "issuerId"));
      }
      out[2] = std::to_string(count);
      send(out);
    }

    void contract_details(const Fields& f) {
      auto at = [&](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
      std::string req = at(2);
      std::string symbol = at(4);
      std::string sec_type = at(5);
      bool found = false;
      for (const auto& c : gw.scenario.value("contracts", json::array())) {
        if (text(c, "symbol") != symbol ||
            (!sec_type.empty() && text(c, "secType", "STK") != sec_type)) {
          continue;
        }
        found = true;
        Fields out{"10",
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
        out.push_back(std::to_string(ids.size()));
        for (const auto& id : ids) {
          out.push_back(text(id, "tag"));
          out.push_back(text(id, "value"));
        }
        out.insert(out.end(),
                   {text(c, "aggGroup", "1"), text(c, "underSymbol"), text(c, "underSecType"),
                    text(c, "marketRuleIds", "26"), text(c, "realExpirationDate"),
                    text(c, "stockType", "COMMON"), text(c, "minSize", "1"),
                    text(c, "sizeIncrement", "1"), text(c, "suggestedSizeIncrement", "100")});
        send(out);
      }
      if (!found) {
        // TWS answers an unknown contract with error 200 and no end marker.
        send({"4", "2", req, "200", "No security definition has been found for the request", ""});
        return;
      }
      send({"52", "1", req});
    }

    void pnl(const Fields& f) {
      std::string req = f.size() > 1 ? f[1] : "0";
      std::string account = f.size() > 2 ? f[2] : "";
      auto all = gw.scenario.value("pnl", json::object());
      for (const auto& tick : all.value(account, json::array())) {
        Fields out{"94", req, price(tick, "daily")};
        if (tick.contains("unrealized") || tick.contains("realized")) {
          out.push_back(price(tick, "unrealized"));
          out.push_back(price(tick, "realized"));
        }
        send(out);
      }
    }

    // The 136-field OPEN_ORDER of a plain stock order, as TWS sends it at 176.
    static Fields open_order_fields(const json& o) {
      std::string account = text(o, "account");
      std::string perm = text(o, "permId", "0");
      std::string qty = text(o, "totalQuantity", "0");
      Fields f{"5", text(o, "orderId", "0"), text(o, "conId", "0"), text(o, "symbol"),
               text(o, "secType", "STK"), "", "0", "?", "", text(o, "exchange", "SMART"),
               text(o, "currency", "USD"), text(o, "localSymbol", text(o, "symbol")),
               text(o, "tradingClass", "NMS"), text(o, "action", "BUY"), qty,
               text(o, "orderType", "LMT"), price(o, "lmtPrice", "0.0"),
               price(o, "auxPrice", "0.0"), text(o, "tif", "DAY"), "", account, "", "0", "",
               text(o, "clientId", "0"), perm, "0", "0", "0", "",
               perm + ".0/" + account + "/" + qty, "", "", "", "", "", "", "", "", "", "0", "",
               "-1", "0", "", "", "", "", "", "2147483647", "0", "0", "0", "", "3", "0", "0", "",
               "0", "0", "", "0", "None", "",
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
      f.insert(f.end(),
               {"0", "", "", "", "0", "1", "0", "0", "0", "", "", "0", "", "", "", "", ""});
      return f;
    }

    static Fields order_status_fields(const json& o, const json& s) {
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
  };

  int current_next_id() {
    std::lock_guard lock(mutex);
    return next_order_id;
  }

  void accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) {
        return;
      }
      auto session = std::make_shared<Session>(*this, std::move(socket), ++connection_count);
      sessions.insert(session);
      session->begin();
      accept();
    });
  }

  // Runs `fn` on the server thread and waits for it.
  template <typename Fn>
  void on_io(Fn fn) {
    if (!running) {
      return;
    }
    std::promise<void> done;
    asio::post(io, [&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }
};

TwsGateway::TwsGateway(const nlohmann::json& ibkr) : impl_(std::make_unique<Impl>()) {
  if (!ibkr.is_object()) {
    throw std::invalid_argument("the \"ibkr\" scenario section must be an object");
  }
  impl_->scenario = ibkr;
  impl_->next_order_id = ibkr.value("next_order_id", 1);
}

TwsGateway::~TwsGateway() { stop(); }

unsigned short TwsGateway::start(const std::string& listen_address) {
  auto colon = listen_address.rfind(':');
  if (colon == std::string::npos) {
    throw std::runtime_error("listen address must be host:port: " + listen_address);
  }
  std::string host = listen_address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  boost::system::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec) {
    throw std::runtime_error("bad listen address " + listen_address + ": " + ec.message());
  }
  tcp::endpoint endpoint(address,
                         static_cast<unsigned short>(to_int(listen_address.substr(colon + 1))));
  auto& a = impl_->acceptor;
  a.open(endpoint.protocol(), ec);
  if (!ec) {
    a.set_option(tcp::acceptor::reuse_address(true), ec);
    a.bind(endpoint, ec);
  }
  if (!ec) {
    a.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    throw std::runtime_error("cannot listen on " + listen_address + ": " + ec.message());
  }
  unsigned short port = a.local_endpoint().port();
  impl_->accept();
  impl_->running = true;
  impl_->thread = std::thread([this] { impl_->io.run(); });
  return port;
}

void TwsGateway::stop() {
  if (!impl_->running) {
    return;
  }
  impl_->on_io([this] {
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
    auto sessions = impl_->sessions;
    for (const auto& s : sessions) {
      s->close();
    }
  });
  impl_->running = false;
  impl_->io.stop();
  impl_->thread.join();
}

std::vector<RecordedRequest> TwsGateway::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::vector<std::string> TwsGateway::hellos() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->hello_versions;
}

void TwsGateway::push(const std::vector<std::string>& fields) {
  impl_->on_io([this, &fields] {
    for (const auto& s : impl_->sessions) {
      if (s->started) {
        s->send(fields);
      }
    }
  });
}

void TwsGateway::drop_connections() {
  impl_->on_io([this] {
    auto sessions = impl_->sessions;
    for (const auto& s : sessions) {
      s->close();
    }
  });
}

}  // namespace corvane::sim::tws
