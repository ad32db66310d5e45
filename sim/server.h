#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sim/recorder.h"
#include "sim/scenario.h"

namespace corvane::sim {

struct ServerOptions {
  // Host and port to bind; the host must be a loopback address. Port 0 picks
  // a free port (see Server::base_url).
  std::string listen = "127.0.0.1:0";
  // HTTPS and WSS with a certificate made at start-up (Server::ca_pem).
  bool tls = false;
  // Also append every recorded entry to this file, one JSON object a line.
  std::optional<std::filesystem::path> record_file;
  // Let SIGINT and SIGTERM end run().
  bool handle_signals = false;
  // What the TWS gateway beside the server received, served at GET
  // /__sim/tws/requests; absent without a gateway. Called on the I/O thread.
  std::function<nlohmann::json()> tws_requests;
};

// The simulated platform's HTTP and WebSocket server. One I/O thread: the one
// calling run(). Recorded traffic is served as JSON at GET /__sim/record
// (DELETE clears it), the TWS gateway's requests at GET /__sim/tws/requests;
// nothing under /__sim/ is recorded.
class Server {
 public:
  // Binds at once, so the port is known before run().
  static std::expected<std::unique_ptr<Server>, std::string> create(Scenario scenario,
                                                                    ServerOptions options);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  // "http://127.0.0.1:41234", or "https://..." with TLS.
  const std::string& base_url() const;
  // PEM of the certificate authority that signed the server certificate;
  // empty without TLS.
  const std::string& ca_pem() const;
  const Recorder& recorder() const;

  // Serves until stop() (or a signal, when asked for); blocks.
  void run();
  // Thread safe; run() returns soon after.
  void stop();

  struct Impl;  // the server's insides, defined in server.cpp only

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::sim
