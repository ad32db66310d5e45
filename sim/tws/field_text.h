#pragma once

// How the scenario's JSON values become TWS field text, shared by the
// gateway's answers.

#include <string>

#include <nlohmann/json.hpp>

#include "sim/tws/answers.h"

namespace corvane::sim::tws {

// TWS's text for an unset double (Double.MAX_VALUE as Java prints it).
inline const std::string kUnsetDouble = "1.7976931348623157E308";

// A value as TWS sends it: strings as they are, integers in decimal, other
// numbers as decimals, booleans as "1"/"0"; `fallback` when absent or null.
std::string text(const nlohmann::json& j, const char* key, const std::string& fallback = "");

// A price: numbers in Java's style ("150.25", "0.0"), absent as the sentinel.
std::string price(const nlohmann::json& j, const char* key,
                  const std::string& absent = kUnsetDouble);


// `fallback` when `s` is not an integer.
int to_int(const std::string& s, int fallback = 0);

// The 31-field EXECUTION_DATA of a stock fill in the scenario's
// "executions" form, for request `req_id` ("-1": a fill just now), its
// instants written in `zone` (history_answers.cpp).
Fields execution_fields(const std::string& req_id, const nlohmann::json& e,
                        const std::string& zone);

// An ERROR message (id 4, version 2) for `target` ("-1" for none).
Fields error_notice(const std::string& target, const std::string& code, const std::string& message);

}  // namespace corvane::sim::tws
