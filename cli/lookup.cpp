#include "cli/lookup.h"

#include <array>
#include <ostream>
#include <string_view>

#include <fmt/format.h>

#include "cli/text_case.h"
#include "core/model/float_text.h"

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

void look_up(Broker& broker, const std::string& symbol, std::ostream& out, std::ostream& err) {
  auto found = broker.search_symbols(symbol);
  if (!found) {
    err << fmt::format("Symbol search failed for '{}': {}\n", symbol, found.error());
    return;
  }
  if (found->empty()) {
    err << fmt::format("No results for '{}'\n", symbol);
    return;
  }
  const SymbolSuggestion& best = found->front();
  out << fmt::format("=== {} ===\n", best.name.value_or(symbol));
  if (best.description)
    out << fmt::format("Description: {}\n", *best.description);
  if (best.type)
    out << fmt::format("Type:        {}\n", *best.type);
  if (best.exchange)
    out << fmt::format("Exchange:    {}\n", *best.exchange);

  // The details are asked for by the symbol as given, not the match's name.
  auto instrument = broker.instrument_info(symbol);
  if (!instrument) {
    err << fmt::format("Instrument info failed for '{}': {}\n", symbol, instrument.error());
    return;
  }
  show_instrument(*instrument, out);
}

}  // namespace

std::string borrow_text(const std::optional<std::map<std::string, std::string>>& fields) {
  if (!fields)
    return "--";
  for (std::string_view key : kBorrowKeys) {
    auto it = fields->find(std::string(key));
    if (it == fields->end())
      continue;
    const std::string& value = it->second;
    if (value == "true" || value == "1" || value == "Y")
      return "ETB (Easy to Borrow)";
    if (value == "false" || value == "0" || value == "N")
      return "HTB (Hard to Borrow)";
    return value + " (raw)";
  }
  return "--";
}

int run_lookup(Broker& broker, const std::vector<std::string>& symbols, std::ostream& out,
               std::ostream& err) {
  bool first = true;
  for (const std::string& given : symbols) {
    if (!first)
      out << '\n';
    first = false;
    look_up(broker, unicode_upper(given), out, err);
    // Keep the two streams in step for a reader watching both.
    out.flush();
    err.flush();
  }
  return 0;
}

}  // namespace corvane::cli
