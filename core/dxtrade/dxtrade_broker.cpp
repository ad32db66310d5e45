/*
 * Forwards each broker operation to a free function of the same name, handing it the broker itself
 * so that it can read the session: base URL, tokens, client and cookie jar. Only the account
 * switch has logic of its own here, since it changes shared state: it passes the live-account
 * guard, sends its request, merges the cookies back and then records the new active account. The
 * jar and the active account have separate locks, and neither is held while that request runs.
 */
#include "core/dxtrade/dxtrade_broker.h"

#include <fmt/format.h>

#include "core/dxtrade/auth.h"
#include "core/dxtrade/headers.h"
#include "core/dxtrade/instruments.h"
#include "core/dxtrade/order_entry.h"
#include "core/model/live_guard.h"
#include "core/util/random.h"

namespace corvane::dxtrade {

// `client` and `cookies` must not be null, because later calls dereference them unchecked. Null
// `diagnostics` becomes the silent instance, so `diagnostics()` can return a reference.
DxTradeBroker::DxTradeBroker(std::string base_url, std::string csrf_token, std::string tracking_id,
                             std::optional<std::string> stock_route,
                             std::shared_ptr<HttpClient> client,
                             std::shared_ptr<SharedCookieJar> cookies,
                             std::optional<std::string> active_account, DiagnosticsPtr diagnostics,
                             SwitchGuard guard)
    : base_url_(std::move(base_url)),
      csrf_token_(std::move(csrf_token)),
      tracking_id_(std::move(tracking_id)),
      stock_route_(std::move(stock_route)),
      client_(std::move(client)),
      cookies_(std::move(cookies)),
      diagnostics_(diagnostics ? std::move(diagnostics) : Diagnostics::silent()),
      guard_(std::move(guard)),
      active_account_(std::move(active_account)) {}

// Returns a copy made under the lock, as a reference could be read while a switch replaces the
// string.
std::optional<std::string> DxTradeBroker::active_account() const {
  std::lock_guard lock(active_mutex_);
  return active_account_;
}

HeaderList DxTradeBroker::xhr_headers() const {
  // The `dxtrade::` prefix here and below is needed: inside the class the bare name finds the
  // member, which hides the free function.
  return dxtrade::xhr_headers(base_url_, csrf_token_, tracking_id_, cookies_->header());
}

Status DxTradeBroker::switch_account(std::string_view account_id) {
  if (auto allowed = live_account_guard_check(guard_.accounts, account_id, guard_.allow_live);
      !allowed) {
    return allowed;
  }
  // The request runs on a copy, so the push thread's session refresh never
  // waits for it; only the cookies the switch set are merged back.
  const CookieJar before = cookies_->snapshot();
  CookieJar after = before;
  auto switched =
      dxtrade::switch_account(*client_, base_url_, csrf_token_, account_id, after, *diagnostics_);
  // Runs before the result is checked, so cookies from a failed switch are kept too. If the push
  // thread set A=2 meanwhile and the switch only added B=1, the jar ends with both, not the
  // snapshot's older A.
  cookies_->merge_changed(before, after);
  if (!switched)
    return switched;
  std::lock_guard lock(active_mutex_);
  active_account_ = std::string(account_id);
  return {};
}

Result<std::string> DxTradeBroker::place_order(const OrderRequest& request) {
  return dxtrade::place_order(*this, request, system_random());
}
Result<OrderPreview> DxTradeBroker::preview_order(const OrderRequest& request) {
  return dxtrade::preview_order(*this, request, system_random());
}
Result<SubmittedOrder> DxTradeBroker::submit_order(const OrderRequest& request) {
  return dxtrade::submit_order(*this, request, system_random());
}
Result<std::string> DxTradeBroker::cancel_order(std::string_view account_id,
                                                std::string_view order_chain_id) {
  return dxtrade::cancel_order(*this, account_id, order_chain_id);
}
Result<std::string> DxTradeBroker::close_position(std::string_view position_code,
                                                  std::string_view symbol) {
  return dxtrade::close_position(*this, position_code, symbol, system_random());
}
Result<std::vector<SymbolSuggestion>> DxTradeBroker::search_symbols(std::string_view query) {
  return dxtrade::search_symbols(*this, query);
}
Result<Instrument> DxTradeBroker::instrument_info(std::string_view symbol) {
  return dxtrade::instrument_info(*this, symbol);
}
// Reports success once the free function returns, so the status does not tell whether the platform
// took the subscription; the three methods below do the same.
Status DxTradeBroker::subscribe_quotes(std::span<const std::string> symbols) {
  dxtrade::subscribe_quotes(*this, symbols);
  return {};
}
Status DxTradeBroker::unsubscribe_quotes(std::span<const std::string> symbols) {
  dxtrade::unsubscribe_quotes(*this, symbols);
  return {};
}
Status DxTradeBroker::subscribe_depth(std::span<const std::string> symbols,
                                      std::span<const std::string> symbols_to_remove) {
  dxtrade::subscribe_depth(*this, symbols, symbols_to_remove);
  return {};
}

Status DxTradeBroker::subscribe_time_and_sales(std::span<const std::string> symbols,
                                               std::span<const std::string> symbols_to_remove) {
  dxtrade::subscribe_time_and_sales(*this, symbols, symbols_to_remove);
  return {};
}

}  // namespace corvane::dxtrade
