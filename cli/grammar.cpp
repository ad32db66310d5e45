/*
 * Turns the command line into a typed `Cli` or an exit status, and describes the same commands as
 * plain data. parse_command_line builds a `Grammar`, whose constructor ties each option to a
 * member; CLI11 fills those members while parsing, and to_cli then copies them into the command
 * that was given. Malformed text is refused by validators during the parse, while ranges and
 * clashes between options are checked afterwards in to_cli and its helpers. command_tree reads an
 * unparsed `Grammar` back into a `CommandSpec` tree, and command_levels flattens that tree into a
 * list of paths.
 */
#include "cli/grammar.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <CLI/CLI.hpp>

#include "cli/history_range.h"
#include "cli/usage_checks.h"
#include "core/config/config.h"
#include "core/util/edit_distance.h"
#include "version.h"

namespace corvane::cli {

namespace {

// Returned by usage_error and for a line without a command; it has to agree with the row for 2 in
// cli/exit_statuses.cpp.
constexpr int kUsageStatus = 2;

// The fixed values the completions offer. A wrong broker name is reported
// only after the configuration has loaded, so a broken file comes first.
const std::vector<std::string> kBrokerNames = {std::string(config_name(BrokerType::Dxtrade)),
                                               std::string(config_name(BrokerType::Ibkr))};
// Offered as completions only: parse_output_form decides what is accepted, and parse_shell does so
// for the shells below, so a new word has to be added in both places.
const std::vector<std::string> kOutputFormats = {"table", "csv", "json"};
const std::vector<std::string> kShells = {"bash", "zsh", "fish"};
// Serves both as the completion list and as the set CLI::IsMember checks against. A word added
// here is accepted at once, but to_cli treats whatever is neither "always" nor "never" as Auto.
const std::vector<std::string> kColorChoices = {"auto", "always", "never"};
// Kept in lower case as typed by the user; order_command turns the chosen word into upper case, so
// "gtc" leaves as "GTC".
const std::vector<std::string> kTimesInForce = {"day", "gtc", "ioc"};

// A fee limit: a finite number above zero (strtod alone would let "nan",
// "inf" and "1e999" through).
CLI::Validator positive_limit() {
  // CLI11 reads an empty string from a validator as success and any other text as the reason for
  // refusing the value. The second argument is the word the help shows for the type.
  return CLI::Validator(
      [](std::string& text) -> std::string {
        double value = 0.0;
        const char* end = text.data() + text.size();
        auto [ptr, ec] = std::from_chars(text.data(), end, value);
        // Each test catches something different: "5x" stops before `end`, "1e999" sets `ec`, "nan"
        // and "inf" are read without error and fail isfinite, and "0" fails the last comparison.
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
  // The two refusals are worded apart on purpose of the reader: text that is not a plain number,
  // and a plain number too large for 64 bits.
  return CLI::Validator(
      [](std::string& text) -> std::string {
        std::string_view digits = text;
        // The sign is set aside only for the digit test. "-5" therefore passes this validator, and
        // the range check of the command that uses the number has to refuse it.
        if (digits.starts_with('-'))
          digits.remove_prefix(1);
        // A lone "0" is plain, while "007", "-05", "-" and the empty text are not.
        const bool plain = !digits.empty() &&
                           digits.find_first_not_of("0123456789") == std::string_view::npos &&
                           (digits.size() == 1 || digits.front() != '0');
        std::int64_t value = 0;
        const char* end = text.data() + text.size();
        if (!plain) {
          return "must be a whole number in plain decimal digits, got '" + text + "'";
        }
        // Only digits and a leading minus get this far, so what can still fail is the size:
        // 9223372036854775808 is one more than the type holds and ends in the second message.
        auto [ptr, ec] = std::from_chars(text.data(), end, value);
        if (ec != std::errc() || ptr != end)
          return "is out of range, got '" + text + "'";
        return {};
      },
      "");  // the type name says INT already
}

// A validator from one of the pure checks; the value is replaced by the
// check's own form of it (the output form in lower case, for instance).
template <typename Parse>
CLI::Validator checked_by(Parse parse) {
  // CLI11 gives a validator attached with check() a copy of the text and one attached with
  // transform() the text itself. The rewriting below therefore reaches the option's variable only
  // where transform() is used, as for --output.
  return CLI::Validator(
      [parse](std::string& text) -> std::string {
        auto parsed = parse(text);
        if (!parsed)
          return parsed.error();
        // Some checks yield a string and others a duration or a number. Only a string can replace
        // the text; for the others the text stays as typed and to_cli runs the same parser again
        // to get the value.
        if constexpr (std::is_same_v<std::decay_t<decltype(*parsed)>, std::string>)
          text = *parsed;
        return {};
      },
      "");
}

// Needed because to_cli asks whether an option was given, not whether it has text: without this
// check `-a ""` would be handed on as an account.
CLI::Validator not_empty() {
  return CLI::Validator(
      [](std::string& text) -> std::string { return text.empty() ? "must not be empty" : ""; }, "");
}

// "locate request" for that command, "" for the program itself.
std::string command_path(const CLI::App* which) {
  std::string path;
  // The program itself is the one level without a parent, so its name is left out. Going upwards,
  // each name is put in front: "request" first, then "locate request".
  for (const CLI::App* a = which; a != nullptr && a->get_parent() != nullptr; a = a->get_parent())
    path = path.empty() ? a->get_name() : a->get_name() + " " + path;
  return path;
}

// The filter that accepts everything makes CLI11 list the commands that are defined. Called
// without a filter, get_subcommands() lists those found on the command line instead, which is what
// deepest() relies on.
std::vector<std::string> subcommand_names(const CLI::App* which) {
  std::vector<std::string> names;
  for (const CLI::App* sub : which->get_subcommands([](const CLI::App*) { return true; }))
    names.push_back(sub->get_name());
  return names;
}

// One line saying what is wrong and one saying where the usage is: the
// command's help, not a dump of it.
int usage_error(std::ostream& err, std::string_view message, const CLI::App* concerns) {
  // Null and the program itself both give an empty path and so point to the general help. The
  // status is returned so that a caller can report and leave in one statement.
  const std::string path = concerns ? command_path(concerns) : "";
  err << "error: " << message << '\n';
  if (path.empty())
    err << fmt::format("Run '{} help' for usage.\n", kProgramName);
  else
    err << fmt::format("Run '{} help {}' for usage.\n", kProgramName, path);
  return kUsageStatus;
}

// An empty suggestion leaves the message unchanged, so the result of a search can be passed
// straight in.
std::string with_suggestion(std::string message, const std::optional<std::string>& suggestion) {
  if (suggestion)
    message += fmt::format(" \u2014 did you mean '{}'?", *suggestion);
  return message;
}

// A word that names no command of `level` (which has subcommands).
std::string unknown_command(const CLI::App* level, std::string_view word) {
  // The path goes in front of both the typed word and the suggestion, so what is suggested can be
  // typed as it stands: for "reqest" under locate the message names 'locate reqest' and may offer
  // 'locate request'.
  const std::string prefix = command_path(level).empty() ? "" : command_path(level) + " ";
  const auto names = subcommand_names(level);
  auto near = closest_match(word, names);
  return with_suggestion(fmt::format("unknown command '{}{}'", prefix, word),
                         near ? std::optional(prefix + *near) : std::nullopt);
}

// Holds every CLI11 object and the variables options write into; CLI11 keeps
// pointers to both, so they live together.
struct Grammar {
  // Declared first, as the pointers below refer to objects it owns. Options hold references to the
  // other members, so a `Grammar` has to stay where it was built.
  CLI::App app{"Corvane Trader CLI", kProgramName};
  // Borrowed pointers, set by the constructor and owned by `app`. Testing one as in `if (*status)`
  // uses CLI11's conversion to bool, which says whether that command was on the command line.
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
  CLI::App* quote = nullptr;
  CLI::App* watch = nullptr;
  CLI::App* watch_quotes = nullptr;
  CLI::App* watch_trades = nullptr;
  CLI::App* watch_depth = nullptr;
  CLI::App* watch_orders = nullptr;
  CLI::App* watch_positions = nullptr;
  CLI::App* watch_account = nullptr;
  CLI::App* completions = nullptr;
  CLI::App* config_app = nullptr;
  CLI::App* config_check = nullptr;
  CLI::App* config_path = nullptr;
  CLI::App* login = nullptr;
  CLI::App* logout = nullptr;
  CLI::App* order = nullptr;
  CLI::App* order_buy = nullptr;
  CLI::App* order_sell = nullptr;
  CLI::App* order_cancel = nullptr;
  CLI::App* position = nullptr;
  CLI::App* position_close = nullptr;
  CLI::App* short_sale = nullptr;
  CLI::App* session = nullptr;
  CLI::App* session_start = nullptr;
  CLI::App* session_status = nullptr;
  CLI::App* session_stop = nullptr;

  // The words after `help`, one per level; help_topic_app follows them downwards, and no words at
  // all means the program's own help.
  std::vector<std::string> help_topic;
  // Timeout and client id stay text here: their validators judge the text, and to_cli converts it
  // once it is known to be good.
  std::string config, broker, account, timeout, client_id;
  OutputOptions output;
  bool no_session = false;
  std::string color = "auto";
  cmd::Completions completions_args;
  // Options and positionals whose values come from a fixed list, and those
  // that name a file: what the completion scripts offer for them.
  std::map<const CLI::Option*, std::vector<std::string>> fixed_values;
  std::vector<const CLI::Option*> path_options;
  cmd::OrderHistory history;
  // Kept apart from `account` so that to_cli can compare an account given before the command with
  // one given to order-history itself, instead of the later one silently replacing the earlier.
  std::string history_account;
  cmd::Lookup lookup_args;
  cmd::Request request_args;
  std::string quantity_text;
  // The zeros are placeholders, not limits. to_cli copies a value only when its option was
  // counted, so an absent limit stays absent in the request.
  double max_rate = 0.0, max_cost = 0.0;
  std::string destination;
  cmd::Accept accept_args;
  cmd::Decline decline_args;
  cmd::Login login_args;
  std::string login_username;
  std::vector<std::string> quote_symbols;
  // Shared by `watch quotes` and `watch trades`; at most one of them can be parsed in a run, so
  // the lists cannot mix.
  std::vector<std::string> watch_symbols;
  std::string watch_symbol;
  // The last two carry a default because watch_command reads them whether or not the option was
  // given. The first three are read only when counted, so they may stay empty.
  std::string count_text, for_text, stall_text, reconnect_text = "5", levels_text = "5";
  // What the order commands write into; one set serves them all, as only
  // one command is given.
  struct OrderWords {
    // `quantity` is text because its users read it under different rules: `order buy`, `order
    // sell` and `position close` take fractions, `short` takes whole shares only.
    std::string symbol, quantity, tif = "day", wait, order_id, destination;
    double limit = 0.0, stop = 0.0, locate_max_rate = 0.0, locate_max_cost = 0.0;
    bool dry_run = false, execute = false, allow_duplicate = false;
  } order_words;
  std::string idle_text;
  cmd::SessionStart session_start_args;

  // Declares the whole grammar, so that a parse or a walk by spec_of can follow at once. The
  // footer step has to remain the last one, since it goes through the finished lists of options
  // and commands.
  Grammar() {
    app.set_version_flag("-V,--version", std::string(kProgramName) + " " + kVersion,
                         "Print version");
    app.set_help_flag("-h,--help", "Print help");
    // The minimum of zero lets a line without a command parse, so that to_cli can answer it with
    // the full help rather than a CLI11 error. The maximum of one is what lets deepest() follow a
    // single path.
    app.require_subcommand(0, 1);
    // The program's options are taken after the command too (`status
    // --json`): every subcommand made below inherits this.
    app.fallthrough();
    app.add_option("-c,--config", config,
                   "Path to the configuration file (default: corvane/config.toml in the "
                   "application-data folder)")
        ->option_text("CONFIG");
    // The chained calls return the option itself, and that pointer is the key spec_of looks up
    // later. No check is attached here, so the list guides completion without limiting the value.
    fixed_values[app.add_option("-b,--broker", broker,
                                "Override the configured broker type (dxtrade or ibkr)")
                     ->option_text("BROKER")] = kBrokerNames;
    // Marks --config as naming a file; spec_of carries the mark over into `is_path`.
    path_options.push_back(app.get_option("--config"));
    app.add_option("-a,--account", account,
                   "Account to use instead of the configured one (switched to when connecting; a "
                   "live one needs allow_live)")
        ->option_text("ACCOUNT")
        ->check(not_empty());
    app.add_flag("--json", output.json,
                 "Print the result as one JSON document (status, positions, orders, accounts, "
                 "lookup, locate)");
    app.add_flag("-q,--quiet", output.quiet,
                 "Keep standard error to errors and warnings (no progress lines)");
    app.add_option("--timeout", timeout,
                   "Seconds to wait for a locate quote, for order history and for market quotes "
                   "(default 30, 15 and 5)")
        ->option_text("SECONDS")
        ->check(checked_by(parse_timeout));
    app.add_option("--client-id", client_id,
                   "TWS API client id for Interactive Brokers (default: the configured one, "
                   "else 2001)")
        ->option_text("N")
        ->check(checked_by(parse_client_id));
    fixed_values[app.add_option("--color", color,
                                "Colour errors and warnings: auto (on a terminal, unless "
                                "NO_COLOR is set), always or never")
                     ->option_text("WHEN")
                     ->check(CLI::IsMember(kColorChoices))] = kColorChoices;
    app.add_flag("--no-session", no_session,
                 "Connect for this command even when a warm session could run it");

    status = app.add_subcommand(
        "status", "Show the current account, its balances and its position and order counts");
    positions = app.add_subcommand("positions", "Show the open positions of the current account");
    orders = app.add_subcommand(
        "orders",
        "Show the platform's orders of the day, whatever their status (Interactive Brokers: the "
        "open orders)");
    accounts = app.add_subcommand("accounts",
                                  "List the accounts of the login, with a * after the current one");
    probe_history = app.add_subcommand(
        "probe-history",
        "Diagnose order history: ask for today's orders and dump every order event as raw JSON");

    order_history = app.add_subcommand(
        "order-history", "Show the orders of a range of US Eastern dates as a table, CSV or JSON");
    // Declared again although the program has the same option: CLI11 matches a command's own
    // options before falling through to the level above, so the value after `order-history` lands
    // in `history_account`.
    order_history
        ->add_option("-a,--account", history_account,
                     "Account to use; the same as the program's -a")
        ->option_text("ACCOUNT")
        ->check(not_empty());
    order_history
        ->add_option("-f,--from", history.from,
                     "Start date (YYYY-MM-DD, US Eastern). Defaults to today in New York")
        ->option_text("FROM");
    order_history
        ->add_option("-t,--to", history.to, "End date (YYYY-MM-DD, US Eastern). Defaults to now")
        ->option_text("TO");
    // With transform() the form returned by parse_output_form is what gets stored, so `-o CSV`
    // reaches the command already normalised.
    fixed_values[order_history
                     ->add_option("-o,--output", history.output,
                                  "Output format: table (default), csv or json, in any letter "
                                  "case")
                     ->option_text("OUTPUT [default: table]")
                     ->transform(checked_by(parse_output_form))] = kOutputFormats;

    lookup = app.add_subcommand(
        "lookup",
        "Show the best match for each symbol, its instrument data and borrow status (ETB/HTB)");
    // A negative upper bound means no limit in CLI11, so this takes one symbol or more. spec_of
    // recognises such a positional by its maximum being above one.
    lookup->add_option("SYMBOLS", lookup_args.symbols, "Symbol(s) to look up")
        ->required()
        ->expected(1, -1);

    locate = app.add_subcommand("locate",
                                "Short locate operations (not available on Interactive Brokers)");
    // As with the other groups, zero commands are allowed here so that a bare `locate` gets as far
    // as to_cli, which answers with the list of its commands.
    locate->require_subcommand(0, 1);
    destinations = locate->add_subcommand("destinations",
                                          "List the short locate destinations the platform offers");
    list = locate->add_subcommand("list", "List the short locate requests the platform knows");
    request = locate->add_subcommand(
        "request",
        "Request a short locate quote and wait for it; with a fee limit, accept it at once when "
        "within it");
    request->add_option("SYMBOL", request_args.symbol, "Symbol to locate")->required();
    // Read as text, so that only the validator decides what is a number.
    request->add_option("QUANTITY", quantity_text, "Quantity of shares (above zero)")
        ->required()
        ->type_name("INT")
        ->check(decimal_integer());
    // The value is only stored here; comparing it with the platform's list needs a connection and
    // cannot happen during the parse.
    request
        ->add_option("-d,--destination", destination,
                     "Destination, checked against the platform's list (see 'locate "
                     "destinations'); the platform picks the provider, so it is not sent")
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

    quote = app.add_subcommand(
        "quote",
        "Show one quote per symbol: bid and ask with their sizes, last, volume and time "
        "(waits up to 5 s, or the timeout given)");
    quote->add_option("SYMBOLS", quote_symbols, "Symbol(s) to quote")->required()->expected(1, -1);

    watch = app.add_subcommand(
        "watch",
        "Print one line per event until interrupted, a count or a duration (in JSON: one "
        "object per line)");
    watch->require_subcommand(0, 1);
    // The options for ending and recovering belong to `watch` itself. Written after a deeper
    // command, as in `watch quotes XYZ --count 5`, they fall through to this level, which is why
    // watch_command counts them on `watch`.
    watch->add_option("--count", count_text, "Stop after N lines")
        ->option_text("N")
        ->check(decimal_integer());
    watch->add_option("--for", for_text, "Stop after SECONDS")
        ->option_text("SECONDS")
        ->check(checked_by(parse_timeout));
    watch
        ->add_option("--stall", stall_text,
                     "Market data: warn and subscribe again after SECONDS without an event "
                     "(default 30)")
        ->option_text("SECONDS")
        ->check(checked_by(parse_timeout));
    // The validator takes any plain number, also a negative one; the range of 0 to 100 is applied
    // in watch_command.
    watch
        ->add_option("--reconnect", reconnect_text,
                     "Tries to reconnect after a lost connection before giving up (default 5)")
        ->option_text("N")
        ->check(decimal_integer());
    watch_quotes = watch->add_subcommand("quotes", "Quotes and last trades of the symbols");
    watch_quotes->add_option("SYMBOLS", watch_symbols, "Symbol(s) to watch")
        ->required()
        ->expected(1, -1);
    watch_trades = watch->add_subcommand("trades", "Time and sales prints of the symbols");
    watch_trades->add_option("SYMBOLS", watch_symbols, "Symbol(s) to watch")
        ->required()
        ->expected(1, -1);
    watch_depth = watch->add_subcommand("depth", "The order book of one symbol");
    watch_depth->add_option("SYMBOL", watch_symbol, "Symbol to watch")->required();
    // Belongs to `depth` alone, so `watch trades XYZ --levels 3` is refused as an unknown option.
    watch_depth->add_option("--levels", levels_text, "Levels shown per side (default 5)")
        ->option_text("N")
        ->check(decimal_integer());
    watch_orders = watch->add_subcommand("orders", "Order updates, one line per order");
    watch_positions = watch->add_subcommand("positions", "Position updates, one line per position");
    watch_account = watch->add_subcommand("account", "Balance and P&L updates of the account");

    order = app.add_subcommand(
        "order", "Send or cancel an order (asks before sending; see --dry-run and --execute)");
    order->require_subcommand(0, 1);
    order_buy = order->add_subcommand(
        "buy", "Buy: a market order, or limit, stop or stop-limit with --limit and --stop");
    order_sell = order->add_subcommand(
        "sell", "Sell: a market order, or limit, stop or stop-limit with --limit and --stop");
    // Both sides write into the same `order_words`; order_command tells them apart by which of the
    // two commands was parsed.
    for (CLI::App* side : {order_buy, order_sell}) {
      side->add_option("SYMBOL", order_words.symbol, "Symbol to trade")->required();
      // A positive number rather than a whole one, so "0.5" passes here, whereas `short` and
      // `locate request` refuse it.
      side->add_option("QTY", order_words.quantity, "Quantity of shares (above zero)")
          ->required()
          ->check(positive_limit());
      add_prices(side, true);
      // The transform replaces the word by the listed spelling whatever its letter case, so "Gtc"
      // is stored as "gtc" before order_command sees it.
      fixed_values[side->add_option("--tif", order_words.tif,
                                    "Time in force: day (default), gtc or ioc")
                       ->option_text("TIF")
                       ->transform(CLI::IsMember(kTimesInForce, CLI::ignore_case))] =
          kTimesInForce;
      add_gate(side);
    }
    order_cancel = order->add_subcommand(
        "cancel", "Cancel an order and wait for the platform to confirm it");
    order_cancel->add_option("ORDER_ID", order_words.order_id, "Order ID (see 'orders')")
        ->required()
        ->check(not_empty());
    // A cancel takes the wait but none of the sending options, so order_command uses nothing but
    // the wait from its gate.
    add_wait(order_cancel);

    position = app.add_subcommand("position", "Act on an open position");
    position->require_subcommand(0, 1);
    position_close = position->add_subcommand(
        "close", "Close a position (or part of it with --qty) at the market");
    position_close->add_option("SYMBOL", order_words.symbol, "Symbol of the position")
        ->required();
    position_close
        ->add_option("--qty", order_words.quantity, "Shares to close (default: the whole position)")
        ->option_text("N")
        ->check(positive_limit());
    add_gate(position_close);

    short_sale = app.add_subcommand(
        "short",
        "Sell short: check the borrow, use or find a locate on DXtrade, then sell through the "
        "same confirmation as 'order sell'");
    short_sale->add_option("SYMBOL", order_words.symbol, "Symbol to sell short")->required();
    // Checked like the quantity of `locate request`: plain digits now, then quantity_problem once
    // the text has become a number.
    short_sale->add_option("QTY", order_words.quantity, "Quantity of shares (above zero)")
        ->required()
        ->type_name("INT")
        ->check(decimal_integer());
    // Without --stop, a short sale is either a market or a limit order, and order_command has no
    // stop to fill in for it.
    add_prices(short_sale, false);
    short_sale
        ->add_option("--locate-max-rate", order_words.locate_max_rate,
                     "Accept a locate quote whose fee per share is at most RATE")
        ->option_text("RATE")
        ->check(positive_limit());
    short_sale
        ->add_option("--locate-max-cost", order_words.locate_max_cost,
                     "Accept a locate quote whose total fee is at most COST")
        ->option_text("COST")
        ->check(positive_limit());
    short_sale
        ->add_option("-d,--destination", order_words.destination,
                     "Locate destination, checked against the platform's list")
        ->option_text("DESTINATION");
    add_gate(short_sale);

    completions = app.add_subcommand("completions", "Print a shell completion script");
    fixed_values[completions->add_option("SHELL", completions_args.shell, "bash, zsh or fish")
                     ->required()
                     ->check(checked_by(parse_shell))] = kShells;

    config_app = app.add_subcommand(
        "config", "Check the configuration file or show where it is (nothing connects)");
    config_app->require_subcommand(0, 1);
    config_check = config_app->add_subcommand(
        "check", "Load and check the configuration; show every setting and where it comes from");
    config_path =
        config_app->add_subcommand("path", "Print the path of the configuration file in use");

    login = app.add_subcommand(
        "login",
        "Log in to DXtrade and store the user name and password in the configured credential "
        "store (asks on a terminal)");
    // No default is written into the variable. Whether the option was given is what to_cli passes
    // on, so that the login can tell a chosen name from none.
    login
        ->add_option("--username", login_username,
                     "User name (default: on a terminal, asked with the stored one offered; "
                     "otherwise the stored one)")
        ->option_text("USERNAME")
        ->check(not_empty());
    login->add_flag("--password-stdin", login_args.password_stdin,
                    "Read the password from the first line of standard input (for scripts)");
    login->add_flag("--no-verify", login_args.no_verify,
                    "Store the credentials without logging in to the platform first");
    logout = app.add_subcommand(
        "logout", "Remove the stored DXtrade user name and password from the credential store");

    session = app.add_subcommand(
        "session",
        "Keep one logged-in connection in the background for the commands that follow");
    session->require_subcommand(0, 1);
    session_start = session->add_subcommand(
        "start", "Connect once and serve the other commands of this configuration and back end");
    session_start
        ->add_option("--idle", idle_text,
                     "Exit after this long without a command: 90s, 10m, 1h (default 30m)")
        ->option_text("DURATION")
        ->check(checked_by(parse_idle));
    session_start->add_flag("--foreground", session_start_args.foreground,
                            "Serve attached to the terminal instead of in the background");
    session_status = session->add_subcommand(
        "status", "Show the running session: back end, account, age, commands served");
    session_stop = session->add_subcommand("stop", "Stop the running session");

    help = app.add_subcommand("help", "Print the help of the program or of the given command");
    // Takes any number of words, none included. Command names such as `orders` arrive here as
    // plain words because `help` has already used up the one command the program allows.
    help->add_option("COMMAND", help_topic,
                     "The command whose help to print (e.g. locate request)");

    // The program's options are listed once, in its own help; each command's
    // help points there.
    std::vector<std::string> globals;
    // Collects one name for each option of the program, the short one where there is one, giving
    // "-c", "-b", "-a", "--json" and so on. Help and version are left out of that list.
    for (const CLI::Option* opt : app.get_options()) {
      if (opt == app.get_help_ptr() || opt == app.get_version_ptr())
        continue;
      globals.push_back(opt->get_snames().empty() ? "--" + opt->get_lnames().front()
                                                  : "-" + opt->get_snames().front());
    }
    const std::string footer = fmt::format(
        "The program's options work here too, before or after the command:\n  {} (see '{} "
        "help')",
        fmt::join(globals, ", "), kProgramName);
    // Two nested loops cover the present depth of program, command and subcommand. A third level
    // of commands would get no footer until this goes deeper too.
    for (CLI::App* level : app.get_subcommands([](CLI::App*) { return true; })) {
      level->footer(footer);
      for (CLI::App* sub : level->get_subcommands([](CLI::App*) { return true; }))
        sub->footer(footer);
    }
  }

  // The most deeply parsed subcommand, for usage text that fits what was typed.
  const CLI::App* deepest() const {
    // Without a filter, get_subcommands() holds the parsed commands, at most one per level here,
    // so taking the front one follows the line as typed. When no command was recognised the
    // program itself is returned.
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
    // Unlike command_path, this keeps the program's name in front, because the usage line shows
    // the whole line to type.
    std::string name = which->get_name();
    for (const CLI::App* a = which->get_parent(); a != nullptr; a = a->get_parent()) {
      name = a->get_name() + " " + name;
    }
    return which->get_formatter()->make_help(which, name, CLI::AppFormatMode::Normal);
  }

  // The options valid where `level` was reached: its own and, since they
  // fall through, those of every level above it.
  static std::vector<std::string> option_names(const CLI::App* level) {
    std::vector<std::string> names;
    // Climbing to the root matches the way options fall through, so a suggestion for a mistyped
    // option after `locate request` can also be one of the program's.
    for (const CLI::App* a = level; a != nullptr; a = a->get_parent()) {
      for (const CLI::Option* opt : a->get_options()) {
        for (const auto& l : opt->get_lnames())
          names.push_back("--" + l);
        for (const auto& s : opt->get_snames())
          names.push_back("-" + s);
      }
    }
    return names;
  }

  // --limit (and --stop for a plain order), positive and finite.
  void add_prices(CLI::App* cmd, bool with_stop) {
    cmd->add_option("--limit", order_words.limit, "Limit price (a limit order)")
        ->option_text("PRICE")
        ->check(positive_limit());
    if (with_stop) {
      cmd->add_option("--stop", order_words.stop,
                      "Stop price (a stop order; with --limit a stop-limit order)")
          ->option_text("PRICE")
          ->check(positive_limit());
    }
  }

  // Each command later handed to order_gate has to come through here, either directly or by way of
  // add_gate, because order_gate asks for the count of "--wait".
  void add_wait(CLI::App* cmd) {
    cmd->add_option("--wait", order_words.wait,
                    "Seconds to wait for the platform's report of the order (default 10)")
        ->option_text("SECONDS")
        ->check(checked_by(parse_timeout));
  }

  // The send choice every order command shares.
  void add_gate(CLI::App* cmd) {
    CLI::Option* dry = cmd->add_flag("--dry-run", order_words.dry_run,
                                     "Show the preview and send nothing");
    CLI::Option* execute = cmd->add_flag(
        "--execute", order_words.execute, "Send without asking (for scripts)");
    // CLI11 refuses a line with both flags during the parse, so order_gate never has to decide
    // between them.
    dry->excludes(execute);
    cmd->add_flag("--allow-duplicate", order_words.allow_duplicate,
                  "Send even though the same order was sent from here in the last 10 s");
    add_wait(cmd);
  }

  // Builds the gate from the shared words; `cmd` is needed only to find out whether --wait was
  // given on that command.
  cmd::OrderGate order_gate(const CLI::App* cmd) const {
    cmd::OrderGate gate;
    // Asking is what remains when neither flag was given, so sending without a prompt always takes
    // an explicit --execute.
    gate.send = order_words.dry_run   ? cmd::SendChoice::DryRun
                : order_words.execute ? cmd::SendChoice::Execute
                                      : cmd::SendChoice::Ask;
    gate.allow_duplicate = order_words.allow_duplicate;
    // CLI11 throws when count() is asked for a name the command does not define. Without --wait
    // the gate keeps the wait it was constructed with.
    if (cmd->count("--wait") > 0)
      gate.wait = parse_timeout(order_words.wait).value_or(gate.wait);
    return gate;
  }

  // For text positive_limit has already accepted, which is why the result of from_chars is not
  // examined. Unreadable text would come back as 0.
  static double number(const std::string& text) {
    double value = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
  }

  // to_cli calls this only when `order`, `position` or `short` was parsed, so whatever is neither
  // of the first two is treated as a short sale without a further test. An int in the result is
  // the status of an error already printed.
  std::variant<Command, int> order_command(std::ostream& err) const {
    if (*order) {
      if (*order_cancel) {
        cmd::CancelOrder c{order_words.order_id, {}};
        c.wait = order_gate(order_cancel).wait;
        return cmd::Order{c};
      }
      // Null stands for a bare `order`: the grammar lets it through, and it is refused here with
      // the commands to choose from.
      const CLI::App* side = *order_buy ? order_buy : *order_sell ? order_sell : nullptr;
      if (side == nullptr) {
        return usage_error(
            err, fmt::format("order needs a command: {}", fmt::join(subcommand_names(order), ", ")),
            order);
      }
      cmd::PlaceOrder p;
      p.side = side == order_buy ? "BUY" : "SELL";
      p.symbol = order_words.symbol;
      p.quantity = number(order_words.quantity);
      // A price is set only when its option was given, so the zeros in `order_words` never pass
      // for prices. Neither price means a market order, and both mean a stop-limit order.
      if (side->count("--limit") > 0)
        p.limit = order_words.limit;
      if (side->count("--stop") > 0)
        p.stop = order_words.stop;
      // Checked by the transform, which gave the listed spelling.
      std::string tif = order_words.tif;
      // The cast matters because toupper is undefined for negative values, which a plain char can
      // hold.
      for (char& c : tif)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      p.time_in_force = tif;
      p.gate = order_gate(side);
      return cmd::Order{p};
    }
    if (*position) {
      if (!*position_close) {
        return usage_error(err,
                           fmt::format("position needs a command: {}",
                                       fmt::join(subcommand_names(position), ", ")),
                           position);
      }
      cmd::ClosePosition c;
      c.symbol = order_words.symbol;
      // Left unset when --qty is absent, which stands for the whole position; a zero from unread
      // text would blur the two cases.
      if (position_close->count("--qty") > 0)
        c.quantity = number(order_words.quantity);
      c.gate = order_gate(position_close);
      return cmd::Position{c};
    }
    cmd::Short s;
    s.symbol = order_words.symbol;
    // The validator has made sure of the form but lets "0" and "-5" through, so the number itself
    // is judged by quantity_problem on the next step.
    std::from_chars(order_words.quantity.data(),
                    order_words.quantity.data() + order_words.quantity.size(), s.quantity);
    if (auto problem = quantity_problem(s.quantity))
      return usage_error(err, *problem, short_sale);
    if (short_sale->count("--limit") > 0)
      s.limit = order_words.limit;
    if (short_sale->count("--locate-max-rate") > 0)
      s.locate_max_rate = order_words.locate_max_rate;
    if (short_sale->count("--locate-max-cost") > 0)
      s.locate_max_cost = order_words.locate_max_cost;
    if (short_sale->count("--destination") > 0)
      s.destination = order_words.destination;
    s.gate = order_gate(short_sale);
    return cmd::Short{s};
  }

  // One line for what CLI11 refused, naming the command it concerns.
  int report(const CLI::ParseError& e, std::ostream& err) const {
    // The error is tied to the deepest command reached, so that the second line of the message
    // leads to the help that fits. The known kinds of error are reworded below; a case that no
    // branch answers falls to the last line.
    const CLI::App* where = deepest();
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
      // Passing true also gathers the leftover words of the parsed subcommands. Only the first is
      // reported, as later ones often follow from it.
      const auto extras = app.remaining(true);
      const std::string word = extras.empty() ? std::string() : extras.front();
      // A lone "-" is too short to be an option and is handled as a word further down.
      if (word.size() > 1 && word.starts_with('-')) {
        // Drops an attached value, so "--jsn=1" is reported and compared as "--jsn".
        const std::string name = word.substr(0, word.find('='));
        return usage_error(err,
                           with_suggestion(fmt::format("unknown option '{}'", name),
                                           closest_match(name, option_names(where))),
                           where);
      }
      // Where commands are still possible, a stray word is taken for a mistyped command. At a
      // command without subcommands it can only be one argument too many.
      if (!word.empty() && !subcommand_names(where).empty())
        return usage_error(err, unknown_command(where, word), where);
      if (!word.empty())
        return usage_error(err, fmt::format("unexpected argument '{}'", word), where);
    }
    if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
      // Looks for the required argument that received nothing, so `locate request XYZ` is answered
      // with "missing argument QUANTITY". If this level has none, the general message at the end
      // applies.
      for (const CLI::Option* opt : where->get_options()) {
        if (opt->get_required() && opt->count() == 0)
          return usage_error(err, fmt::format("missing argument {}", opt->get_name()), where);
      }
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
      // "--output: 1 required TEXT missing": the option was given no value;
      // "--config: At Most 1 required but received 2": given twice.
      const std::string_view what = e.what();
      // What stands before the first ": " is the option's name, which is all that is kept of
      // CLI11's sentence. These tests depend on its wording, so they need checking when the
      // library is updated; text they do not recognise is shown as it is.
      const auto colon = what.find(": ");
      if (colon != std::string_view::npos && what.ends_with(" missing"))
        return usage_error(err, fmt::format("{} needs a value", what.substr(0, colon)), where);
      if (colon != std::string_view::npos &&
          what.find("At Most 1 required") != std::string_view::npos)
        return usage_error(err, fmt::format("{} is given more than once", what.substr(0, colon)),
                           where);
    }
    // Refusals by a validator arrive here too. CLI11 has put the option's name in front, giving
    // for instance "--count: must be a whole number in plain decimal digits, got 'x'".
    return usage_error(err, e.what(), where);
  }

  // The help topic named by the words after `help`.
  std::variant<const CLI::App*, int> help_topic_app(std::ostream& err) const {
    // Descends one level per word, starting at the program. `help locate request` goes to locate
    // and then to request, and the first word that fits nowhere ends the search.
    const CLI::App* topic = &app;
    for (const std::string& name : help_topic) {
      const CLI::App* next = nullptr;
      for (const CLI::App* sub : topic->get_subcommands([](const CLI::App*) { return true; })) {
        if (sub->get_name() == name)
          next = sub;
      }
      if (next == nullptr) {
        // `help status now` ends at a command that has no commands of its own, so there is nothing
        // to compare the word with and no suggestion is made.
        if (subcommand_names(topic).empty()) {
          return usage_error(
              err, fmt::format("'{}' has no command '{}'", command_path(topic), name), topic);
        }
        return usage_error(err, unknown_command(topic, name), topic);
      }
      topic = next;
    }
    return topic;
  }

  // A whole number the validator let through, within [least, most].
  static std::optional<std::int64_t> bounded(const std::string& text, std::int64_t least,
                                             std::int64_t most) {
    // Does not look at `ptr`, since decimal_integer has already ruled out trailing characters.
    // Both bounds are included: with 1 to 100, "1" and "100" pass while "0" and "101" give
    // nothing.
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || value < least || value > most)
      return std::nullopt;
    return value;
  }

  // Fills in the kind of watch first and the shared limits after it. An int in the result is the
  // status of a usage error already written to `err`.
  std::variant<cmd::Watch, int> watch_command(std::ostream& err) const {
    cmd::Watch w;
    if (*watch_quotes) {
      w.kind = cmd::WatchKind::Quotes;
      w.symbols = watch_symbols;
    } else if (*watch_trades) {
      w.kind = cmd::WatchKind::Trades;
      w.symbols = watch_symbols;
    } else if (*watch_depth) {
      w.kind = cmd::WatchKind::Depth;
      w.symbols = {watch_symbol};
      // Runs for the default "5" as well, so the text always has to hold a valid number.
      auto levels = bounded(levels_text, 1, 100);
      if (!levels)
        return usage_error(err, fmt::format("--levels must be 1 to 100, got '{}'", levels_text),
                           watch_depth);
      w.levels = static_cast<std::size_t>(*levels);
    } else if (*watch_orders) {
      w.kind = cmd::WatchKind::Orders;
    } else if (*watch_positions) {
      w.kind = cmd::WatchKind::Positions;
    } else if (*watch_account) {
      w.kind = cmd::WatchKind::Account;
    } else {
      return usage_error(
          err, fmt::format("watch needs a command: {}", fmt::join(subcommand_names(watch), ", ")),
          watch);
    }
    // Errors in the shared options then point to the help of what was typed, such as `watch
    // quotes`, rather than to `watch` alone.
    const CLI::App* where = deepest();
    if (watch->count("--count") > 0) {
      // "--count 0" and "--count -3" satisfy the validator and are refused here. The upper bound
      // is the signed 64-bit maximum, so the conversion to unsigned below keeps the value.
      auto count = bounded(count_text, 1, std::numeric_limits<std::int64_t>::max());
      if (!count)
        return usage_error(err, fmt::format("--count must be above zero, got '{}'", count_text),
                           where);
      w.count = static_cast<std::uint64_t>(*count);
    }
    // Left alone when absent, so that a watch without --for is not given a duration. The fallback
    // only satisfies the type, as the validator has parsed the same text before.
    if (watch->count("--for") > 0)
      w.duration = parse_timeout(for_text).value_or(std::chrono::milliseconds{});
    if (watch->count("--stall") > 0)
      w.stall = parse_timeout(stall_text).value_or(w.stall);
    // Zero is a valid choice here and means no attempt at all, unlike for --count.
    auto reconnect = bounded(reconnect_text, 0, 100);
    if (!reconnect)
      return usage_error(err, fmt::format("--reconnect must be 0 to 100, got '{}'", reconnect_text),
                         where);
    w.reconnect = static_cast<int>(*reconnect);
    return w;
  }

  // The parsed command, or the usage error that ends the run (printed).
  std::variant<Cli, int> to_cli(std::ostream& err,
                                std::chrono::system_clock::time_point now) const {
    // First the program's options, then the one command that was parsed. An option is copied only
    // if it was given, so later code can tell a choice on the command line from a default.
    Cli cli;
    // The count keeps an empty value that was typed, so `--config ""` is passed on and not
    // mistaken for an absent option. The same holds for --broker.
    if (!config.empty() || app.count("--config") > 0)
      cli.config = config;
    if (!broker.empty() || app.count("--broker") > 0)
      cli.broker = broker;
    if (app.count("--account") > 0)
      cli.account = account;
    // Checked by their validators, so the conversions cannot fail here.
    if (app.count("--timeout") > 0)
      cli.timeout = parse_timeout(timeout).value_or(std::chrono::milliseconds{});
    if (app.count("--client-id") > 0)
      cli.client_id = parse_client_id(client_id).value_or(0);
    cli.output = output;
    cli.no_session = no_session;
    // Set after `output` has been copied, which would otherwise overwrite it.
    cli.output.color = color == "always"  ? ColorChoice::Always
                       : color == "never" ? ColorChoice::Never
                                          : ColorChoice::Auto;
    // At most one command can have been parsed, so the order of these tests does not affect the
    // outcome. `help` has no branch because parse_command_line answers it before calling here; a
    // new command needs one, or it ends in the final else.
    if (*status)
      cli.command = cmd::Status{};
    else if (*positions)
      cli.command = cmd::Positions{};
    else if (*orders)
      cli.command = cmd::Orders{};
    else if (*accounts)
      cli.command = cmd::Accounts{};
    else if (*probe_history) {
      // It dumps the platform's records as they come; it has no document
      // form, and silently printing text to a JSON reader helps no one.
      if (output.json)
        return usage_error(err, "--json is not available for probe-history", probe_history);
      cli.command = cmd::ProbeHistory{};
    } else if (*order_history) {
      // Set only if the account was given after `order-history`; the one given to the program is
      // already in `cli.account`, and account_conflict is shown both.
      std::optional<std::string> own;
      if (order_history->count("--account") > 0)
        own = history_account;
      if (auto conflict = account_conflict(cli.account, own))
        return usage_error(err, *conflict, order_history);
      // From here on `cli.account` alone carries the account, wherever on the line it was written.
      if (own)
        cli.account = own;
      // Only a form that was typed may clash with --json. Passing `history.output` directly would
      // let its default count as a choice.
      std::optional<std::string> explicit_output;
      if (order_history->count("--output") > 0)
        explicit_output = history.output;
      if (auto conflict = json_output_conflict(output.json, explicit_output))
        return usage_error(err, *conflict, order_history);
      // Checked now so a typing error costs no connect; the body takes its
      // own "now" when it sends the request.
      if (auto range = history_range(history.from, history.to, now); !range) {
        // A failure that is not the user's typing is printed without the pointer to the help and
        // ends with 1 instead of 2.
        if (!range.error().usage) {
          err << range.error().message << '\n';
          return 1;
        }
        return usage_error(err, range.error().message, order_history);
      }
      cli.command = history;
    } else if (*lookup)
      cli.command = lookup_args;
    else if (*quote)
      cli.command = cmd::Quote{quote_symbols, cli.timeout.value_or(std::chrono::seconds(5))};
    else if (*watch) {
      auto w = watch_command(err);
      // The error has already been printed, so its status is handed up unchanged.
      if (const int* status = std::get_if<int>(&w))
        return *status;
      cli.command = std::get<cmd::Watch>(w);
    } else if (*order || *position || *short_sale) {
      auto c = order_command(err);
      if (const int* status = std::get_if<int>(&c))
        return *status;
      cli.command = std::get<Command>(std::move(c));
    } else if (*completions)
      cli.command = completions_args;
    else if (*login) {
      // Works on a copy because this method is const; the user name stays unset unless it was
      // given.
      cmd::Login l = login_args;
      if (login->count("--username") > 0)
        l.username = login_username;
      cli.command = l;
    } else if (*logout)
      cli.command = cmd::Logout{};
    else if (*session) {
      if (*session_start) {
        cmd::SessionStart start = session_start_args;
        // Without --idle the command keeps the period it was constructed with.
        if (session_start->count("--idle") > 0)
          start.idle = parse_idle(idle_text).value_or(start.idle);
        cli.command = cmd::Session{start};
      } else if (*session_status)
        cli.command = cmd::Session{cmd::SessionStatus{}};
      else if (*session_stop)
        cli.command = cmd::Session{cmd::SessionStop{}};
      else
        return usage_error(err,
                           fmt::format("session needs a command: {}",
                                       fmt::join(subcommand_names(session), ", ")),
                           session);
    }
    else if (*config_app) {
      if (*config_check)
        cli.command = cmd::Config{cmd::ConfigCheck{}};
      else if (*config_path)
        cli.command = cmd::Config{cmd::ConfigPath{}};
      else
        return usage_error(err,
                           fmt::format("config needs a command: {}",
                                       fmt::join(subcommand_names(config_app), ", ")),
                           config_app);
    } else if (*locate) {
      cmd::Locate l;
      if (*destinations)
        l.command = cmd::Destinations{};
      else if (*list)
        l.command = cmd::List{};
      else if (*request) {
        // The partial-acceptance flag and the symbol were written straight into `request_args`;
        // the quantity, destination and limits are added below because they need converting or a
        // test for presence.
        cmd::Request r = request_args;
        // Checked by the validator, so the conversion cannot fail here.
        std::from_chars(quantity_text.data(), quantity_text.data() + quantity_text.size(),
                        r.quantity);
        // Catches what the digit check lets through, before anything is connected.
        if (auto problem = quantity_problem(r.quantity))
          return usage_error(err, *problem, request);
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
      else {
        return usage_error(
            err,
            fmt::format("locate needs a command: {}", fmt::join(subcommand_names(locate), ", ")),
            locate);
      }
      cli.command = l;
    } else {
      // No command at all: the whole help, as the first thing a new user sees.
      err << help_of(&app);
      // Goes to standard error with status 2, whereas help that was asked for goes to standard
      // output with 0.
      return kUsageStatus;
    }
    return cli;
  }
};

}  // namespace

// Supplies the current time, which the parse needs to check the date range of order-history.
ParseOutcome parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                std::ostream& err) {
  return parse_command_line(argc, argv, out, err, std::chrono::system_clock::now());
}

// Gives back a `Cli` to run, or the exit status when the run is already over because help, the
// version or an error was printed. A fixed `now` makes the date checks repeatable.
ParseOutcome parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                std::ostream& err, std::chrono::system_clock::time_point now) {
  Grammar g;
  try {
    // CLI11 reports requests for help and the version as exceptions too, and they derive from
    // ParseError. Their handlers therefore have to stand before the general one, or they would be
    // printed as usage errors.
    g.app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << Grammar::help_of(g.deepest());
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    out << g.app.help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    // The exception carries the version text that the constructor set.
    out << e.what() << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    return g.report(e, err);
  }

  // Has to come before to_cli, which knows no `help` command and would answer with status 2.
  if (*g.help) {
    auto topic = g.help_topic_app(err);
    if (const int* status = std::get_if<int>(&topic))
      return *status;
    out << Grammar::help_of(std::get<const CLI::App*>(topic));
    return 0;
  }

  auto cli = g.to_cli(err, now);
  if (const int* status = std::get_if<int>(&cli))
    return *status;
  return std::move(std::get<Cli>(cli));
}

namespace {

// Copies one level and, by calling itself, the levels beneath it. command_tree discards its
// `Grammar` on return, so nothing stored here may point into it.
CommandSpec spec_of(const Grammar& g, const CLI::App& app) {
  CommandSpec spec;
  spec.name = app.get_name();
  spec.about = app.get_description();
  for (const CLI::Option* opt : app.get_options()) {
    // Found by the identity of the option, so options with the same name on different commands
    // keep separate lists.
    auto values = g.fixed_values.find(opt);
    if (opt->get_positional()) {
      PositionalSpec p;
      p.name = opt->get_name();
      p.help = opt->get_description();
      if (values != g.fixed_values.end())
        p.values = values->second;
      p.required = opt->get_required();
      // True for the symbol lists, whose maximum is unlimited, and false for a single argument.
      p.repeats = opt->get_expected_max() > 1;
      spec.positionals.push_back(std::move(p));
      continue;
    }
    OptionSpec o;
    for (const auto& s : opt->get_snames())
      o.names.push_back("-" + s);
    for (const auto& l : opt->get_lnames())
      o.names.push_back("--" + l);
    o.help = opt->get_description();
    // Flags expect no value, so their maximum is zero.
    o.takes_value = opt->get_expected_max() > 0;
    if (o.takes_value) {
      // The first word of the option's text: "OUTPUT [default: table]" names OUTPUT.
      const std::string text =
          opt->get_option_text().empty() ? opt->get_type_name() : opt->get_option_text();
      // Without a space, find gives npos and the whole text is kept: "CONFIG" stays "CONFIG". An
      // option with no text of its own falls back on the name of its type.
      o.value_name = text.substr(0, text.find(' '));
    }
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

// One common name is enough, so a command's "-a" hides a program option known as "-a" and
// "--account".
bool shares_a_name(const OptionSpec& a, const OptionSpec& b) {
  return std::ranges::any_of(a.names, [&](const std::string& name) {
    return std::ranges::find(b.names, name) != b.names.end();
  });
}

// The program's options hold after every command too; a command's own
// option of the same name (order-history's -a) stands in for it.
void inherit(CommandSpec& spec, const std::vector<OptionSpec>& from_above) {
  for (const OptionSpec& o : from_above) {
    // Tested against the list as it grows, so an option already added from above is not added
    // twice.
    const bool own = std::ranges::any_of(
        spec.options, [&](const OptionSpec& mine) { return shares_a_name(mine, o); });
    if (!own) {
      OptionSpec inherited = o;
      // Tells an inherited option apart from one the command declares itself.
      inherited.global = true;
      spec.options.push_back(std::move(inherited));
    }
  }
  for (auto& sub : spec.subcommands)
    inherit(sub, from_above);
}

}  // namespace

CommandSpec command_tree() {
  // Never parsed: only the declarations are read, so the tree is the same whatever the command
  // line was.
  const Grammar g;
  CommandSpec top = spec_of(g, g.app);
  std::vector<OptionSpec> globals;
  for (const OptionSpec& o : top.options) {
    // The version option stays with the program. The help option remains in the list, but inherit
    // skips it for each command that has its own.
    if (std::ranges::find(o.names, "--version") == o.names.end())
      globals.push_back(o);
  }
  for (auto& sub : top.subcommands)
    inherit(sub, globals);
  // `help` takes the name of a command.
  for (auto& sub : top.subcommands) {
    if (sub.name != "help")
      continue;
    std::vector<std::string> names;
    for (const auto& other : top.subcommands) {
      // `help` is not offered as a topic of itself.
      if (other.name != "help")
        names.push_back(other.name);
    }
    for (auto& topic : sub.positionals)
      topic.values = names;
  }
  return top;
}

// Lists each level before the levels beneath it, beginning with the program under an empty path.
// The entries point into `top`, so it has to outlive the result and keep its lists of subcommands
// unchanged.
std::vector<CommandLevel> command_levels(const CommandSpec& top) {
  std::vector<CommandLevel> out;
  // A std::function rather than auto, because the lambda has to refer to itself by name.
  std::function<void(const std::string&, const CommandSpec&)> walk = [&](const std::string& path,
                                                                         const CommandSpec& spec) {
    out.push_back({path, &spec});
    // The space is added only below the first level, giving "locate" and then "locate request".
    for (const auto& sub : spec.subcommands)
      walk(path.empty() ? sub.name : path + " " + sub.name, sub);
  };
  walk("", top);
  return out;
}

}  // namespace corvane::cli
