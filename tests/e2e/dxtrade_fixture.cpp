/*
 * Runs a simulator process for each test and gives the CLI a config that points at it. A test
 * edits the in-memory scenario first, since starting the simulator writes that JSON to disk and
 * passes its path. The simulator prints its address, which the config writer and the record reader
 * both use, so neither works before a start. The free functions below pick apart recorded entries
 * or supply canned replies.
 */
#include "tests/e2e/dxtrade_fixture.h"

#include <cstdlib>

#include "core/dxtrade/http_client.h"

namespace corvane::test {

DxtradeTest::DxtradeTest() { scenario = nlohmann::json::parse(read_data("sim/scenario.json")); }

void DxtradeTest::SetUp() {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
      << "run through scripts/with-keyring.sh (ctest does)";
  keyring_clear();
}

// The simulator goes first, then the keyring is emptied so the next test finds no stored
// credentials.
void DxtradeTest::TearDown() {
  sim.reset();
  keyring_clear();
}

void DxtradeTest::start_sim(bool tls) {
  auto scenario_file = home.path() / "scenario.json";
  write_file(scenario_file, scenario.dump(2));
  std::vector<std::string> argv{CORVANE_SIM_BINARY, "--scenario", scenario_file.string()};
  if (tls) {
    argv.insert(argv.end(), {"--tls", "--ca-out", ca_file.string()});
    // Both names, since CURL_CA_BUNDLE (which wins, as with curl) may already
    // point at the system store.
    options.env["SSL_CERT_FILE"] = ca_file.string();
    options.env["CURL_CA_BUNDLE"] = ca_file.string();
  }
  sim = std::make_unique<BackgroundProcess>(argv);
  // Blocks until the simulator prints its URL; an empty line is taken as a failed start.
  base_url = sim->read_line();
  ASSERT_FALSE(base_url.empty()) << "corvane-sim did not start";
}

// Replaces only the "ibkr" key, so it has to run before the simulator is started.
void DxtradeTest::with_tws_scenario() {
  scenario["ibkr"] = nlohmann::json::parse(read_data("tws/scenario.json")).at("ibkr");
}

void DxtradeTest::start_both_back_ends() {
  auto scenario_file = home.path() / "scenario.json";
  write_file(scenario_file, scenario.dump(2));
  // Port 0 lets the system pick a free port, so the gateway's real address must be read back from
  // the output.
  sim = std::make_unique<BackgroundProcess>(std::vector<std::string>{
      CORVANE_SIM_BINARY, "--scenario", scenario_file.string(), "--tws", "127.0.0.1:0"});
  base_url = sim->read_line();
  ASSERT_FALSE(base_url.empty()) << "corvane-sim did not start";
  const std::string tws_line = sim->read_line();
  ASSERT_EQ(tws_line.rfind("tws ", 0), 0u) << tws_line;
  tws_address = tws_line.substr(4);
  write_dx_config("gateway_address = \"" + tws_address + "\"\n");
}

void DxtradeTest::write_dx_config(const std::string& extra) {
  // `extra` directly follows the [broker] keys, so bare lines such as gateway_address belong to
  // that table until `extra` opens another. `timings` opens its own table and therefore comes
  // last.
  write_config("[broker]\nbase_url = \"" + base_url + "/\"\nusername = \"" +
               scenario["login"]["username"].get<std::string>() + "\"\npassword = \"" +
               scenario["login"]["password"].get<std::string>() + "\"\n" + extra + timings);
}

nlohmann::json DxtradeTest::recorded() const {
  // The CA the simulator made is trusted through the same variable the CLI uses.
  if (std::filesystem::exists(ca_file)) {
    ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
    ::setenv("CURL_CA_BUNDLE", ca_file.c_str(), 1);
  }
  dxtrade::HttpClient client;
  auto response = client.send({"GET", base_url + "/__sim/record", {}, std::nullopt});
  // A failed request gives an empty array, the same result as no traffic.
  if (!response)
    return nlohmann::json::array();
  return nlohmann::json::parse(response->body);
}

std::vector<nlohmann::json> DxtradeTest::recorded(const std::string& kind,
                                                  const std::string& target) const {
  std::vector<nlohmann::json> out;
  for (const auto& entry : recorded()) {
    if (entry.value("kind", "") != kind)
      continue;
    // rfind from position 0 is a prefix test; an entry without a target counts as "" and is
    // dropped.
    if (!target.empty() && entry.value("target", "").rfind(target, 0) != 0)
      continue;
    out.push_back(entry);
  }
  return out;
}

std::vector<std::string> header_names(const nlohmann::json& entry) {
  std::vector<std::string> names;
  for (const auto& pair : entry["headers"])
    names.push_back(pair[0].get<std::string>());
  return names;
}

// The quoted one costs 150 * 0.0125 = 1.875, given as 1.88; the other has no offer fields yet.
nlohmann::json two_locate_requests() {
  return nlohmann::json::parse(R"([
      {"orderId": 1234567890123456, "accountId": "ACC-P1", "createdTime": 1741000000000,
       "state": "LOCATE_OFFER_RECEIVED", "symbol": "AAPL", "requestedQuantity": 200,
       "offerQuantity": 150, "offerPrice": 0.0125, "totalPrice": 1.88, "provider": "LOC-A",
       "expiresIn": 1893456000000},
      {"orderId": 77, "accountId": "ACC-P1", "createdTime": 1741000000000,
       "state": "PRICE_INQUIRED", "symbol": "TSLA", "requestedQuantity": 50, "provider": "LOC-B"}
  ])");
}

// Names are compared with case, and the first of repeated headers wins.
std::string header_value(const nlohmann::json& entry, const std::string& name) {
  for (const auto& pair : entry["headers"]) {
    if (pair[0].get<std::string>() == name)
      return pair[1].get<std::string>();
  }
  return "";
}

}  // namespace corvane::test
