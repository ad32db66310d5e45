#include "core/dxtrade/push/fast_dispatch.h"

#include <utility>

#include <simdjson.h>

#include "core/dxtrade/push/dispatch.h"
#include "core/dxtrade/push/market_data_wire.h"
#include "core/dxtrade/wire/fast_fields.h"
#include "core/dxtrade/wire/records_wire.h"

namespace corvane::dxtrade::push {

namespace {

using json_read::FastValue;
using simdjson::dom::element_type;

// Far below the usual reader's nesting limit, so that a message deep enough
// for that limit to matter never gets here: simdjson refuses it first.
constexpr std::size_t kFastDepth = 64;
// Room for the usual pushes before the parser has to grow.
constexpr std::size_t kFirstCapacity = 16 * 1024;
// Larger messages (instrument lists) take the usual way, which keeps this
// parser's buffers, held for the connection's life, small.
constexpr std::size_t kLargestFast = 256 * 1024;

struct Envelope {
  std::string_view type;
  std::optional<FastValue> account;
  std::optional<FastValue> body;

  // `WsEnvelope::account_text`: "" for none or null.
  std::string account_text() const {
    return account ? json_read::identifier_of(*account).value_or("") : std::string();
  }
};

// The envelope, when it reads as `parse_envelope` would read it without a
// failure: an object, with `type` a string and no key of the three twice.
std::optional<Envelope> envelope_of(FastValue root) {
  simdjson::dom::object object;
  if (root.get_object().get(object) != simdjson::SUCCESS)
    return std::nullopt;
  std::optional<FastValue> type;
  Envelope e;
  for (auto [key, value] : object) {
    std::optional<FastValue>* slot = key == "type"        ? &type
                                     : key == "accountId" ? &e.account
                                     : key == "body"      ? &e.body
                                                          : nullptr;
    if (slot == nullptr)
      continue;
    if (*slot)
      return std::nullopt;
    *slot = value;
  }
  if (!type || !type->is_string())
    return std::nullopt;
  e.type = type->get_string().value_unsafe();
  return e;
}

// Reads the whole body before appending, so an `Undecided` leaves `out` as it was.
void read_body(const Envelope& e, FastValue body, std::vector<BrokerEvent>& out) {
  if (e.type == "QUOTE") {
    append_quote_events(quotes_from(body), out);
  } else if (e.type == "TRADE") {
    append_trade_events(trades_from(body), out);
  } else if (e.type == "ORDERS") {
    out.emplace_back(orders_event(e.account_text(), wire::orders_from(body)));
  } else if (e.type == "POSITIONS") {
    out.emplace_back(event::Positions{e.account_text(), wire::positions_from(body)});
  } else {
    throw json_read::Undecided{};
  }
}

}  // namespace

FastDispatch::FastDispatch() : parser_(std::make_unique<simdjson::dom::parser>(kLargestFast)) {
  if (parser_->allocate(kFirstCapacity, kFastDepth) != simdjson::SUCCESS)
    parser_.reset();
}

FastDispatch::~FastDispatch() = default;
FastDispatch::FastDispatch(FastDispatch&&) noexcept = default;
FastDispatch& FastDispatch::operator=(FastDispatch&&) noexcept = default;

bool FastDispatch::read(std::string_view text, std::vector<BrokerEvent>& out) {
  if (!parser_ || text.size() > kLargestFast)
    return false;
  FastValue root;
  if (parser_->parse(text.data(), text.size()).get(root) != simdjson::SUCCESS)
    return false;
  auto envelope = envelope_of(root);
  if (!envelope || !envelope->body)
    return false;
  try {
    read_body(*envelope, *envelope->body, out);
    return true;
  } catch (const json_read::Undecided&) {
    return false;
  }
}

}  // namespace corvane::dxtrade::push
