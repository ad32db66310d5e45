// The push connection's life cycle: the handshake's checks, the initial
// synchronisation, messages from the client, and the end.
#include <fmt/format.h>

#include "sim/framing.h"
#include "sim/platform.h"
#include "sim/platform/record_fields.h"

namespace corvane::sim {

using nlohmann::json;

// The checks go from endpoint to query, Origin and session, and the first that fails decides the
// reply. State changes only after the last one: the connection then enters both conns_ and its
// session's set, and ws_closed takes it out of both.
std::variant<ConnId, HttpReply> Platform::ws_open(const HttpRequest& handshake) {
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
  const ConnId id = next_conn_++;
  Conn conn;
  conn.session = session;
  conn.tracking_id = random_uuid();
  conn.index = id;
  conns_.emplace(id, std::move(conn));
  session->conns.insert(id);
  return id;
}

// Sends the tracking frame first, then the initial messages. Those are all built before any delay
// starts, so a delayed frame still shows the account and data of this moment.
void Platform::ws_ready(ConnId id) {
  auto it = conns_.find(id);
  if (it == conns_.end())
    return;
  auto& conn = it->second;
  conn.ready = true;
  const std::string account_id = conn.session->account;
  send(id, tracking_frame(conn.tracking_id, now_epoch_ms()));

  std::vector<std::string> frames;
  // An empty list in the scenario is still a list and gives no initial frames; only an absent one
  // gives a frame for each generated type.
  if (s_.push.frames) {
    for (const auto& f : *s_.push.frames)
      frames.push_back(build_frame(f, account_id));
  } else {
    for (auto t : kGeneratedTypes)
      frames.push_back(frame_message(message(t, account_id)));
  }
  const auto spacing = std::chrono::milliseconds(s_.push.frame_delay_ms);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (spacing.count() == 0) {
      send(id, std::move(frames[i]));
    } else {
      // The first frame waits too: with a delay of 50, three frames are due at 50, 100 and 150 ms.
      // The task holds the id, not the Conn, which may be erased by then.
      io_.schedule(spacing * static_cast<int>(i + 1),
                   [this, id, frame = std::move(frames[i])] { send(id, frame); });
    }
  }
  if (s_.push.account_repeat_ms > 0)
    repeat_account(id);
  // The time counts from here, not from the last frame: with 250 ms and frames 100 ms apart, the
  // close is due after the second frame.
  if (const WsFaultSpec* f = ws_fault(conn); f && f->close_after_ms) {
    io_.schedule(std::chrono::milliseconds(*f->close_after_ms),
                 [this, id] { close(id, CloseMode::CloseFrame); });
  }
}

// Each run schedules the next one, so the repetition ends by itself once the connection is gone or
// closing.
void Platform::repeat_account(ConnId id) {
  io_.schedule(std::chrono::milliseconds(s_.push.account_repeat_ms), [this, id] {
    auto it = conns_.find(id);
    if (it == conns_.end() || it->second.closing)
      return;
    const std::string account_id = it->second.session->account;
    for (std::string_view type : {"ACCOUNT_METRICS", "POSITIONS", "ORDERS"})
      send(id, frame_message(message(type, account_id)));
    repeat_account(id);
  });
}

void Platform::ws_message(ConnId id, const std::string& text) {
  auto it = conns_.find(id);
  if (it == conns_.end())
    return;
  auto session = it->second.session;
  if (text == "X") {
    // The platform's heartbeat answer, in the connection's own framing.
    if (s_.push.heartbeat_reply)
      send(id, frame_message("X"));
    return;
  }
  // Parsing without exceptions makes bad JSON a discarded value, which is not an object, so it is
  // ignored.
  json msg = json::parse(text, nullptr, false);
  if (!msg.is_object() || member(msg, "type") != "SAVE_USER_SETTINGS")
    return;
  const auto body = member(msg, "body");
  if (!body.is_object() || !member(body, "settings").is_object())
    return;
  apply_settings(body["settings"]);
  // Built after apply_settings has run, and addressed to the session rather than to the connection
  // that sent the change.
  push(session, {frame_message(message("USER_SETTINGS", session->account))},
       std::chrono::milliseconds(s_.push.settings_delay_ms));
}

// The session's set comes first, since the session is reached through the entry erased next. A
// repeated call finds nothing and returns.
void Platform::ws_closed(ConnId id) {
  auto it = conns_.find(id);
  if (it == conns_.end())
    return;
  it->second.session->conns.erase(id);
  conns_.erase(it);
}

}  // namespace corvane::sim
