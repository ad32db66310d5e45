#include <iostream>

#include "cli/app.h"

int main(int argc, char** argv) { return corvane::cli::run(argc, argv, std::cout, std::cerr); }
