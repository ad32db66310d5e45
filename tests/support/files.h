#pragma once

#include <filesystem>
#include <string>

namespace corvane::test {

// The whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Replaces the file, creating its directory first.
void write_file(const std::filesystem::path& path, const std::string& text);

// A file under tests/data, and its text.
std::filesystem::path data_path(const std::string& relative);
std::string read_data(const std::string& relative);

// A fresh temporary directory, removed with the object.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace corvane::test
