#include "cli/grammar.h"

#include <charconv>
#include <cmath>
#include <map>
#include <ostream>
#include <string>

#include <CLI/CLI.hpp>

#include "core/config/config.h"
#include "version.h"

namespace corvane::cli {

namespace {

constexpr int kUsageStatus = 2;

// The fixed values the completions offer. Broker names and output formats
// are not checked by the parser: a wrong broker is reported after the
// configuration has loaded, and any output word other than csv or json
// prints the table.
const std::vector<std::string> kBrokerNames = {std::string(config_name(BrokerType::Dxtrade)),
                                               std::string(config_name(BrokerType::Ibkr))};
const std::vector<std::string> kOutputFormats = {"table", "csv", "json"};
const std::vector<std::string> kShells = {"bash", "zsh", "fish"};
const std::vector<std::string> kColorChoices = {"auto", "always", "never"};

// A fee limit: a finite number above zero (strtod alone would let "nan",
// "inf" and "1e999" through).
CLI::Validator positive_limit() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        double value = 0.0;
        const char* end = text.data() + text.size();
        auto [ptr, ec] = std::from_chars(text.data(), end, value);
        if (ec != std::errc() || ptr != end || !std::isfinite(value) || value <= 0.0)
          return "must be a positive number, got '" + text + "'";
        return {};
      },
      "POSITIVE");
}

// A whole number written the plain way: decimal digits, a "-" allowed in
// front, no leading zero, within 64 bits. CLI11 alone would read "010" as
// octal, "0x10" as hexadecimal and accept "+5" and " 5"; a quantity must be
// exactly what the trader meant or nothing.
CLI::Validator decimal_integer() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        std::string_view digits = text;
        if (digits.starts_with('-'))
          digits.remove_prefix(1);
        const bool plain = !digits.empty() &&
                           digits.find_first_not_of("0123456789") == std::string_view::npos &&
                           (digits.size() == 1 || digits.front() != '0');
        std::int64_t value = 0;
        const char* end = text.data() + text.size();
        if (!plain) {
          return "must be a whole number in plain decimal digits, got '" + text + "'";
        }
        auto [ptr, ec] = std::from_chars(text.data(), end, value);
        if (ec != std::errc() || ptr != end)
          return "is out of range, got '" + text + "'";
        return {};
      },
      "");  // the type name says INT already
}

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
  CLI::App* completions = nullptr;

  std::vector<std::string> help_topic;
  std::string config, broker;
  OutputOptions output;
  std::string color = "auto";
  cmd::Completions completions_args;
  // Options and positionals whose values come from a fixed list, and those
  // that name a file: what the completion scripts offer for them.
  std::map<const CLI::Option*, std::vector<std::string>> fixed_values;
  std::vector<const CLI::Option*> path_options;
  cmd::OrderHistory history;
  cmd::Lookup lookup_args;
  cmd::Request request_args;
  std::string quantity_text;
  double max_rate = 0.0, max_cost = 0.0;
  std::string destination;
  cmd::Accept accept_args;
  cmd::Decline decline_args;

  Grammar() {
    app.set_version_flag("-V,--version", std::string(kProgramName) + " " + kVersion,
                         "Print version");
    app.set_help_flag("-h,--help", "Print help");
    app.require_subcommand(0, 1);
    app.add_option("-c,--config", config, "Path to config file")->option_text("CONFIG");
    fixed_values[app.add_option("-b,--broker", broker, "Override broker type (dxtrade or ibkr)")
                     ->option_text("BROKER")] = kBrokerNames;
    path_options.push_back(app.get_option("--config"));
    app.add_flag("--json", output.json,
                 "Print the result as one JSON document (status, positions, orders, accounts, "
                 "lookup, locate)");
    app.add_flag("-q,--quiet", output.quiet,
                 "Keep standard error to errors and warnings (no progress lines)");
    fixed_values[app.add_option("--color", color,
                                "Colour errors and warnings: auto (on a terminal, unless "
                                "NO_COLOR is set), always or never")
                     ->option_text("WHEN")
                     ->check(CLI::IsMember(kColorChoices))] = kColorChoices;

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
    fixed_values[order_history
                     ->add_option("-o,--output", history.output,
                                  "Output format: table (default), csv, json")
                     ->option_text("OUTPUT [default: table]")] = kOutputFormats;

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
    // Read as text, so that only the validator decides what is a number.
    request->add_option("QUANTITY", quantity_text, "Quantity of shares")
        ->required()
        ->type_name("INT")
        ->check(decimal_integer());
    request
        ->add_option("-d,--destination", destination,
                     "Destination (use 'locate destinations' to see options). If omitted, uses "
                     "first available")
        ->option_text("DESTINATION");
    request
        ->add_option("--accept-max-rate", max_rate,
                     "Accept the quote at once when its fee per share is at most RATE")
        ->option_text("RATE")
        ->check(positive_limit());
    request
        ->add_option("--accept-max-cost", max_cost,
                     "Accept the quote at once when its total fee is at most COST")
        ->option_text("COST")
        ->check(positive_limit());
    request->add_flag("--accept-partial", request_args.accept_partial,
                      "With a fee limit, also accept a quote for fewer shares than requested");
    accept = locate->add_subcommand("accept", "Accept a quoted short locate");
    accept->add_option("LOCATE_ID", accept_args.locate_id, "Locate request ID")->required();
    decline = locate->add_subcommand("decline", "Decline a quoted short locate");
    decline->add_option("LOCATE_ID", decline_args.locate_id, "Locate request ID")->required();

    completions = app.add_subcommand("completions", "Print a shell completion script");
    fixed_values[completions->add_option("SHELL", completions_args.shell, "bash, zsh or fish")
                     ->required()
                     ->check(CLI::IsMember(kShells))] = kShells;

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
    cli.output = output;
    cli.output.color = color == "always"  ? ColorChoice::Always
                       : color == "never" ? ColorChoice::Never
                                          : ColorChoice::Auto;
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
    else if (*completions)
      cli.command = completions_args;
    else if (*locate) {
      cmd::Locate l;
      if (*destinations)
        l.command = cmd::Destinations{};
      else if (*list)
        l.command = cmd::List{};
      else if (*request) {
        cmd::Request r = request_args;
        // Checked by the validator, so the conversion cannot fail here.
        std::from_chars(quantity_text.data(), quantity_text.data() + quantity_text.size(),
                        r.quantity);
        if (request->count("--destination") > 0)
          r.destination = destination;
        if (request->count("--accept-max-rate") > 0)
          r.accept_max_rate = max_rate;
        if (request->count("--accept-max-cost") > 0)
          r.accept_max_cost = max_cost;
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
  // probe-history dumps the platform's records as they come; it has no
  // document form, and silently printing text to a JSON reader helps no one.
  if (cli->output.json && std::holds_alternative<cmd::ProbeHistory>(cli->command)) {
    err << "error: --json is not available for probe-history\n\n"
        << Grammar::help_of(g.probe_history);
    return kUsageStatus;
  }
  return std::move(*cli);
}

namespace {

CommandSpec spec_of(const Grammar& g, const CLI::App& app) {
  CommandSpec spec;
  spec.name = app.get_name();
  spec.about = app.get_description();
  for (const CLI::Option* opt : app.get_options()) {
    auto values = g.fixed_values.find(opt);
    if (opt->get_positional()) {
      spec.positionals.push_back(values != g.fixed_values.end() ? values->second
                                                                : std::vector<std::string>{});
      continue;
    }
    OptionSpec o;
    for (const auto& s : opt->get_snames())
      o.names.push_back("-" + s);
    for (const auto& l : opt->get_lnames())
      o.names.push_back("--" + l);
    o.help = opt->get_description();
    o.takes_value = opt->get_expected_max() > 0;
    if (values != g.fixed_values.end())
      o.values = values->second;
    o.is_path =
        std::find(g.path_options.begin(), g.path_options.end(), opt) != g.path_options.end();
    spec.options.push_back(std::move(o));
  }
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    spec.subcommands.push_back(spec_of(g, *sub));
  return spec;
}

}  // namespace

CommandSpec command_tree() {
  const Grammar g;
  CommandSpec top = spec_of(g, g.app);
  // `help` takes the name of a command.
  for (auto& sub : top.subcommands) {
    if (sub.name != "help")
      continue;
    std::vector<std::string> names;
    for (const auto& other : top.subcommands) {
      if (other.name != "help")
        names.push_back(other.name);
    }
    sub.positionals = {names};
  }
  return top;
}

}  // namespace corvane::cli
