#include "core/dxtrade/cookie_jar.h"

#include <string_view>

#include "core/dxtrade/http_client.h"

namespace corvane::dxtrade {

namespace {
std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos)
    return {};
  auto last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}
}  // namespace

void merge_set_cookies(CookieJar& jar, const std::vector<std::string>& set_cookies) {
  for (std::string_view header : set_cookies) {
    std::string_view pair = header.substr(0, header.find(';'));
    auto eq = pair.find('=');
    if (eq == std::string_view::npos)
      continue;
    jar[std::string(trim(pair.substr(0, eq)))] = std::string(trim(pair.substr(eq + 1)));
  }
}

void merge_set_cookies(CookieJar& jar, const HttpResponse& response) {
  merge_set_cookies(jar, response.set_cookies);
}

std::string cookie_header(const CookieJar& jar) {
  std::string out;
  for (const auto& [name, value] : jar) {
    if (!out.empty())
      out += "; ";
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

}  // namespace corvane::dxtrade
