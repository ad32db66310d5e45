// The gateway's contract answers: symbol search and contract details from
// the scenario's "symbols" and "contracts".
#include <utility>

#include "sim/tws/answers.h"
#include "sim/tws/field_text.h"
#include "core/util/ascii.h"

namespace corvane::sim::tws {

using json = nlohmann::json;

// Builds a single frame even when nothing matches: the count field is reserved at the start and
// patched after the loop. Case is ignored by raising both the pattern and each symbol to upper
// case, while the symbol goes back as the scenario spells it.
void Answers::matching_symbols(const Fields& f, Answer& out) const {
  std::string req = f.size() > 1 ? f[1] : "0";
  std::string pattern = ascii_upper(f.size() > 2 ? f[2] : "");
  Fields frame{"79", req, "0"};
  int count = 0;
  for (const auto& s : scenario_.value("symbols", json::array())) {
    std::string symbol = text(s, "symbol");
    // With position 0, rfind tests only the start, so this is a prefix match: "AA" finds "AAPL"
    // but "PL" does not. An empty pattern would be a prefix of every symbol, so it is ruled out
    // first and yields a count of 0.
    if (pattern.empty() || ascii_upper(symbol).rfind(pattern, 0) != 0) {
      continue;
    }
    ++count;
    frame.insert(frame.end(), {text(s, "conId", "0"), symbol, text(s, "secType", "STK"),
                               text(s, "primaryExchange"), text(s, "currency", "USD")});
    auto derivs = s.value("derivativeSecTypes", json::array());
    // The number of types goes before the types, so a reader can tell where this variable part
    // ends and the description begins.
    frame.push_back(std::to_string(derivs.size()));
    for (const auto& d : derivs) {
      frame.push_back(d.get<std::string>());
    }
    frame.push_back(text(s, "description"));
    frame.push_back(text(s, "issuerId"));
  }
  frame[2] = std::to_string(count);
  out.frames.push_back(std::move(frame));
}

// Sends one frame for each contract that matches, then one end marker carrying the same request
// id. Symbol and type are compared exactly, case included, unlike in matching_symbols(); an empty
// type accepts any.
void Answers::contract_details(const Fields& f, Answer& out) const {
  auto at = [&](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
  std::string req = at(2);
  std::string symbol = at(4);
  std::string sec_type = at(5);
  bool found = false;
  for (const auto& c : scenario_.value("contracts", json::array())) {
    if (text(c, "symbol") != symbol ||
        (!sec_type.empty() && text(c, "secType", "STK") != sec_type)) {
      continue;
    }
    found = true;
    // Fields are told apart by position, so one that the scenario leaves out still goes out, as
    // its default or as empty text. A missing localSymbol repeats the symbol.
    Fields frame{"10",
                 req,
                 symbol,
                 text(c, "secType", "STK"),
                 text(c, "lastTradeDateOrContractMonth"),
                 text(c, "strike", "0"),
                 text(c, "right"),
                 text(c, "exchange", "SMART"),
                 text(c, "currency", "USD"),
                 text(c, "localSymbol", symbol),
                 text(c, "marketName"),
                 text(c, "tradingClass"),
                 text(c, "conId", "0"),
                 price(c, "minTick", "0.01"),
                 text(c, "multiplier"),
                 text(c, "orderTypes", "LMT,MKT"),
                 text(c, "validExchanges", "SMART"),
                 text(c, "priceMagnifier", "1"),
                 text(c, "underConId", "0"),
                 text(c, "longName"),
                 text(c, "primaryExchange"),
                 text(c, "contractMonth"),
                 text(c, "industry"),
                 text(c, "category"),
                 text(c, "subcategory"),
                 text(c, "timeZoneId", "US/Eastern"),
                 text(c, "tradingHours"),
                 text(c, "liquidHours"),
                 text(c, "evRule"),
                 text(c, "evMultiplier", "0")};
    auto ids = c.value("secIdList", json::array());
    // Each pair adds two fields, so two ids give "2" and four more; an empty list gives just "0".
    frame.push_back(std::to_string(ids.size()));
    for (const auto& id : ids) {
      frame.push_back(text(id, "tag"));
      frame.push_back(text(id, "value"));
    }
    frame.insert(frame.end(),
                 {text(c, "aggGroup", "1"), text(c, "underSymbol"), text(c, "underSecType"),
                  text(c, "marketRuleIds", "26"), text(c, "realExpirationDate"),
                  text(c, "stockType", "COMMON"), text(c, "minSize", "1"),
                  text(c, "sizeIncrement", "1"), text(c, "suggestedSizeIncrement", "100")});
    out.frames.push_back(std::move(frame));
  }
  if (!found) {
    // TWS answers an unknown contract with error 200 and no end marker.
    out.frames.push_back(
        error_notice(req, "200", "No security definition has been found for the request"));
    return;
  }
  out.frames.push_back({"52", "1", req});
}

}  // namespace corvane::sim::tws
