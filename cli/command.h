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
  // Fee limits: with either, a quote within every limit given is accepted
  // at once. Positive and finite when present.
  std::optional<double> accept_max_rate;  // per share
  std::optional<double> accept_max_cost;  // total
  // A quote for fewer shares than requested may be accepted too.
  bool accept_partial = false;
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

// Prints a completion script; needs no configuration and no connection.
struct Completions {
  std::string shell;  // "bash", "zsh" or "fish"
};
}  // namespace cmd

using Command =
    std::variant<cmd::Status, cmd::Positions, cmd::Orders, cmd::Accounts, cmd::ProbeHistory,
                 cmd::OrderHistory, cmd::Lookup, cmd::Locate, cmd::Completions>;

// When error and warning lines are coloured (`--color`).
enum class ColorChoice { Auto, Always, Never };

// How results and progress are written.
struct OutputOptions {
  bool json = false;   // one JSON document per view instead of the text
  bool quiet = false;  // standard error keeps errors and warnings only
  ColorChoice color = ColorChoice::Auto;
};

struct Cli {
  std::optional<std::string> config;
  std::optional<std::string> broker;
  OutputOptions output;
  Command command;
};

}  // namespace corvane::cli
