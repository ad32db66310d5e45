#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace corvane {

// Writes `contents` to a new temporary file beside `target`, flushes it to
// disk and renames it over `target`, so a reader (or a crash) sees either the
// old file or the whole new one. An existing target's permission bits (and,
// on POSIX, its owner) are carried over; the directory is synced after the
// rename. On failure the temporary file is removed and `target` is
// untouched.
std::expected<void, std::error_code> replace_file_atomically(const std::filesystem::path& target,
                                                             std::string_view contents);

}  // namespace corvane
