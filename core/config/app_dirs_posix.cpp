/*
 * Finds the per-user directories from environment variables, trying the candidates in a fixed
 * order and giving nothing when none is usable.
 */
#include <cstdlib>

#include "core/config/app_dirs.h"

namespace corvane {

namespace {
std::optional<std::filesystem::path> env_dir(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset; otherwise HOME="" would give the relative path ".config".
  if (value == nullptr || *value == '\0')
    return std::nullopt;
  return std::filesystem::path(value);
}
}  // namespace

std::optional<std::filesystem::path> app_data_dir() {
  if (auto dir = env_dir("APPDATA"))
    return dir;
  if (auto dir = env_dir("XDG_CONFIG_HOME"))
    return dir;
  if (auto home = env_dir("HOME"))
    return *home / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> state_dir() {
  if (auto dir = env_dir("XDG_STATE_HOME"))
    return dir;
  if (auto home = env_dir("HOME"))
    return *home / ".local" / "state";
  return std::nullopt;
}

}  // namespace corvane
