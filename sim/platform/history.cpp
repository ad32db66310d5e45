// Order history: the current account's orders created in a time range,
// pushed as ORDERS messages.
#include <algorithm>
#include <set>

#include "sim/framing.h"
#include "sim/platform.h"
#include "sim/platform/context.h"
#include "sim/platform/record_fields.h"

namespace corvane::sim {

using nlohmann::json;

// Both bounds are required and inclusive. The answer only confirms the request; the orders
// themselves travel in the push.
HttpReply Platform::order_history(Ctx& ctx) {
  const auto from = to_int(param(ctx.query, "from").value_or(""));
  const auto to = to_int(param(ctx.query, "to").value_or(""));
  if (!from || !to) {
    return error_reply(400, "BAD_REQUEST", "from and to must be epoch milliseconds");
  }
  const auto account_id = ctx.session->account;
  // Dereferenced without a check: the session's current account must be one of the scenario's
  // accounts.
  const AccountSpec& acct = *account(account_id);
  std::vector<json> found;
  std::set<std::string> seen;
  for (const json* list : {&acct.order_history, &acct.orders}) {
    for (const auto& o : *list) {
      const auto t = member(o, "createdTime");
      if (!t.is_number_integer() || t.get<std::int64_t>() < *from || t.get<std::int64_t>() > *to)
        continue;
      // An order found in both lists is kept once, from order_history, which is read first. Copies
      // outside the range were skipped before this point and do not block a later one.
      if (!seen.insert(member(o, "orderId").dump()).second)
        continue;
      found.push_back(o);
    }
  }
  std::ranges::stable_sort(found, {},
                           [](const json& o) { return o["createdTime"].get<std::int64_t>(); });
  // Large histories come in several ORDERS messages when the scenario says so.
  const std::size_t chunk = s_.push.history_chunk;
  // Without a chunk size, one step covers everything, and the minimum of 1 keeps the loop
  // advancing. Five orders in chunks of 2 give messages of 2, 2 and 1; no orders still give one
  // message with an empty list.
  const std::size_t step = chunk > 0 ? chunk : std::max<std::size_t>(found.size(), 1);
  std::vector<std::string> frames;
  for (std::size_t i = 0; i == 0 || i < found.size(); i += step) {
    json part = json::array();
    for (std::size_t k = i; k < std::min(found.size(), i + step); ++k)
      part.push_back(found[k]);
    frames.push_back(frame_message(envelope("ORDERS", account_id, part)));
  }
  push(ctx.session, std::move(frames), std::chrono::milliseconds(s_.push.history_delay_ms));
  return json_reply(200, json{{"status", "OK"}});
}

}  // namespace corvane::sim
