// The platform's front door: the route table and what every request goes
// through (faults, session and CSRF checks, the content type).
#include <utility>

#include <fmt/format.h>

#include "sim/platform.h"
#include "sim/platform/context.h"

namespace corvane::sim {

// The counters are filled from s_ because the scenario parameter has already been moved from.
// Entry i of http_fault_left_ belongs to entry i of faults.http, and http_fault relies on the two
// staying aligned.
Platform::Platform(Scenario scenario, PlatformIo& io, bool secure)
    : s_(std::move(scenario)), io_(io), secure_(secure) {
  for (const auto& f : s_.faults.http)
    http_fault_left_.push_back(f.times);
}

// Paths and methods are matched exactly, with no prefixes or patterns. Four paths share subscribe,
// which picks its behaviour from ctx.path, so a path added for it here also needs a row in
// feeds().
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
      {"PUT", "/api/instruments/subscribeInstrumentSymbols", &Platform::subscribe, true},
      {"PUT", "/api/marketdata", &Platform::subscribe, true},
      {"PUT", "/api/marketdepth", &Platform::subscribe, true},
      {"PUT", "/api/timeandsale", &Platform::subscribe, true},
      {"POST", "/api/shortlocate/issue", &Platform::locate_issue, true},
      {"POST", "/api/shortlocate/accept", &Platform::locate_accept, true},
      {"POST", "/api/shortlocate/decline", &Platform::locate_decline, true},
      {"POST", "/api/orders/historyToOrders", &Platform::order_history, true},
  };
  return table;
}

HttpReply Platform::handle_http(const HttpRequest& request) {
  auto [path, query] = split_target(request.target);
  std::chrono::milliseconds delay{s_.faults.response_delay_ms};
  bool hang_up = false;
  // Faults come before routing and the session checks, so a scenario can replace the answer of any
  // path, even one without a route. The injected reply already carries the summed delay and leaves
  // without the Cache-Control header added below.
  if (auto injected = http_fault(request, path, delay, hang_up))
    return std::move(*injected);

  // Tracking the path separately from the route tells a known path with the wrong method (405)
  // from an unknown path (404).
  const Route* route = nullptr;
  bool path_known = false;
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
    // The session test must come first, since the CSRF test dereferences ctx.session. A missing
    // token header gives an empty optional, which never equals the session's token, so it is
    // refused too.
    if (route->needs_session && (!ctx.session || !ctx.session->logged_in)) {
      reply = error_reply(401, "UNAUTHORIZED", "Authentication required");
    } else if (route->needs_session &&
               header(request.headers, "X-CSRF-Token") != ctx.session->csrf) {
      reply = error_reply(403, "CSRF_TOKEN_INVALID", "Invalid CSRF token");
    } else if (!request.body.empty() && !header(request.headers, "Content-Type")
                                             .value_or("")
                                             .starts_with("application/json")) {
      // Requests without a body need no Content-Type. The prefix match accepts parameters after
      // the type, such as a charset.
      reply = error_reply(415, "UNSUPPORTED_MEDIA_TYPE", "Content type not supported");
    } else {
      reply = (this->*(route->handler))(ctx);
      for (auto& h : ctx.extra.headers)
        reply.headers.push_back(std::move(h));
      // Runs only once a handler has been called, even if that handler answered with an error.
      // Requests refused by the checks above trigger no injected pushes or closes.
      after_request_faults(ctx);
    }
  }
  reply.headers.emplace_back("Cache-Control", "no-store");
  // Added, not assigned, to keep a delay set by the handler: a base delay of 50 ms and a matching
  // 200 ms fault put 250 ms on top of it.
  reply.delay += delay;
  reply.hang_up = hang_up;
  return reply;
}

const AccountSpec* Platform::account(const std::string& id) const {
  for (const auto& a : s_.accounts) {
    if (a.id == id)
      return &a;
  }
  return nullptr;
}

// The cast is sound because this overload is called on a non-const Platform, whose accounts are
// not const either.
AccountSpec* Platform::account(const std::string& id) {
  return const_cast<AccountSpec*>(std::as_const(*this).account(id));
}

}  // namespace corvane::sim
