#include "cli/grammar.h"

#include <ostream>
#include <string>

#include <CLI/CLI.hpp>

#include "version.h"

namespace corvane::cli {

namespace {

constexpr int kUsageStatus = 2;

// Holds every CLI11 object and the variables options write into; CLI11 keeps
// pointers to both, so they live together.
struct Grammar {
  CLI::App app{"Corvane Trader CLI", kProgramName};
  CLI::App* help = nullptr;
  CLI::App* status = nullptr;
  CLI::App* positions = nullptr;
  CLI::App* orders = nullptr;
  CLI::App* accounts = nullptr;
  CLI::App* probe_history = nullptr;
  CLI::App* order_history = nullptr;
  CLI::App* lookup = nullptr;
  CLI::App* locate = nullptr;
  CLI::App* destinations = nullptr;
  CLI::App* list = nullptr;
  CLI::App* request = nullptr;
  CLI::App* accept = nullptr;
  CLI::App* decline = nullptr;

  std::vector<std::string> help_topic;
  std::string config, broker;
  cmd::OrderHistory history;
  cmd::Lookup lookup_args;
  cmd::Request request_args;
  std::string destination;
  cmd::Accept accept_args;
  cmd::Decline decline_args;

  Grammar() {
    app.set_version_flag("-V,--version", std::string(kProgramName) + " " + kVersion,
                         "Print version");
    app.set_help_flag("-h,--help", "Print help");
    app.require_subcommand(0, 1);
    app.add_option("-c,--config", config, "Path to config file")->option_text("CONFIG");
    app.add_option("-b,--broker", broker, "Override broker type (dxtrade or ibkr)")
        ->option_text("BROKER");

    status = app.add_subcommand("status", "Connect and show account status");
    positions = app.add_subcommand("positions", "Connect and show open positions");
    orders = app.add_subcommand("orders", "Connect and show pending orders");
    accounts = app.add_subcommand("accounts", "Show accounts");
    probe_history = app.add_subcommand(
        "probe-history", "Probe trade journal and trade history endpoints (dumps raw JSON)");

    order_history = app.add_subcommand("order-history", "Dump order history for a date range");
    order_history
        ->add_option("-a,--account", history.account,
                     "Account ID (if omitted, uses the default from config)")
        ->option_text("ACCOUNT");
    order_history
        ->add_option("-f,--from", history.from, "Start date (YYYY-MM-DD). Defaults to today")
        ->option_text("FROM");
    order_history->add_option("-t,--to", history.to, "End date (YYYY-MM-DD). Defaults to today")
        ->option_text("TO");
    order_history
        ->add_option("-o,--output", history.output, "Output format: table (default), csv, json")
        ->option_text("OUTPUT [default: table]");

    lookup = app.add_subcommand(
        "lookup", "Look up a symbol and show instrument info (including ETB/HTB borrow status)");
    lookup->add_option("SYMBOLS", lookup_args.symbols, "Symbol(s) to look up")
        ->required()
        ->expected(1, -1);

    locate = app.add_subcommand("locate", "Short locate operations");
    locate->require_subcommand(0, 1);
    destinations =
        locate->add_subcommand("destinations", "Show available short locate destinations");
    list = locate->add_subcommand("list", "Show current short locate requests");
    request = locate->add_subcommand("request", "Request a short locate quote");
    request->add_option("SYMBOL", request_args.symbol, "Symbol to locate")->required();
    request->add_option("QUANTITY", request_args.quantity, "Quantity of shares")->required();
    request
        ->add_option("-d,--destination", destination,
                     "Destination (use 'locate destinations' to see options). If omitted, uses "
                     "first available")
        ->option_text("DESTINATION");
    accept = locate->add_subcommand("accept", "Accept a quoted short locate");
    accept->add_option("LOCATE_ID", accept_args.locate_id, "Locate request ID")->required();
    decline = locate->add_subcommand("decline", "Decline a quoted short locate");
    decline->add_option("LOCATE_ID", decline_args.locate_id, "Locate request ID")->required();

    help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    help->add_option("COMMAND", help_topic, "The subcommand whose help to print");
  }

  // The most deeply parsed subcommand, for usage text that fits what was typed.
  const CLI::App* deepest() const {
    const CLI::App* current = &app;
    while (true) {
      auto subs = current->get_subcommands();
      if (subs.empty())
        return current;
      current = subs.front();
    }
  }

  // Help of any level, with the full command path in its usage line. The
  // formatter is called directly because App::help() would hand over to a
  // parsed subcommand (the `help` subcommand itself, for instance).
  static std::string help_of(const CLI::App* which) {
    std::string name = which->get_name();
    for (const CLI::App* a = which->get_parent(); a != nullptr; a = a->get_parent()) {
      name = a->get_name() + " " + name;
    }
    return which->get_formatter()->make_help(which, name, CLI::AppFormatMode::Normal);
  }

  std::optional<Cli> to_cli() const {
    Cli cli;
    if (!config.empty() || app.count("--config") > 0)
      cli.config = config;
    if (!broker.empty() || app.count("--broker") > 0)
      cli.broker = broker;
    if (*status)
      cli.command = cmd::Status{};
    else if (*positions)
      cli.command = cmd::Positions{};
    else if (*orders)
      cli.command = cmd::Orders{};
    else if (*accounts)
      cli.command = cmd::Accounts{};
    else if (*probe_history)
      cli.command = cmd::ProbeHistory{};
    else if (*order_history)
      cli.command = history;
    else if (*lookup)
      cli.command = lookup_args;
    else if (*locate) {
      cmd::Locate l;
      if (*destinations)
        l.command = cmd::Destinations{};
      else if (*list)
        l.command = cmd::List{};
      else if (*request) {
        cmd::Request r = request_args;
        if (request->count("--destination") > 0)
          r.destination = destination;
        l.command = r;
      } else if (*accept)
        l.command = accept_args;
      else if (*decline)
        l.command = decline_args;
      else
        return std::nullopt;
      cli.command = l;
    } else {
      return std::nullopt;
    }
    return cli;
  }
};

}  // namespace

ParseOutcome parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                std::ostream& err) {
  Grammar g;
  try {
    g.app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << Grammar::help_of(g.deepest());
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    out << g.app.help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    out << e.what() << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    err << "error: " << e.what() << "\n\n" << Grammar::help_of(g.deepest());
    return kUsageStatus;
  }

  if (*g.help) {
    const CLI::App* topic = &g.app;
    for (const std::string& name : g.help_topic) {
      const CLI::App* next = nullptr;
      try {
        next = topic->get_subcommand(name);
      } catch (const CLI::OptionNotFound&) {
      }
      if (next == nullptr || next == g.help) {
        err << "error: unrecognized subcommand '" << name << "'\n\n" << Grammar::help_of(topic);
        return kUsageStatus;
      }
      topic = next;
    }
    out << Grammar::help_of(topic);
    return 0;
  }

  auto cli = g.to_cli();
  if (!cli) {
    // A missing subcommand is answered with the help of the level that needs one.
    err << Grammar::help_of(g.deepest());
    return kUsageStatus;
  }
  return std::move(*cli);
}

}  // namespace corvane::cli
