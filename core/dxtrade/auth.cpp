#include "core/dxtrade/auth.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/dxtrade/action_answer.h"
#include "core/dxtrade/headers.h"
#include "core/model/diagnostics.h"
#include "core/util/json_depth.h"

namespace corvane::dxtrade {

std::string normalize_base_url(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/')
    base_url.remove_suffix(1);
  return std::string(base_url);
}

std::string scrape_csrf_token(std::string_view page) {
  auto name = page.find("name=\"csrf\"");
  if (name == std::string_view::npos)
    return {};
  constexpr std::string_view kContent = "content=\"";
  auto content = page.find(kContent, name);
  if (content == std::string_view::npos)
    return {};
  auto start = content + kContent.size();
  auto end = page.find('"', start);
  if (end == std::string_view::npos)
    return {};
  return std::string(page.substr(start, end - start));
}

bool login_succeeded(const nlohmann::json& response) {
  static const nlohmann::json::json_pointer kSuccessful("/loginInfoTO/successful");
  if (!response.contains(kSuccessful))
    return false;
  const auto& flag = response.at(kSuccessful);
  return flag.is_boolean() && flag.get<bool>();
}

namespace {

std::string cut_to(std::string text, std::size_t limit) {
  if (text.size() > limit)
    text.resize(limit);
  return text;
}

// The text member `key` of the login answer's loginInfoTO, when it has one.
std::string login_info_text(const nlohmann::json& response, const char* key) {
  auto info = response.find("loginInfoTO");
  if (info == response.end() || !info->is_object())
    return {};
  auto value = info->find(key);
  return value != info->end() && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

std::string login_refusal_text(const nlohmann::json& response, std::string_view username,
                               std::string_view config_file, RefusalAdvice advice) {
  static const nlohmann::json::json_pointer kSuccessful("/loginInfoTO/successful");
  const bool refused =
      response.is_object() && response.contains(kSuccessful) && response.at(kSuccessful) == false;
  if (!refused) {
    // Not the platform's "no": nothing says the credentials are at fault.
    return fmt::format(
        "the platform's answer to the login of '{}' did not say it succeeded (set CORVANE_DEBUG "
        "to see the answer)",
        username);
  }
  std::string reason = login_info_text(response, "message");
  if (reason.empty())
    reason = login_info_text(response, "errorCode");
  const std::string refused_text =
      fmt::format("the platform refused the user name or password for '{}'{}", username,
                  reason.empty() ? std::string() : fmt::format(" ({})", cut_to(reason, 200)));
  if (advice == RefusalAdvice::RunLogin) {
    return refused_text +
           ". Nothing was stored; the credentials stored before are kept. Run 'corvane-cli "
           "login' again with the right ones.";
  }
  return fmt::format(
      "{}. Put the right username and password in [broker] of {}; the next start moves them "
      "into the credential store.",
      refused_text,
      config_file.empty() ? std::string_view("the configuration file") : config_file);
}

Result<nlohmann::json> parse_json_body(std::string_view body) {
  // Refused before parsing: a parsed value that deep would overflow the
  // stack when it is later copied or printed.
  if (auto too_deep = json_nesting_error(body)) {
    return std::unexpected(BrokerError::io(fmt::format("Failed to read JSON: {}", *too_deep)));
  }
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(BrokerError::io(fmt::format("Failed to read JSON: {}", e.what())));
  }
}

Result<std::string> login(const HttpClient& client, std::string_view base_url, CookieJar& jar,
                          std::string_view username, std::string_view password,
                          std::string_view config_file, const Diagnostics& diag,
                          RefusalAdvice advice) {
  const std::string base = normalize_base_url(base_url);

  auto page = send_checked(client, {"GET", base, page_load_headers(), std::nullopt});
  if (!page)
    return std::unexpected(page.error());
  merge_set_cookies(jar, *page);
  std::string token = scrape_csrf_token(page->body);

  const nlohmann::json body = {{"password", password}, {"username", username}};
  auto posted = send_checked(client, {"POST", base + "/api/auth/login",
                                      login_post_headers(base, cookie_header(jar)), body.dump()});
  if (!posted)
    return std::unexpected(posted.error());
  merge_set_cookies(jar, *posted);

  auto json = parse_json_body(posted->body);
  if (!json)
    return std::unexpected(json.error());
  if (!login_succeeded(*json)) {
    // The raw answer is for whoever debugs the platform, not for the trader.
    diag.debug(Log::Auth, "login answer: {}\n", cut_to(json->dump(), 500));
    return std::unexpected(BrokerError::login(login_refusal_text(*json, username, config_file, advice)));
  }
  return token;
}

Status switch_account(const HttpClient& client, std::string_view base_url,
                      std::string_view csrf_token, std::string_view account_id, CookieJar& jar,
                      const Diagnostics& diag) {
  const std::string base = normalize_base_url(base_url);
  HttpRequest request{
      "POST", fmt::format("{}/api/accounts/switch?accountId={}", base, query_value(account_id)),
      account_switch_headers(base, csrf_token, cookie_header(jar)), std::nullopt};
  // Sent once: every later request and push depends on which account the
  // platform settled on, and a switch resent behind our back could land
  // after one we sent since.
  request.repeatable = false;
  request.report_body_failure = true;
  auto response = client.send(request);
  if (!response)
    return std::unexpected(response.error());
  merge_set_cookies(jar, *response);
  if (response->is_error_status()) {
    const std::string line = fmt::format("switch_account got {} for account {}: {}\n",
                                         response->status, account_id, response->body);
    // 409 is the platform saying the account is current already: a detail,
    // and the one error status that leaves the session where it was asked
    // to be. Anything else leaves it on another account.
    if (response->status == 409) {
      diag.progress(Log::Auth, "{}", line);
      return {};
    }
    diag.problem(Log::Auth, "{}", line);
    return std::unexpected(BrokerError::http(fmt::format(
        "switch to account {} refused: {}", account_id, to_http_error(*response).message())));
  }
  auto answer = checked_action_answer(*response, "account switch");
  if (!answer) {
    if (answer.error().outcome_unknown())
      return std::unexpected(answer.error());
    auto text =
        fmt::format("switch to account {} not confirmed: {}", account_id, answer.error().message());
    // The platform's own "no" stays one; an answer that is no answer is HTTP.
    if (answer.error().kind() == BrokerError::Kind::Rejected)
      return std::unexpected(BrokerError::rejected(std::move(text)));
    return std::unexpected(BrokerError::http(std::move(text)));
  }
  return {};
}

}  // namespace corvane::dxtrade
