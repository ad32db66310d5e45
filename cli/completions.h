#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/grammar.h"

// Shell completion scripts, generated from the grammar's own description.
namespace corvane::cli {

// The script for `shell` ("bash", "zsh" or "fish"); nothing for another
// name. Every command, option and fixed value of `tree` is offered; options
// that name a file complete file names.
std::optional<std::string> completion_script(const CommandSpec& tree, std::string_view shell);

}  // namespace corvane::cli
