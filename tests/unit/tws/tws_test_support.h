#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::tws::testing {

// Reads a byte sequence kept as hex text ('#' starts a comment line).
inline std::string golden(const std::string& name) {
  std::ifstream in(std::string(CORVANE_TEST_DATA_DIR) + "/tws/" + name + ".hex");
  if (!in) {
    throw std::runtime_error("missing golden file " + name);
  }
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
  std::ifstream in(std::string(CORVANE_TEST_DATA_DIR) + "/tws/scenario.json");
  return nlohmann::json::parse(in).at("ibkr");
}

}  // namespace corvane::tws::testing
