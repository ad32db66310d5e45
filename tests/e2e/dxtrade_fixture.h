#pragma once

#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "tests/e2e/cli_fixture.h"

namespace corvane::test {

// The real corvane-cli against a real corvane-sim on loopback, with the
// credentials moved into the test session's Secret Service on first use.
class DxtradeTest : public CliTest {
 protected:
  nlohmann::json scenario;
  std::unique_ptr<BackgroundProcess> sim;
  std::string base_url;
  std::filesystem::path ca_file = home.path() / "sim-ca.pem";
  // The [timings] table write_dx_config appends: short waits, since the
  // simulator pushes everything at once; a test whose subject is a wait
  // itself clears it (or sets its own) before writing the config.
  std::string timings = kShortTimings;

  static constexpr const char* kShortTimings =
      "\n[timings]\nsync_tail_ms = 300\nsync_deadline_ms = 3000\nswitch_settle_ms = 100\n"
      "drain_ms = 200\ndrain_read_ms = 50\nsettings_settle_ms = 50\nhistory_window_ms = 2000\n"
      "probe_window_ms = 2000\nquote_wait_ms = 2000\n";

  DxtradeTest();
  void SetUp() override;
  void TearDown() override;

  // Starts the simulator with `scenario` (as it stands when called).
  void start_sim(bool tls = false);
  // The simulator's TWS gateway scenario beside the platform's.
  void with_tws_scenario();
  // Starts the simulator with both back ends and writes a config naming
  // both (the DXtrade credentials move into the store on the first run);
  // sets `tws_address`.
  void start_both_back_ends();
  std::string tws_address;
  // A config for the simulator with the scenario's credentials in the file,
  // plus `extra` lines appended (e.g. an [account] table), then `timings`.
  void write_dx_config(const std::string& extra = "");
  // Everything the simulator received so far.
  nlohmann::json recorded() const;
  // Recorded entries of one kind ("http", "ws-handshake", "ws-message"),
  // HTTP ones optionally only for a target starting with `target`.
  std::vector<nlohmann::json> recorded(const std::string& kind,
                                       const std::string& target = "") const;
};

// The platform's records of two locate requests of account ACC-P1: one
// quoted with an id longer than the list's column, one still waiting for its
// quote.
nlohmann::json two_locate_requests();

// Header names of a recorded request, in arrival order.
std::vector<std::string> header_names(const nlohmann::json& entry);
// The value of a recorded header ("" when absent).
std::string header_value(const nlohmann::json& entry, const std::string& name);

}  // namespace corvane::test
