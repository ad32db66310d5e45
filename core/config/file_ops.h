#pragma once

#include <expected>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

namespace corvane {

// Writes `contents` to a new temporary file beside `target`, flushes it to
// disk and renames it over `target`, so a reader (or a crash) sees either the
// old file or the whole new one. An existing target's permission bits (and,
// on POSIX, its owner) are carried over; the directory is synced after the
// rename. On failure the temporary file is removed and `target` is
// untouched.
std::expected<void, std::error_code> replace_file_atomically(const std::filesystem::path& target,
                                                             std::string_view contents);

// Appends `contents` to `file` with one write (retried when interrupted),
// creating the file readable and writable by its owner only; an existing
// file that others may read is narrowed to that first. For files that may
// hold what the platform said (bodies, identifiers) and so must not be left
// readable to other users.
std::expected<void, std::error_code> append_to_private_file(const std::filesystem::path& file,
                                                            std::string_view contents);

// Creates `dir` and its missing ancestors, each accessible to its owner only
// (on Windows: with the default rights, which already keep a profile's
// folders private). Folders that exist are left as they are, except `dir`
// itself when `narrow_existing` (for a folder that belongs to this program).
std::expected<void, std::error_code> create_private_directories(const std::filesystem::path& dir,
                                                                bool narrow_existing);

// An exclusive lock on a file, held until the object goes: the file is
// created (owner-only) when missing. Blocks until the lock is had. For a
// check-then-write that two processes must not interleave.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

  static std::expected<FileLock, std::error_code> acquire(const std::filesystem::path& file);

 private:
  static constexpr std::intptr_t kNone = -1;
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = kNone;  // a descriptor, or a Windows HANDLE
};

}  // namespace corvane
