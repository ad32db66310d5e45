#include <windows.h>

#include <string>

#include "core/config/app_dirs.h"

namespace corvane {

std::optional<std::filesystem::path> app_data_dir() {
  // Read the wide variable so a non-ASCII profile path survives.
  DWORD size = GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
  if (size == 0)
    return std::nullopt;
  std::wstring value(size, L'\0');
  DWORD written = GetEnvironmentVariableW(L"APPDATA", value.data(), size);
  if (written == 0 || written >= size)
    return std::nullopt;
  value.resize(written);
  return std::filesystem::path(value);
}

}  // namespace corvane
