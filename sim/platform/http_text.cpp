/*
 * Turns raw request text into values the endpoints can use, and builds their JSON answers. A
 * request target is cut into path and query first and only then decoded, after which single
 * parameters are looked up and converted to integers. Malformed input is reported as an empty
 * optional or kept as literal text, not thrown, so callers choose the error answer. The functions
 * share no state and can be called in any order.
 */
#include "sim/platform/http_text.h"
#include "core/util/ascii.h"

#include <algorithm>
#include <charconv>

namespace corvane::sim {

using nlohmann::json;

std::optional<std::string> header(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (ascii_iequals(n, name)) {
      return v;
    }
  }
  return std::nullopt;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      // Both characters must be hex digits, hence the check on the end pointer: "%41" becomes "A",
      // while "%4G" and a cut-off "%4" stay as they are.
      unsigned value = 0;
      auto [p, ec] = std::from_chars(s.data() + i + 1, s.data() + i + 3, value, 16);
      if (ec == std::errc{} && p == s.data() + i + 3) {
        out += static_cast<char>(value);
        i += 2;
      } else {
        out += '%';
      }
    } else {
      out += s[i];
    }
  }
  return out;
}

std::pair<std::string, Query> split_target(std::string_view target) {
  const auto q = target.find('?');
  // Without a '?', q is npos and substr takes the whole target. The path is not percent-decoded.
  std::string path(target.substr(0, q));
  Query query;
  if (q != std::string_view::npos) {
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
      const auto amp = rest.find('&');
      const auto item = rest.substr(0, amp);
      const auto eq = item.find('=');
      if (!item.empty()) {
        // Splitting happens before decoding, so an encoded %26 or %3D stays part of its value. A
        // name without '=' gets an empty value.
        query.emplace(
            percent_decode(item.substr(0, eq)),
            eq == std::string_view::npos ? std::string() : percent_decode(item.substr(eq + 1)));
      }
      rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
  }
  return {std::move(path), std::move(query)};
}

std::optional<std::string> param(const Query& q, const std::string& name) {
  auto it = q.find(name);
  if (it == q.end())
    return std::nullopt;
  return it->second;
}

std::optional<std::int64_t> to_int(std::string_view s) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Partial matches such as "12a", a leading '+' or space, and values beyond 64 bits are all
  // refused. Negative numbers pass, so callers check the range themselves.
  if (ec != std::errc{} || p != s.data() + s.size() || s.empty())
    return std::nullopt;
  return v;
}

std::map<std::string, std::string, std::less<>> parse_cookies(std::string_view text) {
  std::map<std::string, std::string, std::less<>> out;
  while (!text.empty()) {
    const auto semi = text.find(';');
    const auto item = trim(text.substr(0, semi));
    const auto eq = item.find('=');
    if (eq != std::string_view::npos) {
      // emplace keeps the first value when a cookie name repeats. Only the first '=' separates, so
      // a value may contain more of them.
      out.emplace(std::string(trim(item.substr(0, eq))), std::string(trim(item.substr(eq + 1))));
    }
    text = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
  }
  return out;
}

HttpReply json_reply(int status, const json& body) {
  HttpReply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::string(kJsonType));
  // Text from a request (a query parameter echoed in a message) may not be
  // UTF-8; it is replaced rather than failing the answer.
  r.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return r;
}

HttpReply error_reply(int status, std::string_view code, std::string_view message) {
  return json_reply(status, json{{"errorCode", code}, {"message", message}});
}

HttpReply locate_error(int status, std::string_view message) {
  return json_reply(status, json{{"status", "ERROR"}, {"message", message}});
}

std::optional<json> json_body(const HttpRequest& req) {
  // With exceptions turned off, a failed parse yields a discarded value. An empty body counts as a
  // failure too.
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded())
    return std::nullopt;
  return body;
}

}  // namespace corvane::sim
