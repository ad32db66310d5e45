/*
 * Checks the functions that turn TWS codes into the program's own words, and the one that builds
 * an Account from an account code. They differ in what they do with a code they don't know, so
 * most tables here also hold unknown and wrongly cased inputs.
 */
#include <gtest/gtest.h>

#include "core/ibkr/tws_vocabulary.h"

namespace corvane {
namespace {

TEST(TwsVocabularyTest, OrderTypes) {
  // A code without a word of its own comes back unchanged, and case matters: "mkt" stays "mkt".
  const std::pair<const char*, const char*> cases[] = {
      {"MKT", "MARKET"},  {"LMT", "LIMIT"}, {"STP", "STOP"}, {"STP LMT", "STOP_LIMIT"},
      {"TRAIL", "TRAIL"}, {"mkt", "mkt"},   {"", ""},
  };
  for (const auto& [tws, word] : cases)
    EXPECT_EQ(order_type_from_tws(tws), word) << tws;
}

TEST(TwsVocabularyTest, Sides) {
  EXPECT_EQ(side_from_tws_action("BUY"), "BUY");
  EXPECT_EQ(side_from_tws_action("SELL"), "SELL");
  // Both further sell codes collapse into SELL, so the result no longer tells them apart.
  EXPECT_EQ(side_from_tws_action("SSHORT"), "SELL");
  EXPECT_EQ(side_from_tws_action("SLONG"), "SELL");
}

TEST(TwsVocabularyTest, TimesInForce) {
  // Unlike order types, an unlisted code isn't passed through: "FOK", "gtc" and an empty string
  // give DAY.
  const std::pair<const char*, const char*> cases[] = {
      {"GTC", "GTC"}, {"IOC", "IOC"}, {"GTD", "GTD"}, {"DAY", "DAY"}, {"OPG", "DAY"},
      {"FOK", "DAY"}, {"DTC", "DAY"}, {"AUC", "DAY"}, {"", "DAY"},    {"gtc", "DAY"},
  };
  for (const auto& [tws, word] : cases)
    EXPECT_EQ(time_in_force_from_tws(tws), word) << tws;
}

TEST(TwsVocabularyTest, Statuses) {
  // "PendingCancel" has no word here and keeps its TWS spelling.
  const std::pair<const char*, const char*> cases[] = {
      {"ApiPending", "PENDING"},
      {"PendingSubmit", "PENDING"},
      {"PreSubmitted", "PENDING"},
      {"Submitted", "WORKING"},
      {"Filled", "FILLED"},
      {"Cancelled", "CANCELLED"},
      {"ApiCancelled", "CANCELLED"},
      {"Inactive", "REJECTED"},
      {"PendingCancel", "PendingCancel"},
      {"filled", "filled"},
  };
  for (const auto& [tws, word] : cases)
    EXPECT_EQ(order_status_from_tws(tws), word) << tws;
}

TEST(TwsVocabularyTest, AccountsFromCodes) {
  Account paper = account_from_tws_code("DU1234567");
  EXPECT_EQ(paper.id, "DU1234567");
  EXPECT_EQ(paper.accountCode, "DU1234567");
  EXPECT_EQ(paper.currency, "USD");
  EXPECT_EQ(paper.paperMoney, true);
  EXPECT_FALSE(paper.cashType.has_value());
  EXPECT_FALSE(paper.tradeAssetTypes.has_value());

  Account live = account_from_tws_code("U7654321");
  EXPECT_EQ(live.paperMoney, false);
  // Neither DF nor lower-case du counts as paper, and the flag is then false, not absent.
  EXPECT_EQ(account_from_tws_code("DF100").paperMoney, false);
  EXPECT_EQ(account_from_tws_code("du123").paperMoney, false);
}

}  // namespace
}  // namespace corvane
