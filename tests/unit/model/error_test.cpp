/*
 * Checks the text a BrokerError shows for its different kinds, and how errors are built from an
 * HTTP status and from a JSON exception. The factory functions fix the kind, and the kind supplies
 * the prefix in front of the message.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/model/error.h"

namespace corvane {
namespace {

struct DisplayCase {
  BrokerError error;
  std::string text;
};

TEST(BrokerErrorTest, DisplayTextPerKind) {
  // The guard text depends on the optional flag: without a value it says "not known to be" and
  // "not given", otherwise it prints the value. Even true gives a refusal text, since the factory
  // only words the error and doesn't judge the account.
  const DisplayCase cases[] = {
      {BrokerError::config("Cannot determine APPDATA directory"),
       "config error: Cannot determine APPDATA directory"},
      {BrokerError::login("{\"status\":\"bad\"}"), "login failed: {\"status\":\"bad\"}"},
      {BrokerError::http("timed out"), "HTTP error: timed out"},
      {BrokerError::websocket("closed"), "WebSocket error: closed"},
      {BrokerError::json("expected value"), "JSON error: expected value"},
      {BrokerError::io(std::make_error_code(std::errc::connection_refused)),
       "IO error: Connection refused"},
      {BrokerError::live_account_guard("ACC1", std::nullopt),
       "live account guard: account ACC1 is not known to be a paper account (paperMoney not "
       "given). Set "
       "allow_live = true to trade on live accounts."},
      {BrokerError::live_account_guard("ACC2", true),
       "live account guard: account ACC2 is not a paper account (paperMoney=true). Set "
       "allow_live = true to trade on live accounts."},
      {BrokerError::live_account_guard("ACC3", false),
       "live account guard: account ACC3 is not a paper account (paperMoney=false). Set "
       "allow_live = true to trade on live accounts."},
      {BrokerError::connection("Connection refused"), "connection error: Connection refused"},
      {BrokerError::not_found("No contract found for ZZZ"), "not found: No contract found for ZZZ"},
      {BrokerError::rejected("Offer withdrawn"), "rejected: Offer withdrawn"},
      {BrokerError::unsupported(
           "short locate is not supported by the Interactive Brokers back end"),
       "unsupported: short locate is not supported by the Interactive Brokers back end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.to_string(), c.text);
    // Formatting the error directly must match to_string(), so either can be used in a message.
    EXPECT_EQ(fmt::format("Connection failed: {}", c.error), "Connection failed: " + c.text);
  }
}

TEST(BrokerErrorTest, HttpStatusErrorCarriesStatusUrlAndBody) {
  auto e = http_status_error(500, "https://dx.example/api/orders/single", "{\"error\":\"boom\"}");
  EXPECT_EQ(e.kind(), BrokerError::Kind::Http);
  EXPECT_EQ(e.to_string(),
            "HTTP error: HTTP 500 from https://dx.example/api/orders/single: {\"error\":\"boom\"}");
  // An empty body still leaves the colon and space at the end.
  EXPECT_EQ(http_status_error(404, "u", "").to_string(), "HTTP error: HTTP 404 from u: ");
}

TEST(BrokerErrorTest, JsonFailureConvertsWithTheReadersText) {
  try {
    auto parsed = nlohmann::json::parse("{oops");
    (void)parsed;
    // Ends the test if parse accepts the text; without it, a parse that didn't throw would pass
    // with nothing checked.
    FAIL() << "parse should throw";
  } catch (const nlohmann::json::exception& ex) {
    auto e = BrokerError::json(ex);
    EXPECT_EQ(e.kind(), BrokerError::Kind::Json);
    // Compared with what() and not a literal, so a change in the library's wording doesn't break
    // the test.
    EXPECT_EQ(e.to_string(), std::string("JSON error: ") + ex.what());
  }
}

}  // namespace
}  // namespace corvane
