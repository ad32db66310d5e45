#include "core/dxtrade/dxtrade_broker.h"

#include "core/dxtrade/auth.h"
#include "core/dxtrade/headers.h"

namespace corvane::dxtrade {

DxTradeBroker::DxTradeBroker(std::string base_url, std::string csrf_token, std::string tracking_id,
                             std::optional<std::string> stock_route,
                             std::shared_ptr<HttpClient> client,
                             std::shared_ptr<SharedCookieJar> cookies,
                             std::optional<std::string> active_account)
    : base_url_(std::move(base_url)),
      csrf_token_(std::move(csrf_token)),
      tracking_id_(std::move(tracking_id)),
      stock_route_(std::move(stock_route)),
      client_(std::move(client)),
      cookies_(std::move(cookies)),
      active_account_(std::move(active_account)) {}

std::optional<std::string> DxTradeBroker::active_account() const {
  std::lock_guard lock(active_mutex_);
  return active_account_;
}

HeaderList DxTradeBroker::xhr_headers() const {
  std::string cookie;
  {
    std::lock_guard lock(cookies_->mutex);
    cookie = cookie_header(cookies_->jar);
  }
  return dxtrade::xhr_headers(base_url_, csrf_token_, tracking_id_, cookie);
}

Status DxTradeBroker::switch_account(std::string_view account_id) {
  {
    std::lock_guard lock(cookies_->mutex);
    auto switched =
        dxtrade::switch_account(*client_, base_url_, csrf_token_, account_id, cookies_->jar);
    if (!switched) return switched;
  }
  std::lock_guard lock(active_mutex_);
  active_account_ = std::string(account_id);
  return {};
}

}  // namespace corvane::dxtrade
