#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/feed.h"

#include "sim/header_list.h"
#include "sim/relative_time.h"

namespace corvane::sim {

enum class CloseMode {
  CloseFrame,  // a WebSocket Close frame, then the TCP connection ends
  Drop,        // the TCP connection ends without a Close frame
};

// One WebSocket frame of pushes, as a scenario writes it.
struct FrameSpec {
  // One part of a composed frame: a generated message of `type`, or literal
  // text (a literal envelope is kept as its compact JSON text).
  struct Part {
    std::string type;  // empty: `text` as it is
    std::string text;
  };
  std::vector<Part> parts;
  bool glued = false;              // parts written back to back, without "|" between them
  std::optional<std::string> raw;  // sent as it is instead of the parts
};

struct HttpFaultSpec {
  std::string path;                   // without the query
  std::optional<std::string> method;  // any method when absent
  std::optional<int> status;          // only the delay applies when absent
  std::string body;
  std::string content_type;
  HeaderList headers;
  int delay_ms = 0;
  int times = -1;  // -1: every time
  // The platform acts on the request as usual, then closes the connection
  // without answering: the answer is lost after the request took effect.
  bool hang_up = false;
};

struct LoginFaultSpec {
  bool fail = false;
  std::string message = "Invalid username or password";
  std::optional<nlohmann::json> body;  // the login answers exactly this
};

struct InjectionSpec {
  std::string path;
  std::vector<FrameSpec> frames;
  int delay_ms = 0;
};

struct WsFaultSpec {
  // Push connections (counting from 1 in the simulator's life) the
  // connection-level faults apply to; every connection when absent.
  std::optional<std::vector<std::uint64_t>> connections;
  std::optional<int> close_after_frames;
  CloseMode close_mode = CloseMode::Drop;
  std::optional<int> close_after_ms;
  std::string close_on_request;  // a path; empty: none
  int close_delay_ms = 0;
  // True: what the call pushes (and its injections) still go out; the Close
  // frame follows `close_delay_ms` after the call.
  bool close_after_pushes = false;
  std::vector<InjectionSpec> inject_on_request;
};

struct FaultsSpec {
  std::vector<HttpFaultSpec> http;
  int response_delay_ms = 0;
  LoginFaultSpec login;
  std::optional<WsFaultSpec> ws;
};

// Delays (milliseconds) before the pushes that follow a REST call, and the
// shape of the initial synchronisation.
struct PushSpec {
  std::optional<std::vector<FrameSpec>> frames;  // default: each generated type alone
  int frame_delay_ms = 0;
  int switch_delay_ms = 50;
  int order_delay_ms = 100;
  int history_delay_ms = 200;
  int market_data_delay_ms = 50;
  int settings_delay_ms = 20;
  int accept_delay_ms = 50;
  std::size_t history_chunk = 0;  // 0: the whole history in one message
  bool heartbeat_reply = true;
  // Above 0: every push connection gets the account's metrics, positions
  // and orders again at this interval, as a busy account would.
  int account_repeat_ms = 0;
};

struct LocateQuoteSpec {
  std::optional<std::string> provider;
  std::optional<std::string> reject;  // a rejection reason instead of an offer
  std::optional<std::int64_t> available;
  double offer_price = 0.01;
  std::int64_t expires_in_sec = 120;
};

struct ShortLocateSpec {
  std::vector<std::string> destinations;
  int quote_delay_ms = 300;  // push.quoteDelayMs, when given, wins
  int fill_delay_ms = 500;   // push.fillDelayMs, when given, wins
  bool push_pending = false;
  bool push_updates = false;  // SHORT_LOCATE_UPDATE instead of SHORT_LOCATE_ORDER
  // Key: symbol, or "*" for any other; a symbol without a quote is rejected.
  std::map<std::string, LocateQuoteSpec, std::less<>> quotes;
};

struct RejectRuleSpec {
  std::optional<std::string> side;  // any side when absent
  std::string reason;
};

struct OrderRulesSpec {
  std::map<std::string, RejectRuleSpec, std::less<>> reject;  // key: upper-case symbol
  std::optional<double> max_quantity;
};

// A symbol's market data; each member is the platform's record (objects, and
// an array for time and sales).
struct MarketDataSpec {
  std::optional<nlohmann::json> quote;
  std::optional<nlohmann::json> trade;
  std::optional<nlohmann::json> summary;
  std::optional<nlohmann::json> ladder;
  std::optional<nlohmann::json> time_and_sales;
};

// An account and its records. The records are the platform's own objects,
// sent as they are and changed in place as the simulation runs.
struct AccountSpec {
  std::string id;
  nlohmann::json record;   // the ACCOUNTS entry: id and the fields present of accountCode, ...
  nlohmann::json metrics;  // the allMetrics object
  std::optional<nlohmann::json> default_routes;
  nlohmann::json positions = nlohmann::json::array();
  nlohmann::json orders = nlohmann::json::array();
  nlohmann::json order_history = nlohmann::json::array();
  nlohmann::json locate_orders = nlohmann::json::array();
};

struct StartPageSpec {
  bool csrf = true;
  std::string title = "Trading Platform";
};

// A scenario file (format in sim/README.md), checked and read once into
// these values, with its relative times ("now-2d+3h") turned into epoch
// milliseconds. Every value is of the type the platform needs, so serving a
// request cannot meet a mistyped scenario value.
struct Scenario {
  std::string username;
  std::string password;
  std::string default_account;
  std::vector<AccountSpec> accounts;                     // at least one
  nlohmann::json instruments = nlohmann::json::array();  // array of objects
  nlohmann::json user_settings = nlohmann::json::object();
  ShortLocateSpec short_locate;
  std::map<std::string, MarketDataSpec, std::less<>> market_data;
  OrderRulesSpec order_rules;
  StartPageSpec start_page;
  PushSpec push;
  FaultsSpec faults;
  // Quotes at a set rate for measuring clients (sim/feed.h).
  std::optional<FeedSpec> feed;
  // The "ibkr" section, for the TWS gateway; an empty object when absent.
  nlohmann::json ibkr = nlohmann::json::object();

  // `now_ms` anchors the relative times.
  static std::expected<Scenario, std::string> parse(std::string_view text, std::int64_t now_ms);
  static std::expected<Scenario, std::string> from_json(nlohmann::json doc, std::int64_t now_ms);
  static std::expected<Scenario, std::string> load(const std::filesystem::path& path,
                                                   std::int64_t now_ms);
};

// Message types the platform can generate for its pushes, in the order of
// the initial synchronisation when a scenario does not list its own frames.
inline constexpr std::string_view kGeneratedTypes[] = {"ACCOUNTS",
                                                       "ACCOUNT_METRICS",
                                                       "POSITIONS",
                                                       "ORDERS",
                                                       "INSTRUMENTS",
                                                       "SHORT_LOCATE_DESTINATIONS",
                                                       "SHORT_LOCATE_ORDER",
                                                       "USER_SETTINGS",
                                                       "VOZU_DEFAULT_BROKERAGE_ROUTING"};

}  // namespace corvane::sim
