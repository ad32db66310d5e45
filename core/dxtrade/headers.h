#pragma once

#include <string>
#include <string_view>

#include "core/dxtrade/http_client.h"

namespace corvane::dxtrade {

// The browser's header sets, each in the order the platform's own client
// sends them. `base` is the base URL without trailing "/", `cookie` the
// rendered jar (sent even when empty).

// Eleven headers: the top-level navigation to the start page.
HeaderList page_load_headers();
// Fourteen headers: the login post (no CSRF token yet), with the jar as it
// stood after the page load.
HeaderList login_post_headers(std::string_view base, std::string_view cookie);
// Fifteen headers: the account switch.
HeaderList account_switch_headers(std::string_view base, std::string_view csrf_token,
                                  std::string_view cookie);
// Sixteen headers: every REST call made by script in the page.
HeaderList xhr_headers(std::string_view base, std::string_view csrf_token,
                       std::string_view tracking_id, std::string_view cookie);
// Three headers: the settings write used when the push socket cannot take it.
HeaderList settings_fallback_headers(std::string_view csrf_token, std::string_view cookie);

}  // namespace corvane::dxtrade

namespace corvane::dxtrade {

// Eleven headers: the push thread's periodic account re-post that keeps the
// HTTP session alive while only the socket is in use.
HeaderList session_refresh_headers(std::string_view base, std::string_view csrf_token,
                                   std::string_view tracking_id, std::string_view cookie);

}  // namespace corvane::dxtrade
