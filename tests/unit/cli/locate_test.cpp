// locate request: which quote may be accepted, which update is the one
// asked for, and how a request that went wrong ends. The body runs against
// a scripted broker whose push stream delivers the platform's answer when
// the locate is requested.
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/accept_decision.h"
#include "cli/dispatch.h"
#include "cli/grammar.h"
#include "tests/unit/cli/scripted_broker.h"

namespace corvane::cli {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using S = ShortLocateStatus;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds a locate with all its offer fields set, whatever the status, so a case can give an
// Expired or Failed locate a price that looks good. Nothing checks that rate times quantity equals
// total; several cases need that mismatch.
ShortLocateRequest quote(std::string id, std::int64_t requested, S status, std::int64_t offered,
                         double rate, double total) {
  ShortLocateRequest r;
  r.id = std::move(id);
  r.symbol = "GME";
  r.requestedQuantity = requested;
  r.status = status;
  r.availableQuantity = offered;
  r.ratePerShare = rate;
  r.totalCost = total;
  r.expiresAt = "2030-01-01T00:00:00Z";
  return r;
}

// Runs decide_accept over one table. An accept needs status Quoted, a positive share count no
// larger than the request, a usable rate and total that agree with each other, and at least one
// limit that holds. A refusal text reports a quote that cannot be taken at all; exceeded lists the
// limits that a sound quote breaks. The two are never both filled in these cases.
TEST(DecideAcceptTest, OnlyAnOfferedQuoteThatAddsUpAndIsWithinTheLimits) {
  struct Case {
    std::string what;
    ShortLocateRequest q;
    AcceptLimits limits;
    bool accept;
    // Matched as a substring, so the cases pin the reason and not the whole sentence. The full
    // wording is checked once, after the loop.
    std::string refusal_has;  // empty: no refusal
    // Keys of the broken limits in the order reported: the rate comes before the cost when both
    // are broken.
    std::vector<std::string> exceeded;
  };
  // The limits are the highest rate per share, the highest total cost and whether a partial offer
  // will do. An absent limit is not checked, so cost5 accepts any rate that keeps the total at or
  // under 5.00.
  const AcceptLimits cost5{std::nullopt, 5.0, false};
  const AcceptLimits rate1{1.0, std::nullopt, false};
  // The shape of a locate that is still waiting: no offer and no expiry. It must be refused for
  // its status, before its zero rate or zero total is looked at.
  ShortLocateRequest unquoted = quote("9", 100, S::Pending, 0, 0, 0);
  unquoted.expiresAt.reset();
  // Many quotes here would pass a plain comparison with the limit. A total of 0 or -1 is below
  // 5.00, and 100000 shares at 0.00001 cost just 1.00. Rounding is allowed to the cent: 3 x 0.0333
  // is 0.0999, which agrees with 0.10. The product 100 x 1e307 overflows to infinity and must not
  // agree with 1e308. Rate 5.00 with total 0 under rate limit 1.0 reports the total and no
  // exceeded limit, so the figures are judged before the limits.
  const Case cases[] = {
      {"offered, within both limits",
       quote("9", 100, S::Quoted, 100, 0.04, 4.0),
       {0.04, 4.0, false},
       true,
       "",
       {}},
      {"a fee equal to the limit is within it",
       quote("9", 100, S::Quoted, 100, 0.05, 5.0),
       cost5,
       true,
       "",
       {}},
      {"the total rounded to the cent agrees",
       quote("9", 3, S::Quoted, 3, 0.0333, 0.10),
       cost5,
       true,
       "",
       {}},
      {"above the cost limit",
       quote("9", 100, S::Quoted, 100, 0.06, 6.0),
       cost5,
       false,
       "",
       {"accept_max_cost"}},
      {"above both limits",
       quote("9", 100, S::Quoted, 100, 2.0, 200.0),
       {1.0, 5.0, false},
       false,
       "",
       {"accept_max_rate", "accept_max_cost"}},
      {"no totalPrice under a cost limit",
       quote("9", 100, S::Quoted, 100, 0.05, 0.0),
       cost5,
       false,
       "states no usable total cost (0)",
       {}},
      {"only availableQuantity",
       quote("9", 100, S::Quoted, 100, 0.0, 0.0),
       rate1,
       false,
       "states no usable rate per share (0)",
       {}},
      {"rate 5.00 with total -1",
       quote("9", 100, S::Quoted, 100, 5.0, -1.0),
       cost5,
       false,
       "states no usable total cost (-1)",
       {}},
      {"rate 5.00 with total 0",
       quote("9", 100, S::Quoted, 100, 5.0, 0.0),
       rate1,
       false,
       "states no usable total cost (0)",
       {}},
      {"a negative offer price",
       quote("9", 100, S::Quoted, 100, -0.05, 5.0),
       cost5,
       false,
       "states no usable rate per share (-0.05)",
       {}},
      {"an infinite rate",
       quote("9", 100, S::Quoted, 100, kInf, 5.0),
       cost5,
       false,
       "states no usable rate per share",
       {}},
      {"a NaN total",
       quote("9", 100, S::Quoted, 100, 0.05, std::nan("")),
       rate1,
       false,
       "states no usable total cost",
       {}},
      {"rate 1e308 with quantity 0",
       quote("9", 100, S::Quoted, 0, 1e308, 1.0),
       cost5,
       false,
       "offers no shares (0)",
       {}},
      {"a total that is not rate x quantity",
       quote("9", 100, S::Quoted, 100, 0.05, 0.50),
       cost5,
       false,
       "states a total cost 0.5 that is not 100 shares x 0.05",
       {}},
      {"a product that overflows",
       quote("9", 100, S::Quoted, 100, 1e307, 1e308),
       cost5,
       false,
       "that is not 100 shares x",
       {}},
      {"100,000 offered for 100",
       quote("9", 100, S::Quoted, 100000, 0.00001, 1.0),
       cost5,
       false,
       "offers 100000 shares, more than the 100 requested",
       {}},
      {"more than requested even with --accept-partial",
       quote("9", 100, S::Quoted, 101, 0.01, 1.01),
       {std::nullopt, 5.0, true},
       false,
       "more than the 100 requested",
       {}},
      {"400 offered for 1,000",
       quote("9", 1000, S::Quoted, 400, 0.01, 4.0),
       cost5,
       false,
       "offers 400 of the 1000 shares requested (--accept-partial accepts a partial quote)",
       {}},
      {"400 offered for 1,000 with --accept-partial",
       quote("9", 1000, S::Quoted, 400, 0.01, 4.0),
       {std::nullopt, 5.0, true},
       true,
       "",
       {}},
      {"EXPIRED carrying offer fields",
       quote("9", 100, S::Expired, 100, 0.01, 1.0),
       cost5,
       false,
       "Not accepted: locate 9 was not quoted (status Expired).\n",
       {}},
      {"REJECTED carrying offer fields",
       quote("9", 100, S::Failed, 100, 0.01, 1.0),
       cost5,
       false,
       "was not quoted (status Failed)",
       {}},
      {"PRICE_INQUIRED carrying offer fields",
       quote("9", 100, S::Pending, 100, 0.01, 1.0),
       cost5,
       false,
       "was not quoted (status Pending)",
       {}},
      {"accepted already",
       quote("9", 100, S::Accepted, 100, 0.01, 1.0),
       cost5,
       false,
       "was not quoted (status Accepted)",
       {}},
      {"no quote yet", unquoted, cost5, false, "was not quoted (status Pending)", {}},
      {"no limit given: never accepted",
       quote("9", 100, S::Quoted, 100, 0.01, 1.0),
       {},
       false,
       "",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The requested quantity is an argument of its own. Passing the quote's own figure makes the
    // offered count the only thing that can differ from it.
    const AcceptDecision d = decide_accept(c.q, c.q.requestedQuantity, c.limits);
    EXPECT_EQ(d.accept, c.accept);
    if (c.refusal_has.empty()) {
      // An empty refusal does not mean accepted. A quote above a limit and a quote without limits
      // both give accept false with no text, and only the first fills exceeded.
      EXPECT_EQ(d.refusal, "");
    } else {
      EXPECT_THAT(d.refusal, HasSubstr(c.refusal_has));
      EXPECT_THAT(d.refusal, EndsWith("\n"));
    }
    // Only the keys are compared, with their order; the other contents of an entry are left
    // unchecked here.
    std::vector<std::string> keys;
    for (const auto& e : d.exceeded)
      keys.push_back(e.key);
    EXPECT_EQ(keys, c.exceeded);
  }
  // Every refusal names the locate and says it stays open.
  EXPECT_EQ(decide_accept(quote("77", 1000, S::Quoted, 400, 0.01, 4.0), 1000, cost5).refusal,
            "Not accepted: locate 77 offers 400 of the 1000 shares requested (--accept-partial "
            "accepts a partial quote); locate 77 is left open.\n");
}

// Runs the real command line parser on args, with the program name put in front as argv[0]. The
// result holds either an exit code or a parsed Cli, and std::get on the wrong one throws and fails
// the test. Pass err_text to also receive what was written to the error stream.
ParseOutcome parse(std::vector<std::string> args, std::string* err_text = nullptr) {
  args.insert(args.begin(), "corvane-cli");
  // These pointers refer into the strings of args, so args must not change from here on; that is
  // why the program name is inserted first.
  std::vector<const char*> argv;
  for (const auto& a : args)
    argv.push_back(a.c_str());
  std::ostringstream out, err;
  auto outcome = parse_command_line(static_cast<int>(argv.size()), argv.data(), out, err);
  if (err_text)
    *err_text = err.str();
  return outcome;
}

// CLI11 on its own reads "010" as octal and "0x10" as hexadecimal.
TEST(LocateGrammarTest, QuantityIsPlainDecimal) {
  // Each of these must fail as a usage error, exit code 2, that names QUANTITY. Leading zeros are
  // refused even where the value would be clear, as in "00" and "-05". 9223372036854775808 is one
  // above the largest 64-bit signed value, so it must be refused and not wrapped or clamped. The
  // last entry is a full-width digit, not ASCII.
  for (const char* bad : {"010", "0x10", "0X10", "0b1", "+5", " 5", "5 ", "1.5", "1e3", "", "00",
                          "-05", "99999999999999999999", "9223372036854775808", "--5", "５"}) {
    SCOPED_TRACE(bad);
    std::string err;
    EXPECT_EQ(std::get<int>(parse({"locate", "request", "GME", bad}, &err)), 2);
    EXPECT_THAT(err, HasSubstr("QUANTITY"));
  }
  struct Good {
    const char* text;
    std::int64_t value;
  };
  // Zero and negative numbers are read, then refused as usage errors too,
  // with their own message.
  for (const char* not_positive : {"0", "-5", "-9223372036854775808"}) {
    // The lowest 64-bit value is included because it is still a readable number: it must reach the
    // check for a positive quantity and not fail as unreadable.
    SCOPED_TRACE(not_positive);
    std::string err;
    EXPECT_EQ(std::get<int>(parse({"locate", "request", "GME", not_positive}, &err)), 2);
    EXPECT_THAT(err, ::testing::StartsWith("error: Quantity must be a positive number.\n"));
  }
  // Both ends of the accepted range, 1 and the largest 64-bit signed value, must come through
  // unchanged.
  for (const Good& g : {Good{"100", 100}, Good{"1", 1},
                        Good{"9223372036854775807", std::numeric_limits<std::int64_t>::max()}}) {
    SCOPED_TRACE(g.text);
    auto parsed = parse({"locate", "request", "GME", g.text});
    ASSERT_TRUE(std::holds_alternative<Cli>(parsed));
    const auto& r =
        std::get<cmd::Request>(std::get<cmd::Locate>(std::get<Cli>(parsed).command).command);
    EXPECT_EQ(r.quantity, g.value);
    // Partial offers are off unless asked for, so a plain request cannot lead to accepting fewer
    // shares than it named.
    EXPECT_FALSE(r.accept_partial);
  }
  auto partial =
      parse({"locate", "request", "GME", "10", "--accept-max-cost", "1", "--accept-partial"});
  ASSERT_TRUE(std::holds_alternative<Cli>(partial));
  EXPECT_TRUE(std::get<cmd::Request>(std::get<cmd::Locate>(std::get<Cli>(partial).command).command)
                  .accept_partial);
}

// Wraps a locate as the push event that the scripted stream delivers.
event::ShortLocateUpdate update(ShortLocateRequest r) {
  return event::ShortLocateUpdate{std::move(r)};
}

// A locate without an offer. The status is left at its default, which the output shows as Pending,
// and the tests that need a failed one set it afterwards.
ShortLocateRequest pending(std::string id, std::int64_t requested) {
  ShortLocateRequest r;
  r.id = std::move(id);
  r.symbol = "GME";
  r.requestedQuantity = requested;
  return r;
}

// The body of `locate request` with the platform's answer scripted: what
// the issue answers, what the push stream held before the request (drained)
// and what it delivers after it, then the push connection ends.
class LocateRequestTest : public ::testing::Test {
 protected:
  // What one run leaves behind: the exit status, both output streams and the broker operations in
  // call order.
  struct Run {
    int status;
    std::string out;
    std::string err;
    std::vector<std::string> calls;
  };

  // Runs the whole command through connect_and_run with a connector that hands out the scripted
  // broker. When the stream starts, the channel opens and before is queued; when the locate is
  // requested, after is pushed and the sender is dropped unless stay_open is set. The updates are
  // therefore queued before the request returns its answer, and no thread or sleep is needed.
  Run run(cmd::Request args, bool json = false) {
    std::ostringstream out, err;
    std::vector<std::string> calls;
    Connector connect = [&](const Config&, DiagnosticsPtr) -> Result<ConnectResult> {
      auto broker = std::make_shared<test::ScriptedBroker>();
      broker->locate_result = answer;
      broker->accept_result = accept_result;
      // This uses sender, which only the stream starter fills, so the command has to start the
      // push stream before it requests the locate.
      broker->on_locate_request = [this] {
        for (auto& e : after)
          EXPECT_TRUE(sender->send(e));
        // Dropping the only sender disconnects the channel. What was queued can still be read
        // first, so a run either finds its answer or sees the connection end, and does not sit out
        // the real clock's wait.
        if (!stay_open)
          sender.reset();  // the push connection ends
      };
      ConnectResult result;
      result.state = state;
      result.broker = broker;
      result.stream_starter = StreamStarter([this]() -> Result<EventStream> {
        auto [tx, rx] = Channel<BrokerEvent>::open();
        for (auto& e : before)
          EXPECT_TRUE(tx.send(e));
        // The sender is kept in the fixture so that the channel stays open after the starter
        // returns and the request callback can still send on it.
        sender.emplace(std::move(tx));
        return EventStream{std::move(rx), ThreadHandle()};
      });
      // A second owner keeps the broker alive after the command has let go of its own, so that its
      // calls can be read below.
      last_broker = broker;
      return result;
    };
    OutputOptions output;
    output.json = json;
    const CommandContext context(out, err, output, false, nullptr);
    const int status = connect_and_run(config, BrokerType::Dxtrade, cmd::Locate{std::move(args)},
                                       connect, context, *clock);
    // Null if the command ended without connecting; calls then stays empty.
    if (last_broker)
      calls = last_broker->calls;
    last_broker.reset();
    return {status, out.str(), err.str(), calls};
  }

  // The symbol is lower case on purpose: the messages expected below say GME, so each run also
  // covers the change to upper case.
  static cmd::Request gme(std::int64_t quantity) {
    cmd::Request r;
    r.symbol = "gme";
    r.quantity = quantity;
    return r;
  }

  // What the connection already knows when the command starts: the destinations on offer and the
  // locates that existed before the request.
  BrokerState state;
  // What the broker returns for the request. There are three cases: an id, success without an id,
  // and an error.
  Result<std::optional<std::string>> answer = std::optional<std::string>("51001");
  Status accept_result;
  // Pushed when the stream starts, so these locates count as known before the request.
  std::vector<BrokerEvent> before;
  // Pushed from inside the request call, in this order.
  std::vector<BrokerEvent> after;
  std::optional<EventSender> sender;
  std::shared_ptr<test::ScriptedBroker> last_broker;
  bool stay_open = false;  // the push connection outlives the wait
  Config config;
  const MonotonicClock* clock = &steady_monotonic_clock();

  void SetUp() override { state.short_locate_destinations = {"LOC-A", "LOC-B"}; }
};

// The answer to the request names 51001, so only that id may be taken. OLD-7 would cost 1.00,
// under the limit of 5.00, and matches symbol and quantity, so a match by anything but the id
// would accept the wrong locate.
TEST_F(LocateRequestTest, OnlyTheLocateThisCommandIssuedIsTakenAndAccepted) {
  // A re-push of an older GME locate, quoted well within the limit, comes
  // first: it is neither printed nor accepted.
  after = {update(quote("OLD-7", 100, S::Quoted, 100, 0.01, 1.0)),
           update(quote("51001", 100, S::Quoted, 100, 0.02, 2.0))};
  auto args = gme(100);
  args.accept_max_cost = 5.0;
  auto r = run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "=== Short Locate Result ===\nID:          51001\nSymbol:      GME\n"
            "Requested:   100 shares\nStatus:      Quoted\nAvailable:   100 shares\n"
            "Rate/Share:  $0.0200\nTotal Cost:  $2.00\nExpires:     2030-01-01T00:00:00Z\n"
            "Locate 51001 accepted.\n");
  EXPECT_THAT(r.calls, ::testing::Contains("accept_short_locate 51001"));
  EXPECT_THAT(r.calls, Not(::testing::Contains("accept_short_locate OLD-7")));
}

// When the answer names no id, only a locate of the symbol and quantity that
// was not known before the request can be it.
TEST_F(LocateRequestTest, WithoutAnIdOnlyANewLocateOfTheSymbolAndQuantity) {
  answer = std::optional<std::string>();
  // Two ways of being known already: 40 is in the state from the connection, and 41 arrives on the
  // push stream before the request. Both are quoted again afterwards and must still be passed
  // over.
  state.short_locate_requests = {pending("40", 100)};
  before = {update(pending("41", 100))};
  ShortLocateRequest other_symbol = quote("44", 100, S::Quoted, 100, 0.01, 1.0);
  other_symbol.symbol = "AMC";
  // Each update before the last fails one test: 40 and 41 are old, 42 is for 50 shares and 44 is
  // for another symbol. Only 43 is left, and the wait must go on past the others to reach it.
  after = {update(quote("40", 100, S::Quoted, 100, 0.01, 1.0)),
           update(quote("41", 100, S::Quoted, 100, 0.01, 1.0)),
           update(quote("42", 50, S::Quoted, 50, 0.01, 0.5)), update(other_symbol),
           update(quote("43", 100, S::Quoted, 100, 0.01, 1.0))};
  auto r = run(gme(100));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("ID:          43\n"));
  EXPECT_THAT(r.out, EndsWith("To accept:  corvane-cli locate accept 43\n"
                              "To decline: corvane-cli locate decline 43\n"));
}

// The wait for the quote is the configured one, and the progress line says
// how long it is. Every clock read moves on by the whole wait, so the
// deadline has passed at the first look.
TEST_F(LocateRequestTest, TheQuoteWaitIsTheConfiguredOne) {
  using namespace std::chrono_literals;
  struct Case {
    std::chrono::milliseconds wait;
    std::string line;
  };
  // A wait of whole seconds is printed in seconds; 1500ms is not whole seconds, so it is printed
  // in milliseconds and not rounded.
  const Case cases[] = {{7s, "Waiting for quote (up to 7s)...\n"},
                        {1500ms, "Waiting for quote (up to 1500ms)...\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // With the sender dropped, the wait could end as a lost connection instead of a time-out.
    stay_open = true;
    after = {update(pending("51001", 100))};
    config.timings.quote_wait = c.wait;
    // Successive reads return 0s, 7s and 14s for a 7s wait. A deadline taken from one read is
    // already reached at the next, and no real time passes.
    test::ManualClock moving(c.wait);
    clock = &moving;
    auto r = run(gme(100));
    // Running out of time is no failure when no accept limit was given.
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.err, HasSubstr(c.line));
    EXPECT_THAT(r.err, EndsWith("Timed out waiting for locate quote.\n"));
    EXPECT_EQ(r.out, "") << "the deadline passed before the queued update was read";
    // The manual clock ends with this iteration, so the fixture must stop pointing at it.
    clock = &steady_monotonic_clock();
  }
}

// Endings that must exit with 1 and never report an accept. The error text must still tell the
// trader what is known: the locate's id if there is one, or where to look it up.
TEST_F(LocateRequestTest, EndingsThatAreFailures) {
  ShortLocateRequest rejected = pending("51001", 100);
  rejected.status = S::Failed;
  rejected.rejectReason = "No shares available to locate";
  ShortLocateRequest silent = pending("51001", 100);
  silent.status = S::Failed;
  // Shared by the request and the accept. When an answer is lost, the action may have taken
  // effect, so the text must not say that it did not.
  const std::string unknown =
      "outcome unknown: the request may have reached the platform; check with `corvane-cli "
      "locate list`\n";
  struct Case {
    std::string what;
    std::vector<BrokerEvent> after;
    std::optional<double> limit;
    Result<std::optional<std::string>> answer;
    Status accept_result;
    // Compared with the end of the error output only, since progress lines come before it.
    std::string err_end;
    // An empty text matches any output, so those cases check nothing here beyond the missing
    // accept.
    std::string out_has;
  };
  const Case cases[] = {
      {"the push connection ends before the answer: the id is given",
       {update(pending("OLD-7", 100))},
       std::nullopt,
       std::optional<std::string>("51001"),
       {},
       "WS disconnected.\nThe push connection ended before the answer to locate 51001; it may "
       "still be quoted: see `corvane-cli locate list`, then accept or decline it by its id.\n",
       ""},
      {"the push connection ends and the answer had no id",
       {},
       std::nullopt,
       std::optional<std::string>(),
       {},
       "the platform gave no locate id: see `corvane-cli locate list`.\n",
       ""},
      {"the connection ends with a limit, after a pending update",
       {update(pending("51001", 100))},
       5.0,
       std::optional<std::string>("51001"),
       {},
       "answer to locate 51001; it may still be quoted: see `corvane-cli locate list`, then "
       "accept or decline it by its id.\nNot accepted: no quote for GME arrived.\n",
       "Status:      Pending\n"},
      {"the platform rejects the locate and says why",
       {update(rejected)},
       std::nullopt,
       std::optional<std::string>("51001"),
       {},
       "Locate 51001 failed: No shares available to locate\n",
       "Status:      Failed\n"},
      {"the platform fails the locate without a reason, under a limit",
       {update(silent)},
       5.0,
       std::optional<std::string>("51001"),
       {},
       "Locate 51001 failed; the platform gave no reason.\n"
       "Not accepted: locate 51001 was not quoted (status Failed).\n",
       "Status:      Failed\n"},
      {"the issue's answer is lost",
       {},
       std::nullopt,
       std::unexpected(BrokerError::outcome_unknown("no answer")),
       {},
       "Request failed: " + unknown,
       ""},
      {"the automatic accept's answer is lost",
       {update(quote("51001", 100, S::Quoted, 100, 0.01, 1.0))},
       5.0,
       std::optional<std::string>("51001"),
       std::unexpected(BrokerError::outcome_unknown("no answer")),
       "Failed to accept locate 51001: " + unknown,
       "Status:      Quoted\n"},
      {"a partial quote under a limit",
       {update(quote("51001", 100, S::Quoted, 80, 0.01, 0.8))},
       5.0,
       std::optional<std::string>("51001"),
       {},
       "Not accepted: locate 51001 offers 80 of the 100 shares requested (--accept-partial "
       "accepts a partial quote); locate 51001 is left open.\n",
       "To decline: corvane-cli locate decline 51001\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    after = c.after;
    answer = c.answer;
    accept_result = c.accept_result;
    auto args = gme(100);
    args.accept_max_cost = c.limit;
    auto r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, EndsWith(c.err_end));
    EXPECT_THAT(r.out, HasSubstr(c.out_has));
    // The success line ends in "accepted." and goes to standard output, while the "Not accepted"
    // lines go to the error stream, so this catches only a claimed success.
    EXPECT_THAT(r.out, Not(HasSubstr("accepted.")));
  }
}

// 400 x 0.01 is 4.00, within the limit of 5.00, so the short count is the only obstacle and
// accept_partial removes it. This run also covers the JSON output.
TEST_F(LocateRequestTest, PartialQuoteAcceptedOnlyWhenAllowed) {
  after = {update(quote("51001", 1000, S::Quoted, 400, 0.01, 4.0))};
  auto args = gme(1000);
  args.accept_max_cost = 5.0;
  args.accept_partial = true;
  auto r = run(args, true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\"accepted\": true"));
  EXPECT_THAT(r.calls, ::testing::Contains("accept_short_locate 51001"));
}

// The issue request has no member for a destination; a destination asked
// for must at least be one the platform offers.
TEST_F(LocateRequestTest, DestinationsAreCheckedAndNotClaimed) {
  after = {update(quote("51001", 10, S::Quoted, 10, 0.01, 0.1))};
  struct Case {
    std::optional<std::string> destination;
    std::vector<std::string> listed;
    int status;
    std::string err_has;
    bool requested;
  };
  // An unknown destination ends the command before the request is sent, and an empty list refuses
  // every named one. Names match without regard to case: loc-b is found as LOC-B, and the message
  // says that it cannot be sent along.
  const Case cases[] = {
      {"LOC-X",
       {"LOC-A", "LOC-B"},
       1,
       "Destination LOC-X is not offered: the platform lists LOC-A, LOC-B.\n",
       false},
      {"LOC-A",
       {},
       1,
       "Destination LOC-A is not offered: the platform listed no short locate destinations.\n",
       false},
      {"loc-b",
       {"LOC-A", "LOC-B"},
       0,
       "Requesting short locate: GME x 10 shares (the platform picks the destination; LOC-B "
       "cannot be sent with the request)...\n",
       true},
      {std::nullopt,
       {"LOC-A", "LOC-B"},
       0,
       "Requesting short locate: GME x 10 shares (the platform picks the destination)...\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination.value_or("(none)"));
    state.short_locate_destinations = c.listed;
    auto args = gme(10);
    args.destination = c.destination;
    auto r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.err_has));
    // Either phrase would tell the trader that the chosen destination is being used, which the
    // request cannot promise.
    EXPECT_THAT(r.err, Not(HasSubstr(" via ")));
    EXPECT_THAT(r.err, Not(HasSubstr("Using destination")));
    // The exact count shows that a refused destination sends nothing and that an allowed one sends
    // the request just once.
    EXPECT_EQ(std::ranges::count(r.calls, "request_short_locate"), c.requested ? 1 : 0);
  }
}

}  // namespace
}  // namespace corvane::cli
