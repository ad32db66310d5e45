#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/dxtrade/cookie_jar.h"
#include "core/dxtrade/http_client.h"
#include "core/model/broker.h"
#include "core/model/diagnostics.h"
#include "core/model/error.h"

namespace corvane::dxtrade {

// What the live-account guard judges a later switch by: the accounts the
// platform pushed while connecting, and the configuration's `allow_live`.
// The default refuses every switch.
struct SwitchGuard {
  std::vector<Account> accounts;
  bool allow_live = false;
};

// The session of one DXtrade connection, shared by the broker handle and the
// push-stream thread. The jar and `active_account` sit behind their own
// mutexes; everything else is fixed once `connect` returns.
class DxTradeBroker final : public Broker {
 public:
  DxTradeBroker(std::string base_url, std::string csrf_token, std::string tracking_id,
                std::optional<std::string> stock_route, std::shared_ptr<HttpClient> client,
                std::shared_ptr<SharedCookieJar> cookies, std::optional<std::string> active_account,
                DiagnosticsPtr diagnostics, SwitchGuard guard = {});

  const std::string& base_url() const { return base_url_; }
  const std::string& csrf_token() const { return csrf_token_; }
  const std::string& tracking_id() const { return tracking_id_; }
  const std::optional<std::string>& stock_route() const { return stock_route_; }
  const std::shared_ptr<HttpClient>& client() const { return client_; }
  const std::shared_ptr<SharedCookieJar>& cookies() const { return cookies_; }
  // Where this connection's diagnostic lines go.
  const Diagnostics& diagnostics() const { return *diagnostics_; }

  std::optional<std::string> active_account() const;

  // The XHR header set with the current jar (locked only while rendering).
  HeaderList xhr_headers() const;

  Result<std::string> place_order(const OrderRequest& request) override;
  // The buying-power pre-check alone (order_entry.h).
  Result<OrderPreview> preview_order(const OrderRequest& request) override;
  // The order request alone, sent once (order_entry.h).
  Result<SubmittedOrder> submit_order(const OrderRequest& request) override;
  Result<std::string> cancel_order(std::string_view account_id,
                                   std::string_view order_chain_id) override;
  Result<std::string> close_position(std::string_view position_code,
                                     std::string_view symbol) override;
  Result<std::vector<SymbolSuggestion>> search_symbols(std::string_view query) override;
  Result<Instrument> instrument_info(std::string_view symbol) override;
  // Refuses, before sending anything, an account the guard does not know to
  // be paper (unless live accounts are allowed); otherwise switches the
  // platform's account and makes it the active account. Failures leave the
  // active account as it was.
  Status switch_account(std::string_view account_id) override;
  Status subscribe_quotes(std::span<const std::string> symbols) override;
  Status unsubscribe_quotes(std::span<const std::string> symbols) override;
  Status subscribe_depth(std::span<const std::string> symbols,
                         std::span<const std::string> symbols_to_remove) override;
  Status subscribe_time_and_sales(std::span<const std::string> symbols,
                                  std::span<const std::string> symbols_to_remove) override;
  // Positions and orders arrive as events on this back end: there is no
  // request that reads them, and an empty list would claim there are none.
  Result<std::vector<Position>> fetch_positions() override {
    return std::unexpected(kCapabilities.require(Feature::PositionFetch).error());
  }
  Result<std::vector<Order>> fetch_open_orders() override {
    return std::unexpected(kCapabilities.require(Feature::OpenOrderFetch).error());
  }
  std::string_view broker_name() const override { return "dxtrade"; }
  Capabilities capabilities() const override { return kCapabilities; }
  static constexpr Capabilities kCapabilities{"DXtrade",
                                              {Feature::PositionFetch, Feature::OpenOrderFetch}};
  // Posts the range; the orders come as ORDERS pushes (order_history.cpp).
  // Fails with `Http` when the request got no answer or an error status.
  Result<HistoryReply> fetch_order_history(std::int64_t from_ms, std::int64_t to_ms) override;
  // One POST each, never repeated; the outcome comes over the push stream
  // (short_locate.cpp). An answer that does not say the platform took the
  // request (a redirect, a page, an empty or failing body) is a failure.
  // The platform picks the destination: the issue request has no member
  // for it, so `destination` is not sent.
  Result<std::optional<std::string>> request_short_locate(std::string_view symbol,
                                                          std::int64_t quantity,
                                                          std::string_view destination) override;
  Status accept_short_locate(std::string_view locate_id) override;
  Status decline_short_locate(std::string_view locate_id) override;
  void disconnect() override {}

 private:
  // `operation`: "issue", "accept" or "decline".
  // The answer's locate id, when it names one.
  Result<std::optional<std::string>> short_locate_post(std::string_view operation,
                                                       const std::string& url);

  const std::string base_url_;
  const std::string csrf_token_;
  const std::string tracking_id_;
  const std::optional<std::string> stock_route_;
  const std::shared_ptr<HttpClient> client_;
  const std::shared_ptr<SharedCookieJar> cookies_;
  const DiagnosticsPtr diagnostics_;
  const SwitchGuard guard_;

  mutable std::mutex active_mutex_;
  std::optional<std::string> active_account_;
};

}  // namespace corvane::dxtrade
