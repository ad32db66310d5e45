/*
 * File operations on POSIX for data that must survive a crash or stay private to its owner:
 * whole-file replacement, appending, directory creation and an exclusive lock. Failures come back
 * as error codes taken from errno, so the code reads errno before making another system call that
 * could change it. Replacement runs in a fixed order: create a temporary file, set owner and mode,
 * write, flush, close, rename, then sync the directory.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include <fmt/format.h>

#include "core/config/file_ops.h"

namespace corvane {

namespace {
// Call it straight after the failing call. In a return statement it runs before local destructors,
// whose close and unlink could overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Owns the temporary file until it has been renamed into place.
class TempFile {
 public:
  explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0)
      ::close(fd_);
    if (!committed_)
      ::unlink(path_.c_str());
  }
  bool open(mode_t mode) {
    // O_EXCL makes the open fail if the name already exists, so another file's content is never
    // written over.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    return fd_ >= 0;
  }
  int fd() const { return fd_; }
  bool close() {
    // The member is cleared before closing, so the destructor does not close the same number
    // again, even when this close reports an error.
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  void commit() { committed_ = true; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool committed_ = false;
};
}  // namespace

std::expected<void, std::error_code> replace_file_atomically(const std::filesystem::path& target,
                                                             std::string_view contents) {
  mode_t mode = 0600;
  struct stat st {};
  const bool existed = ::stat(target.c_str(), &st) == 0;
  // Keeps the set-id and sticky bits along with the nine permission bits; a new file stays at
  // 0600.
  if (existed)
    mode = st.st_mode & 07777;

  std::random_device rd;
  auto name = fmt::format(".{}.tmp-{:08x}", target.filename().string(), rd());
  // Placed in the target's own directory because rename cannot cross file systems. For "a.toml"
  // and a random value of 31 the name is ".a.toml.tmp-0000001f".
  TempFile tmp(target.parent_path() / name);
  if (!tmp.open(mode))
    return std::unexpected(last_error());
  // A file edited by root on the user's behalf must stay the user's; set the
  // owner before the mode, since chown may clear set-id bits.
  if (existed && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
      ::fchown(tmp.fd(), st.st_uid, st.st_gid) != 0) {
    return std::unexpected(last_error());
  }
  // The umask may have narrowed the bits given to open().
  if (::fchmod(tmp.fd(), mode) != 0)
    return std::unexpected(last_error());

  const char* data = contents.data();
  std::size_t left = contents.size();
  // A write may take fewer bytes than asked: if 4 of 10 are taken, data moves on by 4 and left
  // becomes 6.
  while (left > 0) {
    ssize_t n = ::write(tmp.fd(), data, left);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(last_error());
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // Must come before the rename, or a crash could leave the new name pointing at content that
  // never reached the disk.
  if (::fsync(tmp.fd()) != 0)
    return std::unexpected(last_error());
  if (!tmp.close())
    return std::unexpected(last_error());
  if (::rename(tmp.path().c_str(), target.c_str()) != 0)
    return std::unexpected(last_error());
  // After the rename the temporary name is gone, so the destructor has nothing to unlink.
  tmp.commit();
  // The rename is only durable once the directory entry is on disk too.
  std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

std::expected<void, std::error_code> append_to_private_file(const std::filesystem::path& file,
                                                            std::string_view contents) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0)
    return std::unexpected(last_error());
  struct stat st {};
  // The 0600 given to open applies only to a file it creates. An existing 0644 file has 044 set
  // under the 077 mask and is narrowed before a byte is added; 0600 gives 0 and is left alone.
  if (::fstat(fd, &st) != 0 || ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)) {
    const std::error_code ec = last_error();
    ::close(fd);
    return std::unexpected(ec);
  }
  std::error_code failed;
  const char* data = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      // Saved before the close below. Bytes already appended stay in the file.
      failed = last_error();
      break;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failed)
    return std::unexpected(failed);
  return {};
}

std::expected<void, std::error_code> create_private_directories(const std::filesystem::path& dir,
                                                                bool narrow_existing) {
  std::filesystem::path path;
  // Builds the path one part at a time: "/a/b" gives "/", "/a", "/a/b", so each parent exists
  // before its child is made.
  for (const auto& part : dir) {
    path /= part;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      continue;
    // EEXIST is accepted because another process may have made the folder since the stat. If the
    // final path is something else, the directory check after the loop catches it.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(last_error());
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0)
    return std::unexpected(last_error());
  if (!S_ISDIR(st.st_mode))
    return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  // Drops group and other bits and keeps the rest, so 0755 becomes 0700. A folder owned by another
  // user is left as it is.
  if (narrow_existing && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid() &&
      ::chmod(dir.c_str(), st.st_mode & 07700) != 0) {
    return std::unexpected(last_error());
  }
  return {};
}

// A moved-from lock holds kNone and closes nothing, so the descriptor is closed once, by the last
// holder.
FileLock::~FileLock() {
  if (handle_ != kNone)
    ::close(static_cast<int>(handle_));  // closing lets the lock go
}

std::expected<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return std::unexpected(last_error());
  // A signal can interrupt the wait, which then starts again; other errors give up and close the
  // descriptor.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      const auto error = last_error();
      ::close(fd);
      return std::unexpected(error);
    }
  }
  return FileLock(fd);
}

}  // namespace corvane
