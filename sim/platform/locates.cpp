// Short locates: a request is quoted by the locate desk after a delay; the
// offer can be accepted (then filled) or declined.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "sim/framing.h"
#include "sim/platform.h"
#include "sim/platform/context.h"
#include "sim/platform/record_fields.h"
#include "core/util/ascii.h"

namespace corvane::sim {

using nlohmann::json;

// The pointer leads into the account's list, and adding or erasing a locate can invalidate it.
// Scheduled tasks therefore keep the id and look the record up again when they run.
json* Platform::locate_order(const std::string& account_id, std::int64_t id) {
  AccountSpec* acct = account(account_id);
  if (!acct)
    return nullptr;
  for (auto& l : acct->locate_orders) {
    if (integer(l, "orderId", -1) == id)
      return &l;
  }
  return nullptr;
}

// The message is built from the record as it is now, and only its sending waits for the delay.
// Later changes to the record do not alter a message already handed to push. Nothing is sent if
// the record is gone.
void Platform::push_locate(const std::shared_ptr<Session>& session, const std::string& account_id,
                           std::int64_t id, std::chrono::milliseconds delay,
                           std::string_view update_status) {
  const json* l = locate_order(account_id, id);
  if (!l)
    return;
  // Locate states reach clients either as locate-order records or, when the
  // scenario says so (and always for a decline, which has no order state), as
  // single updates with the platform's status words.
  const bool as_update = !update_status.empty() || s_.short_locate.push_updates;
  std::string text;
  if (as_update) {
    static const std::map<std::string, std::string, std::less<>> words = {
        {"PRICE_INQUIRED", "PENDING"},
        {"LOCATE_OFFER_RECEIVED", "QUOTED"},
        {"LOCATE_OFFER_ACCEPTED", "ACCEPTED"},
        {"LOCATE_FILLED", "FILLED"},
        {"REJECTED", "REJECTED"},
        {"EXPIRED", "EXPIRED"}};
    auto w = words.find(str(*l, "state"));
    // An explicit update_status wins over the word for the record's state, and a state without a
    // word is sent as PENDING. The id goes out as a string here, whereas the order record holds it
    // as a number.
    json body{{"id", fmt::format("{}", id)},
              {"symbol", member(*l, "symbol")},
              {"requestedQuantity", member(*l, "requestedQuantity")},
              {"destination", member(*l, "provider")},
              {"status", !update_status.empty() ? std::string(update_status)
                         : w != words.end()     ? w->second
                                                : std::string("PENDING")},
              {"createdTime", member(*l, "createdTime")}};
    // Offer details are left out until there is a quantity on offer; a fresh inquiry still holds
    // zeros in these fields.
    if (integer(*l, "offerQuantity", 0) > 0) {
      body["availableQuantity"] = member(*l, "offerQuantity");
      body["ratePerShare"] = member(*l, "offerPrice");
      body["totalCost"] = member(*l, "totalPrice");
      body["expirationTime"] = member(*l, "expiresIn");
    }
    if (l->contains("rejectReason"))
      body["message"] = (*l)["rejectReason"];
    text = envelope("SHORT_LOCATE_UPDATE", account_id, body);
  } else {
    text = envelope("SHORT_LOCATE_ORDER", account_id, json::array({*l}));
  }
  push(session, {frame_message(text)}, delay);
}

// Registers the inquiry and answers at once with its id; the quote follows from a scheduled task.
// All checks come before the id is taken, so refused requests use up no ids.
HttpReply Platform::locate_issue(Ctx& ctx) {
  const auto account_id = param(ctx.query, "accountId").value_or("");
  const auto symbol = ascii_upper(param(ctx.query, "symbol").value_or(""));
  const auto qty = to_int(param(ctx.query, "quantity").value_or(""));
  AccountSpec* acct = account(account_id);
  if (!acct)
    return locate_error(400, fmt::format("Unknown account '{}'", account_id));
  if (symbol.empty())
    return locate_error(400, "Symbol is required");
  if (!qty || *qty <= 0)
    return locate_error(400, "Quantity must be a positive integer");
  const auto& sl = s_.short_locate;
  // A quote for the exact symbol takes precedence over the "*" entry, which serves the remaining
  // symbols. With neither, the inquiry is accepted here and rejected when the quote falls due.
  auto q = sl.quotes.find(symbol);
  if (q == sl.quotes.end())
    q = sl.quotes.find("*");
  const std::optional<LocateQuoteSpec> quote =
      q == sl.quotes.end() ? std::nullopt : std::optional(q->second);
  const std::string first_destination = sl.destinations.empty() ? "" : sl.destinations[0];
  const auto id = next_locate_id_++;
  const auto now = now_epoch_ms();
  json order{{"orderId", id},
             {"accountId", account_id},
             {"accountCode", member(acct->record, "accountCode")},
             {"createdTime", now},
             {"state", "PRICE_INQUIRED"},
             {"symbol", symbol},
             {"requestedQuantity", *qty},
             {"offerQuantity", 0},
             {"filledQuantity", 0},
             {"offerPrice", 0.0},
             {"fillPrice", 0.0},
             {"totalPrice", 0.0},
             {"provider", quote ? quote->provider.value_or(first_destination) : first_destination},
             {"expiresIn", 0}};
  // The record must be in the list before push_locate is called, as that looks it up by id.
  acct->locate_orders.push_back(order);
  if (sl.push_pending) {
    push_locate(ctx.session, account_id, id, std::chrono::milliseconds(0));
  }
  // The quote arrives later, as the platform's locate desk answers.
  auto session = ctx.session;
  // The task holds its own copies of the session pointer, the ids and the quote, because ctx and
  // the locals are gone by the time it runs.
  io_.schedule(std::chrono::milliseconds(sl.quote_delay_ms), [this, session, account_id, id,
                                                              quote] {
    json* l = locate_order(account_id, id);
    // The inquiry may have been declined during the wait, which removes its record.
    if (!l)
      return;
    if (!quote || quote->reject) {
      (*l)["state"] = "REJECTED";
      (*l)["rejectReason"] = quote ? *quote->reject : std::string("No shares available to locate");
    } else {
      const auto requested = integer(*l, "requestedQuantity", 0);
      // The offer never exceeds the request, and a quote without an available quantity covers it
      // in full. The total is rounded to cents: 500 requested with 333 available at 0.0125 gives
      // 4.1625, stored as 4.16. Despite its name, expiresIn holds a point in time in epoch
      // milliseconds, not a duration.
      const auto offered = std::min(requested, quote->available.value_or(requested));
      const double price = quote->offer_price;
      (*l)["state"] = "LOCATE_OFFER_RECEIVED";
      (*l)["offerQuantity"] = offered;
      (*l)["offerPrice"] = price;
      (*l)["totalPrice"] = std::round(static_cast<double>(offered) * price * 100.0) / 100.0;
      (*l)["expiresIn"] = now_epoch_ms() + quote->expires_in_sec * 1000;
    }
    push_locate(session, account_id, id, std::chrono::milliseconds(0));
  });
  return json_reply(200, json{{"status", "OK"}, {"shortLocateOrderId", id}});
}

HttpReply Platform::locate_accept(Ctx& ctx) {
  const auto account_id = param(ctx.query, "accountId").value_or("");
  const auto id = to_int(param(ctx.query, "shortLocateOrderId").value_or(""));
  // A missing, malformed or unknown id ends in the same 404. Past that check id is known to hold a
  // value, so it can be dereferenced freely.
  json* l = id ? locate_order(account_id, *id) : nullptr;
  if (!l)
    return locate_error(404, "Short locate order not found");
  // Only an open offer can be accepted, so a second accept of the same locate is refused and
  // cannot start another fill.
  if (str(*l, "state") != "LOCATE_OFFER_RECEIVED") {
    return locate_error(
        400, fmt::format("Locate {} cannot be accepted in state {}", *id, str(*l, "state")));
  }
  // No timer runs when an offer is made, so its expiry is noticed and pushed here, on the attempt
  // to accept it. An offer is still good in the very millisecond it expires.
  if (integer(*l, "expiresIn", 0) < now_epoch_ms()) {
    (*l)["state"] = "EXPIRED";
    push_locate(ctx.session, account_id, *id, std::chrono::milliseconds(0));
    return locate_error(400, "The locate offer has expired");
  }
  (*l)["state"] = "LOCATE_OFFER_ACCEPTED";
  push_locate(ctx.session, account_id, *id, std::chrono::milliseconds(s_.push.accept_delay_ms));
  auto session = ctx.session;
  const auto locate_id = *id;
  // The fill delay counts from this request, not from the moment the acceptance is pushed.
  io_.schedule(std::chrono::milliseconds(s_.short_locate.fill_delay_ms),
               [this, session, account_id, locate_id] {
                 // Looked up and checked again, since the record may have changed during the
                 // delay. The fill takes the whole offered quantity at the offered price.
                 json* f = locate_order(account_id, locate_id);
                 if (!f || str(*f, "state") != "LOCATE_OFFER_ACCEPTED")
                   return;
                 (*f)["state"] = "LOCATE_FILLED";
                 (*f)["filledQuantity"] = member(*f, "offerQuantity");
                 (*f)["fillPrice"] = member(*f, "offerPrice");
                 push_locate(session, account_id, locate_id, std::chrono::milliseconds(0));
               });
  return json_reply(200, json{{"status", "OK"}, {"shortLocateOrderId", *id}});
}

HttpReply Platform::locate_decline(Ctx& ctx) {
  const auto account_id = param(ctx.query, "accountId").value_or("");
  // The id parameter is called locateId here, but shortLocateOrderId when accepting.
  const auto id = to_int(param(ctx.query, "locateId").value_or(""));
  json* l = id ? locate_order(account_id, *id) : nullptr;
  if (!l)
    return locate_error(404, "Short locate order not found");
  // An inquiry can be declined before its quote arrives; the pending quote task then finds no
  // record and stops.
  if (str(*l, "state") != "LOCATE_OFFER_RECEIVED" && str(*l, "state") != "PRICE_INQUIRED") {
    return locate_error(
        400, fmt::format("Locate {} cannot be declined in state {}", *id, str(*l, "state")));
  }
  push_locate(ctx.session, account_id, *id, std::chrono::milliseconds(s_.push.accept_delay_ms),
              "DECLINED");
  // A declined offer is gone from the platform's list of locates. The push
  // above was built already, so the record can go now.
  auto& list = account(account_id)->locate_orders;
  // The search cannot come up empty, because locate_order has just found this id in the same list
  // with the same test. After the erase l no longer points to a valid record and must not be used.
  list.erase(std::find_if(list.begin(), list.end(),
                          [&](const json& x) { return integer(x, "orderId", -1) == *id; }));
  return json_reply(200, json{{"status", "OK"}, {"locateId", *id}});
}

}  // namespace corvane::sim
