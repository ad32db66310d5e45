/*
 * Decides whether an HTTP answer shows that a state-changing request was done. The checks go from
 * the outside in: status, whether the body arrived, what form it has, and last the fields of the
 * JSON object; the first to fail picks the error's kind and text. Their order matters, because
 * later checks rely on earlier ones, such as a body that is not empty before its first character
 * is read. The helpers keep no state and only read what they are given.
 */
#include "core/dxtrade/action_answer.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "core/util/json_depth.h"
#include "core/util/ascii.h"

namespace corvane::dxtrade {

namespace {

using nlohmann::json;

// An empty string counts as absent, so an empty "error" does not signal a failure and the search
// for a reason moves on to the next key.
std::optional<std::string> text_member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return std::nullopt;
  return it->get<std::string>();
}

// A member that names an error code: any value but null and the empty text.
std::optional<std::string> code_member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null())
    return std::nullopt;
  // Strings skip dump(), which would add quotes: "E17" stays E17, and the number 17 becomes 17.
  if (it->is_string())
    return text_member(object, key);
  return it->dump();
}

bool is_failure_status(const std::string& status) {
  // Compares the whole word in any case: "Rejected" matches, "REJECTED_LATE" does not. Other words
  // are not failures by themselves.
  const std::string word = ascii_upper(status);
  return word == "REJECTED" || word == "FAILED" || word == "FAILURE" || word == "ERROR";
}

// Only a real boolean false counts; a missing member, null or the text "false" does not.
bool says_false(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && !it->get<bool>();
}

// The platform's reason when the object says the request failed.
std::optional<std::string> failure_reason(const json& object) {
  const auto status = text_member(object, "status");
  const auto code = code_member(object, "errorCode");
  const auto error = text_member(object, "error");
  // One sign of failure is enough, even beside a claim of success:
  // {"success":true,"errorCode":"E1"} has failed.
  const bool failed = (status && is_failure_status(*status)) || code || error ||
                      says_false(object, "success") || says_false(object, "successful");
  if (!failed)
    return std::nullopt;
  // "message" is preferred as the reason but is no sign of failure, since a successful answer may
  // carry one too.
  std::optional<std::string> reason = text_member(object, "message");
  for (const char* key : {"rejectReason", "reason", "error"}) {
    if (!reason)
      reason = text_member(object, key);
  }
  std::vector<std::string> labels;
  if (status)
    labels.push_back("status " + *status);
  if (code)
    labels.push_back("errorCode " + *code);
  if (!reason) {
    // Reached when only a false flag marks the failure, as in {"success":false}; the whole object
    // is then the best reason there is.
    if (labels.empty())
      return object.dump();
    return fmt::format("{}", fmt::join(labels, ", "));
  }
  if (labels.empty())
    return *reason;
  // Message "No funds" with status REJECTED and errorCode 17 reads "No funds (status REJECTED,
  // errorCode 17)".
  return fmt::format("{} ({})", *reason, fmt::join(labels, ", "));
}

std::string_view trim_front(std::string_view s) {
  // The cast is needed because isspace is undefined for negative values, which bytes above 127 are
  // where char is signed.
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
    s.remove_prefix(1);
  return s;
}

// What an HTML page is about: its title, or the start of its text.
std::string html_gist(std::string_view page) {
  // Positions found in the lowered copy are used on `page` itself, so lowering must not change the
  // length. The cap bounds the work on a huge page.
  const std::string lower = ascii_lower(page.substr(0, 64 * 1024));
  const auto open = lower.find("<title");
  // Each step passes npos on, so one test of `close` covers all three searches. Looking for '>'
  // skips attributes, as in <title lang="en">.
  const auto start = open == std::string::npos ? open : lower.find('>', open);
  const auto close = start == std::string::npos ? start : lower.find("</title", start);
  if (close != std::string::npos) {
    std::string_view title = page.substr(start + 1, close - start - 1);
    title = trim_front(title);
    while (!title.empty() && std::isspace(static_cast<unsigned char>(title.back())))
      title.remove_suffix(1);
    if (!title.empty())
      return fmt::format("\"{:.200}\"", title);
  }
  return fmt::format("{:.200}", page);
}

// Other 3xx codes, such as 304, fall through to the unexpected-status branch of
// checked_action_answer.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Result<std::string> checked_action_answer(const HttpResponse& response, std::string_view what) {
  if (response.is_error_status())
    return std::unexpected(to_http_error(response));
  const long status = response.status;
  if (is_redirect(status)) {
    return std::unexpected(BrokerError::http(fmt::format(
        "{} failed: HTTP {} from {} redirects to {} instead of answering (the session may have "
        "ended); the request was not sent there",
        what, status, response.url, response.location.value_or("an unnamed place"))));
  }
  if (status < 200 || status >= 300) {
    return std::unexpected(BrokerError::http(
        fmt::format("{} failed: unexpected HTTP {} from {}{}{:.200}", what, status, response.url,
                    response.body.empty() ? "" : ": ", response.body)));
  }
  // The head says done but what was done (an order id, say) is lost: not a
  // failure to be retried.
  if (response.body_error) {
    return std::unexpected(BrokerError::outcome_unknown(
        fmt::format("{} answered HTTP {} from {}, but the answer's body could not be received "
                    "({}); the request may have been done",
                    what, status, response.url, *response.body_error)));
  }
  const std::string_view body = trim_front(response.body);
  if (body.empty()) {
    return std::unexpected(BrokerError::http(
        fmt::format("{} failed: HTTP {} from {} came with an empty body instead of a result", what,
                    status, response.url)));
  }
  // No JSON value starts with '<', so this takes nothing from the parser and gives a clearer text
  // than a parse error.
  if (body.front() == '<') {
    return std::unexpected(BrokerError::http(
        fmt::format("{} failed: HTTP {} from {} is an HTML page instead of a result: {}", what,
                    status, response.url, html_gist(body))));
  }
  // Checked first: a value nested that deep would overflow the stack.
  json parsed = json_nesting_error(body) ? json(json::value_t::discarded)
                                         : json::parse(body, nullptr, /*allow_exceptions=*/false);
  // Malformed text and text nested too deeply both arrive here as a discarded value.
  if (parsed.is_discarded()) {
    return std::unexpected(
        BrokerError::http(fmt::format("{} failed: HTTP {} from {} is not a JSON result: {:.200}",
                                      what, status, response.url, response.body)));
  }
  // An array or a bare number is valid JSON but has no members for failure_reason to judge.
  if (!parsed.is_object()) {
    return std::unexpected(
        BrokerError::http(fmt::format("{} failed: HTTP {} from {} is not a JSON object: {:.200}",
                                      what, status, response.url, response.body)));
  }
  if (auto reason = failure_reason(parsed)) {
    return std::unexpected(BrokerError::rejected(fmt::format("{}: {}", what, *reason)));
  }
  // Returns the body as received, including any leading whitespace that was skipped for the
  // checks.
  return response.body;
}

}  // namespace corvane::dxtrade
