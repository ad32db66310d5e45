#include "cli/dispatch.h"

#include <ostream>

#include <fmt/format.h>

#include "core/config/credentials.h"

namespace corvane::cli {

namespace {
// Until the back ends land, connecting goes as far as it can for real (the
// DXtrade credentials) and then reports that the back end is missing.
Status connect_backend(const Config& config, BrokerType type) {
  (void)config;
  if (type == BrokerType::Dxtrade) {
    if (auto credentials = load_credentials(); !credentials) {
      return std::unexpected(credentials.error());
    }
  }
  return std::unexpected(
      BrokerError::config(fmt::format("the {} back end is not available in this build",
                                      display_name(type))));
}
}  // namespace

int connect_and_run(const Config& config, BrokerType type, const Command& command,
                    std::ostream& out, std::ostream& err) {
  (void)command;
  (void)out;
  err << fmt::format("Connecting to {} ({})...\n", config.broker.base_url, display_name(type));
  err.flush();
  if (auto connected = connect_backend(config, type); !connected) {
    err << fmt::format("Connection failed: {}\n", connected.error());
    return 1;
  }
  return 0;
}

}  // namespace corvane::cli
