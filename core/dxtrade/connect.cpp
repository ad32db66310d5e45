/*
 * Sets up a DXtrade session: logs in over HTTP, opens the push connection, switches the platform
 * to the wanted account and checks that account against the account rule. The order matters, as
 * the login's cookies open the push connection and the state it brings says which account is
 * current. Login and switch both change the session's cookie jar, which is handed to the broker
 * and the refresh data only when setup no longer needs it. The caller gets the state, the broker
 * and a starter that begins the event stream later. Checking credentials alone stops after the
 * login.
 */
#include "core/dxtrade/connect.h"

#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/config/credentials.h"
#include "core/dxtrade/auth.h"
#include "core/dxtrade/diag_log.h"
#include "core/dxtrade/headers.h"
#include "core/dxtrade/http_client.h"
#include "core/model/diagnostics.h"
#include "core/model/account_rule.h"
#include "core/model/debug_form.h"
#include "core/model/live_guard.h"

namespace corvane::dxtrade {

namespace {

// `[connect] ...` lines about the short-locate lists, printed unconditionally:
// they are what support asks for when a locate goes missing after a switch.
void say_lists(std::string_view label, const BrokerState& state, const Diagnostics& diag) {
  diag.progress(Log::Connect, "{} short locate: {} destinations, {} requests\n", label,
                state.short_locate_destinations.size(), state.short_locate_requests.size());
}

// Takes the saved list only when the fresh one is empty, and then whole; the two are not merged
// item by item. With 12 saved, 0 fresh entries become 12, while 3 fresh entries stay 3.
template <typename T>
void carry_over(std::vector<T>& fresh, std::vector<T>& saved, std::string_view what,
                const Diagnostics& diag) {
  if (fresh.empty() && !saved.empty()) {
    diag.debug(Log::Connect, "Merging {} saved short locate {} from pre-switch WS\n", saved.size(),
               what);
    fresh = std::move(saved);
  }
}

// Makes sure the user's settings name a stock route for the current account,
// as the platform's own client does on first use; never fails the connection.
std::optional<std::string> ensure_stock_route(const BrokerState& state, push::PushSocket& socket,
                                              const HttpClient& client, const std::string& base,
                                              const std::string& csrf, const CookieJar& jar,
                                              std::chrono::milliseconds settle,
                                              const Diagnostics& diag) {
  std::optional<std::string> account = state.current_account_id();
  std::optional<std::string> route;
  if (account) {
    if (auto routes = state.default_routes.find(*account); routes != state.default_routes.end()) {
      if (auto stock = routes->second.find("STOCK"); stock != routes->second.end()) {
        route = stock->second;
      }
    }
  }
  const bool has_setting = state.has_default_stock_route();
  diag.debug(Log::Connect, "default_stock_route={} user_has_stock_route={}\n", debug_form(route),
             has_setting);
  // Without an account there is no settings key to write, and a route the user has set is left
  // alone. The result may be empty here.
  if (!account || has_setting)
    return route;

  // For account "A1" with no pushed stock route, this saves "SMART" under "DEFAULT_ORDER_ROUTE_A1
  // STOCK".
  const std::string chosen = route.value_or("SMART");
  const std::string key = fmt::format("DEFAULT_ORDER_ROUTE_{} STOCK", *account);
  diag.debug(Log::Connect, "USER_SETTINGS missing STOCK route \u2014 setting {}={}\n", key, chosen);
  // The same object is the body of the push message and the whole body of the REST fallback, so
  // both ways save the same thing.
  const nlohmann::json settings = {{"settings", {{key, chosen}}}};
  const nlohmann::json message = {{"body", settings}, {"type", "SAVE_USER_SETTINGS"}};
  const std::string text = message.dump();
  diag.debug(Log::Ws, "Writing user settings: {}\n", text);
  if (auto sent = socket.send_text(text); sent) {
    diag.debug(Log::Connect, "Sent SAVE_USER_SETTINGS via WS for STOCK route\n");
    // Lives to the end of this block, so the activity covers the wait. The platform's answer is
    // not read here; the pause only gives it time.
    const Activity saving = diag.activity("Saving the default stock route");
    std::this_thread::sleep_for(settle);
  } else {
    diag.debug(Log::Connect, "WS settings write failed: {} \u2014 trying REST fallback\n",
               sent.error());
    // Reached only when the push write fails. A failure here too is reported but not returned, so
    // the connection goes on.
    auto response = send_checked(
        client, {"PUT", base + "/api/users/settings",
                 settings_fallback_headers(csrf, cookie_header(jar)), settings.dump()});
    if (response) {
      diag.debug(Log::Connect, "userSettings REST response: {:.200}\n", response->body);
    } else {
      diag.problem(Log::Connect, "WARNING: Could not set default stock route via REST: {}\n",
                   response.error().message());
    }
  }
  // The chosen route is returned even when it could not be saved, so the broker still gets one.
  return route ? route : std::optional<std::string>(chosen);
}

// The logged-in HTTP side of a session.
struct LoggedIn {
  // Shared because the broker keeps using the client after this struct, a local of
  // connect_session, is gone.
  std::shared_ptr<HttpClient> client;
  std::string base;
  CookieJar jar;
  std::string csrf;
};

Result<LoggedIn> log_in_as(const Config& config, const Credentials& credentials,
                           RefusalAdvice advice, const Diagnostics& diag) {
  LoggedIn session{std::make_shared<HttpClient>(), normalize_base_url(config.broker.base_url), {},
                   {}};
  // Comes before the login so that the warning is out before the password is sent; it does not
  // stop the login.
  if (travels_in_clear_text(session.base)) {
    diag.problem_text(fmt::format(
        "Warning: {} is plain http to another machine: the password, session cookies "
        "and orders cross the network unencrypted\n",
        session.base));
  }
  auto csrf = login(*session.client, session.base, session.jar, credentials.username,
                    credentials.password, config.file.string(), diag, advice);
  if (!csrf)
    return std::unexpected(csrf.error());
  // May be empty: login() also succeeds when the start page holds no token.
  session.csrf = std::move(*csrf);
  return session;
}

// Uses the configured credentials, so a refusal points the trader to the configuration file;
// verify_login is handed its credentials and points to the login command instead.
Result<LoggedIn> log_in(const Config& config, const Diagnostics& diag) {
  auto credentials = load_credentials(config);
  if (!credentials)
    return std::unexpected(credentials.error());
  return log_in_as(config, *credentials, RefusalAdvice::EditConfigFile, diag);
}

// Switches the platform to `target` and reads what the switch pushes; when
// the first push connection was on another account, opens a second one.
Status align_account(LoggedIn& session, PushConnection& push, const AccountAlignment& plan,
                     const Timings& timings, const Diagnostics& diag) {
  const std::optional<std::string> current = push.state.current_account_id();
  // The plan must have a target, which is dereferenced here unchecked; connect_session calls this
  // only when there is one.
  diag.progress(Log::Connect, "Account switch: target={}, current={}, needs_new_ws={}\n",
                *plan.target, debug_form(current), plan.needs_new_ws);
  say_lists("Pre-drain", push.state, diag);
  Activity switching = diag.activity(fmt::format("Switching to account {}", *plan.target));
  if (auto switched = switch_account(*session.client, session.base, session.csrf, *plan.target,
                                     session.jar, diag);
      !switched) {
    push.socket.close();
    return std::unexpected(switched.error());
  }
  // Lets the pushes of the switch arrive first; the drain then reads them into push.state, so the
  // state follows the new account.
  std::this_thread::sleep_for(timings.switch_settle);
  drain_into(push.socket, push.state, timings.drain, timings.drain_read, diag);
  // The drain was given the short drain_read; later reads on this socket get the longer sync_read.
  push.socket.set_read_timeout(timings.sync_read);
  switching.end();
  say_lists("Post-drain", push.state, diag);

  if (plan.needs_new_ws) {
    // A copy, because push.state is replaced as a whole when the second connection opens.
    auto saved_destinations = push.state.short_locate_destinations;
    const auto saved_requests = push.state.short_locate_requests.size();
    diag.progress(Log::Connect, "Saved {} destinations and {} locates before new WS\n",
                  saved_destinations.size(), saved_requests);
    push.socket.close();
    // The cookie header is built anew, as the switch may have changed cookies in the jar.
    auto reopened = open_push_stream(session.base, cookie_header(session.jar), diag, timings);
    if (!reopened)
      return std::unexpected(reopened.error());
    // Replaces socket, state and tracking id together, so nothing of the first connection is left
    // but the copy saved above.
    push = std::move(*reopened);
    diag.progress(Log::Connect, "New WS handshake: {} destinations, {} requests\n",
                  push.state.short_locate_destinations.size(),
                  push.state.short_locate_requests.size());
    // The destinations are the platform's locate providers, pushed without
    // an account, so the first connection's list stands in for a second
    // one that has not sent its own. The requests are not carried: those
    // of the first connection are the previous account's.
    carry_over(push.state.short_locate_destinations, saved_destinations, "destinations", diag);
  }
  say_lists("Final", push.state, diag);
  return {};
}

}  // namespace

// The configured account wins over the current one. Configured "B" with current "A", or with none
// known, gives target "B" and a new connection; nothing configured with current "A" gives target
// "A" and no new connection; with neither there is no target.
AccountAlignment plan_alignment(const std::optional<std::string>& configured,
                                const std::optional<std::string>& current) {
  AccountAlignment plan;
  plan.target = configured ? configured : current;
  plan.needs_new_ws = plan.target && (!current || *plan.target != *current);
  return plan;
}

std::optional<std::string> operated_account(const std::optional<std::string>& configured,
                                            const std::optional<std::string>& current) {
  return configured ? configured : current;
}

// Opens no push connection and switches no account. The diagnostics pointer must not be null, as
// it is dereferenced at once.
Status verify_login(const Config& config, const Credentials& credentials,
                    DiagnosticsPtr diagnostics) {
  auto logged_in = log_in_as(config, credentials, RefusalAdvice::RunLogin, *diagnostics);
  if (!logged_in)
    return std::unexpected(logged_in.error());
  // The session is dropped unused: it proved the credentials, which is all
  // the caller keeps.
  return {};
}

Result<DxtradeConnection> connect_session(const Config& config, DiagnosticsPtr diagnostics) {
  const Diagnostics& diag = *diagnostics;
  const Timings& timings = config.timings;
  auto logged_in = log_in(config, diag);
  if (!logged_in)
    return std::unexpected(logged_in.error());
  LoggedIn& session = *logged_in;

  auto opened = open_push_stream(session.base, cookie_header(session.jar), diag, timings);
  if (!opened)
    return std::unexpected(opened.error());
  PushConnection push = std::move(*opened);

  const AccountAlignment plan =
      plan_alignment(config.account.id, push.state.current_account_id());
  // A target equal to the current account is still sent as a switch; the platform's 409 for it
  // counts as success. The step is skipped only when no account is known at all.
  if (plan.target) {
    if (auto aligned = align_account(session, push, plan, timings, diag); !aligned)
      return std::unexpected(aligned.error());
  }

  // A switch the platform called done (or already done, 409) whose pushes
  // still name another account: the views would quietly show that account
  // while operations use the configured one. The guard judges the account
  // operations will use by the account list the platform pushed, not by
  // which account the platform says is current.
  const std::optional<std::string> active =
      operated_account(config.account.id, push.state.current_account_id());
  // Runs before the stock route is saved, so a refused account gets no settings written for it.
  if (auto allowed = apply_account_rule({config.account.id, push.state.current_account_id(),
                                         active.value_or(""), push.state.accounts,
                                         config.account.allow_live, AccountMismatch::NotCurrent},
                                        diag);
      !allowed) {
    push.socket.close();
    return std::unexpected(allowed.error());
  }

  std::optional<std::string> stock_route =
      ensure_stock_route(push.state, push.socket, *session.client, session.base, session.csrf,
                         session.jar, timings.settings_settle, diag);

  open_diag_log();
  sls_log(diag, "[connect] SLS diagnostic log initialized");
  sls_log(diag,
          fmt::format("[connect] Final cookie keys: {}", cookie_names(cookie_header(session.jar))));

  // With no account configured, this is the one that was current before the alignment, while
  // `active` is read after it.
  std::string refresh_account = plan.target ? *plan.target : active.value_or("");

  // Empties session.jar, so each step that reads it directly has to stay above. Broker and refresh
  // share this one jar, so they work with the same cookies.
  auto shared_jar = std::make_shared<SharedCookieJar>(std::move(session.jar));
  auto broker = std::make_shared<DxTradeBroker>(
      session.base, session.csrf, push.tracking_id, stock_route, session.client, shared_jar,
      active, diagnostics, SwitchGuard{push.state.accounts, config.account.allow_live});
  SessionRefresh refresh{session.base, session.csrf, push.tracking_id, refresh_account,
                         shared_jar};
  // The state and socket are moved out last, because the broker and refresh above still read from
  // push.
  return DxtradeConnection{std::move(push.state), std::move(broker), std::move(push.socket),
                           std::move(refresh)};
}

}  // namespace corvane::dxtrade

namespace corvane::dxtrade {

Result<ConnectResult> connect(const Config& config, DiagnosticsPtr diagnostics) {
  // Passes a copy of the pointer, as the starter below needs it again.
  auto connection = connect_session(config, diagnostics);
  if (!connection)
    return std::unexpected(connection.error());
  // The starter owns the socket and refresh data until it is called, and no stream thread starts
  // before that. It moves both out when it runs, which is why the lambda is mutable and why it can
  // be used only once.
  StreamStarter starter(
      [socket = std::move(connection->socket),
       refresh = std::move(connection->refresh),
       diagnostics = std::move(diagnostics)]() mutable -> Result<EventStream> {
        auto [receiver, thread] =
            start_event_stream(std::move(socket), std::move(refresh), diagnostics);
        return EventStream{std::move(receiver), ThreadHandle(std::move(thread))};
      });
  // Only the state and broker are taken here; the socket and refresh data already went into the
  // starter.
  return ConnectResult{std::move(connection->state), std::move(connection->broker),
                       std::move(starter)};
}

}  // namespace corvane::dxtrade
