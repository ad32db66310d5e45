#pragma once

// The TWS gateway's answers to the API's requests, from the "ibkr" section
// of a scenario, without any socket: the gateway's sessions feed them the
// hello and each request and send back what they return.
//
// Thread safety: every member may be called from any thread; the state
// shared between connections (placed orders, client ids in use, the record
// of requests) has its own mutex. A Peer belongs to its connection.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/feed.h"

namespace corvane::sim::tws {

using Fields = std::vector<std::string>;

struct RecordedRequest {
  int connection = 0;               // 1 for the first accepted connection, and so on
  int client_id = -1;               // from START_API; -1 before it
  std::vector<std::string> fields;  // the payload fields, message id first
};

// One connection as the answers see it.
struct Peer {
  int connection = 0;
  int client_id = -1;
  bool started = false;  // START_API accepted
  int market_data_type = 1;  // as the last REQ_MARKET_DATA_TYPE asked
};

struct Answer {
  enum class Then {
    Stay,
    Close,             // drop the connection at once
    CloseAfterWrites,  // drop it once the frames are written
  };
  std::vector<Fields> frames;  // to send, in order
  Then then = Then::Stay;
  // Held back (a slow start of the API session) until another connection
  // was refused this connection's client id, or this long at most.
  std::optional<std::chrono::milliseconds> hold = std::nullopt;
  // This answer refuses a duplicate of the client id: held answers of the
  // connection that has it go out now.
  std::optional<int> refused_client_id = std::nullopt;
  // The scenario's quote feed on this connection: a market-data request for
  // one of its symbols starts it for that request id (id, symbol), the
  // request's cancel ends it (id).
  std::optional<std::pair<std::string, std::string>> feed_start = std::nullopt;
  std::optional<std::string> feed_stop = std::nullopt;
  // The scenario's "drop": end the connection this long after the frames,
  // as when TWS or the network goes away under a running stream.
  std::optional<std::chrono::milliseconds> drop_after = std::nullopt;
};

class Answers {
 public:
  // Throws std::invalid_argument when `ibkr` is not an object.
  explicit Answers(const nlohmann::json& ibkr);

  // The connection preamble's version text ("v100..176").
  Answer hello(const std::string& version);
  // One request frame, message id first.
  Answer request(Peer& peer, const Fields& fields);
  // The connection ended; its client id is free again.
  void closed(const Peer& peer);

  std::vector<RecordedRequest> requests() const;
  std::vector<std::string> hellos() const;
  // The "feed" of the section, when it has one.
  const std::optional<FeedSpec>& feed() const { return feed_; }

 private:
  struct PlacedOrder {
    nlohmann::json order;  // in the scenario's open-order form, with its "orderStatus"
    // In the open-orders answer: working or filled orders are, as TWS lists
    // the session's orders; cancelled and rejected ones are not.
    bool listed = true;
  };

  Answer start_api(Peer& peer, int client_id);
  bool inject_error(int id, const Fields& f, Answer& out) const;
  bool is_silent(int id) const;
  void drop_fault(const Peer& peer, int id, Answer& out) const;
  void send_noise(Answer& out) const;
  Fields managed_accounts() const;
  Fields next_valid_id() const;
  void positions(Answer& out) const;
  void account_summary(const Fields& f, Answer& out) const;
  void open_orders(Answer& out) const;
  void place_order(const Peer& peer, const Fields& f, Answer& out);
  // The order rules (order_rules.reject, max_quantity): TWS's reason for
  // refusing the order, or nothing.
  std::optional<std::string> rejection(const nlohmann::json& order) const;
  // The answer to a what-if order: its figures, computed or the scenario's.
  void what_if(const nlohmann::json& order, Answer& out) const;
  // The scenario's quote of `symbol`: the side an order of `action` fills
  // against ("ask" for BUY, "bid" otherwise).
  std::optional<double> opposite_side(const std::string& symbol, const std::string& action) const;
  // A fill of the whole order at `price`: the order's status, its position
  // and the execution it leaves. Called with the mutex held.
  void fill_locked(nlohmann::json& order, double price, Answer& out);
  void cancel_order(const Fields& f, Answer& out);
  void matching_symbols(const Fields& f, Answer& out) const;
  void contract_details(const Fields& f, Answer& out) const;
  void pnl(const Fields& f, Answer& out) const;
  // The scenario's market data of `symbol`, or nullptr after answering
  // `req` with TWS's unknown-contract notice.
  const nlohmann::json* market_data_of(const std::string& symbol, const std::string& req,
                                       Answer& out) const;
  bool fed(const std::string& symbol) const;  // one of the feed's symbols
  void market_data(const Peer& peer, const Fields& f, Answer& out) const;
  void market_depth(const Fields& f, Answer& out) const;
  void tick_by_tick(const Fields& f, Answer& out) const;
  std::string time_zone() const;
  void completed_orders(Answer& out) const;
  void executions(const Fields& f, Answer& out) const;

  const nlohmann::json scenario_;
  const std::optional<FeedSpec> feed_;

  mutable std::mutex mutex_;  // guards everything below
  std::vector<RecordedRequest> recorded_;
  std::vector<std::string> hello_versions_;
  std::set<int> active_client_ids_;
  int next_order_id_ = 1;
  std::map<int, PlacedOrder> placed_;
  // The scenario's positions, changed by fills (short ones too).
  std::vector<nlohmann::json> positions_;
  // The fills of the run, in the scenario's "executions" form.
  std::vector<nlohmann::json> fills_;
};

}  // namespace corvane::sim::tws
