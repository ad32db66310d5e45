#include "core/ibkr/connect.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/ibkr/account_data.h"
#include "core/ibkr/ibkr_broker.h"
#include "core/model/account_rule.h"
#include "core/model/diagnostics.h"
#include "core/ibkr/tws_vocabulary.h"

namespace corvane::ibkr {

namespace {

// Connect attempts made by this process so far.
std::atomic<std::uint32_t> connect_attempts{0};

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

Result<ConnectResult> connect(const Config& config, DiagnosticsPtr diagnostics,
                              StreamTimings timings) {
  const Diagnostics& diag = *diagnostics;
  const std::string address = config.broker.gateway_address.value_or(kDefaultGatewayAddress);
  // Wraps rather than overflows for a configured id near the top of the range.
  const int client_id = static_cast<int>(
      static_cast<std::uint32_t>(config.broker.client_id.value_or(kDefaultClientId)) +
      connect_attempts.fetch_add(1));
  diag.progress(Log::Ibkr, "connecting to {} with client_id={}\n", address, client_id);

  tws::ConnectOptions options;
  // The notice callback may run on the client's reader thread after connect
  // returns, so it keeps the diagnostics alive itself.
  options.on_notice = [diagnostics](const tws::ErrorNotice& notice) {
    diagnostics->debug(Log::Ibkr, "notice {} (id {}): {}\n", notice.code, notice.id, notice.message);
  };
  auto connected = tws::TwsClient::connect(address, client_id, std::move(options));
  if (!connected) {
    const std::string& failure = connected.error().message();
    return std::unexpected(BrokerError::connection(
        fmt::format("Failed to connect to TWS/Gateway at {} (client_id={}): {}{}", address,
                    client_id, failure, connect_hint(failure))));
  }
  std::shared_ptr<tws::TwsClient> client = std::move(*connected);
  diag.progress(Log::Ibkr, "connected successfully (server_version={})\n", client->server_version());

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

  auto shared =
      std::make_shared<Shared>(std::move(client), std::move(selected), timings.read_limit,
                               std::move(diagnostics));
  ConnectResult result{
      std::move(state),
      std::make_shared<IbkrBroker>(shared, std::move(managed), config.account.allow_live),
      make_stream_starter(shared, std::move(*order_updates), std::move(*pnl), timings)};
  return result;
}

}  // namespace corvane::ibkr
