#pragma once

#include <string>
#include <string_view>

#include "cli/grammar.h"

// The manual page, in roff (man macros), made from the same description of
// the grammar as the help and the completion scripts, so that the three
// cannot tell different stories.
namespace corvane::cli {

struct ManPageInfo {
  std::string_view version;  // "0.9.305"
  std::string_view date;     // "2027-01-03", the page's date line
  // Where the modules are found, relative to the program's folder
  // ("../lib/corvane").
  std::string_view module_dir;
};

// Every command with its arguments and its own options, every program
// option, the exit statuses, the environment, the files and the
// configuration file's tables and keys.
std::string man_page(const CommandSpec& tree, const ManPageInfo& info);

// `text` safe as roff body text: backslashes and hyphens escaped, a line
// that would start with a control character kept as text, characters beyond
// ASCII written as \[uXXXX].
std::string roff_escaped(std::string_view text);

}  // namespace corvane::cli
