#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/capture.h"
#include "tests/support/files.h"

namespace corvane::test {

// The "body" of a recorded push message in tests/data.
inline nlohmann::json message_body(const std::string& file) {
  return nlohmann::json::parse(read_data(file)).at("body");
}

}  // namespace corvane::test
