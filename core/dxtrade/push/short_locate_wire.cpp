/*
 * Turns short-locate push bodies into ShortLocateRequest records in two steps. The read functions
 * copy JSON fields into wire structs inside json_read::guarded, which gives the Result; the
 * to_short_locate_request overloads then map status words, pick fallbacks and format times. Orders
 * arrive as a list with defaults filled in, while updates arrive singly with absent fields kept
 * absent, so the two conversions detect a missing value by different tests.
 */
#include "core/dxtrade/push/short_locate_wire.h"

#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/dxtrade/wire/json_fields.h"
#include "core/util/timestamp.h"

namespace corvane::dxtrade::push {

namespace {

using json_read::Fields;
using nlohmann::json;

// Cuts the clock to whole milliseconds, the unit of the platform's own time fields, so a
// substituted creation time has the same form as a received one.
std::string now_text(const WallClock& clock) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch());
  return timestamp_text(ms.count());
}

ShortLocateOrderWire locate_order_from(const json& value) {
  Fields f(value, "ShortLocateOrderWire");
  ShortLocateOrderWire o;
  // The id becomes the request's identity, so it gets no default. The dereference below relies on
  // fail_missing not returning.
  const json* id = f.member("orderId");
  if (id == nullptr)
    json_read::fail_missing(f.record(), "orderId");
  o.orderId = json_read::as_integer(*id, f.record(), "orderId");
  o.accountId = f.text_or("accountId", {});
  o.accountCode = f.text_or("accountCode", {});
  o.createdTime = f.integer_or("createdTime", 0);
  o.state = f.text_or("state", {});
  o.symbol = f.text_or("symbol", {});
  o.requestedQuantity = f.integer_or("requestedQuantity", 0);
  o.offerQuantity = f.integer_or("offerQuantity", 0);
  o.filledQuantity = f.integer_or("filledQuantity", 0);
  o.offerPrice = f.number_or("offerPrice", 0.0);
  o.fillPrice = f.number_or("fillPrice", 0.0);
  o.totalPrice = f.number_or("totalPrice", 0.0);
  o.provider = f.text_or("provider", {});
  o.expiresIn = f.integer_or("expiresIn", 0);
  o.rejectReason = f.text("rejectReason");
  return o;
}

}  // namespace

Result<ShortLocateDestinationsBody> read_short_locate_destinations(const json& body) {
  return json_read::guarded([&] {
    Fields f(body, "ShortLocateDestinationsBody");
    ShortLocateDestinationsBody out;
    // Without the key the list stays empty, and that counts as success.
    if (const json* codes = f.member("destinationCodes")) {
      out.destinationCodes =
          json_read::list_of<std::string>(*codes, "strings", [&](const json& item) {
            return json_read::as_text(item, f.record(), "destinationCodes");
          });
    }
    return out;
  });
}

Result<std::vector<ShortLocateOrderWire>> read_short_locate_orders(const json& body) {
  return json_read::guarded([&] {
    return json_read::list_of<ShortLocateOrderWire>(body, "ShortLocateOrderWire",
                                                    locate_order_from);
  });
}

// No field gets a default here: the conversion below needs to tell an absent value from a zero
// that was sent.
Result<ShortLocateUpdateBody> read_short_locate_update(const json& body) {
  return json_read::guarded([&] {
    Fields f(body, "ShortLocateUpdateBody");
    ShortLocateUpdateBody u;
    u.id = f.text("id");
    u.requestId = f.text("requestId");
    u.symbol = f.text("symbol");
    u.requestedQuantity = f.integer("requestedQuantity");
    u.quantity = f.integer("quantity");
    u.destination = f.text("destination");
    u.status = f.text("status");
    u.availableQuantity = f.integer("availableQuantity");
    u.rate = f.number("rate");
    u.ratePerShare = f.number("ratePerShare");
    u.totalCost = f.number("totalCost");
    u.expiresAt = f.text("expiresAt");
    u.expirationTime = f.integer("expirationTime");
    u.createdTime = f.integer("createdTime");
    u.message = f.text("message");
    return u;
  });
}

// Words match exactly, case included. This shape never yields Declined: its plain REJECTED is a
// failure.
ShortLocateStatus locate_order_status(std::string_view state) {
  if (state == "LOCATE_OFFER_RECEIVED")
    return ShortLocateStatus::Quoted;
  if (state == "LOCATE_OFFER_ACCEPTED" || state == "LOCATE_FILLED") {
    return ShortLocateStatus::Accepted;
  }
  if (state == "REJECTED")
    return ShortLocateStatus::Failed;
  if (state == "EXPIRED")
    return ShortLocateStatus::Expired;
  return ShortLocateStatus::Pending;  // "PRICE_INQUIRED" and words we do not know
}

ShortLocateStatus locate_update_status(std::string_view status) {
  struct Word {
    std::string_view word;
    ShortLocateStatus status;
  };
  static constexpr Word kWords[] = {
      {"QUOTED", ShortLocateStatus::Quoted},     {"OFFER", ShortLocateStatus::Quoted},
      {"AVAILABLE", ShortLocateStatus::Quoted},  {"ACCEPTED", ShortLocateStatus::Accepted},
      {"FILLED", ShortLocateStatus::Accepted},   {"CONFIRMED", ShortLocateStatus::Accepted},
      {"DECLINED", ShortLocateStatus::Declined}, {"REJECTED_BY_USER", ShortLocateStatus::Declined},
      {"EXPIRED", ShortLocateStatus::Expired},   {"TIMEOUT", ShortLocateStatus::Expired},
      {"FAILED", ShortLocateStatus::Failed},     {"REJECTED", ShortLocateStatus::Failed},
      {"ERROR", ShortLocateStatus::Failed},
  };
  // Whole words are compared, so REJECTED_BY_USER becomes Declined while REJECTED becomes Failed.
  for (const Word& w : kWords) {
    if (w.word == status)
      return w.status;
  }
  return ShortLocateStatus::Pending;  // "PENDING", "SUBMITTED", "PROCESSING", unknown words
}

ShortLocateRequest to_short_locate_request(const ShortLocateOrderWire& order,
                                           const WallClock& clock) {
  ShortLocateRequest r;
  r.id = std::to_string(order.orderId);
  r.symbol = order.symbol;
  r.destination = order.provider;
  // Zero is what a missing key was given, so any value below 1 counts as no time sent.
  r.createdTime = order.createdTime < 1 ? now_text(clock) : timestamp_text(order.createdTime);
  // An expiry belongs to an offer. With offerQuantity 0 expiresAt is left untouched; with 100 and
  // expiresIn 0 it becomes an empty string, an offer with no stated end.
  if (order.offerQuantity > 0) {
    r.expiresAt = order.expiresIn < 1 ? std::string() : timestamp_text(order.expiresIn);
  }
  r.availableQuantity = order.offerQuantity;
  r.ratePerShare = order.offerPrice;
  r.totalCost = order.totalPrice;
  r.requestedQuantity = order.requestedQuantity;
  r.status = locate_order_status(order.state);
  r.rejectReason = order.rejectReason;
  return r;
}

std::optional<ShortLocateRequest> to_short_locate_request(const ShortLocateUpdateBody& update,
                                                          const WallClock& clock) {
  const std::optional<std::string>& id = update.id ? update.id : update.requestId;
  if (!id)
    return std::nullopt;
  ShortLocateRequest r;
  r.id = *id;
  r.symbol = update.symbol.value_or("");
  r.destination = update.destination.value_or("");
  // Presence decides, not value: a requestedQuantity of 0 is kept even if quantity says 200.
  r.requestedQuantity = update.requestedQuantity.value_or(update.quantity.value_or(0));
  r.status = update.status ? locate_update_status(*update.status) : ShortLocateStatus::Pending;
  // Any one of these three marks the update as carrying an offer. Otherwise price, availability,
  // cost and expiry keep their initial values, even if totalCost or expiresAt was sent.
  if (update.availableQuantity || update.rate || update.ratePerShare) {
    // With rate 0.02, 500 requested and nothing else, this gives 0.02 per share, 500 available and
    // a total of 10.
    r.ratePerShare = update.ratePerShare.value_or(update.rate.value_or(0.0));
    r.availableQuantity = update.availableQuantity.value_or(r.requestedQuantity);
    r.totalCost =
        update.totalCost.value_or(static_cast<double>(r.availableQuantity) * r.ratePerShare);
    // Expiry text is passed on as received and wins over the number, which needs formatting.
    if (update.expiresAt) {
      r.expiresAt = *update.expiresAt;
    } else if (update.expirationTime) {
      r.expiresAt = timestamp_text(*update.expirationTime);
    } else {
      r.expiresAt = std::string();
    }
  }
  // Only an absent time is replaced here; a sent 0 is formatted, unlike in the order conversion.
  r.createdTime = update.createdTime ? timestamp_text(*update.createdTime) : now_text(clock);
  // An update's message otherwise just names the news ("Locate offer").
  if (r.status == ShortLocateStatus::Failed)
    r.rejectReason = update.message;
  return r;
}

}  // namespace corvane::dxtrade::push
