#pragma once

#include <span>
#include <string_view>

// What each exit status of the program means, told once for the manual page
// (the README's table says the same in its own words).
namespace corvane::cli {

struct ExitStatusMeaning {
  int status;
  std::string_view meaning;  // plain text, one paragraph
};

std::span<const ExitStatusMeaning> exit_status_meanings();

}  // namespace corvane::cli
