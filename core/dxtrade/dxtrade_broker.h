#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/dxtrade/cookie_jar.h"
#include "core/dxtrade/http_client.h"
#include "core/model/error.h"

namespace corvane::dxtrade {

// The session of one DXtrade connection, shared by the broker handle and the
// push-stream thread. The jar and `active_account` sit behind their own
// mutexes; everything else is fixed once `connect` returns.
class DxTradeBroker {
 public:
  DxTradeBroker(std::string base_url, std::string csrf_token, std::string tracking_id,
                std::optional<std::string> stock_route, std::shared_ptr<HttpClient> client,
                std::shared_ptr<SharedCookieJar> cookies, std::optional<std::string> active_account);

  const std::string& base_url() const { return base_url_; }
  const std::string& csrf_token() const { return csrf_token_; }
  const std::string& tracking_id() const { return tracking_id_; }
  const std::optional<std::string>& stock_route() const { return stock_route_; }
  const std::shared_ptr<HttpClient>& client() const { return client_; }
  const std::shared_ptr<SharedCookieJar>& cookies() const { return cookies_; }

  std::optional<std::string> active_account() const;

  // The XHR header set with the current jar (locked only while rendering).
  HeaderList xhr_headers() const;

  // Switches the platform's account, holding the jar across the request so a
  // session refresh cannot interleave, then makes it the active account.
  [[nodiscard]] Status switch_account(std::string_view account_id);

 private:
  const std::string base_url_;
  const std::string csrf_token_;
  const std::string tracking_id_;
  const std::optional<std::string> stock_route_;
  const std::shared_ptr<HttpClient> client_;
  const std::shared_ptr<SharedCookieJar> cookies_;

  mutable std::mutex active_mutex_;
  std::optional<std::string> active_account_;
};

}  // namespace corvane::dxtrade
