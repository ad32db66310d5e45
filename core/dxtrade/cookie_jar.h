#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::dxtrade {

struct HttpResponse;

// Cookie name → value, one value per name. Attributes (Path, Expires, ...)
// are not kept and nothing is ever removed: the session lives for one process.
using CookieJar = std::map<std::string, std::string>;

// Applies every Set-Cookie value in arrival order: the text before the first
// ";", split at the first "=", both sides trimmed; a value without "=" is
// skipped; a later value replaces an earlier one of the same name.
void merge_set_cookies(CookieJar& jar, const std::vector<std::string>& set_cookies);
void merge_set_cookies(CookieJar& jar, const HttpResponse& response);

// "name=value; name2=value2"; empty for an empty jar.
std::string cookie_header(const CookieJar& jar);

// `["a", "b"]`: the names of a rendered Cookie header, never the values, for
// diagnostics that must not leak a session.
std::string cookie_names(std::string_view header);

// The jar shared by the broker and the push-stream thread.
//
// Thread safety: every member may be called from any thread. The lock is held
// only to copy, render or merge, never across a request, so a request made
// with one thread's header may race another thread's merge; the later merge
// wins per name, as it would in a browser.
class SharedCookieJar {
 public:
  SharedCookieJar() = default;
  explicit SharedCookieJar(CookieJar initial) : jar_(std::move(initial)) {}
  SharedCookieJar(const SharedCookieJar&) = delete;
  SharedCookieJar& operator=(const SharedCookieJar&) = delete;

  // The Cookie header for the jar as it is now.
  std::string header() const;
  // A copy, for a request that works on its own jar (the account switch).
  CookieJar snapshot() const;
  // Applies a response's Set-Cookie values (see `merge_set_cookies`).
  void merge(const HttpResponse& response);
  void merge(const std::vector<std::string>& set_cookies);
  // Takes from `after` only the cookies that differ from `before`, so a
  // request run on a snapshot does not undo what another thread merged
  // meanwhile.
  void merge_changed(const CookieJar& before, const CookieJar& after);

 private:
  mutable std::mutex mutex_;
  CookieJar jar_;
};

}  // namespace corvane::dxtrade
