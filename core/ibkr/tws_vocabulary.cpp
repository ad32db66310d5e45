/*
 * Translates TWS words for orders into this program's own and builds an account from its code.
 * Matching is exact and case-sensitive. Order types and statuses without a mapping pass through
 * unchanged, whereas sides and times in force fall back to a fixed word.
 */
#include "core/ibkr/tws_vocabulary.h"

namespace corvane {

std::string order_type_from_tws(std::string_view t) {
  if (t == "MKT")
    return std::string(words::kMarket);
  if (t == "LMT")
    return std::string(words::kLimit);
  if (t == "STP")
    return "STOP";
  if (t == "STP LMT")
    return "STOP_LIMIT";
  return std::string(t);
}

std::string side_from_tws_action(std::string_view action) {
  // Anything but "BUY" counts as a sell, empty text included.
  return std::string(action == "BUY" ? words::kBuy : words::kSell);
}

std::string time_in_force_from_tws(std::string_view tif) {
  if (tif == "GTC" || tif == "IOC" || tif == "GTD")
    return std::string(tif);
  // Other values, such as "OPG", are reported as day orders.
  return std::string(words::kDay);
}

std::string order_status_from_tws(std::string_view s) {
  if (s == "ApiPending" || s == "PendingSubmit" || s == "PreSubmitted") {
    return std::string(words::kPending);
  }
  if (s == "Submitted")
    return std::string(words::kWorking);
  if (s == "Filled")
    return std::string(words::kFilled);
  if (s == "Cancelled" || s == "ApiCancelled")
    return std::string(words::kCancelled);
  if (s == "Inactive")
    return std::string(words::kRejected);
  return std::string(s);
}

Account account_from_tws_code(std::string_view code) {
  Account a;
  a.id = std::string(code);
  a.accountCode = std::string(code);
  a.currency = "USD";
  // "DU123" is marked as paper money, "U123" is not.
  a.paperMoney = code.starts_with("DU");
  return a;
}

}  // namespace corvane
