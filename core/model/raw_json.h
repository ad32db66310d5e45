#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace corvane {

// A JSON value kept exactly as received (the "raw" field kind).
// Held behind a pointer so that record headers do not pull in the whole JSON
// library; callers that look inside include <nlohmann/json.hpp>.
class RawJson {
 public:
  RawJson();  // JSON null
  explicit RawJson(nlohmann::json value);
  RawJson(const RawJson& other);
  RawJson(RawJson&& other) noexcept;
  RawJson& operator=(const RawJson& other);
  RawJson& operator=(RawJson&& other) noexcept;
  ~RawJson();

  const nlohmann::json& value() const;

  friend bool operator==(const RawJson& a, const RawJson& b);

 private:
  std::unique_ptr<nlohmann::json> value_;  // never null
};

}  // namespace corvane
