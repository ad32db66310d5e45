#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/dxtrade/cookie_jar.h"
#include "core/dxtrade/http_client.h"
#include "core/model/diagnostics.h"
#include "core/model/error.h"

namespace corvane::dxtrade {

// Base URL with every trailing "/" removed.
std::string normalize_base_url(std::string_view base_url);

// The content of the first "content=\"" after the first name="csrf" in the
// page, up to the next double quote; empty when any part is missing.
std::string scrape_csrf_token(std::string_view page);

// True exactly when /loginInfoTO/successful is the boolean true.
bool login_succeeded(const nlohmann::json& response);

// Where a refused login sends the trader for new credentials: the
// configuration file (whose next load moves them into the credential store),
// or the `login` command, which stores only what the platform accepted.
enum class RefusalAdvice { EditConfigFile, RunLogin };

// The trader's words for a login answer that is not a success: a refusal
// names the user and tells how to give new credentials (`advice`;
// `config_file` names the file for EditConfigFile); any other answer says
// only that it did not confirm the login.
std::string login_refusal_text(const nlohmann::json& response, std::string_view username,
                               std::string_view config_file,
                               RefusalAdvice advice = RefusalAdvice::EditConfigFile);

// Loads the start page, scrapes the CSRF token and posts the credentials.
// Returns the token (possibly empty). The jar collects the session cookies.
// A login the platform did not confirm fails with `Login` and
// `login_refusal_text`; its raw answer goes to `diag`'s debug lines only.
[[nodiscard]] Result<std::string> login(const HttpClient& client, std::string_view base_url,
                                        CookieJar& jar, std::string_view username,
                                        std::string_view password, std::string_view config_file,
                                        const Diagnostics& diag,
                                        RefusalAdvice advice = RefusalAdvice::EditConfigFile);

// Makes `account_id` the session's account, sending the request at most
// once. The caller holds the jar for the whole call; the answer's cookies are
// merged whatever it says. An error status is reported on `diag`;
// only 409 (already on that account) counts as success, any other fails with
// `Http` naming the status and body. A success answer must be a JSON object
// that does not say it failed (a redirect, page or empty body is not one).
// A lost answer fails as outcome unknown: the platform may have switched.
[[nodiscard]] Status switch_account(const HttpClient& client, std::string_view base_url,
                                    std::string_view csrf_token, std::string_view account_id,
                                    CookieJar& jar, const Diagnostics& diag);

// Parses a response body as JSON; Io "Failed to read JSON: {}" otherwise,
// also for a body nested deeper than `kMaxJsonDepth`. Every JSON answer of
// the platform is read through here or through the push envelope.
[[nodiscard]] Result<nlohmann::json> parse_json_body(std::string_view body);

}  // namespace corvane::dxtrade
