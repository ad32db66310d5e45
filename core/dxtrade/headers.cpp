/*
 * Builds the ordered header lists that the HTTP client sends for the page load, the login, the
 * account switch, REST calls and session upkeep. Requests made by script share one builder that
 * takes the two tokens as options, while the other lists are written out in full. Nothing is
 * stored here: callers pass in the current tokens and rendered cookies, and get a list that owns
 * its strings.
 */
#include "core/dxtrade/headers.h"

#include <optional>

namespace corvane::dxtrade {

namespace {
constexpr const char* kJson = "application/json; charset=UTF-8";
constexpr const char* kLanguage = "en-US,en;q=0.9";
// The client turns on decoding when a list has Accept-Encoding, using its own constant with the
// same text. Keep the two equal.
constexpr const char* kEncoding = "gzip, deflate, br, zstd";
// Version 133 and the platform below agree with the client's user agent string, so change them
// together.
constexpr const char* kSecChUa =
    "\"Not(A:Brand\";v=\"99\", \"Google Chrome\";v=\"133\", \"Chromium\";v=\"133\"";
constexpr const char* kPlatform = "\"Linux\"";

std::string referer(std::string_view base) { return std::string(base) + "/"; }
}  // namespace

HeaderList page_load_headers() {
  return {
      {"Accept",
       "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/"
       "*;q=0.8"},
      {"Accept-Language", kLanguage},
      {"Accept-Encoding", kEncoding},
      {"Sec-CH-UA", kSecChUa},
      {"Sec-CH-UA-Mobile", "?0"},
      {"Sec-CH-UA-Platform", kPlatform},
      {"Sec-Fetch-Dest", "document"},
      {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-Site", "none"},
      {"Sec-Fetch-User", "?1"},
      {"Upgrade-Insecure-Requests", "1"},
  };
}

namespace {
// The request made by script in the page: the login post, the account switch
// and every REST call differ only in the CSRF token and the tracking id.
HeaderList script_headers(std::string_view base, std::string_view cookie,
                          std::optional<std::string_view> csrf_token,
                          std::optional<std::string_view> tracking_id) {
  HeaderList list{
      {"Content-Type", kJson},
      {"Accept", "*/*"},
      {"Accept-Language", kLanguage},
      {"Accept-Encoding", kEncoding},
      {"X-Requested-With", "XMLHttpRequest"},
  };
  // The tokens go in before the tail is appended, which fixes their place in the order. With 5
  // headers before and 9 after, the list has 14, 15 or 16 entries. An empty token still adds its
  // header; only nullopt leaves it out.
  if (csrf_token)
    list.push_back({"X-CSRF-Token", std::string(*csrf_token)});
  if (tracking_id)
    list.push_back({"X-Atmosphere-tracking-id", std::string(*tracking_id)});
  list.insert(list.end(), {
                              {"Sec-CH-UA", kSecChUa},
                              {"Sec-CH-UA-Mobile", "?0"},
                              {"Sec-CH-UA-Platform", kPlatform},
                              {"Sec-Fetch-Dest", "empty"},
                              {"Sec-Fetch-Mode", "cors"},
                              {"Sec-Fetch-Site", "same-origin"},
                              {"Origin", std::string(base)},
                              {"Referer", referer(base)},
                              {"Cookie", std::string(cookie)},
                          });
  return list;
}
}  // namespace

HeaderList login_post_headers(std::string_view base, std::string_view cookie) {
  return script_headers(base, cookie, std::nullopt, std::nullopt);
}

// The CSRF header also makes the client refuse to follow a redirect to another origin.
HeaderList account_switch_headers(std::string_view base, std::string_view csrf_token,
                                  std::string_view cookie) {
  return script_headers(base, cookie, csrf_token, std::nullopt);
}

HeaderList xhr_headers(std::string_view base, std::string_view csrf_token,
                       std::string_view tracking_id, std::string_view cookie) {
  return script_headers(base, cookie, csrf_token, tracking_id);
}

// With no Accept-Encoding in this list, the client leaves response decoding off.
HeaderList settings_fallback_headers(std::string_view csrf_token, std::string_view cookie) {
  return {
      {"Content-Type", kJson},
      {"X-CSRF-Token", std::string(csrf_token)},
      {"Cookie", std::string(cookie)},
  };
}

}  // namespace corvane::dxtrade

namespace corvane::dxtrade {

// Not built by script_headers, which would add the language, encoding and three Sec-CH-UA headers
// and place Cookie last instead of before Origin.
HeaderList session_refresh_headers(std::string_view base, std::string_view csrf_token,
                                   std::string_view tracking_id, std::string_view cookie) {
  return {
      {"Content-Type", kJson},
      {"Accept", "*/*"},
      {"X-Requested-With", "XMLHttpRequest"},
      {"X-CSRF-Token", std::string(csrf_token)},
      {"X-Atmosphere-tracking-id", std::string(tracking_id)},
      {"Cookie", std::string(cookie)},
      {"Origin", std::string(base)},
      {"Referer", referer(base)},
      {"Sec-Fetch-Dest", "empty"},
      {"Sec-Fetch-Mode", "cors"},
      {"Sec-Fetch-Site", "same-origin"},
  };
}

}  // namespace corvane::dxtrade
