#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvane::cli {

// One type per subcommand; the ones with arguments carry them.
namespace cmd {
struct Status {};
struct Positions {};
struct Orders {};
struct Accounts {};
struct ProbeHistory {};
struct OrderHistory {
  std::optional<std::string> account;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::string output = "table";
};
struct Lookup {
  std::vector<std::string> symbols;
};

struct Destinations {};
struct List {};
struct Request {
  std::string symbol;
  std::int64_t quantity = 0;
  std::optional<std::string> destination;
};
struct Accept {
  std::string locate_id;
};
struct Decline {
  std::string locate_id;
};
using LocateCommand = std::variant<Destinations, List, Request, Accept, Decline>;
struct Locate {
  LocateCommand command;
};
}  // namespace cmd

using Command = std::variant<cmd::Status, cmd::Positions, cmd::Orders, cmd::Accounts,
                             cmd::ProbeHistory, cmd::OrderHistory, cmd::Lookup, cmd::Locate>;

struct Cli {
  std::optional<std::string> config;
  std::optional<std::string> broker;
  Command command;
};

}  // namespace corvane::cli
