#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/error.h"

namespace corvane::dxtrade {

struct HttpHeader {
  std::string name;
  std::string value;

  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};
// Sent in list order; a later entry with the same name replaces an earlier one.
using HeaderList = std::vector<HttpHeader>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::optional<std::string> body;
  // When the answer's head arrived but its body could not be received (cut
  // short, undecodable, timed out), give the answer with `body_error` set
  // instead of failing the request.
  bool report_body_failure = false;
  // False for a request that must reach the platform at most once (orders,
  // cancels, closes, locate issue/accept/decline, account switch): it goes
  // out on a fresh connection that the transport never resends on, no
  // redirect is followed (a redirect answer is returned as it is), and an
  // answer lost after the request may have been sent fails with
  // `BrokerError::outcome_unknown`.
  bool repeatable = true;
};

struct HttpResponse {
  long status = 0;
  std::string url;  // after redirects
  // Where a redirect answer pointed, when it was not followed (a request
  // that is not repeatable is never sent on to it).
  std::optional<std::string> location;
  // Every Set-Cookie value received, redirect hops included, in arrival order.
  std::vector<std::string> set_cookies;
  std::string body;  // empty when `body_error` is set
  // Why the body could not be received (only with `report_body_failure`).
  std::optional<std::string> body_error;

  bool is_error_status() const { return status >= 400; }
};

// The browser-like HTTP client of one connection. Safe to use from several
// threads at once: each request runs on its own easy handle (with its own
// open connections), and the handles share DNS and TLS sessions.
//
// Redirects are followed (up to 5) as a browser would, except where that
// would leak: never from https to http, and never to another origin when the
// request's body would be sent again (307/308) or it carries a CSRF token;
// cookies are not sent to another origin. Decoded bodies are capped (8 MiB).
//
// TLS peers are always verified. A CA bundle named by CURL_CA_BUNDLE or
// SSL_CERT_FILE is honoured, as curl and OpenSSL users expect.
class HttpClient {
 public:
  struct Options {
    std::chrono::seconds connect_timeout{30};
    std::chrono::seconds timeout{30};  // the whole request
  };

  explicit HttpClient(Options options);
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Any response, whatever its status, is Ok; a request that got no response
  // fails with `Http` holding curl's description. Blocks for up to the timeout.
  [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Why a redirect with `status` from `request` to the absolute URL `to` must
// not be followed, or nothing when it may be.
std::optional<std::string> redirect_refusal(const HttpRequest& request, long status,
                                            const std::string& to);

// Whether requests to `url` cross the network unencrypted: plain http to a
// host other than this machine (loopback names and addresses stay local).
bool travels_in_clear_text(const std::string& url);

// "HTTP {status} from {url}: {body}" for a response with an error status.
BrokerError to_http_error(const HttpResponse& response);

// Sends and turns an error status into `to_http_error`.
[[nodiscard]] Result<HttpResponse> send_checked(const HttpClient& client,
                                                const HttpRequest& request);

// Percent-encodes what is special in a URL query value (space, "&", "=",
// "+", "#", "%", non-ASCII, ...); plain symbols and ids such as
// "default:dx-7731042" or "BRK.B" stay as they are.
std::string query_value(std::string_view value);

}  // namespace corvane::dxtrade
