#pragma once

// A small independent HTTP and WebSocket client for driving corvane-sim in
// tests: it writes exactly the headers it is given, in order, and reads the
// raw frames the simulator sends.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::sim::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
  int status = 0;
  Headers headers;
  std::string body;
  std::string error;  // transport failure (then status is 0)

  std::optional<std::string> header(const std::string& name) const;
  std::vector<std::string> all(const std::string& name) const;
};

// `ca_pem` non-empty: HTTPS, trusting only that CA and checking the host.
Response http(const std::string& base_url, const std::string& method, const std::string& target,
              const Headers& headers, const std::string& body = {}, const std::string& ca_pem = {});

class WsClient {
 public:
  WsClient();
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Empty text on success; otherwise why it failed. A refused upgrade sets
  // rejected_status() to the HTTP status.
  std::string connect(const std::string& base_url, const std::string& target,
                      const Headers& headers, const std::string& ca_pem = {});
  int rejected_status() const;

  // The next text frame, or nullopt on time-out or when the socket ended.
  std::optional<std::string> read(std::chrono::milliseconds timeout);
  void send(const std::string& text);

  bool ended() const;            // the connection is over
  bool got_close_frame() const;  // it ended with a Close frame from the server

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Strict track-message-size split: "<len>|<msg>" parts, optionally separated
// by "|". Lengths count bytes here (the test payloads are ASCII).
std::vector<std::string> split_parts(const std::string& frame);

}  // namespace corvane::sim::test
