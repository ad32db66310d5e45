#include "cli/lookup.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string_view>

#include <fmt/format.h>

#include "cli/json_views.h"
#include "cli/text_case.h"
#include "core/util/float_text.h"

namespace corvane::cli {

namespace {

// Keys the platforms have used for the flag, the first found wins.
constexpr std::array<std::string_view, 3> kBorrowKeys = {"EASY_TO_BORROW", "easyToBorrow",
                                                         "easy_to_borrow"};

void show_instrument(const Instrument& i, std::ostream& out) {
  out << fmt::format("Borrow:      {}\n", borrow_text(i.additionalFields));
  if (i.quantityIncrement)
    out << fmt::format("Qty Incr:    {}\n", display_float_text(*i.quantityIncrement));
  if (i.priceIncrement)
    out << fmt::format("Price Incr:  {}\n", display_float_text(*i.priceIncrement));
  if (i.multiplier)
    out << fmt::format("Multiplier:  {}\n", display_float_text(*i.multiplier));
  if (i.open)
    out << fmt::format("Market Open: {}\n", *i.open ? "Yes" : "No");
}

// What one symbol's lookup found; a step that failed or found nothing
// leaves its member empty (and the later steps untried).
struct SymbolLookup {
  std::string symbol;
  std::optional<SymbolSuggestion> match;
  std::optional<Instrument> instrument;
};

// Searches, then asks for the details, reporting each failure as an error
// of that symbol alone. `on_match` runs between the two steps, so the text
// view shows the match before the details are asked for.
SymbolLookup look_up(Broker& broker, const std::string& symbol, const CommandContext& context,
                     const std::function<void(const SymbolSuggestion&)>& on_match = {}) {
  SymbolLookup result{symbol, std::nullopt, std::nullopt};
  auto found = broker.search_symbols(symbol);
  if (!found) {
    context.report_error(
        fmt::format("Symbol search failed for '{}': {}\n", symbol, found.error()));
    return result;
  }
  if (found->empty()) {
    context.err() << fmt::format("No results for '{}'\n", symbol);
    return result;
  }
  result.match = found->front();
  if (on_match)
    on_match(*result.match);
  // The details are asked for by the symbol as given, not the match's name.
  auto instrument = broker.instrument_info(symbol);
  if (!instrument) {
    context.report_error(
        fmt::format("Instrument info failed for '{}': {}\n", symbol, instrument.error()));
    return result;
  }
  result.instrument = std::move(*instrument);
  return result;
}

void show_match(const SymbolSuggestion& best, const std::string& symbol, std::ostream& out) {
  out << fmt::format("=== {} ===\n", best.name.value_or(symbol));
  if (best.description)
    out << fmt::format("Description: {}\n", *best.description);
  if (best.type)
    out << fmt::format("Type:        {}\n", *best.type);
  // A listing without an exchange code reads like the borrow line's "--".
  if (best.exchange)
    out << fmt::format("Exchange:    {}\n", best.exchange->empty() ? "--" : *best.exchange);
}

// The first of the known keys present, with its value.
const std::string* borrow_value(const std::optional<std::map<std::string, std::string>>& fields) {
  if (!fields)
    return nullptr;
  for (std::string_view key : kBorrowKeys) {
    auto it = fields->find(std::string(key));
    if (it != fields->end())
      return &it->second;
  }
  return nullptr;
}

bool is_easy(const std::string& v) { return v == "true" || v == "1" || v == "Y"; }
bool is_hard(const std::string& v) { return v == "false" || v == "0" || v == "N"; }

// The Interactive Brokers back end gives its shortable ticks instead: the
// tick's value ("shortable") and the shares available ("shortableShares").
constexpr std::string_view kShortableKey = "shortable";
constexpr std::string_view kShortableSharesKey = "shortableShares";

enum class Shortability { Easy, Hard, None };

std::optional<double> number_field(const std::optional<std::map<std::string, std::string>>& fields,
                                   std::string_view key) {
  if (!fields)
    return std::nullopt;
  auto it = fields->find(std::string(key));
  if (it == fields->end())
    return std::nullopt;
  double value = 0.0;
  const std::string& text = it->second;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// Above 2.5: at least 1,000 shares to borrow; above 1.5: hard to borrow,
// shares must be located; anything lower: none to borrow.
std::optional<Shortability> shortability(
    const std::optional<std::map<std::string, std::string>>& fields) {
  auto value = number_field(fields, kShortableKey);
  if (!value)
    return std::nullopt;
  if (*value > 2.5)
    return Shortability::Easy;
  if (*value > 1.5)
    return Shortability::Hard;
  return Shortability::None;
}

std::optional<std::int64_t> shortable_shares(
    const std::optional<std::map<std::string, std::string>>& fields) {
  auto shares = number_field(fields, kShortableSharesKey);
  if (!shares || !std::isfinite(*shares) || *shares < 0 || *shares > 1e15)
    return std::nullopt;
  return static_cast<std::int64_t>(std::llround(*shares));
}

std::string shortable_text(const std::optional<std::map<std::string, std::string>>& fields,
                           Shortability status) {
  std::string text = status == Shortability::Easy   ? "ETB (Easy to Borrow)"
                     : status == Shortability::Hard ? "HTB (Hard to Borrow)"
                                                    : "Not shortable";
  if (auto shares = shortable_shares(fields))
    text += fmt::format(", {} shares available to short", *shares);
  return text;
}

void write_fields(JsonObjectWriter& w, const SymbolLookup& l) {
  w.text("symbol", std::string_view(l.symbol));
  w.record("match", l.match);
  w.record("instrument", l.instrument);
  std::optional<std::string> borrow;
  std::optional<std::int64_t> shares;
  if (l.instrument) {
    const Borrow b = borrow_of(l.instrument->additionalFields);
    switch (b.kind) {
      case BorrowKind::Easy: borrow = "ETB"; break;
      case BorrowKind::Hard: borrow = "HTB"; break;
      // Only the shortable tick says "none"; the flag has no such value.
      case BorrowKind::None: borrow = "NOT_SHORTABLE"; break;
      case BorrowKind::Unknown: break;
    }
    shares = b.shortable_shares;
  }
  w.text("borrow", borrow);
  // Only a back end that counts the shares has the member.
  if (shares)
    w.integer("shortableShares", shares);
}

}  // namespace

std::string borrow_text(const std::optional<std::map<std::string, std::string>>& fields) {
  const std::string* value = borrow_value(fields);
  if (!value) {
    if (auto status = shortability(fields))
      return shortable_text(fields, *status);
    return "--";
  }
  if (is_easy(*value))
    return "ETB (Easy to Borrow)";
  if (is_hard(*value))
    return "HTB (Hard to Borrow)";
  return *value + " (raw)";
}

Borrow borrow_of(const std::optional<std::map<std::string, std::string>>& fields) {
  Borrow b;
  b.shortable_shares = shortable_shares(fields);
  if (const std::string* v = borrow_value(fields)) {
    b.kind = is_easy(*v) ? BorrowKind::Easy : is_hard(*v) ? BorrowKind::Hard : BorrowKind::Unknown;
  } else if (auto status = shortability(fields)) {
    b.kind = *status == Shortability::Easy   ? BorrowKind::Easy
             : *status == Shortability::Hard ? BorrowKind::Hard
                                             : BorrowKind::None;
  }
  return b;
}

int run_lookup(Session& session, const std::vector<std::string>& symbols) {
  Broker& broker = *session.connected.broker;
  std::ostream& out = session.out;
  std::ostream& err = session.err;
  bool first = true;
  for (const std::string& given : symbols) {
    if (!first)
      out << '\n';
    first = false;
    const std::string symbol = unicode_upper(given);
    const SymbolLookup found =
        look_up(broker, symbol, session.context,
                [&](const SymbolSuggestion& best) { show_match(best, symbol, out); });
    if (found.instrument)
      show_instrument(*found.instrument, out);
    // Keep the two streams in step for a reader watching both.
    out.flush();
    err.flush();
  }
  return 0;
}

int run_lookup_json(Session& session, const std::vector<std::string>& symbols) {
  std::vector<SymbolLookup> found;
  for (const std::string& given : symbols) {
    found.push_back(look_up(*session.connected.broker, unicode_upper(given), session.context));
    session.err.flush();
  }
  print_document(session, [&](JsonObjectWriter& w) { w.records("lookups", found); });
  return 0;
}

}  // namespace corvane::cli
