/*
 * Starts the simulator with its TWS gateway, runs the CLI against it and reads back what the
 * gateway was asked. Tests change the scenario, start the simulator, then write the config,
 * because the gateway's address is known only after the start.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/dxtrade/http_client.h"
#include "tests/e2e/cli_fixture.h"

namespace corvane::test {

// The real corvane-cli with `-b ibkr` against corvane-sim's TWS gateway.
class IbkrCliTest : public CliTest {
 protected:
  nlohmann::json scenario;
  std::unique_ptr<BackgroundProcess> sim;
  std::string sim_url;
  std::string tws_address;

  IbkrCliTest() {
    auto data = std::filesystem::path(CORVANE_TEST_DATA_DIR);
    scenario = nlohmann::json::parse(read_file(data / "sim" / "scenario.json"));
    scenario["ibkr"] = nlohmann::json::parse(read_file(data / "tws" / "scenario.json")).at("ibkr");
  }

  void start_sim() {
    auto scenario_file = home.path() / "scenario.json";
    write_file(scenario_file, scenario.dump(2));
    // Port 0 means any free port, so the address differs from run to run.
    sim = std::make_unique<BackgroundProcess>(std::vector<std::string>{
        CORVANE_SIM_BINARY, "--scenario", scenario_file.string(), "--tws", "127.0.0.1:0"});
    sim_url = sim->read_line();
    ASSERT_FALSE(sim_url.empty()) << "corvane-sim did not start";
    std::string tws_line = sim->read_line();
    ASSERT_EQ(tws_line.rfind("tws ", 0), 0u) << tws_line;
    tws_address = tws_line.substr(4);
  }
  // A config naming the simulator's gateway, plus `extra` lines.
  void write_ibkr_config(const std::string& extra = "") {
    // base_url names port 1 and not the simulator, so the CLI finds it through gateway_address
    // alone. Lines in `extra` such as "client_id = 40" stay in [broker] until a table header.
    write_config("[broker]\nbase_url = \"http://127.0.0.1:1/\"\ngateway_address = \"" +
                 tws_address + "\"\n" + extra);
  }
  ProcessResult ibkr(const std::string& command) { return cli({"-b", "ibkr", command}); }
  // The payload fields of every request with message id `id` the gateway got.
  std::vector<std::vector<std::string>> tws_requests(const std::string& id) const {
    dxtrade::HttpClient client;
    auto response = client.send({"GET", sim_url + "/__sim/tws/requests", {}, std::nullopt});
    std::vector<std::vector<std::string>> found;
    if (!response) {
      // ASSERT macros need a void function, so this records the failure and returns an empty list.
      ADD_FAILURE() << response.error().message();
      return found;
    }
    for (const auto& r : nlohmann::json::parse(response->body)) {
      // Field 0 is the message id as text and stays in the result, as in {"99", "0"}.
      if (r["fields"][0] == id) {
        found.push_back(r["fields"].get<std::vector<std::string>>());
      }
    }
    return found;
  }
};

}  // namespace corvane::test
