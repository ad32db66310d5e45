// Writes corvane-cli's manual page to standard output, at build time: the
// page comes from the grammar itself, so it cannot fall behind the help.
//
//   corvane-man-page VERSION DATE MODULE_DIR
#include <iostream>

#include "cli/grammar.h"
#include "cli/man_page.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: corvane-man-page VERSION DATE MODULE_DIR\n";
    return 2;
  }
  const corvane::cli::ManPageInfo info{.version = argv[1], .date = argv[2], .module_dir = argv[3]};
  std::cout << corvane::cli::man_page(corvane::cli::command_tree(), info);
  return std::cout.flush() ? 0 : 1;
}
