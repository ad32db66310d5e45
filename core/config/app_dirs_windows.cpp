/*
 * Finds the per-user directories from the wide environment, one call sizing the buffer and a
 * second filling it.
 */
#include <windows.h>

#include <string>

#include "core/config/app_dirs.h"

namespace corvane {

namespace {
// Read the wide variable so a non-ASCII profile path survives.
std::optional<std::filesystem::path> env_dir(const wchar_t* name) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0)
    return std::nullopt;
  std::wstring value(size, L'\0');
  DWORD written = GetEnvironmentVariableW(name, value.data(), size);
  // On success the length excludes the terminator, so it is below size; a value that grew between
  // the calls gives the larger size needed.
  if (written == 0 || written >= size)
    return std::nullopt;
  value.resize(written);
  return std::filesystem::path(value);
}
}  // namespace

std::optional<std::filesystem::path> app_data_dir() { return env_dir(L"APPDATA"); }

std::optional<std::filesystem::path> state_dir() {
  if (auto dir = env_dir(L"LOCALAPPDATA"))
    return dir;
  return env_dir(L"APPDATA");
}

}  // namespace corvane
