#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace corvane::test {

// Runs the real corvane-cli with a private application-data directory, so
// nothing of the user's own configuration is read or written.
class CliTest : public ::testing::Test {
 protected:
  TempDir home;
  std::filesystem::path appdata = home.path() / "appdata";
  std::filesystem::path config_file = appdata / "corvane" / "config.toml";
  ProcessOptions options;

  CliTest() {
    options.env["APPDATA"] = appdata.string();
    options.env["HOME"] = home.path().string();
    options.env["XDG_CONFIG_HOME"] = std::nullopt;
    // The record of orders sent lives under HOME with the rest.
    options.env["XDG_STATE_HOME"] = std::nullopt;
    options.env["CORVANE_DEBUG"] = std::nullopt;
    options.cwd = home.path();
  }

  ProcessResult cli(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{CORVANE_CLI_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, options);
  }

  void write_config(const std::string& text) const { write_file(config_file, text); }

  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      out.push_back(line);
    return out;
  }

  // Each line of NDJSON output, parsed on its own.
  static std::vector<nlohmann::json> ndjson(const std::string& text) {
    std::vector<nlohmann::json> out;
    for (const auto& line : lines(text)) {
      nlohmann::json doc = nlohmann::json::parse(line, nullptr, false);
      EXPECT_FALSE(doc.is_discarded()) << "not one JSON object: " << line;
      out.push_back(doc);
    }
    return out;
  }
};

// The Secret Service of the test session (scripts/with-keyring.sh).
std::optional<std::string> keyring_lookup(const std::string& entry);
void keyring_clear();
void keyring_store(const std::string& entry, const std::string& secret);

}  // namespace corvane::test
