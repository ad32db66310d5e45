#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config/config.h"

// What the warm session and the commands that use it share on POSIX: where
// the socket is, and the messages on it (length-prefixed JSON, with the
// command's descriptors riding along on the first).
namespace corvane::cli::session {

// A file descriptor closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The folder the sockets live in: $XDG_RUNTIME_DIR/corvane, else
// /tmp/corvane-<uid>. With `create`, made (0700) when missing. Either way it
// must be a real folder (no symbolic link), owned by this user and open to
// nobody else; otherwise the reason it cannot be used.
std::expected<std::filesystem::path, std::string> session_folder(bool create);
// Where that folder is, checked or not.
std::filesystem::path session_folder_path();

// The socket of the session of one configuration file (its real path) and
// back end.
std::filesystem::path socket_path(const std::filesystem::path& folder,
                                  const std::filesystem::path& config_file, BrokerType broker);

// The real path of the configuration file a command line names (or the
// default one) and the back end it chooses; none when the file cannot be
// read or parsed, or --broker names no back end (the command then reports
// it as it always does).
struct SessionKey {
  std::filesystem::path config_file;
  BrokerType broker = BrokerType::Dxtrade;
};
std::optional<SessionKey> session_key(const std::optional<std::string>& config,
                                      const std::optional<std::string>& broker);

// Whether the peer of a connected Unix socket runs as `uid`.
bool peer_is(int socket, uid_t uid);

// One message: `doc` as text, with `fds` attached (SCM_RIGHTS). False when
// the peer is gone.
bool send_message(int socket, const nlohmann::json& doc, std::span<const int> fds = {});

struct Message {
  nlohmann::json doc;
  std::vector<UniqueFd> fds;
};
// The next message, with the descriptors that came with it (at most
// `max_fds`; more are closed). The error says why there is none ("closed"
// for a peer that went away between messages).
std::expected<Message, std::string> receive_message(int socket, std::size_t max_fds = 0);

// A stream socket connected to `path`; the errno of the failure otherwise.
std::expected<UniqueFd, int> connect_to(const std::filesystem::path& path);

}  // namespace corvane::cli::session
