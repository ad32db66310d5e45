/*
 * Keeps a JSON value behind a pointer that is set in every constructor and never reset, so the
 * other members dereference it unchecked. Copies are deep, and equality compares the values, not
 * the pointers.
 */
#include "core/model/raw_json.h"

#include <nlohmann/json.hpp>

namespace corvane {

RawJson::RawJson() : value_(std::make_unique<nlohmann::json>()) {}
RawJson::RawJson(nlohmann::json value)
    : value_(std::make_unique<nlohmann::json>(std::move(value))) {}
RawJson::RawJson(const RawJson& other) : value_(std::make_unique<nlohmann::json>(*other.value_)) {}
// A moved-from RawJson holds null again, so `value()` stays valid.
RawJson::RawJson(RawJson&& other) noexcept
    : value_(std::make_unique<nlohmann::json>(std::move(*other.value_))) {}
RawJson& RawJson::operator=(const RawJson& other) {
  if (this != &other)
    *value_ = *other.value_;
  return *this;
}
RawJson& RawJson::operator=(RawJson&& other) noexcept {
  // Without this test, self-assignment would end by setting the value to null.
  if (this != &other) {
    *value_ = std::move(*other.value_);
    *other.value_ = nullptr;
  }
  return *this;
}
// Defined here because unique_ptr needs the complete JSON type to delete it.
RawJson::~RawJson() = default;

const nlohmann::json& RawJson::value() const { return *value_; }

bool operator==(const RawJson& a, const RawJson& b) { return *a.value_ == *b.value_; }

}  // namespace corvane
