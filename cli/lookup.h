#pragma once

#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "core/model/broker.h"

// The lookup command: for each symbol, the best search match and the
// instrument details with the borrow status.
namespace corvane::cli {

// Looks up each symbol in turn (upper-cased), printing one block per symbol
// on standard output and each symbol's failure on standard error. A failed
// symbol never stops the next one; the status is always 0.
int run_lookup(Session& session, const std::vector<std::string>& symbols);

// The same lookups as one JSON document: "lookups", one entry per symbol
// with "symbol" (upper-cased), "match" (the best search result), "instrument"
// and "borrow" ("ETB", "HTB", or null when unknown or not a known word; the
// raw value stays in the instrument's additionalFields). A failed step leaves
// its member null and prints its error line on `session.err`. Status 0.
int run_lookup_json(Session& session, const std::vector<std::string>& symbols);

// The borrow line's value for an instrument's additional fields: "ETB (Easy
// to Borrow)", "HTB (Hard to Borrow)", "{value} (raw)" or "--".
std::string borrow_text(const std::optional<std::map<std::string, std::string>>& fields);

// What the additional fields say of borrowing the shares: DXtrade's
// easy-to-borrow flag, or Interactive Brokers' shortable tick with the
// shares it counts. Unknown when they say nothing.
enum class BorrowKind { Easy, Hard, None, Unknown };
struct Borrow {
  BorrowKind kind = BorrowKind::Unknown;
  std::optional<std::int64_t> shortable_shares;
};
Borrow borrow_of(const std::optional<std::map<std::string, std::string>>& fields);

}  // namespace corvane::cli
