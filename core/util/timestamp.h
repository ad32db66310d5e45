#pragma once

#include <cstdint>
#include <string>

namespace corvane {

// Epoch milliseconds as "%Y-%m-%dT%H:%M:%SZ" in UTC, seconds precision (the
// milliseconds are dropped, rounding towards the past). Years outside
// 0000..9999 carry a sign ("+10000", "-0001"); an instant outside the
// calendar range -262144..262143 gives the empty text.
std::string timestamp_text(std::int64_t epoch_ms);

}  // namespace corvane
