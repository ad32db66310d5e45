#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "sim/header_list.h"

namespace corvane::sim {

struct HttpRequest {
  std::string method;
  std::string target;
  HeaderList headers;  // in received order
  std::string body;
};

struct HttpReply {
  int status = 200;
  HeaderList headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // wait this long before answering
  bool hang_up = false;                // close the connection instead of answering
};

inline constexpr std::string_view kJsonType = "application/json;charset=UTF-8";

// Query parameters, percent-decoded; a name may repeat.
using Query = std::multimap<std::string, std::string>;

// The first header of that name, compared without regard to case.
std::optional<std::string> header(const HeaderList& headers, std::string_view name);
std::string percent_decode(std::string_view s);
// The path and the decoded query of a request target.
std::pair<std::string, Query> split_target(std::string_view target);
// The first value of a query parameter.
std::optional<std::string> param(const Query& query, const std::string& name);
// A whole decimal integer, nothing else.
std::optional<std::int64_t> to_int(std::string_view s);
// name=value pairs of a Cookie header.
std::map<std::string, std::string, std::less<>> parse_cookies(std::string_view text);

HttpReply json_reply(int status, const nlohmann::json& body);
// The platform's REST error: {"errorCode": ..., "message": ...}.
HttpReply error_reply(int status, std::string_view code, std::string_view message);
// The short-locate endpoints' error: {"status": "ERROR", "message": ...}.
HttpReply locate_error(int status, std::string_view message);
// The request body as JSON; nullopt when it is not JSON.
std::optional<nlohmann::json> json_body(const HttpRequest& request);

}  // namespace corvane::sim
