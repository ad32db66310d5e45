#pragma once

#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/files.h"

namespace corvane::tws::testing {

// Reads a byte sequence kept as hex text ('#' starts a comment line).
inline std::string golden(const std::string& name) {
  std::istringstream in(corvane::test::read_data("tws/" + name + ".hex"));
  std::string bytes;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '#') {
      continue;
    }
    std::istringstream words(line);
    std::string hex;
    while (words >> hex) {
      bytes.push_back(static_cast<char>(std::stoi(hex, nullptr, 16)));
    }
  }
  return bytes;
}

// The payload of a golden frame (its 4-byte length stripped).
inline std::string golden_payload(const std::string& name) { return golden(name).substr(4); }

inline nlohmann::json scenario() {
  return nlohmann::json::parse(corvane::test::read_data("tws/scenario.json")).at("ibkr");
}

}  // namespace corvane::tws::testing
