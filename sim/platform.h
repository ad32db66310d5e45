#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/platform/http_text.h"
#include "sim/scenario.h"

namespace corvane::sim {

using ConnId = std::uint64_t;

// What the platform needs from the network layer. Every call happens on the
// server's single I/O thread, and so does every scheduled task.
class PlatformIo {
 public:
  virtual ~PlatformIo() = default;
  // Queue one text frame on a push connection (frames keep their order).
  virtual void send_frame(ConnId conn, std::string text) = 0;
  // End a push connection after the frames queued before this call.
  virtual void close_socket(ConnId conn, CloseMode mode) = 0;
  virtual void schedule(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // Frames queued on a push connection and not yet written (0 when it is gone).
  virtual std::size_t pending_frames(ConnId conn) const = 0;
};

// The DXtrade platform's behaviour, without any networking: sessions and
// cookies, the REST endpoints, the push connections' content, and the faults a
// scenario injects. Not thread safe: the server calls it from its I/O thread.
// The members are defined by concept under sim/platform/.
class Platform {
 public:
  // `secure`: served over TLS (cookies get the Secure attribute).
  Platform(Scenario scenario, PlatformIo& io, bool secure);

  HttpReply handle_http(const HttpRequest& request);

  // A WebSocket upgrade request: either a connection id (the server then
  // completes the handshake and calls ws_ready) or the HTTP answer refusing it.
  std::variant<ConnId, HttpReply> ws_open(const HttpRequest& handshake);
  void ws_ready(ConnId conn);
  void ws_message(ConnId conn, const std::string& text);
  void ws_closed(ConnId conn);

 private:
  struct FeedRun;  // one session's quote feed (market_data.cpp)
  struct Session {
    std::string cookie;
    std::string csrf;
    bool logged_in = false;
    std::string account;  // the session's current account
    std::set<ConnId> conns;
    std::shared_ptr<FeedRun> feed;  // the quote feed, while subscribed
  };
  struct Conn {
    std::shared_ptr<Session> session;
    std::string tracking_id;
    std::uint64_t index = 0;  // 1 for the first push connection of the process
    int frames_sent = 0;
    bool ready = false;
    bool closing = false;
  };
  struct Ctx;  // one request on its way through an endpoint (sim/platform/context.h)
  using Handler = HttpReply (Platform::*)(Ctx&);
  struct Route {
    std::string_view method;
    std::string_view path;
    Handler handler;
    bool needs_session;
  };
  static const std::vector<Route>& routes();

  // Faults (faults.cpp).
  // A replacing answer, or nothing; `delay` grows by the faults' delays and
  // `hang_up` is set when the answer is to be lost.
  std::optional<HttpReply> http_fault(const HttpRequest& request, const std::string& path,
                                      std::chrono::milliseconds& delay, bool& hang_up);
  void after_request_faults(const Ctx& ctx);
  const WsFaultSpec* ws_fault(const Conn& conn) const;

  // Sessions, login and the user's settings (sessions.cpp).
  HttpReply start_page(Ctx& ctx);
  HttpReply login(Ctx& ctx);
  HttpReply switch_account(Ctx& ctx);
  HttpReply save_settings(Ctx& ctx);
  std::shared_ptr<Session> session_of(const HttpRequest& request) const;
  std::shared_ptr<Session> new_session();
  std::string session_cookie(const Session& session) const;
  void apply_settings(const nlohmann::json& settings);

  // The order engine (orders.cpp).
  HttpReply precheck_order(Ctx& ctx);
  HttpReply place_order(Ctx& ctx);
  HttpReply cancel_order(Ctx& ctx);
  HttpReply close_position(Ctx& ctx);
  nlohmann::json new_order(const std::string& account_id, const std::string& symbol,
                           const std::string& type, double signed_quantity,
                           std::optional<double> limit, std::optional<double> stop,
                           const std::string& tif, const std::string& position_effect,
                           const std::string& client_order_id);
  void fill(nlohmann::json& order, AccountSpec& account, double price);
  void push_orders_and_positions(const std::shared_ptr<Session>& session,
                                 const std::string& account_id, bool positions);
  // The quote's ask for a buy, its bid for a sell; none without one.
  std::optional<double> opposite_quote(const std::string& symbol, bool buy) const;
  // The opposite quote, else the mark price, else the last trade, else 0.
  double market_price(const std::string& symbol, bool buy) const;

  // Instruments and market data (market_data.cpp).
  HttpReply suggest(Ctx& ctx);
  HttpReply instrument_info(Ctx& ctx);
  HttpReply subscribe(Ctx& ctx);
  const nlohmann::json* instrument(std::string_view symbol) const;
  // The quote feed of the scenario: follows the session's subscriptions and
  // pushes one QUOTE message a tick while any feed symbol is subscribed.
  void follow_feed(const std::shared_ptr<Session>& session, const nlohmann::json& add,
                   const nlohmann::json& remove);
  void feed_tick(const std::shared_ptr<Session>& session, const std::shared_ptr<FeedRun>& run);

  // Short locates (locates.cpp).
  HttpReply locate_issue(Ctx& ctx);
  HttpReply locate_accept(Ctx& ctx);
  HttpReply locate_decline(Ctx& ctx);
  nlohmann::json* locate_order(const std::string& account_id, std::int64_t id);
  void push_locate(const std::shared_ptr<Session>& session, const std::string& account_id,
                   std::int64_t id, std::chrono::milliseconds delay,
                   std::string_view update_status = {});

  // Order history (history.cpp).
  HttpReply order_history(Ctx& ctx);

  // Building and sending pushes (pushes.cpp).
  std::string message(std::string_view type, const std::string& account_id) const;
  std::string envelope(std::string_view type, const nlohmann::json& account_id,
                       nlohmann::json body) const;
  std::string build_frame(const FrameSpec& frame, const std::string& account_id) const;
  void push(const std::shared_ptr<Session>& session, std::vector<std::string> frames,
            std::chrono::milliseconds delay);
  void send(ConnId conn, std::string frame);
  // The account's records again, every `push.accountRepeatMs`, while open.
  void repeat_account(ConnId conn);
  void close(ConnId conn, CloseMode mode);

  AccountSpec* account(const std::string& id);
  const AccountSpec* account(const std::string& id) const;

  Scenario s_;
  PlatformIo& io_;
  bool secure_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;  // key: cookie value
  std::map<ConnId, Conn> conns_;
  std::vector<int> http_fault_left_;  // per faults.http entry; -1: every time
  ConnId next_conn_ = 1;
  std::int64_t next_order_id_ = 7'340'001;
  std::int64_t next_locate_id_ = 51'001;
};

}  // namespace corvane::sim
