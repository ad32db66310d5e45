#pragma once

#include <string>
#include <utility>
#include <vector>

namespace corvane::sim {

// HTTP header fields in the order and spelling they were received or are to
// be sent; names may repeat.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

}  // namespace corvane::sim
