#pragma once

#include <string>
#include <string_view>

#include "core/model/records.h"

// TWS API values in the record vocabulary. Comparisons are exact
// and case-sensitive, on the texts the TWS wire protocol carries.
namespace corvane {

// "MKT" -> "MARKET", "LMT" -> "LIMIT", "STP" -> "STOP", "STP LMT" ->
// "STOP_LIMIT"; anything else unchanged.
std::string order_type_from_tws(std::string_view tws_order_type);
// "BUY" -> "BUY"; every other action ("SELL", "SSHORT", "SLONG") -> "SELL".
std::string side_from_tws_action(std::string_view tws_action);
// "GTC", "IOC", "GTD" unchanged; every other value ("DAY", "OPG", "FOK",
// "DTC", "AUC", empty) -> "DAY".
std::string time_in_force_from_tws(std::string_view tws_tif);
// "ApiPending", "PendingSubmit", "PreSubmitted" -> "PENDING"; "Submitted" ->
// "WORKING"; "Filled" -> "FILLED"; "Cancelled", "ApiCancelled" ->
// "CANCELLED"; "Inactive" -> "REJECTED"; anything else unchanged.
std::string order_status_from_tws(std::string_view tws_status);

// An account from a TWS account code: id and accountCode are the code,
// currency "USD", paperMoney true exactly when the code begins with "DU".
Account account_from_tws_code(std::string_view code);

}  // namespace corvane
