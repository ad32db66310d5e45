#pragma once

// The Interactive Brokers back end behind the broker interface. Every
// operation that talks to TWS takes a copy of the client handle first and
// fails with `Config` "IBKR client disconnected" after `disconnect`.
// Thread safety: every operation may be called from any thread.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ibkr/market_data.h"
#include "core/ibkr/shared.h"
#include "core/model/broker.h"

namespace corvane::ibkr {

class IbkrBroker final : public Broker {
 public:
  // `accounts`: the login's managed accounts, the only ones `switch_account`
  // goes to; `allow_live` as configured, for the live-account guard.
  IbkrBroker(std::shared_ptr<Shared> shared, std::vector<Account> accounts, bool allow_live)
      : shared_(std::move(shared)), accounts_(std::move(accounts)), allow_live_(allow_live) {}

  // The time `cancel_order` waits for TWS to confirm or refuse the cancel.
  static constexpr std::chrono::milliseconds kCancelWait{30'000};

  // MARKET, LIMIT, STOP_MARKET and STOP_LIMIT orders; any other type, or a
  // price the type needs left out, is refused before TWS is asked.
  Result<std::string> place_order(const OrderRequest& request) override;
  // A what-if order, answered within the configured `what_if_wait`; a
  // refusal is `Rejected` with TWS's text. Its order id is used up.
  Result<OrderPreview> preview_order(const OrderRequest& request) override;
  // As `place_order`; `order_id` is the TWS order id.
  Result<SubmittedOrder> submit_order(const OrderRequest& request) override;
  Result<std::string> cancel_order(std::string_view account_id,
                                   std::string_view order_chain_id) override;
  Result<std::string> close_position(std::string_view position_code,
                                     std::string_view symbol) override;
  Result<std::vector<SymbolSuggestion>> search_symbols(std::string_view query) override;
  Result<Instrument> instrument_info(std::string_view symbol) override;
  // Runs the live-account guard first and refuses an account the login does
  // not manage; only then does every later operation use the new account.
  Status switch_account(std::string_view account_id) override;
  Status subscribe_quotes(std::span<const std::string> symbols) override;
  Status subscribe_depth(std::span<const std::string> symbols,
                         std::span<const std::string> symbols_to_remove) override;
  Status subscribe_time_and_sales(std::span<const std::string> symbols,
                                  std::span<const std::string> symbols_to_remove) override;
  Result<std::vector<Position>> fetch_positions() override;
  Result<std::vector<Order>> fetch_open_orders() override;
  std::string_view broker_name() const override { return "ibkr"; }
  // Reads TWS's completed orders and the account's executions (blocking, at
  // most the read limit each) and sends the range's orders as one Orders
  // event on the stream's channel before it returns a complete reply. A
  // refused or unanswered request fails it, and then nothing is sent.
  Result<HistoryReply> fetch_order_history(std::int64_t from_ms, std::int64_t to_ms) override;
  Result<std::optional<std::string>> request_short_locate(std::string_view symbol,
                                                          std::int64_t quantity,
                                                          std::string_view destination) override;
  Status accept_short_locate(std::string_view locate_id) override;
  Status decline_short_locate(std::string_view locate_id) override;
  // Also ends every market-data subscription.
  void disconnect() override;
  // No short locate through TWS; the history probe watches the DXtrade
  // platform's pushes, which TWS has no counterpart of.
  Capabilities capabilities() const override { return kCapabilities; }
  static constexpr Capabilities kCapabilities{"Interactive Brokers",
                                              {Feature::ShortLocate, Feature::HistoryProbe}};
  Status unsubscribe_quotes(std::span<const std::string> symbols) override;

  [[nodiscard]] Result<std::shared_ptr<tws::TwsClient>> client_handle() const {
    return shared_->client_handle();
  }

 private:
  // The TWS order of `request` for the selected account.
  Result<tws::Order> order_for(const OrderRequest& request) const;

  std::shared_ptr<Shared> shared_;
  MarketDataStreams market_data_;
  const std::vector<Account> accounts_;
  const bool allow_live_;
};

// The instrument's additionalFields keys of the shortable ticks: the value
// of tick 46 (above 2.5 easy to borrow, above 1.5 hard to borrow, otherwise
// not shortable) and the shares available to short (tick 89).
inline constexpr std::string_view kShortableKey = "shortable";
inline constexpr std::string_view kShortableSharesKey = "shortableShares";

// The name of a TWS security type in the DXtrade platform's words ("STK" ->
// "STOCK", "OPT" -> "OPTION", ...); a type outside the known list keeps its
// TWS code.
std::string security_type_name(std::string_view sec_type);

}  // namespace corvane::ibkr
