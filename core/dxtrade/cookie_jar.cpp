/*
 * Turns Set-Cookie values into a map of names to values and renders that map as a Cookie header.
 * `SharedCookieJar` puts one mutex around the same free functions, so both forms follow the same
 * rules. A request with its own jar starts from `snapshot` and returns its changes through
 * `merge_changed`.
 */
#include "core/dxtrade/cookie_jar.h"

#include "core/dxtrade/http_client.h"
#include "core/model/debug_form.h"
#include "core/util/ascii.h"

namespace corvane::dxtrade {

void merge_set_cookies(CookieJar& jar, const std::vector<std::string>& set_cookies) {
  for (std::string_view header : set_cookies) {
    // Without ";" the whole header is the pair. "sid=a=b; Path=/" stores "a=b" under "sid", as
    // only the first "=" splits.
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

std::string cookie_names(std::string_view header) {
  std::vector<std::string> names;
  while (!header.empty()) {
    const auto end = header.find("; ");
    const auto part = header.substr(0, end);
    names.emplace_back(part.substr(0, part.find('=')));
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 2);
  }
  return debug_form(names);
}

std::string SharedCookieJar::header() const {
  std::lock_guard lock(mutex_);
  return cookie_header(jar_);
}

CookieJar SharedCookieJar::snapshot() const {
  std::lock_guard lock(mutex_);
  return jar_;
}

// Takes no lock itself: the overload it calls does, and `std::mutex` must not be locked twice by
// one thread.
void SharedCookieJar::merge(const HttpResponse& response) {
  merge(response.set_cookies);
}

void SharedCookieJar::merge(const std::vector<std::string>& set_cookies) {
  std::lock_guard lock(mutex_);
  merge_set_cookies(jar_, set_cookies);
}

void SharedCookieJar::merge_changed(const CookieJar& before, const CookieJar& after) {
  std::lock_guard lock(mutex_);
  // A cookie missing from `after` is not removed from the jar.
  for (const auto& [name, value] : after) {
    auto was = before.find(name);
    if (was == before.end() || was->second != value)
      jar_[name] = value;
  }
}

}  // namespace corvane::dxtrade
