#pragma once

#include <filesystem>
#include <optional>

namespace corvane {

// The user's application-data directory: APPDATA when set (every platform);
// elsewhere than Windows then XDG_CONFIG_HOME, then $HOME/.config.
// Empty when none of these is available.
std::optional<std::filesystem::path> app_data_dir();

// Where the program keeps state between runs that is neither configuration
// nor cache: XDG_STATE_HOME, then $HOME/.local/state (on Windows
// LOCALAPPDATA). Empty when none is available.
std::optional<std::filesystem::path> state_dir();

}  // namespace corvane
