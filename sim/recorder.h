#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/header_list.h"

namespace corvane::sim {

// What the simulator received, in arrival order, for tests to assert on:
// every HTTP request (headers in the order and spelling received), every
// WebSocket handshake and every text message a client sent on a socket.
// Thread safe. With a file, each entry is also appended to it as one line
// of JSON and flushed, so a test can read it while the simulator runs.
class Recorder {
 public:
  explicit Recorder(std::optional<std::filesystem::path> file = std::nullopt);

  void http(const std::string& method, const std::string& target, const HeaderList& headers,
            const std::string& body);
  void ws_handshake(std::uint64_t connection, const std::string& target, const HeaderList& headers);
  void ws_message(std::uint64_t connection, const std::string& text);

  // All entries as one JSON array.
  nlohmann::ordered_json entries() const;
  void clear();

  // False when the record file could not be opened.
  bool file_ok() const { return !file_path_ || file_.is_open(); }

 private:
  void add(nlohmann::ordered_json entry);

  mutable std::mutex mutex_;
  std::vector<nlohmann::ordered_json> entries_;
  std::optional<std::filesystem::path> file_path_;
  std::ofstream file_;
  std::uint64_t seq_ = 0;
};

}  // namespace corvane::sim
