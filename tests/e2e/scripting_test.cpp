// What scripts rely on, end to end: the JSON documents of the views on both
// back ends (read back and turned into the text view, which must match the
// text run of the same scenario), the locate fee limits, quiet runs and the
// completion scripts.
#include <algorithm>
#include <functional>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/dxtrade_fixture.h"

namespace corvane::test {
namespace {

using nlohmann::json;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;

// ---- The text views, rebuilt from a JSON document field by field ----

std::string or_unknown(const json& v) { return v.is_null() ? "?" : v.get<std::string>(); }
// Null counts as zero, so a quantity or price the platform did not give prints as 0.0 or 0.00 in
// the tables. The status metrics and the lookup numbers go another way: a null there drops the
// whole line.
double or_zero(const json& v) { return v.is_null() ? 0.0 : v.get<double>(); }
// The comparison with true lets null pass as "Live" instead of throwing, as get<bool>() would.
std::string live_or_paper(const json& account) {
  return account.at("paperMoney") == true ? "Paper" : "Live";
}

// Fields are read with at(), here and in the other rebuilders, so a key missing from the document
// throws and fails the test; a value the program does not know has to be there as null. A null
// account or null metrics drops its whole block, while the two counts at the end are printed
// regardless.
std::string status_text(const json& doc) {
  std::string s = "=== Account Status ===\n";
  if (const json& a = doc.at("current_account"); !a.is_null()) {
    s += fmt::format("Account:  {} ({})\n", a.at("id").get<std::string>(),
                     or_unknown(a.at("accountCode")));
    s += fmt::format("Type:     {}\n", live_or_paper(a));
    if (!a.at("currency").is_null())
      s += fmt::format("Currency: {}\n", a.at("currency").get<std::string>());
  }
  if (const json& m = doc.at("metrics"); !m.is_null()) {
    s += "\n--- Metrics ---\n";
    // The array gives the order of the printed lines. The labels are padded to one width and the
    // amounts right-aligned in 12 columns, so 1234.5 becomes five spaces and "1234.50". Spacing is
    // part of the comparison, so a label changed in the program must change here too.
    const std::pair<const char*, const char*> lines[] = {{"Equity:          ", "equity"},
                                                         {"Cash Balance:    ", "cashWithoutLoan"},
                                                         {"Available Funds: ", "availableFunds"},
                                                         {"Open P&L:        ", "openPl"},
                                                         {"Initial Margin:  ", "initialMargin"}};
    for (const auto& [label, key] : lines) {
      // An unknown metric has no line at all; printing it as 0.00 would claim a balance nobody
      // reported.
      if (!m.at(key).is_null())
        s += fmt::format("{}{:>12.2f}\n", label, m.at(key).get<double>());
    }
  }
  return s + fmt::format("\nPositions: {}\nOrders:    {}\n", doc.at("position_count").get<int>(),
                         doc.at("order_count").get<int>());
}

// Rebuilds the positions table. The rule below the header is a literal 46 dashes, one more than
// the 45 columns that the widths and the spaces between them add up to, so changing a column width
// does not move it.
std::string positions_text(const json& doc) {
  const json& list = doc.at("positions");
  if (list.empty())
    return "No open positions.\n";
  std::string s = fmt::format("{:<10} {:>8} {:>12} {:>12}\n{}\n", "Symbol", "Qty", "Cost",
                              "Cost Basis", std::string(46, '-'));
  for (const json& p : list) {
    // The name comes from the position's own symbol, then from positionCode inside positionKey,
    // and is "?" if both are null. The positionKey itself may be null, so it is tested before its
    // member is read.
    std::string symbol = "?";
    if (!p.at("symbol").is_null())
      symbol = p.at("symbol");
    else if (!p.at("positionKey").is_null() && !p.at("positionKey").at("positionCode").is_null())
      symbol = p.at("positionKey").at("positionCode");
    s += fmt::format("{:<10} {:>8.1f} {:>12.2f} {:>12.2f}\n", symbol, or_zero(p.at("quantity")),
                     or_zero(p.at("cost")), or_zero(p.at("costBasis")));
  }
  return s;
}

// Rebuilds the pending orders table, one row per order however many legs it has. The 57 dashes
// equal the six column widths (52) plus the five spaces between them.
std::string orders_text(const json& doc) {
  const json& list = doc.at("orders");
  if (list.empty())
    return "No pending orders.\n";
  std::string s = fmt::format("{:<10} {:>6} {:>8} {:>8} {:>10} {:>10}\n{}\n", "Symbol", "Side",
                              "Type", "Qty", "Price", "Status", std::string(57, '-'));
  for (const json& o : list) {
    const json& legs = o.at("legs");
    // The first leg speaks for the order. Null, an empty array or anything else that is not an
    // array becomes a null leg, which keeps legs[0] from being read where there is no element.
    const json leg = legs.is_array() && !legs.empty() ? legs[0] : json(nullptr);
    // Without legs the order's own quantity and limit price stand in.
    s += fmt::format("{:<10} {:>6} {:>8} {:>8.1f} {:>10.2f} {:>10}\n",
                     or_unknown(o.at("instrument")), or_unknown(o.at("side")),
                     or_unknown(o.at("type")),
                     leg.is_null() ? or_zero(o.at("quantity")) : or_zero(leg.at("quantity")),
                     leg.is_null() ? or_zero(o.at("limitPrice")) : or_zero(leg.at("price")),
                     or_unknown(o.at("status")));
  }
  return s;
}

// The star marks the account whose id equals the document's top-level "account", so this view also
// checks that the envelope names the account in use.
std::string accounts_text(const json& doc) {
  std::string s = "=== Accounts ===\n";
  for (const json& a : doc.at("accounts")) {
    std::string assets;
    // The types are joined as "A, B". If they are null the joined text is empty, and the space
    // before it stays at the end of the line or ahead of the star.
    if (!a.at("tradeAssetTypes").is_null()) {
      for (const json& t : a.at("tradeAssetTypes"))
        assets += (assets.empty() ? "" : ", ") + t.get<std::string>();
    }
    s += fmt::format("  {} ({}) - {} {}{}\n", a.at("id").get<std::string>(),
                     or_unknown(a.at("accountCode")), live_or_paper(a), assets,
                     a.at("id") == doc.at("account") ? " *" : "");
  }
  return s;
}

std::string destinations_text(const json& doc) {
  const json& list = doc.at("destinations");
  if (list.empty())
    return "No short locate destinations available.\n";
  std::string s = "=== Short Locate Destinations ===\n";
  for (const json& d : list)
    s += "  " + d.get<std::string>() + "\n";
  return s;
}

// Rebuilds the table of locate requests, in which the last three columns have values only for a
// request that has been quoted.
std::string locate_list_text(const json& doc) {
  const json& list = doc.at("short_locate_requests");
  if (list.empty())
    return "No short locate requests.\n";
  // Header and rows share one format string so that their columns cannot drift apart. It is a
  // plain pointer and not a compile-time constant, hence fmt::runtime, which moves the check of
  // the format to run time.
  const char* row = "{:<12} {:<8} {:>8} {:>10} {:>12} {:>12} {:>10}\n";
  std::string s = fmt::format(fmt::runtime(row), "ID", "Symbol", "ReqQty", "Status", "AvailQty",
                              "Rate/Share", "TotalCost") +
                  std::string(76, '-') + "\n";
  for (const json& r : list) {
    // An expiry time is what tells a quoted request from an unquoted one, whatever its status
    // says. The conditionals below read the quote's numbers only when it is there, so nulls in an
    // unquoted request are not converted, which would throw.
    const bool quoted = !r.at("expiresAt").is_null();
    // The id is cut to the 12 characters of its column. The rate has four decimals and the total
    // two: 0.05 and 4 print as "0.0500" and "4.00".
    s += fmt::format(fmt::runtime(row), r.at("id").get<std::string>().substr(0, 12),
                     r.at("symbol").get<std::string>(), r.at("requestedQuantity").get<long>(),
                     r.at("status").get<std::string>(),
                     quoted ? std::to_string(r.at("availableQuantity").get<long>()) : "--",
                     quoted ? fmt::format("{:.4f}", r.at("ratePerShare").get<double>()) : "--",
                     quoted ? fmt::format("{:.2f}", r.at("totalCost").get<double>()) : "--");
  }
  return s;
}

// Rebuilds the lookup blocks in the order the symbols were asked for. How much of a block is
// printed depends on what was found: nothing without a match, the match's lines without an
// instrument, otherwise the borrow and increment lines too.
std::string lookup_text(const json& doc) {
  std::string s;
  bool first = true;
  for (const json& l : doc.at("lookups")) {
    // The separator comes before the test for a match, so a symbol without one still adds its
    // blank line. For aapl, zzzz, gme with zzzz unknown, two blank lines stand between the first
    // block and the last.
    if (!first)
      s += "\n";
    first = false;
    const json& m = l.at("match");
    if (m.is_null())
      continue;
    // A match without a name is headed by the symbol of the lookup itself.
    s += fmt::format("=== {} ===\n", m.at("name").is_null() ? l.at("symbol") : m.at("name"));
    const std::pair<const char*, const char*> lines[] = {
        {"Description: ", "description"}, {"Type:        ", "type"}, {"Exchange:    ", "exchange"}};
    for (const auto& [label, key] : lines) {
      if (!m.at(key).is_null())
        s += label + m.at(key).get<std::string>() + "\n";
    }
    const json& i = l.at("instrument");
    if (i.is_null())
      continue;
    // A null borrow, or a code other than the three below, leaves "--".
    std::string borrow = "--";
    if (l.at("borrow") == "ETB")
      borrow = "ETB (Easy to Borrow)";
    else if (l.at("borrow") == "HTB")
      borrow = "HTB (Hard to Borrow)";
    else if (l.at("borrow") == "NOT_SHORTABLE")
      borrow = "Not shortable";
    // The share count is the one field here that may be absent from the document instead of null,
    // so it is asked for with contains(); at() would throw when it is missing.
    if (l.contains("shortableShares"))
      borrow += ", " + std::to_string(l.at("shortableShares").get<long long>()) +
                " shares available to short";
    s += "Borrow:      " + borrow + "\n";
    const std::pair<const char*, const char*> numbers[] = {{"Qty Incr:    ", "quantityIncrement"},
                                                           {"Price Incr:  ", "priceIncrement"},
                                                           {"Multiplier:  ", "multiplier"}};
    for (const auto& [label, key] : numbers) {
      // Plain {} prints the shortest digits that read back as the same number, so 0.01 stays
      // "0.01" with no padding zeros.
      if (!i.at(key).is_null())
        s += fmt::format("{}{}\n", label, i.at(key).get<double>());
    }
    // Null means it is not known whether the market is open, and the line is left out instead of
    // saying "No".
    if (!i.at("open").is_null())
      s += std::string("Market Open: ") + (i.at("open") == true ? "Yes" : "No") + "\n";
  }
  return s;
}

// Takes one request object and not a whole document, so that a test can alter the request first.
// It is not among views() because asking for a locate creates a new one on each run, and the text
// and JSON runs would then differ in id.
std::string locate_result_text(const json& r) {
  std::string s = fmt::format(
      "=== Short Locate Result ===\nID:          {}\nSymbol:      {}\nRequested:   {} "
      "shares\nStatus:      {}\n",
      r.at("id").get<std::string>(), r.at("symbol").get<std::string>(),
      r.at("requestedQuantity").get<long>(), r.at("status").get<std::string>());
  // Without a quote there is nothing to accept or decline, so the block ends after the status and
  // has no hints.
  if (r.at("expiresAt").is_null())
    return s;
  const std::string id = r.at("id");
  return s + fmt::format(
                 "Available:   {} shares\nRate/Share:  ${:.4f}\nTotal Cost:  ${:.2f}\nExpires:  "
                 "   {}\n\nTo accept:  corvane-cli locate accept {}\nTo decline: corvane-cli "
                 "locate decline {}\n",
                 r.at("availableQuantity").get<long>(), r.at("ratePerShare").get<double>(),
                 r.at("totalCost").get<double>(), r.at("expiresAt").get<std::string>(), id, id);
}

// A command line without --json or a back-end option, which the caller's run function adds, and
// the function that turns that command's document into its text output.
struct View {
  std::vector<std::string> args;
  std::function<std::string(const json&)> text_of;
};

// Both back-end tests walk this one list. The lookup puts a symbol with no match between two that
// have one, and the DXtrade test later reads the lookups by that position, so the order of the
// symbols matters.
const std::vector<View>& views() {
  static const std::vector<View> all = {
      {{"status"}, status_text},
      {{"positions"}, positions_text},
      {{"orders"}, orders_text},
      {{"accounts"}, accounts_text},
      {{"lookup", "aapl", "zzzz", "gme"}, lookup_text},
      {{"locate", "destinations"}, destinations_text},
      {{"locate", "list"}, locate_list_text},
  };
  return all;
}

// Runs every view as text and as JSON and holds the two to each other.
// Returns the documents by the view's first argument after the command
// ("lookup", "destinations", ...).
template <typename Run>
std::map<std::string, json> expect_json_matches_text(Run run, const std::string& broker,
                                                     const std::string& account) {
  std::map<std::string, json> docs;
  for (const auto& view : views()) {
    SCOPED_TRACE(::testing::PrintToString(view.args));
    // The two runs follow each other against the same simulator, and equality is expected between
    // them. A view added to the list must therefore change nothing on the platform and print
    // nothing that depends on the moment of the run.
    const ProcessResult text = run(view.args, false);
    const ProcessResult doc = run(view.args, true);
    EXPECT_EQ(doc.status, text.status) << doc.err;
    // The gateway has no short locates: both forms refuse alike, the JSON
    // one with its error document.
    if (broker == "ibkr" && view.args.front() == "locate") {
      // The text form leaves standard output empty, while the JSON form still writes a document
      // there, so a script has something to parse. The same message must also end standard error.
      EXPECT_EQ(doc.status, 1);
      EXPECT_EQ(text.out, "");
      const json error = json::parse(doc.out).at("error");
      EXPECT_EQ(error.at("kind"), "unsupported");
      EXPECT_THAT(doc.err, EndsWith(error.at("message").get<std::string>() + "\n"));
      EXPECT_THAT(doc.err, HasSubstr(": unsupported: short locate is not supported by the "
                                     "Interactive Brokers back end\n"));
      continue;
    }
    // With exceptions off, bad input parses to a discarded value, which is not an object. The
    // check below then reports the raw output and goes on to the next view, where a throw would
    // end the test at the first bad one.
    const json parsed = json::parse(doc.out, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) {
      ADD_FAILURE() << "not one JSON document: " << doc.out;
      continue;
    }
    EXPECT_EQ(parsed.at("schema_version"), 1);
    EXPECT_EQ(parsed.at("broker"), broker);
    EXPECT_EQ(parsed.at("account"), account);
    // This comparison is the point of the helper: a field that the text view shows but the
    // document lacks, rounds or renames makes the two strings differ, or makes at() throw.
    EXPECT_EQ(view.text_of(parsed), text.out) << doc.out;
    // One document, then nothing: a reader may take the whole output.
    EXPECT_THAT(doc.out, EndsWith("}\n"));
    // Both locate views begin with "locate" and would overwrite each other, so they are filed
    // under their last word, "destinations" or "list". The lookup ends in a symbol and is filed
    // under its first word. A view that was skipped above has no entry.
    docs[view.args.back() == "list" || view.args.back() == "destinations" ? view.args.back()
                                                                          : view.args.front()] =
        parsed;
  }
  return docs;
}

// Adds locate requests to the first account of the common scenario, and a way to start the
// simulator with both back ends. Tests edit the scenario first and start the simulator afterwards.
class ScriptingTest : public DxtradeTest {
 protected:
  // Set in the constructor so that it is in place before a test writes the scenario out. Without
  // it the list view would have no rows to compare.
  ScriptingTest() { scenario["accounts"][0]["locateOrders"] = two_locate_requests(); }

  // The option goes to the very front, ahead of a "-b ibkr" that the caller has put there. The
  // arguments are taken by value because they are changed here.
  ProcessResult run(std::vector<std::string> args, bool as_json) const {
    if (as_json)
      args.insert(args.begin(), "--json");
    return cli(args);
  }

  // The simulator with its TWS gateway too; returns the gateway's address.
  std::string start_sim_with_gateway() {
    // The scenario is written to disk as it is at this moment; changes made to the member
    // afterwards do not reach the simulator being started.
    auto scenario_file = home.path() / "scenario.json";
    write_file(scenario_file, scenario.dump(2));
    // Port 0 lets the system choose a free port, so test runs do not collide. The address chosen
    // is read back from the simulator's output below.
    sim = std::make_unique<BackgroundProcess>(std::vector<std::string>{
        CORVANE_SIM_BINARY, "--scenario", scenario_file.string(), "--tws", "127.0.0.1:0"});
    base_url = sim->read_line();
    // The two reads depend on the order of the output: the first line is the base URL, the second
    // is "tws " and the gateway's address. What follows those four characters is returned, or an
    // empty string if the line is too short to hold an address.
    const std::string tws = sim->read_line();
    EXPECT_EQ(tws.rfind("tws ", 0), 0u) << tws;
    return tws.size() > 4 ? tws.substr(4) : "";
  }

  // The targets of the accept requests the simulator has recorded, in the recorded order. An empty
  // list shows that no quote was accepted, and the exact list shows that one was not accepted
  // twice. The tests call it while their simulator is still running.
  std::vector<std::string> accept_targets() const {
    std::vector<std::string> targets;
    for (const auto& e : recorded("http", "/api/shortlocate/accept"))
      targets.push_back(e["target"]);
    return targets;
  }
};

// Holds the views to each other first, then looks at what that comparison cannot reach: a new
// locate request, nulls for a symbol without a match, and the error document.
TEST_F(ScriptingTest, JsonViewsHoldTheTextViewsFieldsOnDxtrade) {
  start_sim();
  write_dx_config();
  const auto docs = expect_json_matches_text(
      [&](const std::vector<std::string>& args, bool as_json) { return run(args, as_json); },
      "dxtrade", "ACC-P1");

  // The quote a request waits for, and what a lookup keeps that the text
  // view only shows in words.
  auto doc = cli({"--json", "locate", "request", "GME", "100"});
  ASSERT_EQ(doc.status, 0) << doc.err;
  const json parsed = json::parse(doc.out);
  // The wait ended because an update arrived. The other value seen in these tests is "timed_out".
  EXPECT_EQ(parsed.at("wait_end"), "update");
  // Null says that no limits were given, so nothing was decided. With limits the fields become
  // true or false and a list.
  EXPECT_TRUE(parsed.at("accepted").is_null());
  EXPECT_TRUE(parsed.at("limits_exceeded").is_null());
  const json& request = parsed.at("short_locate_request");
  EXPECT_EQ(request.at("status"), "Quoted");
  EXPECT_EQ(request.at("availableQuantity"), 80);
  EXPECT_EQ(request.at("ratePerShare"), 0.05);
  auto text = cli({"locate", "request", "GME", "100"});
  // The same scenario's next request gets the next id.
  json next = request;
  // The text run made a second request, so its id is one higher than that of the document: 51001
  // becomes 51002. Ids are strings in the document, hence the way through a number and back.
  next["id"] = std::to_string(std::stoll(request.at("id").get<std::string>()) + 1);
  // The expiry depends on when the request was made, so it is taken from the text itself.
  // "Expires:     " is 13 characters long and the time after it, in the form YYYY-MM-DDTHH:MM:SSZ,
  // is 20. This checks where the expiry is printed, not its value.
  next["expiresAt"] = text.out.substr(text.out.find("Expires:     ") + 13, 20);
  EXPECT_EQ(locate_result_text(next), text.out);

  const json& lookups = docs.at("lookup").at("lookups");
  // An assertion that stops the test, since the lines below index the array.
  ASSERT_EQ(lookups.size(), 3u);
  EXPECT_EQ(lookups[0].at("symbol"), "AAPL");
  // The platform's additional fields are kept as strings: this is the text "true", not a boolean.
  EXPECT_EQ(lookups[0].at("instrument").at("additionalFields").at("EASY_TO_BORROW"), "true");
  EXPECT_EQ(lookups[0].at("instrument").at("priceIncrement"), 0.01);
  // A symbol that found nothing keeps its place, with nulls.
  EXPECT_EQ(lookups[1].at("symbol"), "ZZZZ");
  EXPECT_TRUE(lookups[1].at("match").is_null());
  EXPECT_TRUE(lookups[1].at("borrow").is_null());
  EXPECT_EQ(lookups[2].at("borrow"), "HTB");

  // Failures keep their status and print the error document.
  auto bad = cli({"--json", "locate", "request", "GME", "0"});
  EXPECT_EQ(bad.status, 2);
  // The whole output is compared, so the order of the keys and the single closing newline are
  // fixed as well. Standard error carries the same message in its usual form for people.
  EXPECT_EQ(bad.out,
            "{\"schema_version\":1,\"error\":{\"kind\":\"usage\",\"message\":\"Quantity must be "
            "a positive number.\"}}\n");
  EXPECT_EQ(bad.err,
            "error: Quantity must be a positive number.\n"
            "Run 'corvane-cli help locate request' for usage.\n");
}

// Runs the same views through the gateway. The locate views are expected to be refused, and the
// helper checks that.
TEST_F(ScriptingTest, JsonViewsHoldTheTextViewsFieldsOnInteractiveBrokers) {
  auto data = std::filesystem::path(CORVANE_TEST_DATA_DIR);
  // Only the "ibkr" section is taken from the data file; the rest of the fixture's scenario stays
  // as it is.
  scenario["ibkr"] = json::parse(read_file(data / "tws" / "scenario.json")).at("ibkr");
  const std::string tws = start_sim_with_gateway();
  // The DXtrade address points at a port where no platform answers, so a command that went to the
  // wrong back end would fail to connect instead of passing unnoticed.
  write_config("[broker]\nbase_url = \"http://127.0.0.1:1/\"\ngateway_address = \"" + tws + "\"\n");
  expect_json_matches_text(
      [&](std::vector<std::string> args, bool as_json) {
        // run() then puts --json in front of these two, which gives "--json -b ibkr status".
        args.insert(args.begin(), {"-b", "ibkr"});
        return run(args, as_json);
      },
      "ibkr", "DU1234567");
}

// The fee limits, each case against a fresh simulator (locate ids restart).
// The scenario quotes GME at 0.05 per share, 80 shares, 4.00 in total: a
// partial quote for the 100 requested.
TEST_F(ScriptingTest, FeeLimitsAcceptOrLeaveTheQuote) {
  // The accepted flag chooses which set of checks a case goes through. The text in err_has is
  // compared only when the quote is left open, and has to be the end of standard error.
  struct Case {
    std::string what;
    std::vector<std::string> limits;
    bool pending_first;
    int status;
    bool accepted;
    std::string err_has;
  };
  // The first case sets both limits to exactly the quoted 0.05 and 4.00, which shows that a limit
  // is inclusive. The refusals use values just below, 0.049 and 3.99. In the rate case the cost
  // limit of 100 is met, so one limit exceeded is enough to refuse.
  const Case cases[] = {
      {"within both limits",
       {"--accept-max-rate", "0.05", "--accept-max-cost", "4", "--accept-partial"},
       false,
       0,
       true,
       ""},
      {"within the rate limit alone",
       {"--accept-max-rate", "0.06", "--accept-partial"},
       false,
       0,
       true,
       ""},
      {"above the rate limit",
       {"--accept-max-rate", "0.049", "--accept-max-cost", "100", "--accept-partial"},
       false,
       1,
       false,
       "Not accepted: the rate per share 0.05 is above --accept-max-rate 0.049; locate 51001 is "
       "left open.\n"},
      {"above the cost limit",
       {"--accept-max-cost", "3.99", "--accept-partial"},
       false,
       1,
       false,
       "Not accepted: the total cost 4 is above --accept-max-cost 3.99; locate 51001 is left "
       "open.\n"},
      {"a pending first update, then the quote",
       {"--accept-max-cost", "5", "--accept-partial"},
       true,
       0,
       true,
       ""},
  };
  // A copy of the untouched scenario. Going back to it at the top of each round keeps one case's
  // settings out of the next.
  const json base = scenario;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scenario = base;
    scenario["shortLocate"]["pushPending"] = c.pending_first;
    start_sim();
    write_dx_config();
    std::vector<std::string> args{"locate", "request", "GME", "100"};
    args.insert(args.end(), c.limits.begin(), c.limits.end());
    auto r = cli(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // The quote is printed whether or not it was accepted, so this holds for the refused cases
    // with status 1 too.
    EXPECT_THAT(r.out, HasSubstr("Status:      Quoted\n"));
    if (c.accepted) {
      // Accepted already: no hints to accept or decline it again.
      EXPECT_THAT(r.out,
                  MatchesRegex("(.|\n)*Expires:     [0-9T:Z-]+\nLocate 51001 accepted\\.\n"));
      EXPECT_THAT(r.out, Not(HasSubstr("To accept:")));
      EXPECT_THAT(accept_targets(),
                  ::testing::ElementsAre("/api/shortlocate/accept?accountId=ACC-P1&"
                                         "shortLocateOrderId=51001"));
    } else {
      // The quote's block with the hints: the trader may still accept by hand.
      EXPECT_THAT(r.out, HasSubstr("To accept:  corvane-cli locate accept 51001\n"));
      EXPECT_THAT(r.out, Not(HasSubstr("accepted.")));
      EXPECT_THAT(r.err, EndsWith(c.err_has));
      EXPECT_THAT(accept_targets(), IsEmpty());
    }
    // Ends this case's simulator. The next case gets a new one, whose first request is again 51001
    // and whose record of requests is empty; the fixed ids and the accept checks above rely on
    // both.
    sim.reset();
  }

  // The document says what happened, for a script that reads it.
  scenario = base;
  // Both runs below share this simulator, so the first request is 51001 and the second 51002.
  start_sim();
  write_dx_config();
  auto over = cli({"--json", "locate", "request", "GME", "100", "--accept-max-rate", "0.01",
                   "--accept-max-cost", "1", "--accept-partial"});
  EXPECT_EQ(over.status, 1);
  const json doc = json::parse(over.out);
  EXPECT_EQ(doc.at("accepted"), false);
  // Two plain strings in braces make a JSON array, not an object. The order counts: the rate comes
  // before the cost, and both are listed although one alone would have refused the quote.
  EXPECT_EQ(doc.at("limits_exceeded"), json({"accept_max_rate", "accept_max_cost"}));
  EXPECT_EQ(doc.at("accept_max_rate"), 0.01);
  EXPECT_THAT(over.err, HasSubstr("above --accept-max-rate 0.01"));
  EXPECT_THAT(over.err, HasSubstr("above --accept-max-cost 1;"));
  auto within = cli(
      {"--json", "locate", "request", "GME", "100", "--accept-max-cost", "4", "--accept-partial"});
  EXPECT_EQ(within.status, 0) << within.err;
  EXPECT_EQ(json::parse(within.out).at("accepted"), true);
  // A single entry, for the second request, also proves that the refused first run sent no accept.
  EXPECT_THAT(accept_targets(), ::testing::ElementsAre("/api/shortlocate/accept?accountId=ACC-P1&"
                                                       "shortLocateOrderId=51002"));
}

// With a limit, a request that never gets its quote is not a success.
TEST_F(ScriptingTest, FeeLimitWithoutAQuoteFails) {
  // Each case supplies a function that edits the scenario, since the two need changes of different
  // shapes. The expected wait_end is compared only for the case run as a document.
  struct Case {
    std::string what;
    std::function<void(json&)> edit;
    bool as_json;  // the 30-second case runs once, as a document
    std::string status;
    std::string err_end;
    std::string wait_end;
  };
  const Case cases[] = {
      {"the request is rejected",
       [](json& s) {
         // Replaces the whole GME quote with a refusal, whose reason then appears in the error
         // text.
         s["shortLocate"]["quotes"]["GME"] = {{"reject", "No shares available"}};
       },
       false, "Failed",
       "Locate 51001 failed: No shares available\n"
       "Not accepted: locate 51001 was not quoted (status Failed).\n",
       "update"},
      // The Pending update is passed over but still reported; the wait
      // itself timed out.
      {"only a Pending update within 30 s",
       [](json& s) {
         // The Pending update is sent, but the quote is held back for 60 seconds, twice the 30 the
         // command waits, so the timeout is certain to come first.
         s["shortLocate"]["pushPending"] = true;
         s["shortLocate"]["quoteDelayMs"] = 60000;
       },
       true, "Pending",
       "Timed out waiting for locate quote.\nNot accepted: no quote for GME arrived.\n",
       "timed_out"},
  };
  const json base = scenario;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scenario = base;
    // The edit has to come before start_sim(), or the simulator would run with the unedited
    // quotes.
    c.edit(scenario);
    start_sim();
    write_dx_config();
    std::vector<std::string> args{"locate", "request", "GME", "100", "--accept-max-cost", "5"};
    if (c.as_json)
      args.insert(args.begin(), "--json");
    auto r = cli(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, EndsWith(c.err_end));
    if (c.as_json) {
      const json doc = json::parse(r.out);
      EXPECT_EQ(doc.at("short_locate_request").at("status"), c.status);
      EXPECT_EQ(doc.at("wait_end"), c.wait_end);
      // False and an empty list, not null as in a run without limits: a limit was given and
      // nothing was accepted, but there was no quote that could exceed it.
      EXPECT_EQ(doc.at("accepted"), false);
      EXPECT_EQ(doc.at("limits_exceeded"), json::array());
    } else {
      EXPECT_THAT(r.out, HasSubstr("Status:      " + c.status + "\n"));
    }
    EXPECT_TRUE(accept_targets().empty());
    sim.reset();
  }
}

// Limits are checked by the parser: nothing is loaded or connected.
TEST_F(CliTest, BadFeeLimitsAreUsageErrors) {
  // Zero and "-0" are not above zero; "nan" and "inf" are floating-point spellings without a
  // finite value; "1e999" is too large for a double; "0.05x" has a number in front, so reading
  // only the leading digits would let it through.
  const char* bad[] = {"0", "-1", "abc", "nan", "inf", "1e999", "", "0.05x", "-0"};
  for (const char* option : {"--accept-max-rate", "--accept-max-cost"}) {
    for (const char* value : bad) {
      SCOPED_TRACE(std::string(option) + " " + value);
      auto r = cli({"locate", "request", "GME", "100", option, value});
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      // The message must name the option, so that a user who gave both limits can tell which one
      // is wrong.
      EXPECT_THAT(r.err, HasSubstr(option));
      EXPECT_THAT(r.err, Not(HasSubstr("Connecting")));
    }
  }
  auto probe = cli({"--json", "probe-history"});
  EXPECT_EQ(probe.status, 2);
  EXPECT_THAT(probe.err, HasSubstr("--json is not available for probe-history"));
}

// Every command quiet against the demo platform and gateway: results as
// without -q, nothing else on standard error, the diagnostic log file as full
// as ever; failures and warnings still say what went wrong.
TEST_F(ScriptingTest, QuietRunsKeepOnlyErrorsAndWarnings) {
  // Takes the place of the whole fixture scenario, including the locate requests set in the
  // constructor. The ids used below therefore belong to the demo scenario.
  scenario = json::parse(
      read_file(std::filesystem::path(CORVANE_SOURCE_DIR) / "sim" / "scenarios" / "demo.json"));
  options.env["CORVANE_DEBUG"] = "";  // even the debug lines go
  const std::string tws = start_sim_with_gateway();
  write_dx_config("gateway_address = \"" + tws + "\"\n");
  // The order matters, because the commands share one simulator. "locate accept 51001" needs the
  // request just before it to have created that id, while 51000 is not created by a command here
  // and has to come with the scenario. A further request put ahead of them would shift the ids.
  const std::vector<std::vector<std::string>> commands = {
      {"status"},
      {"positions"},
      {"orders"},
      {"accounts"},
      {"lookup", "aapl", "gme"},
      {"locate", "destinations"},
      {"locate", "list"},
      {"locate", "request", "GME", "100"},
      {"locate", "accept", "51001"},
      {"locate", "request", "GME", "10", "--accept-max-cost", "5"},
      {"locate", "decline", "51000"},
      {"--json", "positions"},
      // order-history keeps its own JSON form: the bare array of orders.
      {"--json", "order-history", "-f", "2025-03-06", "-t", "2025-03-11"},
      {"probe-history"},
      {"-b", "ibkr", "status"},
      {"-b", "ibkr", "positions"},
      {"-b", "ibkr", "orders"},
      {"-b", "ibkr", "accounts"},
      {"-b", "ibkr", "lookup", "AAPL"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(::testing::PrintToString(command));
    std::vector<std::string> args{"-q"};
    args.insert(args.end(), command.begin(), command.end());
    auto r = cli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(r.out.empty());
    // Looks at the first word of the command, so it covers the entries that begin with --json.
    if (command[0] == "--json") {
      const json doc = json::parse(r.out);
      if (command[1] == "order-history") {
        ASSERT_TRUE(doc.is_array());
        ASSERT_FALSE(doc.empty());
        // Pins the number of fields in an order, so adding one to the output means changing this
        // count. The two assertions above guard the access to the first element.
        EXPECT_EQ(doc[0].size(), 24u);
        EXPECT_FALSE(doc[0].contains("schema_version"));
      } else {
        EXPECT_EQ(doc.at("schema_version"), 1);
      }
    }
  }
  // Read after the loop, when the quiet accept commands have run: -q silences the terminal but not
  // the log file.
  EXPECT_THAT(read_file(appdata / "corvane" / "sls_debug.log"),
              HasSubstr("] [sls] accept response (200): "));

  // The fields are unpacked by position in the loop below, so their order is part of the contract.
  // A failure is expected to take one line on standard error unless a case says otherwise.
  struct Failure {
    std::vector<std::string> args;
    int status;
    std::string err_start;
    int lines = 1;
  };
  // The cases go through different stages: the parser, the platform's answer, an empty search, the
  // choice of back end and a feature the back end lacks. An unknown symbol is reported but still
  // exits with 0, and the back end's name has to be in lower case.
  const Failure failures[] = {
      // A usage error's second line says where the usage is.
      {{"-q", "locate", "request", "GME", "0"},
       2,
       "error: Quantity must be a positive number.\n",
       2},
      {{"-q", "locate", "accept", "999"}, 1, "Failed to accept locate 999: "},
      {{"-q", "lookup", "nosuch"}, 0, "No results for 'NOSUCH'\n"},
      {{"-q", "-b", "IBKR", "status"}, 1, "Unknown broker type 'IBKR' (expected: dxtrade, ibkr)\n"},
      // Interactive Brokers has no short locates: refused before any request.
      {{"-q", "-b", "ibkr", "locate", "request", "GME", "5", "-d", "X"},
       1,
       "Cannot run locate request: unsupported: short locate is not supported by the "
       "Interactive Brokers back end\n"},
  };
  for (const auto& [args, status, err, lines] : failures) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto r = cli(args);
    EXPECT_EQ(r.status, status);
    EXPECT_THAT(r.err, ::testing::StartsWith(err));
    // Comparing the start alone would miss progress lines printed after the error; counting the
    // newlines catches them.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), lines) << r.err;
  }
  // A back end's warning is a problem, not progress.
  write_dx_config("gateway_address = \"" + tws + "\"\n[account]\nid = \"DU0000000\"\n");
  auto warned = cli({"-q", "-b", "ibkr", "status"});
  EXPECT_EQ(warned.status, 0);
  EXPECT_EQ(warned.err,
            "[ibkr] warning: configured account DU0000000 is not among the managed accounts; "
            "using DU1234567\n");
  // Replaces the configuration with one whose address refuses connections, to see that a failed
  // connection stays a single line under -q as well.
  write_config("[broker]\nbase_url = \"http://127.0.0.1:1/\"\n");
  auto refused = cli({"-q", "status"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, ::testing::StartsWith("Connection failed: "));
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
}

// The words a completion offered, sorted (each shell orders them its own way).
std::string sorted_words(const std::string& text) {
  // Splitting at whitespace makes a list on one line equal to one word per line: "b a" and
  // "b\na\n" both give "a b". Repeated words are kept, so a script that offers a word twice fails
  // the comparison.
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;)
    words.push_back(w);
  std::sort(words.begin(), words.end());
  std::string out;
  for (const auto& w : words)
    out += (out.empty() ? "" : " ") + w;
  return out;
}

// Each script loads in its shell, and each shell completes from the
// grammar's own words. zsh runs the completion function outside the line
// editor, with `compadd` and `_files` standing in for the completion system.
TEST_F(CliTest, CompletionScriptsLoadAndComplete) {
  // The words typed so far, as shell words (the last one is being
  // completed), and what is offered.
  const std::pair<std::string, std::string> cases[] = {
      {"corvane-cli ''",
       "status positions orders accounts probe-history order-history lookup locate quote watch "
       "order position short completions config login logout session help"},
      {"corvane-cli --j", "--json"},
      {"corvane-cli -b ''", "dxtrade ibkr"},
      {"corvane-cli -q --json -b ibkr locate ''", "destinations list request accept decline"},
      {"corvane-cli locate request --accept-",
       "--accept-max-rate --accept-max-cost --accept-partial"},
      {"corvane-cli locate request GME 100 -d ''", ""},
      {"corvane-cli order-history -o ''", "table csv json"},
      {"corvane-cli order-history -o json -f ''", ""},
      {"corvane-cli completions ''", "bash zsh fish"},
      {"corvane-cli config ''", "check path"},
      {"corvane-cli watch ''", "quotes trades depth orders positions account"},
      {"corvane-cli order ''", "buy sell cancel"},
      {"corvane-cli order buy AAPL 10 --tif ''", "day gtc ioc"},
      {"corvane-cli session ''", "start status stop"},
      {"corvane-cli session start --i", "--idle"},
      {"corvane-cli status --no", "--no-session"},
      {"corvane-cli help lo", "lookup locate login logout"},
      {"corvane-cli login --p", "--password-stdin"},
      // The program's options after the command too.
      {"corvane-cli status --t", "--timeout"},
      {"corvane-cli positions -b ''", "dxtrade ibkr"},
      {"corvane-cli locate request GME 100 --c", "--config --client-id --color"},
      {"corvane-cli order-history -o csv --acc", "--account"},
      {"corvane-cli --timeout 5 --client-id 3 -a X ''",
       "status positions orders accounts probe-history order-history lookup locate quote watch "
       "order position short completions config login logout session help"},
  };
  // What differs between the shells: how to check a script's syntax, and how to make the shell
  // complete a typed line without a terminal.
  struct Shell {
    std::string name;
    std::string program;
    std::vector<std::string> check_syntax;  // the script's path is appended
    // One run's arguments: the script's path and the typed words.
    std::function<std::vector<std::string>(const std::string&, const std::string&)> complete;
    std::string loaded;  // what loading prints, checked once
  };
  const Shell shells[] = {
      {"bash",
       "/bin/bash",
       {"/bin/bash", "-n"},
       [](const std::string& script, const std::string& typed) {
         // Calls the function as bash would. The typed words are pasted in unquoted, so '' becomes
         // an empty last word: "corvane-cli -b ''" gives three words, and COMP_CWORD is the index
         // of the last, 2. The reply array is printed on one line.
         return std::vector<std::string>{
             "/bin/bash", "-c",
             "source '" + script + "'; COMP_WORDS=(" + typed +
                 "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=(); _corvane_cli; "
                 "echo \"${COMPREPLY[*]}\""};
       },
       "complete -F _corvane_cli corvane-cli\n"},
      {"zsh",
       "/usr/bin/zsh",
       {"/usr/bin/zsh", "-n"},
       [](const std::string& script, const std::string& typed) {
         return std::vector<std::string>{
             "/usr/bin/zsh", "-f", "-c",
             "source '" + script +
                 "'; compadd() { [[ $1 == -- ]] && shift; local w; local -a o; "
                 "for w in \"$@\"; do [[ $w == ${cur}* ]] && o+=$w; done; print -r -- \"${o[*]}\"; "
                 "}; _files() { print -r -- FILES; }; words=(" +
                 typed + "); CURRENT=${#words}; _corvane_cli"};
       },
       ""},
      {"fish",
       "/usr/bin/fish",
       {"/usr/bin/fish", "-n"},
       [](const std::string& script, const std::string& typed) {
         // fish takes the line as one string and completes at its end, so the '' that marks an
         // empty word is cut off and the space before it stays: "corvane-cli -b ". The quotes
         // would also end the quoted argument the line is placed in. cut drops the description
         // that fish prints after a tab.
         std::string line = typed;
         if (line.ends_with("''"))
           line.resize(line.size() - 2);
         return std::vector<std::string>{
             "/usr/bin/fish", "-c",
             "source '" + script + "'; complete -C '" + line + "' | cut -f 1"};
       },
       ""},
  };
  for (const auto& shell : shells) {
    SCOPED_TRACE(shell.name);
    // A missing shell fails the test instead of skipping it, so a machine without zsh or fish
    // cannot pass unnoticed.
    ASSERT_TRUE(std::filesystem::exists(shell.program))
        << shell.program << " is missing: run scripts/install-deps.sh";
    auto generated = cli({"completions", shell.name});
    ASSERT_EQ(generated.status, 0) << generated.err;
    const auto script = home.path() / ("corvane-cli." + shell.name);
    write_file(script, generated.out);
    auto check = shell.check_syntax;
    check.push_back(script.string());
    // The -n option has the shell parse the script without running it, so a syntax error is
    // reported apart from a wrong completion.
    auto syntax = run_process(check);
    EXPECT_EQ(syntax.status, 0) << syntax.err;
    // Sourcing the script must also register the function for the program's name. The runs below
    // call the bash function directly and would not notice if that were missing.
    if (shell.name == "bash") {
      auto loaded = run_process(
          {"/bin/bash", "-c", "source '" + script.string() + "'; complete -p corvane-cli"});
      EXPECT_EQ(loaded.out, shell.loaded) << loaded.err;
    }
    for (const auto& [typed, offered] : cases) {
      SCOPED_TRACE(typed);
      // Each line is completed in a new shell process that loads the script afresh, so nothing
      // carries over from one case to the next.
      auto r = run_process(shell.complete(script.string(), typed));
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(sorted_words(r.out), sorted_words(offered)) << r.err;
    }
  }
  // An unsupported shell is a usage error with nothing on standard output, so a redirected run
  // does not leave part of a script behind.
  auto unknown = cli({"completions", "tcsh"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.out, "");
}

}  // namespace
}  // namespace corvane::test
