#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// Reading members of the platform's records. The records come from the
// scenario and from clients, so a member may be missing or of another type:
// each reader then gives its fallback instead of throwing.
namespace corvane::sim {

inline double num(const nlohmann::json& j, std::string_view key, double fallback = 0.0) {
  auto it = j.find(key);
  return (it != j.end() && it->is_number()) ? it->get<double>() : fallback;
}

inline std::int64_t integer(const nlohmann::json& j, std::string_view key, std::int64_t fallback) {
  auto it = j.find(key);
  return (it != j.end() && it->is_number()) ? it->get<std::int64_t>() : fallback;
}

inline bool flag(const nlohmann::json& j, std::string_view key, bool fallback) {
  auto it = j.find(key);
  return (it != j.end() && it->is_boolean()) ? it->get<bool>() : fallback;
}

inline std::string str(const nlohmann::json& j, std::string_view key, std::string fallback = {}) {
  auto it = j.find(key);
  return (it != j.end() && it->is_string()) ? it->get<std::string>() : fallback;
}

// A member as it is, null when absent.
inline nlohmann::json member(const nlohmann::json& j, std::string_view key) {
  auto it = j.find(key);
  return it != j.end() ? *it : nlohmann::json();
}

// The string entries of an array member.
inline std::vector<std::string> string_list(const nlohmann::json& j, std::string_view key) {
  std::vector<std::string> out;
  auto it = j.find(key);
  if (it == j.end() || !it->is_array())
    return out;
  for (const auto& v : *it) {
    if (v.is_string())
      out.push_back(v.get<std::string>());
  }
  return out;
}

// Whole quantities go out as JSON integers, like the platform's own records.
inline nlohmann::json quantity_json(double q) {
  if (std::isfinite(q) && q == std::floor(q) && std::fabs(q) < 1e15) {
    return static_cast<std::int64_t>(q);
  }
  return q;
}

}  // namespace corvane::sim
