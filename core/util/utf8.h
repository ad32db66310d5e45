#pragma once

#include <string_view>

namespace corvane {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no
// sequence cut short.
bool valid_utf8(std::string_view text);

}  // namespace corvane
