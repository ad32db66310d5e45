// Building the platform's push messages from the scenario's records, and
// sending frames to a session's push connections.
#include <fmt/format.h>

#include "sim/framing.h"
#include "sim/platform.h"

namespace corvane::sim {

using nlohmann::json;

// Turns account and scenario state into JSON text, packs it into frames and delivers them. message
// picks the body for a type and envelope wraps it; build_frame joins such messages into a
// configured frame. push waits out a delay and hands its frames to send for each connection of the
// session, and send drops what a connection cannot take.
std::string Platform::envelope(std::string_view type, const json& account_id, json body) const {
  // Records may hold text from a request that is not UTF-8 (a symbol).
  return json{{"type", type}, {"accountId", account_id}, {"body", std::move(body)}}.dump(
      -1, ' ', false, json::error_handler_t::replace);
}

// An unknown account falls back to the first one, so the scenario must have at least one account.
std::string Platform::message(std::string_view type, const std::string& account_id) const {
  const AccountSpec* acct = account(account_id);
  if (!acct)
    acct = &s_.accounts.front();
  const auto& a = *acct;
  if (type == "ACCOUNTS") {
    auto available = json::array();
    for (const auto& x : s_.accounts)
      available.push_back(x.record);
    return envelope(type, nullptr,
                    json{{"currentAccount", a.record}, {"availableAccounts", available}});
  }
  if (type == "ACCOUNT_METRICS")
    return envelope(type, a.id, json{{"allMetrics", a.metrics}});
  if (type == "POSITIONS")
    return envelope(type, a.id, a.positions);
  if (type == "ORDERS")
    return envelope(type, a.id, a.orders);
  if (type == "INSTRUMENTS")
    return envelope(type, nullptr, s_.instruments);
  if (type == "SHORT_LOCATE_DESTINATIONS")
    return envelope(type, nullptr, json{{"destinationCodes", s_.short_locate.destinations}});
  if (type == "SHORT_LOCATE_ORDER")
    return envelope(type, a.id, a.locate_orders);
  if (type == "USER_SETTINGS")
    return envelope(type, nullptr, json{{"settings", s_.user_settings}});
  // VOZU_DEFAULT_BROKERAGE_ROUTING
  auto routes = json::object();
  for (const auto& x : s_.accounts) {
    if (x.default_routes)
      routes[x.id] = *x.default_routes;
  }
  return envelope(type, nullptr, json{{"defaultRoutes", routes}});
}

// A raw frame is returned untouched; otherwise a part without a type supplies its own text and the
// rest are generated for the account.
std::string Platform::build_frame(const FrameSpec& frame, const std::string& account_id) const {
  if (frame.raw)
    return *frame.raw;
  std::vector<std::string> parts;
  for (const auto& p : frame.parts)
    parts.push_back(p.type.empty() ? p.text : message(p.type, account_id));
  return frame_messages(parts, frame.glued);
}

void Platform::push(const std::shared_ptr<Session>& session, std::vector<std::string> frames,
                    std::chrono::milliseconds delay) {
  if (frames.empty())
    return;
  // The frame texts are fixed now, but the connections are read when the delay ends, so one that
  // became ready meanwhile gets them too. The captured shared pointer keeps the session alive
  // until then.
  io_.schedule(delay, [this, session, frames = std::move(frames)] {
    for (ConnId id : session->conns) {
      for (const auto& f : frames)
        send(id, f);
    }
  });
}

void Platform::send(ConnId id, std::string frame) {
  auto it = conns_.find(id);
  if (it == conns_.end() || it->second.closing || !it->second.ready)
    return;
  auto& conn = it->second;
  io_.send_frame(id, std::move(frame));
  ++conn.frames_sent;
  // The frame is counted before the test, so a limit of 3 closes after the third is sent.
  if (const WsFaultSpec* f = ws_fault(conn);
      f && f->close_after_frames && conn.frames_sent >= *f->close_after_frames) {
    close(id, f->close_mode);
  }
}

void Platform::close(ConnId id, CloseMode mode) {
  auto it = conns_.find(id);
  if (it == conns_.end())
    return;
  // Stops further sends at once; the entry stays until ws_closed removes it.
  it->second.closing = true;
  io_.close_socket(id, mode);
}

}  // namespace corvane::sim
