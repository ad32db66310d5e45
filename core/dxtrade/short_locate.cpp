// The three short-locate operations: one POST each, the outcome reported
// later over the push stream. Every step goes to the diagnostic log.
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/dxtrade/diag_log.h"
#include "core/dxtrade/dxtrade_broker.h"
#include "core/dxtrade/headers.h"

namespace corvane::dxtrade {

namespace {

// "["a", "b"]": the names of a rendered Cookie header, never the values.
std::string cookie_names(std::string_view header) {
  std::string out = "[";
  bool first = true;
  while (!header.empty()) {
    const auto end = header.find("; ");
    const auto part = header.substr(0, end);
    if (!first)
      out += ", ";
    first = false;
    out += fmt::format("\"{}\"", part.substr(0, part.find('=')));
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 2);
  }
  return out + "]";
}

// A string member of a JSON object, when the text is an object having one.
std::optional<std::string> string_member(const nlohmann::json& j, const char* key) {
  if (!j.is_object())
    return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string())
    return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

Status DxTradeBroker::short_locate_post(std::string_view operation, const std::string& url) {
  sls_log(fmt::format("[sls] POST {} ({})", url, operation));
  std::string cookie;
  {
    std::lock_guard lock(cookies_->mutex);
    cookie = cookie_header(cookies_->jar);
  }
  sls_log(fmt::format("[sls] Cookie keys: {} (len={})", cookie_names(cookie), cookie.size()));

  auto response = client_->send({"POST", url,
                                 dxtrade::xhr_headers(base_url_, csrf_token_, tracking_id_, cookie),
                                 std::string()});
  if (response && !response->is_error_status()) {
    {
      std::lock_guard lock(cookies_->mutex);
      merge_set_cookies(cookies_->jar, *response);
    }
    if (operation == "issue" && !response->set_cookies.empty()) {
      sls_log(fmt::format("[sls] issue Set-Cookie received: {} cookies updated",
                          response->set_cookies.size()));
    }
    sls_log(fmt::format("[sls] {} response ({}): {:.500}", operation, response->status,
                        response->body));
    const auto body = nlohmann::json::parse(response->body, nullptr, false);
    const auto status = string_member(body, "status");
    if (!status || (*status != "FAILED" && *status != "ERROR"))
      return {};
    const auto reason = string_member(body, "message").value_or("unknown error");
    if (operation == "issue")
      sls_log(fmt::format("[sls] issue REJECTED by server: {}", reason));
    return std::unexpected(
        BrokerError::http(fmt::format("Short locate {} rejected: {}", operation, reason)));
  }

  std::string failure;
  std::string error_body;
  if (!response) {
    failure = response.error().message();
    sls_log(fmt::format("[sls] Non-HTTP error (connection/timeout): {}", failure));
  } else {
    failure = to_http_error(*response).message();
    {
      std::lock_guard lock(cookies_->mutex);
      merge_set_cookies(cookies_->jar, *response);
    }
    error_body = response->body;
    sls_log(fmt::format("[sls] HTTP {} response body: {:.500}", response->status, error_body));
  }
  sls_log(fmt::format("[sls] {} FAILED: {} body={:.500}", operation, failure, error_body));
  const auto body = nlohmann::json::parse(error_body, nullptr, false);
  auto reason = string_member(body, "message");
  if (!reason || reason->empty())
    reason = string_member(body, "error");
  if (reason && !reason->empty())
    return std::unexpected(BrokerError::http(fmt::format("REJECTED: {}", *reason)));
  return std::unexpected(
      BrokerError::http(fmt::format("Short locate {} failed: {}", operation, failure)));
}

Status DxTradeBroker::request_short_locate(std::string_view symbol, std::int64_t quantity,
                                           std::string_view /*destination*/) {
  const auto account = active_account().value_or("");
  return short_locate_post(
      "issue", fmt::format("{}/api/shortlocate/issue?accountId={}&symbol={}&quantity={}", base_url_,
                           query_value(account), query_value(symbol), quantity));
}

Status DxTradeBroker::accept_short_locate(std::string_view locate_id) {
  const auto account = active_account().value_or("");
  return short_locate_post(
      "accept", fmt::format("{}/api/shortlocate/accept?accountId={}&shortLocateOrderId={}",
                            base_url_, query_value(account), query_value(locate_id)));
}

Status DxTradeBroker::decline_short_locate(std::string_view locate_id) {
  const auto account = active_account().value_or("");
  return short_locate_post(
      "decline", fmt::format("{}/api/shortlocate/decline?accountId={}&locateId={}", base_url_,
                             query_value(account), query_value(locate_id)));
}

}  // namespace corvane::dxtrade
