#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model/debug.h"

namespace corvane::test {

inline std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::filesystem::path data_path(const std::string& name) {
  return std::filesystem::path(CORVANE_TEST_DATA_DIR) / name;
}

// The "body" of a recorded push message in tests/data.
inline nlohmann::json message_body(const std::string& file) {
  return nlohmann::json::parse(read_text_file(data_path(file))).at("body");
}

// Collects diagnostic text instead of printing it.
class CapturedErrors final : public ErrorSink {
 public:
  void write(std::string_view text) override {
    std::lock_guard lock(mutex_);
    text_ += text;
    ++writes_;
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    text_.clear();
    writes_ = 0;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
  int writes_ = 0;
};

}  // namespace corvane::test
