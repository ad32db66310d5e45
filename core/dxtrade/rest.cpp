/*
 * Sends one request through the broker's HTTP client and sorts its outcome into a body or an
 * error. Both text functions go through xhr_call and differ only when the body could not be
 * received.
 */
#include "core/dxtrade/rest.h"

namespace corvane::dxtrade {

Result<HttpResponse> xhr_call(const DxTradeBroker& broker, std::string_view method,
                              std::string_view path, std::optional<std::string> body) {
  HttpRequest request{std::string(method), broker.base_url() + std::string(path),
                      broker.xhr_headers(), std::move(body)};
  request.report_body_failure = true;
  return broker.client()->send(request);
}

Result<std::string> xhr_text(const DxTradeBroker& broker, std::string_view method,
                             std::string_view path, std::optional<std::string> body) {
  auto response = xhr_call(broker, method, path, std::move(body));
  if (!response)
    return std::unexpected(response.error());
  // The status is tested before the body, so an error status whose body also broke off is reported
  // as Http rather than Io.
  if (response->is_error_status())
    return std::unexpected(to_http_error(*response));
  if (response->body_error)
    return std::unexpected(BrokerError::io(*response->body_error));
  return std::move(response->body);
}

Result<std::string> xhr_reported_text(const DxTradeBroker& broker, std::string_view method,
                                      std::string_view path, std::optional<std::string> body) {
  auto response = xhr_call(broker, method, path, std::move(body));
  if (!response)
    return std::unexpected(response.error());
  if (response->is_error_status())
    return std::unexpected(to_http_error(*response));
  // `body_error` is not consulted here: the platform has already answered below 400, and a lost
  // body must not make the call look failed.
  return std::move(response->body);
}

}  // namespace corvane::dxtrade
