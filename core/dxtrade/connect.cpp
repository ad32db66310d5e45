#include "core/dxtrade/connect.h"

#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/config/credentials.h"
#include "core/dxtrade/auth.h"
#include "core/dxtrade/diag_log.h"
#include "core/dxtrade/headers.h"
#include "core/dxtrade/http_client.h"
#include "core/model/debug.h"
#include "core/model/debug_form.h"
#include "core/model/live_guard.h"

namespace corvane::dxtrade {

namespace {

using namespace std::chrono_literals;

constexpr auto kSwitchSettle = 2s;
constexpr auto kDrainFor = 2000ms;
constexpr auto kDrainRead = 500ms;
constexpr auto kSettingsSettle = 500ms;

void say(std::string text) { error_sink().write(text); }

// `[connect] ...` lines about the short-locate lists, printed unconditionally:
// they are what support asks for when a locate goes missing after a switch.
void say_lists(std::string_view label, const BrokerState& state) {
  say(fmt::format("[connect] {} short locate: {} destinations, {} requests\n", label,
                  state.short_locate_destinations.size(), state.short_locate_requests.size()));
}

template <typename T>
void carry_over(std::vector<T>& fresh, std::vector<T>& saved, std::string_view what) {
  if (fresh.empty() && !saved.empty()) {
    debug_line("[connect] Merging {} saved short locate {} from pre-switch WS\n", saved.size(),
               what);
    fresh = std::move(saved);
  }
}

// Makes sure the user's settings name a stock route for the current account,
// as the platform's own client does on first use; never fails the connection.
std::optional<std::string> ensure_stock_route(const BrokerState& state, push::PushSocket& socket,
                                              const HttpClient& client, const std::string& base,
                                              const std::string& csrf, const CookieJar& jar) {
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
  debug_line("[connect] default_stock_route={} user_has_stock_route={}\n", debug_form(route),
             has_setting);
  if (!account || has_setting)
    return route;

  const std::string chosen = route.value_or("SMART");
  const std::string key = fmt::format("DEFAULT_ORDER_ROUTE_{} STOCK", *account);
  debug_line("[connect] USER_SETTINGS missing STOCK route \u2014 setting {}={}\n", key, chosen);
  const nlohmann::json settings = {{"settings", {{key, chosen}}}};
  const nlohmann::json message = {{"body", settings}, {"type", "SAVE_USER_SETTINGS"}};
  const std::string text = message.dump();
  debug_line("[ws] Writing user settings: {}\n", text);
  if (auto sent = socket.send_text(text); sent) {
    debug_line("[connect] Sent SAVE_USER_SETTINGS via WS for STOCK route\n");
    std::this_thread::sleep_for(kSettingsSettle);
  } else {
    debug_line("[connect] WS settings write failed: {} \u2014 trying REST fallback\n",
               sent.error());
    auto response = send_checked(
        client, {"PUT", base + "/api/users/settings",
                 settings_fallback_headers(csrf, cookie_header(jar)), settings.dump()});
    if (response) {
      debug_line("[connect] userSettings REST response: {:.200}\n", response->body);
    } else {
      problem_line("[connect] WARNING: Could not set default stock route via REST: {}\n",
                   response.error().message());
    }
  }
  return route ? route : std::optional<std::string>(chosen);
}

}  // namespace

Result<DxtradeConnection> connect_session(const Config& config) {
  auto credentials = load_credentials();
  if (!credentials)
    return std::unexpected(credentials.error());

  auto client = std::make_shared<HttpClient>();
  const std::string base = normalize_base_url(config.broker.base_url);
  if (travels_in_clear_text(base)) {
    problem_line(
        "Warning: {} is plain http to another machine: the password, session cookies "
        "and orders cross the network unencrypted\n",
        base);
  }
  CookieJar jar;

  auto csrf = login(*client, base, jar, credentials->username, credentials->password);
  if (!csrf)
    return std::unexpected(csrf.error());

  auto opened = open_push_stream(base, cookie_header(jar));
  if (!opened)
    return std::unexpected(opened.error());
  PushConnection push = std::move(*opened);

  std::optional<std::string> target = config.account.id;
  if (!target)
    target = push.state.current_account_id();
  if (target) {
    const std::optional<std::string> current = push.state.current_account_id();
    const bool needs_new_ws = !current || *target != *current;
    say(fmt::format("[connect] Account switch: target={}, current={}, needs_new_ws={}\n", *target,
                    debug_form(current), needs_new_ws));
    say_lists("Pre-drain", push.state);
    if (auto switched = switch_account(*client, base, *csrf, *target, jar); !switched) {
      push.socket.close();
      return std::unexpected(switched.error());
    }
    std::this_thread::sleep_for(kSwitchSettle);
    drain_into(push.socket, push.state, kDrainFor, kDrainRead);
    push.socket.set_read_timeout(15s);
    say_lists("Post-drain", push.state);

    if (needs_new_ws) {
      auto saved_destinations = push.state.short_locate_destinations;
      const auto saved_requests = push.state.short_locate_requests.size();
      say(fmt::format("[connect] Saved {} destinations and {} locates before new WS\n",
                      saved_destinations.size(), saved_requests));
      push.socket.close();
      auto reopened = open_push_stream(base, cookie_header(jar));
      if (!reopened)
        return std::unexpected(reopened.error());
      push = std::move(*reopened);
      say(fmt::format("[connect] New WS handshake: {} destinations, {} requests\n",
                      push.state.short_locate_destinations.size(),
                      push.state.short_locate_requests.size()));
      // The destinations are the platform's locate providers, pushed without
      // an account, so the first connection's list stands in for a second
      // one that has not sent its own. The requests are not carried: those
      // of the first connection are the previous account's.
      carry_over(push.state.short_locate_destinations, saved_destinations, "destinations");
    }
    say_lists("Final", push.state);
  }

  // A switch the platform called done (or already done, 409) whose pushes
  // still name another account: the views would quietly show that account
  // while operations use the configured one.
  if (config.account.id && push.state.current_account &&
      push.state.current_account->id != *config.account.id) {
    problem_line(
        "Warning: the configured account {} is not the platform's current account; continuing "
        "with account {}\n",
        *config.account.id, push.state.current_account->id);
  }

  // The account operations will use: the configured one (the switch to it
  // succeeded), else the platform's current one. It is judged by the
  // account list the platform pushed, not by which account the platform
  // says is current.
  const std::optional<std::string> active =
      config.account.id ? config.account.id : push.state.current_account_id();
  if (auto allowed = live_account_guard_check(push.state.accounts, active.value_or(""),
                                              config.account.allow_live);
      !allowed) {
    push.socket.close();
    return std::unexpected(allowed.error());
  }

  std::optional<std::string> stock_route =
      ensure_stock_route(push.state, push.socket, *client, base, *csrf, jar);

  open_diag_log();
  sls_log("[connect] SLS diagnostic log initialized");
  sls_log(fmt::format("[connect] Final cookie keys: {}", cookie_names(cookie_header(jar))));

  std::string refresh_account = target ? *target : active.value_or("");

  auto shared_jar = std::make_shared<SharedCookieJar>(std::move(jar));
  auto broker = std::make_shared<DxTradeBroker>(
      base, *csrf, push.tracking_id, stock_route, client, shared_jar, active,
      SwitchGuard{push.state.accounts, config.account.allow_live});
  SessionRefresh refresh{base, *csrf, push.tracking_id, refresh_account, shared_jar};
  return DxtradeConnection{std::move(push.state), std::move(broker), std::move(push.socket),
                           std::move(refresh)};
}

}  // namespace corvane::dxtrade

namespace corvane::dxtrade {

Result<ConnectResult> connect(const Config& config) {
  auto connection = connect_session(config);
  if (!connection)
    return std::unexpected(connection.error());
  StreamStarter starter(
      [socket = std::move(connection->socket),
       refresh = std::move(connection->refresh)]() mutable -> Result<EventStream> {
        auto [receiver, thread] = start_event_stream(std::move(socket), std::move(refresh));
        return EventStream{std::move(receiver), ThreadHandle(std::move(thread))};
      });
  return ConnectResult{std::move(connection->state), std::move(connection->broker),
                       std::move(starter)};
}

}  // namespace corvane::dxtrade
