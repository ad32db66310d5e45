// What locate request makes of the end of its wait: the lines it prints,
// whether it fails, and whether it may accept. A wrong accept spends the
// trader's money; a wrong success hides a locate left open.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "cli/quote_outcome.h"

namespace corvane::cli {
namespace {

using S = ShortLocateStatus;

// Fills the offer fields only for a Quoted locate, always for the full 100 shares. The defaults
// agree, 100 x 0.02 = 2.00, and a case that changes the rate must change the total to match.
ShortLocateRequest locate(std::string id, S status, double rate = 0.02, double total = 2.0) {
  ShortLocateRequest r;
  r.id = std::move(id);
  r.symbol = "GME";
  r.requestedQuantity = 100;
  r.status = status;
  if (status == S::Quoted) {
    r.availableQuantity = 100;
    r.ratePerShare = rate;
    r.totalCost = total;
    r.expiresAt = "2030-01-01T00:00:00Z";
  }
  return r;
}

// Calls judge_quote directly, without a broker or a stream, for each way the wait can end: stopped
// by an answer, timed out or disconnected.
TEST(JudgeQuoteTest, EveryEndingOfTheWait) {
  ShortLocateRequest refused = locate("51001", S::Failed);
  refused.rejectReason = "No shares";
  const AcceptLimits none{};
  const AcceptLimits cost5{std::nullopt, 5.0, false};
  // Expected twice: the id may come from an update that was heard or from the answer to the
  // request, and the text is the same.
  const std::string disconnected_with_id =
      "WS disconnected.\nThe push connection ended before the answer to locate 51001; it may "
      "still be quoted: see `corvane-cli locate list`, then accept or decline it by its id.\n";
  struct Case {
    const char* what;
    WaitEnd end;
    std::optional<ShortLocateRequest> found;
    std::optional<std::string> locate_id;
    AcceptLimits limits;
    std::string problems;
    bool failed;
    // Empty when no limit was given, since no accept was then asked for. With a limit it is false
    // in every case here, even when the decision is to accept.
    std::optional<bool> accepted;
    bool accept;
  };
  // The quote within the limit has failed true and accepted false beside accept true: the
  // judgement comes before the accept is sent, so success is not claimed yet. At 0.06 the total is
  // 6.00, above the limit of 5.00, and the locate stays open.
  const Case cases[] = {
      {"a quote without limits is shown, not accepted", WaitEnd::Stopped,
       locate("51001", S::Quoted), "51001", none, "", false, std::nullopt, false},
      {"no quote in time without limits is not a failure", WaitEnd::TimedOut, std::nullopt,
       "51001", none, "Timed out waiting for locate quote.\n", false, std::nullopt, false},
      {"no quote in time with limits fails and accepts nothing", WaitEnd::TimedOut,
       locate("51001", S::Pending), "51001", cost5,
       "Timed out waiting for locate quote.\nNot accepted: no quote for GME arrived.\n", true,
       false, false},
      {"a lost connection names the locate it heard of", WaitEnd::Disconnected,
       locate("51001", S::Pending), std::nullopt, none, disconnected_with_id, true, std::nullopt,
       false},
      {"a lost connection names the id the request was answered with", WaitEnd::Disconnected,
       std::nullopt, "51001", none, disconnected_with_id, true, std::nullopt, false},
      {"a lost connection without any id sends the trader to the list", WaitEnd::Disconnected,
       std::nullopt, std::nullopt, none,
       "WS disconnected.\nThe push connection ended before the locate's answer, and the platform "
       "gave no locate id: see `corvane-cli locate list`.\n",
       true, std::nullopt, false},
      {"a refusal with its reason", WaitEnd::Stopped, refused, "51001", none,
       "Locate 51001 failed: No shares\n", true, std::nullopt, false},
      {"a refusal without a reason", WaitEnd::Stopped, locate("51001", S::Failed), "51001", none,
       "Locate 51001 failed; the platform gave no reason.\n", true, std::nullopt, false},
      {"a quote within the limit is accepted", WaitEnd::Stopped, locate("51001", S::Quoted),
       "51001", cost5, "", true, false, true},
      {"a quote above the limit is not", WaitEnd::Stopped,
       locate("51001", S::Quoted, 0.06, 6.0), "51001", cost5,
       "Not accepted: the total cost 6 is above --accept-max-cost 5; locate 51001 is left open.\n",
       true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Symbol and quantity are passed separately because there may be no locate to read them from.
    const QuoteOutcome o = judge_quote(c.end, c.found, c.locate_id, "GME", 100, c.limits);
    EXPECT_EQ(o.problems, c.problems);
    EXPECT_EQ(o.failed, c.failed);
    EXPECT_EQ(o.accepted, c.accepted);
    EXPECT_EQ(o.decision.accept, c.accept);
  }
}

}  // namespace
}  // namespace corvane::cli
