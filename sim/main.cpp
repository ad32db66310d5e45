// corvane-sim: serves a scenario's DXtrade platform on loopback until SIGINT
// or SIGTERM. The first line of standard output is the base URL; with --tws
// the second is "tws HOST:PORT" of the TWS API gateway serving the "ibkr" section.
#include <fstream>
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include "sim/scenario.h"
#include "sim/server.h"
#include "sim/tws/gateway.h"

// Exit code 2 means a wrong combination of options, 1 a failure while loading or starting, 0 a
// normal end. The addresses are printed only after every step that can end with an error code, so
// a parent process that reads them can connect.
int main(int argc, char** argv) {
  CLI::App app{"Scenario-driven trading platform simulator (loopback only)", "corvane-sim"};
  std::string scenario_path;
  corvane::sim::ServerOptions options;
  options.handle_signals = true;
  std::string ca_out;
  std::string record;
  app.add_option("--scenario", scenario_path, "Scenario file (JSON)")->required();
  app.add_option("--listen", options.listen, "Loopback HOST:PORT to listen on")
      ->capture_default_str();
  app.add_flag("--tls", options.tls, "Serve HTTPS and WSS with a freshly made certificate");
  app.add_option("--ca-out", ca_out, "With --tls: write the CA certificate (PEM) here");
  app.add_option("--record", record, "Append every received request and message to this file");
  std::string tws_listen;
  app.add_option("--tws", tws_listen, "Also serve a TWS API gateway on loopback HOST:PORT");
  CLI11_PARSE(app, argc, argv);

  if (!ca_out.empty() && !options.tls) {
    std::cerr << "corvane-sim: --ca-out needs --tls\n";
    return 2;
  }
  if (!record.empty())
    options.record_file = record;

  auto scenario = corvane::sim::Scenario::load(scenario_path, corvane::sim::now_epoch_ms());
  if (!scenario) {
    std::cerr << "corvane-sim: " << scenario.error() << '\n';
    return 1;
  }
  // Declared before the server, so it is destroyed after it; the callback below keeps a raw
  // pointer to the gateway.
  std::unique_ptr<corvane::sim::tws::TwsGateway> tws;
  std::string tws_address;
  if (!tws_listen.empty()) {
    try {
      // This has to come before the scenario is moved into the server further down.
      tws = std::make_unique<corvane::sim::tws::TwsGateway>(scenario->ibkr);
      auto port = tws->start(tws_listen);
      tws_address = tws_listen.substr(0, tws_listen.rfind(':')) + ":" + std::to_string(port);
    } catch (const std::exception& e) {
      std::cerr << "corvane-sim: " << e.what() << '\n';
      return 1;
    }
  }
  if (tws) {
    options.tws_requests = [gateway = tws.get()] {
      auto list = nlohmann::json::array();
      for (const auto& r : gateway->requests()) {
        list.push_back({{"connection", r.connection}, {"client_id", r.client_id}, {"fields", r.fields}});
      }
      return list;
    };
  }
  auto server = corvane::sim::Server::create(std::move(*scenario), options);
  if (!server) {
    std::cerr << "corvane-sim: " << server.error() << '\n';
    return 1;
  }
  if (!ca_out.empty()) {
    std::ofstream out(ca_out, std::ios::binary | std::ios::trunc);
    out << (*server)->ca_pem();
    // Flushing first makes a write error, such as a full disk, show up here instead of being lost
    // in the destructor.
    if (!out.flush()) {
      std::cerr << "corvane-sim: cannot write " << ca_out << '\n';
      return 1;
    }
  }
  // std::endl flushes, so a parent reading through a pipe gets the line before run() blocks.
  std::cout << (*server)->base_url() << std::endl;
  if (tws) {
    std::cout << "tws " << tws_address << std::endl;
  }
  (*server)->run();
  return 0;
}
