/*
 * Checks how checked_action_answer turns the HTTP response to a trading request into either the
 * response body or a typed error. The responses are built by hand, so no network is involved. One
 * test walks a table that pairs each response with the exact error text expected, and derives the
 * expected error kind from that text. The other takes a 200 answer whose body was lost on the way,
 * which has to be reported as an unknown outcome.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/dxtrade/action_answer.h"

namespace corvane::dxtrade {
namespace {

constexpr const char* kUrl = "https://dx.example/api/orders/single";

// Leaves body_error untouched; a test that needs a receive failure sets it on the returned object.
HttpResponse answer(long status, std::string body, std::optional<std::string> location = {}) {
  HttpResponse r;
  r.status = status;
  r.url = kUrl;
  r.body = std::move(body);
  r.location = std::move(location);
  return r;
}

// Every answer that is not the platform saying "done" is a failure naming
// its reason; only a 2xx JSON object without a failure mark is believed.
TEST(ActionAnswerTest, OnlyAJsonObjectThatDoesNotSayItFailedIsSuccess) {
  // The prefix of the error text also selects the expected kind: "rejected: " means Rejected,
  // anything else Http.
  struct Case {
    const char* name;
    HttpResponse response;
    std::optional<std::string> error;  // display text; none: success
  };
  // A std::string, because the expected texts are joined with + and two string literals cannot be
  // added.
  const std::string url = kUrl;
  // A refusal's text prefers the platform's own words and puts the mark in brackets, as in "halted
  // (status ERROR)"; with no words the mark stands alone, as in "errorCode 17". The HTTP status is
  // judged before the body: the 500 row stays an HTTP error although its JSON carries an
  // errorCode. A long body is quoted only in part, so 100000 brackets come back as 200.
  const Case cases[] = {
      {"the simulator's order answer", answer(200, R"({"orderId":7,"orderCode":"7"})"),
       std::nullopt},
      {"the simulator's cancel answer", answer(200, R"({"orderChainId":7,"status":"OK"})"),
       std::nullopt},
      {"201 with JSON", answer(201, R"({"status":"ACCEPTED"})"), std::nullopt},
      {"status REJECTED with a message",
       answer(200, R"({"status":"REJECTED","message":"Insufficient buying power"})"),
       "rejected: order: Insufficient buying power (status REJECTED)"},
      {"status failed in lower case", answer(200, R"({"status":"failed"})"),
       "rejected: order: status failed"},
      {"status ERROR with an error text", answer(200, R"({"status":"ERROR","error":"halted"})"),
       "rejected: order: halted (status ERROR)"},
      {"errorCode without status",
       answer(200, R"({"errorCode":"MARKET_CLOSED","message":"Market is closed"})"),
       "rejected: order: Market is closed (errorCode MARKET_CLOSED)"},
      {"numeric errorCode alone", answer(200, R"({"errorCode":17})"),
       "rejected: order: errorCode 17"},
      {"null errorCode is no error", answer(200, R"({"orderId":1,"errorCode":null})"),
       std::nullopt},
      {"success false", answer(200, R"({"success":false,"rejectReason":"Halted"})"),
       "rejected: order: Halted"},
      {"redirect to the start page", answer(302, "", "https://dx.example/"),
       "HTTP error: order failed: HTTP 302 from " + url +
           " redirects to https://dx.example/ instead of answering (the session may have "
           "ended); the request was not sent there"},
      {"HTML page", answer(200, "\n<!DOCTYPE html><html><head><title> Sign in </title>"),
       "HTTP error: order failed: HTTP 200 from " + url +
           " is an HTML page instead of a result: \"Sign in\""},
      {"empty body", answer(200, ""),
       "HTTP error: order failed: HTTP 200 from " + url +
           " came with an empty body instead of a result"},
      {"blank body", answer(204, " \r\n"),
       "HTTP error: order failed: HTTP 204 from " + url +
           " came with an empty body instead of a result"},
      {"plain text", answer(200, "OK"),
       "HTTP error: order failed: HTTP 200 from " + url + " is not a JSON result: OK"},
      {"JSON but no object", answer(200, "true"),
       "HTTP error: order failed: HTTP 200 from " + url + " is not a JSON object: true"},
      {"nested beyond the limit", answer(200, std::string(100000, '[')),
       "HTTP error: order failed: HTTP 200 from " + url +
           " is not a JSON result: " + std::string(200, '[')},
      {"error status", answer(500, R"({"errorCode":"INTERNAL","message":"down"})"),
       "HTTP error: HTTP 500 from " + url + R"(: {"errorCode":"INTERNAL","message":"down"})"},
      {"redirect without a location", answer(307, ""),
       "HTTP error: order failed: HTTP 307 from " + url +
           " redirects to an unnamed place instead of answering (the session may have ended); "
           "the request was not sent there"},
      {"unexpected status", answer(304, ""),
       "HTTP error: order failed: unexpected HTTP 304 from " + url},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = checked_action_answer(c.response, "order");
    // Success hands back the body unchanged. The continue is needed because the lines below
    // dereference c.error, which is empty here.
    if (!c.error) {
      ASSERT_TRUE(checked) << checked.error().to_string();
      EXPECT_EQ(*checked, c.response.body);
      continue;
    }
    // Must be an ASSERT, since error() is read next; a failure here ends the whole test, so later
    // rows do not run.
    ASSERT_FALSE(checked) << *checked;
    // The platform's own "no" is a refusal; anything that is no answer is HTTP.
    EXPECT_EQ(checked.error().kind(), c.error->starts_with("rejected: ")
                                          ? BrokerError::Kind::Rejected
                                          : BrokerError::Kind::Http);
    EXPECT_EQ(checked.error().to_string(), *c.error);
  }
}

// The platform said it acted; what it did is lost. Not a failure to retry.
TEST(ActionAnswerTest, SuccessWhoseBodyCouldNotBeReceivedHasAnUnknownOutcome) {
  // With the empty body alone this would be the table's "empty body" error; body_error is what
  // changes the result, so it has to take precedence over the emptiness check.
  HttpResponse r = answer(200, "");
  r.body_error = "Error while processing content unencoding";
  auto checked = checked_action_answer(r, "close");
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().outcome_unknown());
  EXPECT_EQ(checked.error().to_string(),
            "HTTP error: outcome unknown: close answered HTTP 200 from " + std::string(kUrl) +
                ", but the answer's body could not be received (Error while processing content "
                "unencoding); the request may have been done");
}

}  // namespace
}  // namespace corvane::dxtrade
