/*
 * Replaces, appends to and locks files through the Win32 API, and creates directories. A
 * replacement is written to a temporary file beside the target, then flushed, closed and moved
 * over it, in that order. Failures come back as system error codes, taken before cleanup can
 * overwrite the thread's last error.
 */
#include <windows.h>

#include <random>
#include <string>

#include "core/config/file_ops.h"

namespace corvane {

namespace {
std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// Owns the temporary file's handle and name; leaving the scope before commit() closes the handle
// and deletes the file.
class TempFile {
 public:
  explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    // Closing comes first: the file is opened with no sharing, so Windows would refuse to delete
    // it while the handle is open.
    if (handle_ != INVALID_HANDLE_VALUE)
      CloseHandle(handle_);
    if (!committed_)
      DeleteFileW(path_.c_str());
  }
  bool open() {
    handle_ = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle_ != INVALID_HANDLE_VALUE;
  }
  HANDLE handle() const { return handle_; }
  bool close() {
    HANDLE h = handle_;
    // Cleared even when CloseHandle fails, so the destructor does not close the handle a second
    // time.
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(h) != 0;
  }
  void commit() { committed_ = true; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool committed_ = false;
};
}  // namespace

std::expected<void, std::error_code> replace_file_atomically(const std::filesystem::path& target,
                                                             std::string_view contents) {
  std::random_device rd;
  std::wstring name = L"." + target.filename().wstring() + L".tmp-" + std::to_wstring(rd());
  // Placed in the target's own directory because MoveFileExW without MOVEFILE_COPY_ALLOWED cannot
  // move a file to another volume.
  TempFile tmp(target.parent_path() / name);
  if (!tmp.open())
    return std::unexpected(last_error());
  const char* data = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    // WriteFile takes a 32-bit length, so one call gets at most 1 GiB: 2.5 GiB goes out as 1, 1
    // and 0.5 when each call writes in full.
    DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(tmp.handle(), data, chunk, &written, nullptr)) {
      return std::unexpected(last_error());
    }
    data += written;
    left -= written;
  }
  // Flushed before the move, so the target's name does not come to stand for data still in the
  // cache.
  if (!FlushFileBuffers(tmp.handle()))
    return std::unexpected(last_error());
  // The handle shares nothing, so the move would fail while it is open.
  if (!tmp.close())
    return std::unexpected(last_error());
  // ACLs are inherited from the directory; MoveFileEx keeps the target's
  // place and replaces it in one step.
  if (!MoveFileExW(tmp.path().c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::unexpected(last_error());
  }
  tmp.commit();
  return {};
}

std::expected<void, std::error_code> append_to_private_file(const std::filesystem::path& file,
                                                            std::string_view contents) {
  // A new file inherits its folder's rights, which in the user's profile
  // already keep other users out.
  HANDLE handle = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return std::unexpected(last_error());
  std::error_code failed;
  const char* data = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(handle, data, chunk, &written, nullptr)) {
      failed = last_error();
      break;
    }
    data += written;
    left -= written;
  }
  CloseHandle(handle);
  if (failed)
    return std::unexpected(failed);
  return {};
}

std::expected<void, std::error_code> create_private_directories(const std::filesystem::path& dir,
                                                                bool /*narrow_existing*/) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec)
    return std::unexpected(ec);
  return {};
}

FileLock::~FileLock() {
  if (handle_ != kNone)
    CloseHandle(reinterpret_cast<HANDLE>(handle_));  // closing lets the lock go
}

// Waits without a limit while another holder has the lock, as LOCKFILE_FAIL_IMMEDIATELY is not
// set. The share flags let others open the file, so they wait at the lock instead of failing at
// the open.
std::expected<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& file) {
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return std::unexpected(last_error());
  // Offset 0 with the largest length covers the whole file; a lock may reach past the end, so an
  // empty file works too.
  OVERLAPPED whole{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    const auto error = last_error();
    CloseHandle(h);
    return std::unexpected(error);
  }
  return FileLock(reinterpret_cast<std::intptr_t>(h));
}

}  // namespace corvane
