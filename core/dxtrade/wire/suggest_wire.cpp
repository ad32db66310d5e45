/*
 * Reads a symbol search answer by stepping from the body through "root" to "suggests" and
 * converting each element there. The inner readers throw, and the one public function runs them
 * inside `guarded` to give a `Result`.
 */
#include "core/dxtrade/wire/suggest_wire.h"

#include "core/dxtrade/wire/json_fields.h"

namespace corvane::dxtrade::wire {

namespace {

using json_read::Fields;
using nlohmann::json;

SymbolSuggestion suggestion_from(const json& value) {
  Fields f(value, "DxTradeSuggest");
  SymbolSuggestion s;
  // Unlike a record identifier, a null id is present and empty.
  if (const json* id = f.member("id"))
    s.id = json_read::identifier_text(*id).value_or("");
  s.name = f.text("name");
  s.description = f.text("description");
  s.type = f.text("type");
  s.exchange = f.text("exchange");
  s.tickSize = f.number("tickSize");
  return s;
}

std::vector<SymbolSuggestion> suggestions_from(const json& body) {
  Fields response(body, "MultiAssetSuggestResponse");
  const json* root = response.present("root");
  // Without a root the search simply found nothing, so this returns before the pointer is
  // dereferenced below.
  if (root == nullptr)
    return {};
  Fields r(*root, "MultiAssetRoot");
  return r.list<SymbolSuggestion>("suggests", suggestion_from)
      .value_or(std::vector<SymbolSuggestion>{});
}

}  // namespace

Result<std::vector<SymbolSuggestion>> read_suggest_response(const json& body) {
  return json_read::guarded([&] { return suggestions_from(body); });
}

}  // namespace corvane::dxtrade::wire
