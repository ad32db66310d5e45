#pragma once

#include <string>
#include <string_view>

#include "core/dxtrade/http_client.h"
#include "core/model/error.h"

// Reading the platform's answer to a request that changes something (an
// order, a cancel, a close, an account switch). Such an answer is believed
// only when it is what the platform sends for a done request: a 2xx status
// with a JSON object that does not say it failed. A redirect (typically to
// the start page when the session has ended), an HTML page, an empty body or
// JSON naming a failure would otherwise read as success.
namespace corvane::dxtrade {

// Ok with the body when the answer is a success; `Rejected` "{what}:
// {reason}" when a JSON answer names a failure; otherwise `Http` (status 400
// and above: `to_http_error`). A 2xx answer
// whose body could not be received is `outcome_unknown`: the platform said
// it acted, and what it did is lost. `what` names the request in the texts
// ("order", "cancel", "close", "account switch").
[[nodiscard]] Result<std::string> checked_action_answer(const HttpResponse& response,
                                                        std::string_view what);

}  // namespace corvane::dxtrade
