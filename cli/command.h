#pragma once

#include <chrono>
#include <cstddef>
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
// The account (`-a` here too) travels in `Cli::account`: it is switched to
// while connecting, like every other command's.
struct OrderHistory {
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::string output = "table";  // "table", "csv" or "json", in lower case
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

// One snapshot per symbol of the quotes the back end streams.
struct Quote {
  std::vector<std::string> symbols;         // as typed; upper-cased by the body
  std::chrono::milliseconds timeout{5000};  // per run, for every symbol together
};

// What `watch` follows: market data of symbols, or the account's own news.
enum class WatchKind { Quotes, Trades, Depth, Orders, Positions, Account };

// One line per event until interrupted, a count or a duration is reached.
struct Watch {
  WatchKind kind = WatchKind::Quotes;
  std::vector<std::string> symbols;  // market data only; depth takes one
  std::size_t levels = 5;            // depth: book levels shown per side
  std::optional<std::uint64_t> count;
  std::optional<std::chrono::milliseconds> duration;  // --for
  std::chrono::milliseconds stall{30000};
  int reconnect = 5;  // tries after a lost connection before giving up
};

// Prints a completion script; needs no configuration and no connection.
struct Completions {
  std::string shell;  // "bash", "zsh" or "fish"
};

// Answered from the configuration file alone: nothing connects, and neither
// the file nor the credential store is changed.
struct ConfigCheck {};  // load, check and show the effective settings
struct ConfigPath {};   // print the file in use
using ConfigCommand = std::variant<ConfigCheck, ConfigPath>;
struct Config {
  ConfigCommand command;
};

// Keep the DXtrade credentials in the configured store: `login` checks them
// with the platform first and stores only what it accepted; `logout` removes
// them. Neither connects a push stream.
struct Login {
  std::optional<std::string> username;  // else asked on a terminal, else the stored one
  bool password_stdin = false;          // the password is standard input's first line
  bool no_verify = false;               // store without logging in first
};
struct Logout {};

// How an order command may send: preview only, send without asking, or ask
// the person at the terminal (refused when there is none).
enum class SendChoice { Ask, DryRun, Execute };

// What every command that sends an order shares.
struct OrderGate {
  SendChoice send = SendChoice::Ask;
  // Send even though the same order left this machine moments ago.
  bool allow_duplicate = false;
  // How long to wait for the platform's own report of the order.
  std::chrono::milliseconds wait{10000};
};

// `order buy|sell`: no price is a market order, --limit a limit order,
// --stop a stop order, both a stop-limit order.
struct PlaceOrder {
  std::string side;  // "BUY" or "SELL"
  std::string symbol;
  double quantity = 0.0;  // positive
  std::optional<double> limit;
  std::optional<double> stop;
  std::string time_in_force = "DAY";  // "DAY", "GTC" or "IOC"
  OrderGate gate;
};
struct CancelOrder {
  std::string order_id;
  std::chrono::milliseconds wait{10000};
};
using OrderCommand = std::variant<PlaceOrder, CancelOrder>;
struct Order {
  OrderCommand command;
};

// `position close`: the whole position, or `quantity` shares of it.
struct ClosePosition {
  std::string symbol;
  std::optional<double> quantity;
  OrderGate gate;
};
struct Position {
  ClosePosition command;
};

// A short sale that checks the borrow and, on DXtrade, finds its locate
// first.
struct Short {
  std::string symbol;
  std::int64_t quantity = 0;
  std::optional<double> limit;
  std::optional<double> locate_max_rate;  // per share
  std::optional<double> locate_max_cost;  // total
  std::optional<std::string> destination;
  OrderGate gate;
};

// The warm session: one logged-in connection kept by a background process
// that runs the other commands of the same configuration and back end.
struct SessionStart {
  std::chrono::milliseconds idle{std::chrono::minutes(30)};  // exit after this long unused
  bool foreground = false;                                   // serve attached to the terminal
};
struct SessionStatus {};
struct SessionStop {};
using SessionCommand = std::variant<SessionStart, SessionStatus, SessionStop>;
struct Session {
  SessionCommand command;
};
}  // namespace cmd

using Command =
    std::variant<cmd::Status, cmd::Positions, cmd::Orders, cmd::Accounts, cmd::ProbeHistory,
                 cmd::OrderHistory, cmd::Lookup, cmd::Locate, cmd::Completions, cmd::Config,
                 cmd::Login, cmd::Logout, cmd::Quote, cmd::Watch, cmd::Order, cmd::Position,
                 cmd::Short, cmd::Session>;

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
  // Replaces the configured account: the connect switches to it, with the
  // live-account guard, before the command runs.
  std::optional<std::string> account;
  // Replaces the quote wait and the order-history window.
  std::optional<std::chrono::milliseconds> timeout;
  // Replaces the configured TWS API client id.
  std::optional<std::int32_t> client_id;
  OutputOptions output;
  // `--no-session`: run here even when a session could run the command.
  bool no_session = false;
  Command command;
};

}  // namespace corvane::cli
