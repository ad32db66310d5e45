#pragma once

#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/model/broker.h"

// The lookup command: for each symbol, the best search match and the
// instrument details with the borrow status.
namespace corvane::cli {

// Looks up each symbol in turn (upper-cased), printing one block per symbol
// on `out` and each symbol's failure on `err`. A failed symbol never stops
// the next one; the status is always 0.
int run_lookup(Broker& broker, const std::vector<std::string>& symbols, std::ostream& out,
               std::ostream& err);

// The borrow line's value for an instrument's additional fields: "ETB (Easy
// to Borrow)", "HTB (Hard to Borrow)", "{value} (raw)" or "--".
std::string borrow_text(const std::optional<std::map<std::string, std::string>>& fields);

}  // namespace corvane::cli
