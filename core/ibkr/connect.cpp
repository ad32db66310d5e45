#include "core/ibkr/connect.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/ibkr/account_data.h"
#include "core/ibkr/ibkr_broker.h"
#include "core/ibkr/tws_vocabulary.h"
#include "core/model/account_rule.h"
#include "core/model/diagnostics.h"

namespace corvane::ibkr {

namespace {

// Connect attempts made by this process so far.
std::atomic<std::uint32_t> connect_attempts{0};

// Client ids tried, in all, when TWS says each is in use.
constexpr std::size_t kClientIdTries = 5;

std::string_view connect_hint(std::string_view failure) {
  if (failure.find("fill whole buffer") != std::string_view::npos ||
      failure.find("connection reset") != std::string_view::npos) {
    return " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or "
           "handshake failed). Check that TWS is running and API connections are enabled.";
  }
  if (failure.find("Connection refused") != std::string_view::npos ||
      failure.find("No connection") != std::string_view::npos) {
    return " \u2014 is TWS/Gateway running and accepting API connections?";
  }
  return "";
}

}  // namespace

std::string gateway_address(const Config& config) {
  return config.broker.gateway_address.value_or(kDefaultGatewayAddress);
}

Result<ConnectResult> connect(const Config& config, DiagnosticsPtr diagnostics,
                              StreamTimings timings) {
  const Diagnostics& diag = *diagnostics;
  const std::string address = gateway_address(config);
  // Every attempt takes the next id, so a retry moves past the one in use.
  auto next_client_id = [&config] {
    // Wraps rather than overflows for a configured id near the top of the range.
    return static_cast<int>(
        static_cast<std::uint32_t>(config.broker.client_id.value_or(kDefaultClientId)) +
        connect_attempts.fetch_add(1));
  };
  int client_id = next_client_id();
  diag.progress(Log::Ibkr, "connecting to {} with client_id={}\n", address, client_id);

  std::vector<int> tried;
  Result<std::shared_ptr<tws::TwsClient>> connected;
  for (;;) {
    tws::ConnectOptions options;
    // The notice callback may run on the client's reader thread after connect
    // returns, so it keeps the diagnostics alive itself.
    options.on_notice = [diagnostics](const tws::ErrorNotice& notice) {
      diagnostics->debug(Log::Ibkr, "notice {} (id {}): {}\n", notice.code, notice.id,
                         notice.message);
    };
    connected = tws::TwsClient::connect(address, client_id, std::move(options));
    tried.push_back(client_id);
    // Another program (or another run of this one) holds the id: TWS takes
    // each id once, and a few ids on is as good a session as any.
    if (connected || !tws::client_id_in_use(connected.error()) || tried.size() >= kClientIdTries) {
      break;
    }
    const int next = next_client_id();
    diag.problem(Log::Ibkr, "client id {} is in use; trying {}...\n", client_id, next);
    client_id = next;
  }
  if (!connected && tried.size() > 1 && tws::client_id_in_use(connected.error())) {
    return std::unexpected(BrokerError::connection(fmt::format(
        "Failed to connect to TWS/Gateway at {}: client ids {} are all in use (TWS error {}). "
        "Close the API sessions holding them, or set another client_id in [broker] (or "
        "--client-id N).",
        address, fmt::join(tried, ", "), tws::kClientIdInUse)));
  }
  if (!connected) {
    const std::string& failure = connected.error().message();
    return std::unexpected(BrokerError::connection(
        fmt::format("Failed to connect to TWS/Gateway at {} (client_id={}): {}{}", address,
                    client_id, failure, connect_hint(failure))));
  }
  std::shared_ptr<tws::TwsClient> client = std::move(*connected);
  diag.progress(Log::Ibkr, "connected successfully (server_version={})\n",
                client->server_version());

  auto accounts = client->managed_accounts();
  if (!accounts) {
    return std::unexpected(BrokerError::config(
        fmt::format("Failed to get managed accounts: {}", accounts.error().message())));
  }
  if (accounts->empty()) {
    return std::unexpected(BrokerError::config("No managed accounts returned by TWS"));
  }
  std::string selected = accounts->front();
  if (const auto& wanted = config.account.id;
      wanted && std::find(accounts->begin(), accounts->end(), *wanted) != accounts->end()) {
    selected = *wanted;
  }

  BrokerState state;
  event::Accounts listed;
  for (const auto& code : *accounts) {
    listed.accounts.push_back(account_from_tws_code(code));
  }
  listed.current = account_from_tws_code(selected);
  std::vector<Account> managed = listed.accounts;
  state.apply_event(std::move(listed), diag);
  // Judged on the account every later operation uses, before anything of it is read.
  if (auto guarded = apply_account_rule({config.account.id, selected, selected, managed,
                                         config.account.allow_live, AccountMismatch::NotManaged},
                                        diag);
      !guarded) {
    return std::unexpected(guarded.error());
  }

  // A failed read ends connect: an empty snapshot would show as "nothing
  // there" (no positions, no orders) and be taken for the account's state.
  auto positions = read_positions(*client, selected, timings.read_limit);
  if (!positions) {
    return std::unexpected(fetch_failed("positions", positions.error()));
  }
  if (!positions->empty()) {
    state.apply_event(event::Positions{selected, std::move(*positions)}, diag);
  }
  auto orders = read_open_orders(*client, selected, timings.read_limit);
  if (!orders) {
    return std::unexpected(fetch_failed("open orders", orders.error()));
  }
  if (!orders->empty()) {
    state.apply_event(event::Orders{selected, std::move(*orders)}, diag);
  }
  auto metrics = read_account_summary(*client, selected, timings.read_limit);
  if (!metrics) {
    return std::unexpected(fetch_failed("account summary", metrics.error()));
  }
  if (*metrics) {
    state.apply_event(event::MetricsUpdate{selected, **metrics}, diag);
  }

  auto order_updates = client->order_updates();
  if (!order_updates) {
    return std::unexpected(BrokerError::config(
        fmt::format("Failed to start order update stream: {}", order_updates.error().message())));
  }
  auto pnl = client->pnl(selected);
  if (!pnl) {
    return std::unexpected(
        BrokerError::config(fmt::format("Failed to start P&L stream: {}", pnl.error().message())));
  }

  auto shared = std::make_shared<Shared>(std::move(client), std::move(selected), timings.read_limit,
                                         std::move(diagnostics));
  shared->shortable_wait = std::min(timings.shortable_wait, config.timings.quote_wait);
  shared->what_if_wait = config.timings.what_if_wait;
  ConnectResult result{
      std::move(state),
      std::make_shared<IbkrBroker>(shared, std::move(managed), config.account.allow_live),
      make_stream_starter(shared, std::move(*order_updates), std::move(*pnl), timings)};
  return result;
}

}  // namespace corvane::ibkr
