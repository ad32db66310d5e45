/*
 * Opens the push socket, builds the broker state from the first messages, and later moves the
 * socket to a thread that forwards events through a bounded channel. Until that hand-over, the
 * synchronising and draining loops read on the caller's thread and apply events straight to a
 * `BrokerState`; afterwards the push thread only sends events and leaves applying them to the
 * receiver. That thread also does the periodic work, text keepalives and HTTP session refreshes,
 * between reads, so no lock guards the socket but a slow refresh delays reading.
 */
#include "core/dxtrade/push_stream.h"

#include <fmt/format.h>

#include "core/dxtrade/diag_log.h"
#include "core/dxtrade/headers.h"
#include "core/dxtrade/http_client.h"
#include "core/dxtrade/push/frame_events.h"
#include "core/model/diagnostics.h"
#include "core/util/thread_name.h"

namespace corvane::dxtrade {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Kind = push::WsMessage::Kind;

// The push thread looks at its timers only after a read returns, so this also bounds how late they
// run on a quiet stream: a keepalive due at 15 s may wait almost 5 s more.
constexpr seconds kStreamReadTimeout{5};
constexpr seconds kKeepaliveEvery{15};
constexpr seconds kRefreshEvery{20};
constexpr seconds kRefreshClientTimeout{10};
// Events the push thread may be ahead of the command: some tens of
// milliseconds of the fastest feed, a few MiB.
constexpr std::size_t kStreamQueueCapacity = 16384;

// Reads are bounded by the phase's deadline as well as the read time-out, so
// a phase ends on time; a read cut short stays pending and loses nothing.
push::WsMessage read_before(push::PushSocket& socket, milliseconds read_timeout,
                            Clock::time_point deadline) {
  // The cast drops fractions, so 0.4 ms left becomes zero and is reported as a time-out without
  // touching the socket; the caller's loop then ends once its deadline passes.
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  if (left <= milliseconds::zero())
    return {Kind::TimedOut, {}};
  socket.set_read_timeout(std::min(read_timeout, left));
  return socket.read();
}

void apply_all(BrokerState& state, std::vector<BrokerEvent>& events, const Diagnostics& diag) {
  // Events are applied in arrival order and moved from, so the vector's contents must not be used
  // afterwards.
  for (BrokerEvent& e : events)
    state.apply_event(std::move(e), diag);
}

// One synchronisation phase. Returns true when an "ACCOUNTS" message arrived
// and the phase was told to stop on it; false when it ran out of time or the
// stream ended (`ended` set).
bool sync_phase(push::PushSocket& socket, push::FrameReader& reader, BrokerState& state,
                std::string& tracking_id, milliseconds read_timeout, Clock::time_point deadline,
                bool stop_on_accounts, bool keep_first_id, bool& ended, const Diagnostics& diag) {
  while (Clock::now() < deadline) {
    push::WsMessage message = read_before(socket, read_timeout, deadline);
    switch (message.kind) {
      case Kind::Text: {
        push::FrameEvents frame = reader.events(message.data);
        // With `keep_first_id` set, an id already held wins over later ones, but an empty one is
        // still filled. Without it, each frame that carries an id replaces the last.
        if (frame.tracking_id && !(keep_first_id && !tracking_id.empty())) {
          tracking_id = *frame.tracking_id;
        }
        apply_all(state, frame.events, diag);
        // Tested after the events are applied, so stopping here never drops the rest of the frame
        // that carried the accounts.
        if (stop_on_accounts && frame.had_accounts)
          return true;
        break;
      }
      case Kind::Binary:
      case Kind::TimedOut: break;
      case Kind::Close:
      case Kind::Error: ended = true; return false;
    }
  }
  return false;
}

}  // namespace

// Only a failed open is returned as an error. A synchronisation that runs out of time still yields
// a connection holding whatever state was gathered.
Result<PushConnection> open_push_stream(std::string_view base_url, std::string_view cookie_header,
                                        const Diagnostics& diag, const Timings& timings) {
  auto socket = push::PushSocket::open(base_url, cookie_header);
  if (!socket)
    return std::unexpected(socket.error());

  PushConnection connection{BrokerState{}, std::move(*socket), {}};
  const Activity synchronising = diag.activity("Synchronising with the platform");
  const auto start = Clock::now();
  bool ended = false;
  push::FrameReader reader(diag);
  bool got_accounts =
      sync_phase(connection.socket, reader, connection.state, connection.tracking_id,
                 timings.sync_read, start + timings.sync_deadline, true, false, ended, diag);
  // The first phase waits for the accounts; this second one keeps reading for `sync_tail` longer
  // to collect what follows them. Its time counts from now, not from `start`, so accounts that
  // arrive late do not shorten it. It is skipped when no accounts came.
  if (got_accounts && !ended) {
    sync_phase(connection.socket, reader, connection.state, connection.tracking_id,
               timings.sync_read, Clock::now() + timings.sync_tail, false, true, ended, diag);
  }
  connection.state.connected = true;
  connection.state.connection_status = "Connected";
  return connection;
}

void drain_into(push::PushSocket& socket, BrokerState& state, milliseconds duration,
                milliseconds read_timeout, const Diagnostics& diag) {
  // The deadline covers the whole drain while `read_timeout` covers one read, so quiet reads do
  // not end it early; only the deadline, a Close or an error does.
  const auto deadline = Clock::now() + duration;
  push::FrameReader reader(diag);
  while (Clock::now() < deadline) {
    push::WsMessage message = read_before(socket, read_timeout, deadline);
    if (message.kind == Kind::Text) {
      push::FrameEvents frame = reader.events(message.data);
      apply_all(state, frame.events, diag);
    } else if (message.kind == Kind::Close || message.kind == Kind::Error) {
      return;
    }
  }
}

void refresh_session(const SessionRefresh& refresh, const Diagnostics& diag) {
  // The header text is taken before the request, so cookies set by this response first count at
  // the next refresh.
  const std::string cookie = refresh.jar->header();
  HttpClient client(HttpClient::Options{kRefreshClientTimeout, kRefreshClientTimeout});
  auto response = client.send(
      {"POST",
       fmt::format("{}/api/accounts/switch?accountId={}", refresh.base_url,
                   query_value(refresh.account_id)),
       session_refresh_headers(refresh.base_url, refresh.csrf_token, refresh.tracking_id, cookie),
       std::nullopt});
  if (!response) {
    sls_log(diag, fmt::format("[ws] HTTP session refresh FAILED: {} (connection/timeout error)",
                        response.error().message()));
    return;
  }
  const std::size_t cookies = response->set_cookies.size();
  // Merged before the status is looked at, so cookies that come with an error response, 409
  // included, are kept as well.
  refresh.jar->merge(*response);
  if (!response->is_error_status()) {
    if (cookies > 0)
      sls_log(diag, fmt::format("[ws] HTTP session refresh: {} Set-Cookie headers merged", cookies));
    diag.debug(Log::Ws, "HTTP session refresh OK (status={})\n", response->status);
  } else if (response->status == 409) {
    diag.debug(Log::Ws, "HTTP session refresh OK (status=409, already on account)\n");
  } else {
    sls_log(diag, fmt::format("[ws] HTTP session refresh FAILED: HTTP {} (cookies updated: {})",
                        response->status, cookies > 0));
  }
}

namespace {

void run_push_thread(push::PushSocket socket, Channel<BrokerEvent>::Sender sender,
                     std::optional<SessionRefresh> refresh, DiagnosticsPtr diagnostics) {
  // Held for the thread's whole life: the command that started it may end first.
  const Diagnostics& diag = *diagnostics;
  const auto start = Clock::now();
  // Backdated so that the first refresh falls due early: with 15 s already counted towards the 20
  // s interval, it comes about 5 s after the start, and later ones at the full interval.
  auto last_refresh = start - seconds(15);
  auto last_keepalive = start;
  socket.set_read_timeout(kStreamReadTimeout);
  push::FrameReader reader(diag);
  while (true) {
    push::WsMessage message = socket.read();
    switch (message.kind) {
      case Kind::Text: {
        push::FrameEvents frame = reader.events(message.data);
        // A false result means the channel no longer takes events, which is how the receiving side
        // stops this thread. Frames without events skip the send.
        if (!frame.events.empty() && !sender.send_all(frame.events)) {
          socket.close();
          return;
        }
        break;
      }
      case Kind::Binary: break;
      case Kind::TimedOut:
        // Gives the receiver a sign of life on a quiet stream, and lets this thread notice a
        // closed channel when no frames arrive to be sent.
        if (!sender.send(event::Idle{})) {
          socket.close();
          return;
        }
        break;
      case Kind::Close:
        diag.progress(Log::Ws, "Server sent Close frame \u2014 stream ending\n");
        socket.close();
        return;
      case Kind::Error:
        diag.problem(Log::Ws, "Stream error (closing): {}\n", message.data);
        socket.close();
        return;
    }

    const auto now = Clock::now();
    // Reached after text and binary messages as well as time-outs, so a busy feed cannot starve
    // the timers. Whole seconds are compared: 14.9 s counts as 14 and is not yet due.
    if (std::chrono::duration_cast<seconds>(now - last_keepalive) >= kKeepaliveEvery) {
      if (auto sent = socket.send_text("X"); sent) {
        diag.debug(Log::Ws, "keepalive sent\n");
      } else {
        // A failed keepalive does not end the loop; the next try comes an interval later, and
        // ending is left to what `read` reports.
        diag.problem(Log::Ws, "keepalive send FAILED: {}\n", sent.error().message());
      }
      last_keepalive = Clock::now();
    }
    if (std::chrono::duration_cast<seconds>(Clock::now() - last_refresh) >= kRefreshEvery) {
      if (refresh)
        refresh_session(*refresh, diag);
      // The clock is read again because the refresh may have blocked for seconds; the next
      // interval then starts from its end, whether or not it succeeded.
      last_refresh = Clock::now();
    }
  }
}

}  // namespace

// The caller gets a running thread and must join or detach it, since destroying a joinable
// `std::thread` terminates the program. Dropping the receiver does not interrupt a read in
// progress; the thread notices at its next send.
std::pair<Channel<BrokerEvent>::Receiver, std::thread> start_event_stream(
    push::PushSocket socket, std::optional<SessionRefresh> refresh, DiagnosticsPtr diagnostics) {
  socket.set_read_timeout(kStreamReadTimeout);
  // Bounded: a quote feed faster than the command's lines would otherwise
  // pile up here without end; the push thread waits on nothing but the
  // socket, so holding it to the reader's pace is safe (and TCP carries the
  // wait back to the platform).
  auto [sender, receiver] = Channel<BrokerEvent>::open(kStreamQueueCapacity);
  std::thread thread =
      start_named_thread("dx-push", run_push_thread, std::move(socket), std::move(sender),
                         std::move(refresh), std::move(diagnostics));
  return {std::move(receiver), std::move(thread)};
}

}  // namespace corvane::dxtrade
