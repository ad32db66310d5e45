#pragma once

#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/model/error.h"
#include "core/model/records.h"

namespace corvane::dxtrade::wire {

// The body of a symbol search (`MultiAssetSuggestResponse`): "root" holding
// "suggests", an array of suggestion objects (`DxTradeSuggest`). A missing
// (or null) "root" or "suggests" gives an empty list; a member of the wrong
// type is a `Json` error. A suggestion's "id" of any JSON type becomes text
// (null: the empty text); without "id" it has none.
[[nodiscard]] Result<std::vector<SymbolSuggestion>> read_suggest_response(
    const nlohmann::json& body);

}  // namespace corvane::dxtrade::wire
