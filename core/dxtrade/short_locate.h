#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/model/error.h"

namespace corvane::dxtrade {

// What a locate POST's answer with a status below 400 says. The platform
// takes a request with a JSON object; anything else means it did not:
// a redirect (the login page, a maintenance page), an HTML page, an empty
// body, a body that is not a JSON object, or an object that says it failed
// (a "status" such as FAILED, ERROR or REJECTED in any letter case, an
// "errorCode", or "success": false).
//
// `operation` is "issue", "accept" or "decline". A failing answer is
// `Rejected` with the platform's reason (its "message", "errorMessage",
// "error" or "reason", else its errorCode, else "unknown error"); an answer
// that is no answer at all is `Http` "Short locate {operation} failed:
// {what came}".
// On success, the answer's "shortLocateOrderId" as text when it has one.
[[nodiscard]] Result<std::optional<std::string>> read_locate_answer(std::string_view operation,
                                                                    long status,
                                                                    std::string_view body);

}  // namespace corvane::dxtrade
