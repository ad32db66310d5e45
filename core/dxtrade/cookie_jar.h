#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::dxtrade {

struct HttpResponse;

// Cookie name → value, one value per name. Attributes (Path, Expires, ...)
// are not kept and nothing is ever removed: the session lives for one process.
using CookieJar = std::map<std::string, std::string>;

// The jar shared by the broker and the push-stream thread. The mutex is held
// only to copy, render or merge, never across a request.
struct SharedCookieJar {
  std::mutex mutex;
  CookieJar jar;
};

// Applies every Set-Cookie value in arrival order: the text before the first
// ";", split at the first "=", both sides trimmed; a value without "=" is
// skipped; a later value replaces an earlier one of the same name.
void merge_set_cookies(CookieJar& jar, const std::vector<std::string>& set_cookies);
void merge_set_cookies(CookieJar& jar, const HttpResponse& response);

// "name=value; name2=value2"; empty for an empty jar.
std::string cookie_header(const CookieJar& jar);

}  // namespace corvane::dxtrade
