/*
 * Reads and writes whole files in binary mode, finds test data under the directory compiled in as
 * CORVANE_TEST_DATA_DIR, and ties a temporary directory's life to an object.
 */
#include "tests/support/files.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace corvane::test {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  if (path.has_parent_path())
    std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::filesystem::path data_path(const std::string& relative) {
  return std::filesystem::path(CORVANE_TEST_DATA_DIR) / relative;
}

std::string read_data(const std::string& relative) {
  const auto path = data_path(relative);
  // read_file returns empty text for a file it cannot open, so absence is checked here and
  // reported with the path.
  if (!std::filesystem::exists(path))
    throw std::runtime_error("missing test data " + path.string());
  return read_file(path);
}

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so pattern then holds the real name.
  std::string pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error_code, a failed removal does not throw from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace corvane::test
