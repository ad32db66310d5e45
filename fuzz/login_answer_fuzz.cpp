// What the login reads from the platform: the start page (CSRF token), the
// Set-Cookie values, and the JSON answer with its success test, the
// trader's words for a refusal and the debug dump. Input: page, NUL, answer
// body; the page's lines double as cookies.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dxtrade/auth.h"
#include "core/dxtrade/cookie_jar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::string_view page = input.substr(0, cut);
  const std::string_view body = cut == std::string_view::npos ? "" : input.substr(cut + 1);

  (void)corvane::dxtrade::scrape_csrf_token(page);

  std::vector<std::string> set_cookies;
  for (std::size_t at = 0; at <= page.size();) {
    const std::size_t end = std::min(page.find('\n', at), page.size());
    set_cookies.emplace_back(page.substr(at, end - at));
    at = end + 1;
  }
  corvane::dxtrade::CookieJar jar;
  corvane::dxtrade::merge_set_cookies(jar, set_cookies);
  (void)corvane::dxtrade::cookie_header(jar);

  auto json = corvane::dxtrade::parse_json_body(body);
  if (json && !corvane::dxtrade::login_succeeded(*json)) {
    (void)corvane::dxtrade::login_refusal_text(*json, "user", "config.toml");
    (void)json->dump();
  }
  return 0;
}
