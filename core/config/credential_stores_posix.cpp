/*
 * Reads and keeps credentials through three stores that share the CredentialStore interface. The
 * kernel keyring store can set, get and remove entries, and each call first obtains the user's
 * persistent keyring. The command and file stores share a read-only base that answers the user
 * name from the configuration and leaves the password to the derived class, which takes the first
 * line of a command's output or of a file. Failures come back as values with a kind and a text to
 * show. Buffers that held a secret are mostly wiped once the wanted part has been copied out.
 */
#include <fcntl.h>
#include <keyutils.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "core/config/credential_stores.h"

extern char** environ;

namespace corvane {

namespace {

using Failure = CredentialStore::Failure;
using FailureKind = CredentialStore::FailureKind;

std::string errno_text(int error) { return std::strerror(error); }

// ---------------------------------------------------------------------------
// Kernel keyring

std::string key_description(std::string_view entry) {
  // Adding and searching must build the same text, so a change of this format makes keys stored
  // earlier impossible to find.
  return fmt::format("{}:{}", kCredentialService, entry);
}

// Each operation goes through persistent_keyring(), directly in set and by way of find() in get
// and remove, so a kernel without persistent keyrings is reported the same way by all three.
class KernelKeyringStore final : public CredentialStore {
 public:
  std::expected<void, Failure> set(std::string_view entry, std::string_view secret) override {
    auto keyring = persistent_keyring();
    if (!keyring)
      return std::unexpected(keyring.error());
    const std::string description = key_description(entry);
    // Adding a key the keyring already holds under this description
    // replaces its payload in place.
    if (::add_key("user", description.c_str(), secret.data(), secret.size(), *keyring) < 0)
      return std::unexpected(
          Failure{FailureKind::Other, fmt::format("cannot add {} to the kernel "
                                                  "keyring: {}",
                                                  description, errno_text(errno))});
    return {};
  }

  std::expected<std::string, Failure> get(std::string_view entry) override {
    auto key = find(entry);
    if (!key)
      return std::unexpected(key.error());
    void* buffer = nullptr;
    // The library allocates the buffer and the caller frees it. On failure it returns -1 and there
    // is nothing to free.
    const long size = ::keyctl_read_alloc(*key, &buffer);
    if (size < 0) {
      return std::unexpected(
          Failure{FailureKind::Other, fmt::format("cannot read {} from the kernel keyring: {}",
                                                  key_description(entry), errno_text(errno))});
    }
    // Copied by length, so a payload holding a zero byte survives whole. The wipe has to come
    // before the free, which would leave the secret in the heap.
    std::string value(static_cast<const char*>(buffer), static_cast<std::size_t>(size));
    ::explicit_bzero(buffer, static_cast<std::size_t>(size));
    std::free(buffer);
    return value;
  }

  std::expected<void, Failure> remove(std::string_view entry) override {
    auto key = find(entry);
    if (!key) {
      // Removing an entry that is not there counts as done, so remove can be repeated. Other
      // failures of the search are passed on.
      if (key.error().kind == FailureKind::NoEntry)
        return {};
      return std::unexpected(key.error());
    }
    // Invalidating destroys the key at once; unlinking would leave it alive
    // wherever else it is linked until the collector runs.
    if (::keyctl_invalidate(*key) < 0 && ::keyctl_unlink(*key, *keyring_) < 0) {
      return std::unexpected(
          Failure{FailureKind::Other, fmt::format("cannot remove {} from the kernel keyring: {}",
                                                  key_description(entry), errno_text(errno))});
    }
    return {};
  }

 private:
  // Linked into this process's keyring, which makes its keys ours to read
  // (a key's default permissions let only its possessor read it).
  std::expected<key_serial_t, Failure> persistent_keyring() {
    // Only success is remembered; after a failure the next call asks the kernel again.
    if (keyring_)
      return *keyring_;
    // The -1 stands for the calling user's own id.
    const long id = ::keyctl_get_persistent(-1, KEY_SPEC_PROCESS_KEYRING);
    if (id < 0) {
      const int error = errno;
      // These two errors mean the kernel lacks the feature, as opposed to a request that failed,
      // so callers can tell an unusable store from a broken one.
      const FailureKind kind =
          error == EOPNOTSUPP || error == ENOSYS ? FailureKind::NoBackend : FailureKind::Other;
      return std::unexpected(Failure{
          kind, fmt::format("the kernel gives no persistent keyring: {}", errno_text(error))});
    }
    keyring_ = static_cast<key_serial_t>(id);
    return *keyring_;
  }

  std::expected<key_serial_t, Failure> find(std::string_view entry) {
    auto keyring = persistent_keyring();
    if (!keyring)
      return std::unexpected(keyring.error());
    const std::string description = key_description(entry);
    // The final 0 names no destination keyring, so the key found is not linked anywhere else.
    const long id = ::keyctl_search(*keyring, "user", description.c_str(), 0);
    if (id < 0) {
      const int error = errno;
      // An expired or revoked key is as good as none.
      if (error == ENOKEY || error == EKEYEXPIRED || error == EKEYREVOKED) {
        return std::unexpected(Failure{
            FailureKind::NoEntry, fmt::format("no {} key in the kernel keyring", description)});
      }
      return std::unexpected(
          Failure{FailureKind::Other, fmt::format("cannot search the kernel keyring for {}: {}",
                                                  description, errno_text(error))});
    }
    return static_cast<key_serial_t>(id);
  }

  // Empty until persistent_keyring() first succeeds. remove() dereferences it without a check,
  // which holds because find() cannot succeed before it is set.
  std::optional<key_serial_t> keyring_;
};

// ---------------------------------------------------------------------------
// The stores that read what the user keeps

class UserKeptStore : public CredentialStore {
 public:
  UserKeptStore(UserKeptStoreSetup setup, std::string_view name)
      : setup_(std::move(setup)), name_(name) {}

  std::expected<void, Failure> set(std::string_view, std::string_view) override {
    return std::unexpected(read_only());
  }
  std::expected<void, Failure> remove(std::string_view) override {
    return std::unexpected(read_only());
  }

  std::expected<std::string, Failure> get(std::string_view entry) override {
    if (entry == kUsernameEntry) {
      // An empty user name is treated like a missing one, and the error names the setting to fill
      // in.
      if (setup_.username && !setup_.username->empty())
        return *setup_.username;
      return std::unexpected(Failure{
          FailureKind::NotConfigured,
          fmt::format("the {} store keeps only the password: set username in [credentials] of {}",
                      name_, shown_config())});
    }
    if (entry == kPasswordEntry)
      return password();
    return std::unexpected(
        Failure{FailureKind::NoEntry, fmt::format("the {} store has no {}", name_, entry)});
  }

 protected:
  // Called on each get of the password entry and not cached here, so a changed password is picked
  // up at the next get.
  virtual std::expected<std::string, Failure> password() = 0;
  virtual Failure read_only() const = 0;

 private:
  std::string shown_config() const {
    return setup_.config_file.empty() ? std::string("the configuration file")
                                      : setup_.config_file.string();
  }

  UserKeptStoreSetup setup_;
  // A view, not a copy: the text passed in must outlive the store. The derived classes pass string
  // literals.
  std::string_view name_;
};

// The first line of `text`, without its line end.
std::string first_line(std::string_view text) {
  // Without a newline `end` is npos and the whole text is the line. "pw\r\nnote" gives "pw".
  const auto end = text.find('\n');
  std::string_view line = text.substr(0, end);
  if (!line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  return std::string(line);
}

// Closes a descriptor when it goes out of scope.
struct Fd {
  // A value of -1 means nothing to close, which lets run() close the write end early and leave the
  // destructor idle. Copying is deleted because two owners would close the same number twice.
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0)
      ::close(fd);
  }
};

// Turns the command text into a password: run() splits, starts and waits, returning the output or
// the reason there is none, and password() reduces that output to its first line. The reasons are
// worded to follow the quoted command in the message.
class CommandStore final : public UserKeptStore {
 public:
  CommandStore(UserKeptStoreSetup setup, std::string command, std::chrono::milliseconds timeout)
      : UserKeptStore(std::move(setup), "command"),
        command_(std::move(command)),
        timeout_(timeout) {}

 protected:
  Failure read_only() const override {
    return {FailureKind::ReadOnly,
            fmt::format("the command store only reads the password that password_command `{}` "
                        "prints; change it where that command takes it from",
                        command_)};
  }

  std::expected<std::string, Failure> password() override {
    auto out = run();
    if (!out)
      return std::unexpected(Failure{
          FailureKind::Other, fmt::format("password_command `{}` {}", command_, out.error())});
    // No output at all is told apart from output whose first line is empty, such as a lone
    // newline, which fails further down.
    if (out->empty()) {
      return std::unexpected(Failure{
          FailureKind::Other, fmt::format("password_command `{}` printed nothing", command_)});
    }
    std::string line = first_line(*out);
    ::explicit_bzero(out->data(), out->size());
    if (line.empty()) {
      return std::unexpected(
          Failure{FailureKind::Other,
                  fmt::format("password_command `{}` printed an empty first line", command_)});
    }
    return line;
  }

 private:
  // The command's standard output, or why there is none.
  std::expected<std::string, std::string> run() const {
    auto words = split_command_words(command_);
    if (!words)
      return std::unexpected(fmt::format("cannot be read as a command: {}", words.error()));
    // Holds pointers into `words`, which therefore must stay alive and unchanged until the spawn.
    // The closing null pointer marks the end of the list.
    std::vector<char*> argv;
    for (std::string& word : *words)
      argv.push_back(word.data());
    argv.push_back(nullptr);

    int pipe_fds[2];
    // Both ends close on exec, while the copy made on standard output does not carry that flag.
    // The command so gets the pipe only as its standard output.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
      return std::unexpected(fmt::format("could not be started: {}", errno_text(errno)));
    Fd read_end(pipe_fds[0]);
    // Must be closed here once the command is started: while this process holds a write end,
    // reading never reaches end of file.
    Fd write_end(pipe_fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    // Standard input is not the command's: the program's own may carry a
    // password being read for `login`.
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, write_end.fd, STDOUT_FILENO);
    // A group of its own, so a time-out stops what the command started too.
    ::posix_spawnattr_setpgroup(&attributes, 0);
    // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the
    // command whatever this program does with it.
    sigset_t defaults;
    ::sigemptyset(&defaults);
    ::sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // Looks the first word up in PATH. The error is the return value, not errno.
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
      return std::unexpected(fmt::format("could not be started: {}", errno_text(spawned)));
    ::close(std::exchange(write_end.fd, -1));

    // The command's end is watched as well as its output: a helper it left
    // running in the background may hold the pipe open long after the line.
    Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    std::string out;
    // One deadline for the whole read loop, so neither interruptions nor slow trickles of output
    // extend it.
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    bool timed_out = false;
    bool reading = true;
    // A password is one short line: more than this is not one.
    constexpr std::size_t kLimit = 64 * 1024;
    // Clears `more` at end of file or on an error, including a non-blocking read that finds
    // nothing; an interrupted read leaves it set for another try. Past the limit output is still
    // read but dropped, so the command does not block on a full pipe. The limit is tested before
    // appending, so `out` may exceed it by up to 4095 bytes.
    auto read_some = [&](bool& more) {
      char buffer[4096];
      const ssize_t n = ::read(read_end.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR)
        return;
      if (n <= 0) {
        more = false;
        return;
      }
      if (out.size() < kLimit)
        out.append(buffer, static_cast<std::size_t>(n));
      ::explicit_bzero(buffer, sizeof buffer);
    };
    while (reading) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // The cast drops fractions, so less than one millisecond left counts as time-out. It also
      // keeps a negative value from poll, which would wait without end.
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      pollfd watched[2] = {{read_end.fd, POLLIN, 0}, {exited.fd, POLLIN, 0}};
      // If no process descriptor could be had, only the pipe is watched, and the loop ends by end
      // of file or time-out.
      const int ready = ::poll(watched, exited.fd >= 0 ? 2 : 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR)
        continue;
      if (ready <= 0) {
        timed_out = ready == 0;
        break;
      }
      if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        read_some(reading);
      if (reading && exited.fd >= 0 && (watched[1].revents & POLLIN) != 0) {
        // Ended: what it wrote is in the pipe already; take that and stop.
        ::fcntl(read_end.fd, F_SETFL, O_NONBLOCK);
        // Non-blocking mode is what ends this loop when a background helper still holds the pipe:
        // the read then fails instead of waiting.
        bool more = true;
        while (more)
          read_some(more);
        reading = false;
      }
    }
    // The negative id addresses the whole group, whose id equals the command's pid. Killing comes
    // before waitpid, since the pid could be reused once reaped.
    if (timed_out)
      ::kill(-pid, SIGKILL);
    int status = 0;
    // Reaps the command so that it does not stay a zombie, and waits again if a signal interrupts.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Tested before the signal case, or a command stopped here would be reported as ended by
    // SIGKILL instead of as too slow.
    if (timed_out) {
      ::explicit_bzero(out.data(), out.size());
      return std::unexpected(
          fmt::format("did not finish within {} ms and was stopped", timeout_.count()));
    }
    if (WIFSIGNALED(status)) {
      ::explicit_bzero(out.data(), out.size());
      return std::unexpected(fmt::format("was ended by signal {}", WTERMSIG(status)));
    }
    // Output from a failed command is discarded even when it has a first line, so an error text
    // printed there is not taken for the password.
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      ::explicit_bzero(out.data(), out.size());
      return std::unexpected(fmt::format("exited with status {}", WEXITSTATUS(status)));
    }
    return out;
  }

  std::string command_;
  std::chrono::milliseconds timeout_;
};

// Opens the file anew for each password request and checks type, owner and mode, in that order,
// before reading any content.
class FileStore final : public UserKeptStore {
 public:
  FileStore(UserKeptStoreSetup setup, std::filesystem::path file)
      : UserKeptStore(std::move(setup), "file"), file_(std::move(file)) {}

 protected:
  Failure read_only() const override {
    return {FailureKind::ReadOnly,
            fmt::format("the file store only reads the password in {}; write it there yourself "
                        "(chmod 600)",
                        file_.string())};
  }

  std::expected<std::string, Failure> password() override {
    const std::string shown = file_.string();
    auto fail = [](std::string text) {
      return std::unexpected(Failure{FailureKind::Other, std::move(text)});
    };
    // Checked on the file opened, so it cannot be swapped between the check
    // and the read. A symbolic link is followed, as container secrets use them.
    Fd fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.fd < 0)
      return fail(fmt::format("cannot open password_file {}: {}", shown, errno_text(errno)));
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0)
      return fail(fmt::format("cannot read password_file {}: {}", shown, errno_text(errno)));
    if (!S_ISREG(st.st_mode))
      return fail(fmt::format("password_file {} is not a regular file", shown));
    if (st.st_uid != ::geteuid()) {
      return fail(fmt::format("password_file {} is owned by user id {}, not by you (user id {})",
                              shown, st.st_uid, ::geteuid()));
    }
    // One read bit for group or others is enough to refuse: 0640 fails on the group bit, 0600
    // passes.
    if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
      // The mask drops the file type bits, so a mode of 0100644 is shown as 0644.
      return fail(fmt::format("{} is readable by group or others (mode {:04o}); run chmod 600 {}",
                              shown, st.st_mode & 07777, shown));
    }
    std::string text;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        return fail(fmt::format("cannot read password_file {}: {}", shown, errno_text(errno)));
      if (n == 0)
        break;
      text.append(buffer, static_cast<std::size_t>(n));
      // Stops at the first newline, since only the first line counts; a file without one is read
      // to its end.
      if (text.find('\n') != std::string::npos)
        break;
    }
    ::explicit_bzero(buffer, sizeof buffer);
    std::string line = first_line(text);
    ::explicit_bzero(text.data(), text.size());
    if (line.empty())
      return fail(fmt::format("password_file {} has no password on its first line", shown));
    return line;
  }

 private:
  std::filesystem::path file_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_kernel_keyring_store() {
  return std::make_unique<KernelKeyringStore>();
}

// The command is neither split nor started here, so a quoting mistake in it shows up only when the
// password is asked for.
std::unique_ptr<CredentialStore> make_command_store(UserKeptStoreSetup setup, std::string command,
                                                    std::chrono::milliseconds timeout) {
  return std::make_unique<CommandStore>(std::move(setup), std::move(command), timeout);
}

// The file is not touched here; a missing or refused file is reported by get.
std::unique_ptr<CredentialStore> make_file_store(UserKeptStoreSetup setup,
                                                 std::filesystem::path file) {
  return std::make_unique<FileStore>(std::move(setup), std::move(file));
}

}  // namespace corvane
