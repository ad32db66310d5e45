// The three short-locate operations: one POST each, the outcome reported
// later over the push stream. Every step goes to the diagnostic log.
#include "core/dxtrade/short_locate.h"

#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/dxtrade/diag_log.h"
#include "core/dxtrade/dxtrade_broker.h"
#include "core/dxtrade/headers.h"
#include "core/dxtrade/wire/json_fields.h"
#include "core/util/ascii.h"

namespace corvane::dxtrade {

namespace {

// A string member of a JSON object, when the text is an object having one.
std::optional<std::string> string_member(const nlohmann::json& j, const char* key) {
  // The error path of short_locate_post hands over whatever its parse gave. A discarded parse
  // result is no object either, so it ends here with no value.
  if (!j.is_object())
    return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string())
    return std::nullopt;
  return it->get<std::string>();
}

// The status words with which the platform says that it did not take a
// request. Everything else (OK, SUCCESS, ACCEPTED, ...) is taken.
bool failing_status(std::string_view status) {
  // The whole word must match after the change to upper case: "Rejected" fails, while
  // "REJECTED_LATER" would count as taken. A new failing word has to be added to this list.
  const std::string word = ascii_upper(status);
  for (std::string_view failing : {"FAILED", "FAILURE", "FAIL", "ERROR", "REJECTED", "DENIED"}) {
    if (word == failing)
      return true;
  }
  return false;
}

// The platform's own words for a failing answer.
std::string failure_reason(const nlohmann::json& body) {
  // The order is the priority. An empty or non-string member is passed over, so {"message": "",
  // "error": "No shares"} gives "No shares".
  for (const char* key : {"message", "errorMessage", "error", "reason"}) {
    if (auto text = string_member(body, key); text && !text->empty())
      return *text;
  }
  // The code may be a number or a string, and identifier_text turns either into text: 17 becomes
  // "error code 17".
  if (auto code = body.find("errorCode"); code != body.end() && !code->is_null()) {
    if (auto text = json_read::identifier_text(*code); text && !text->empty())
      return fmt::format("error code {}", *text);
  }
  return "unknown error";
}

bool looks_like_html(std::string_view body) {
  // Leading white space is skipped, and a body whose first other character is not '<' is ruled out
  // at once, as JSON text is.
  const auto start = body.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || body[start] != '<')
    return false;
  // Only the first 64 characters are looked at, which bounds the copy for a large page. Markup
  // without one of these tags in that stretch is left to the JSON parse, which refuses it.
  const std::string head = ascii_upper(body.substr(start, 64));
  return head.starts_with("<!DOCTYPE HTML") || head.starts_with("<HTML") ||
         head.find("<HEAD") != std::string::npos || head.find("<BODY") != std::string::npos;
}

bool blank(std::string_view text) {
  // An empty text has no such character either, so it counts as blank too.
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

// The checks go from the outside in: status, then the form of the body, then what the object says.
// Each later check relies on the earlier ones, and the first that fails words the error. A 302 on
// an issue gives "Short locate issue failed: the platform answered with a redirect (HTTP 302)",
// whatever its body holds.
Result<std::optional<std::string>> read_locate_answer(std::string_view operation, long status,
                                                      std::string_view body) {
  auto not_an_answer = [&](std::string_view what) {
    return std::unexpected(BrokerError::http(fmt::format(
        "Short locate {} failed: the platform answered {} (HTTP {})", operation, what, status)));
  };
  // The request was not followed to where a redirect points: the platform
  // sent us somewhere else instead of taking it.
  if (status >= 300 && status < 400)
    return not_an_answer("with a redirect");
  if (blank(body))
    return not_an_answer("with an empty body");
  if (looks_like_html(body))
    return not_an_answer("with an HTML page");
  // With exceptions turned off, a body that does not parse comes back as a discarded value, which
  // has to be tested before anything else is asked of it.
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded())
    return not_an_answer("with a body that is not JSON");
  // An array or a bare string is valid JSON as well. The member lookups below count on an object.
  if (!json.is_object())
    return not_an_answer("with JSON that is not an object");
  const auto status_word = string_member(json, "status");
  const auto success = json.find("success");
  // One sign of failure is enough, and a good status does not outweigh the others: {"status":
  // "OK", "errorCode": 12} is a refusal. An errorCode of null is no sign, and a "success" that is
  // not a boolean is ignored.
  const bool failed = (status_word && failing_status(*status_word)) ||
                      (json.contains("errorCode") && !json.at("errorCode").is_null()) ||
                      (success != json.end() && success->is_boolean() && !success->get<bool>());
  if (failed) {
    return std::unexpected(BrokerError::rejected(failure_reason(json)));
  }
  // The id may arrive as a number or as a string; 4711 and "4711" both give the text "4711".
  if (auto id = json.find("shortLocateOrderId"); id != json.end() && !id->is_null()) {
    if (auto text = json_read::identifier_text(*id); text && !text->empty())
      return text;
  }
  // Taken, but with no id to report. This is a success holding an empty optional, which callers
  // must tell apart from the error side of the result.
  return std::optional<std::string>();
}

// Sends one locate request and sorts the outcome. A response without an error status is judged by
// read_locate_answer; a missing response or an error status goes on to the second half, where the
// error is built from the body or from the failure text. All three public operations come through
// here, so the cookies, the logging and the rule against repeating are kept in one place.
Result<std::optional<std::string>> DxTradeBroker::short_locate_post(std::string_view operation,
                                                                    const std::string& url) {
  sls_log(*diagnostics_, fmt::format("[sls] POST {} ({})", url, operation));
  // The header is built once, so the log lines describe the same cookies that the request carries.
  const std::string cookie = cookies_->header();
  sls_log(*diagnostics_,
          fmt::format("[sls] Cookie keys: {} (len={})", cookie_names(cookie), cookie.size()));

  HttpRequest request{"POST", url,
                      dxtrade::xhr_headers(base_url_, csrf_token_, tracking_id_, cookie),
                      std::string()};
  // Sent at most once: a second issue is a second locate, a second accept
  // may fail although the first one took.
  request.repeatable = false;
  auto response = client_->send(request);
  if (response && !response->is_error_status()) {
    // Merged before the answer is judged, so new cookies are kept even when the platform refuses
    // the request.
    cookies_->merge(*response);
    if (operation == "issue" && !response->set_cookies.empty()) {
      sls_log(*diagnostics_, fmt::format("[sls] issue Set-Cookie received: {} cookies updated",
                          response->set_cookies.size()));
    }
    // The precision in the format cuts the logged body at 500 characters; the full body is still
    // what gets read.
    sls_log(*diagnostics_, fmt::format("[sls] {} response ({}): {:.500}", operation, response->status,
                        response->body));
    auto answer = read_locate_answer(operation, response->status, response->body);
    if (!answer) {
      // A refusal carries the platform's reason alone.
      const auto& error = answer.error();
      if (error.kind() == BrokerError::Kind::Rejected)
        sls_log(*diagnostics_,
                fmt::format("[sls] {} REJECTED by server: {}", operation, error.message()));
      else
        sls_log(*diagnostics_, fmt::format("[sls] {} FAILED: {}", operation, error.message()));
    }
    return answer;
  }

  // Reached when there was no response or it had an error status. Without a response error_body
  // stays empty, the parse below is discarded, and the message rests on `failure` alone.
  std::string failure;
  std::string error_body;
  if (!response) {
    failure = response.error().message();
    sls_log(*diagnostics_, fmt::format("[sls] Non-HTTP error (connection/timeout): {}", failure));
    // Returned unchanged and before any rewording, so the caller can still see that the request
    // may have been taken. Wrapping it in a new error below would lose that.
    if (response.error().outcome_unknown()) {
      sls_log(*diagnostics_, fmt::format("[sls] {} OUTCOME UNKNOWN: {}", operation, failure));
      return std::unexpected(response.error());
    }
  } else {
    failure = to_http_error(*response).message();
    cookies_->merge(*response);
    error_body = response->body;
    sls_log(*diagnostics_, fmt::format("[sls] HTTP {} response body: {:.500}", response->status, error_body));
  }
  sls_log(*diagnostics_, fmt::format("[sls] {} FAILED: {} body={:.500}", operation, failure, error_body));
  const auto body = nlohmann::json::parse(error_body, nullptr, false);
  // "message" wins over "error", and an empty "message" counts as none.
  auto reason = string_member(body, "message");
  if (!reason || reason->empty())
    reason = string_member(body, "error");
  // A reason in the body outranks the HTTP status: an error status with {"message": "No shares"}
  // becomes Rejected with just "No shares". Without a reason the text starts "Short locate issue
  // failed:" and the kind is Connection or Http.
  if (reason && !reason->empty())
    return std::unexpected(BrokerError::rejected(std::move(*reason)));
  auto text = fmt::format("Short locate {} failed: {}", operation, failure);
  // The platform never got the request: the network is what to look at.
  if (!response && response.error().kind() == BrokerError::Kind::Connection)
    return std::unexpected(BrokerError::connection(std::move(text)));
  return std::unexpected(BrokerError::http(std::move(text)));
}

// A success means only that the platform took the request. The returned id is empty when the
// answer carried none.
Result<std::optional<std::string>> DxTradeBroker::request_short_locate(
    std::string_view symbol, std::int64_t quantity, std::string_view /*destination*/) {
  const auto account = active_account().value_or("");
  return short_locate_post(
      "issue", fmt::format("{}/api/shortlocate/issue?accountId={}&symbol={}&quantity={}", base_url_,
                           query_value(account), query_value(symbol), quantity));
}

Status DxTradeBroker::accept_short_locate(std::string_view locate_id) {
  const auto account = active_account().value_or("");
  // Only success or failure matters here; an id in the answer is dropped.
  auto answer = short_locate_post(
      "accept", fmt::format("{}/api/shortlocate/accept?accountId={}&shortLocateOrderId={}",
                            base_url_, query_value(account), query_value(locate_id)));
  if (!answer)
    return std::unexpected(std::move(answer.error()));
  return {};
}

Status DxTradeBroker::decline_short_locate(std::string_view locate_id) {
  const auto account = active_account().value_or("");
  // The id goes out as `locateId`, whereas accept sends it as `shortLocateOrderId`.
  auto answer = short_locate_post(
      "decline", fmt::format("{}/api/shortlocate/decline?accountId={}&locateId={}", base_url_,
                             query_value(account), query_value(locate_id)));
  if (!answer)
    return std::unexpected(std::move(answer.error()));
  return {};
}

}  // namespace corvane::dxtrade
