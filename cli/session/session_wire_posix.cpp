// Descriptor passing is written against sendmsg/recvmsg directly: Boost.Asio's
// local sockets carry bytes only, and ancillary data (SCM_RIGHTS) needs the
// control buffer these calls take. The command side uses the same calls for
// the rest of its short exchange, so it needs no Asio at all; the session's
// accept loop, timers and signals are Asio's.
#include "cli/session/session_wire.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace corvane::cli::session {

namespace {

// Compared with the announced length before any of the body is read, so a peer cannot make the
// receiver buffer more than this. A body of exactly 1048576 bytes still passes.
constexpr std::size_t kLargestMessage = 1 << 20;
// Sizes the control buffers on both sides, so sender and receiver must agree on it.
constexpr std::size_t kMostFds = 8;

// FNV-1a: a stable name for a path across builds and runs, where
// std::hash promises neither.
std::uint64_t stable_hash(std::string_view text) {
  std::uint64_t h = 1469598103934665603ULL;
  // Going through unsigned char keeps bytes above 0x7f from being sign-extended, so a non-ASCII
  // path hashes the same whether or not plain char is signed.
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

// An empty result means the folder can be used; otherwise the text is the reason, which
// session_folder passes on.
std::string checked_folder(const std::filesystem::path& folder) {
  struct stat st {};
  // lstat describes a symbolic link itself, not its target, so a link to a folder fails the
  // S_ISDIR test below.
  if (::lstat(folder.c_str(), &st) != 0)
    return fmt::format("{}: {}", folder.string(), std::strerror(errno));
  if (!S_ISDIR(st.st_mode))
    return fmt::format("{} is not a folder", folder.string());
  if (st.st_uid != ::geteuid())
    return fmt::format("{} belongs to another user", folder.string());
  // Any group or other bit is refused: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and does not.
  if ((st.st_mode & 077) != 0)
    return fmt::format("{} is open to other users (mode {:o})", folder.string(),
                       st.st_mode & 0777);
  return {};
}

bool send_all(int socket, const char* data, std::size_t size) {
  while (size > 0) {
    // A stream socket may take only part of the data, hence the loop. MSG_NOSIGNAL turns a
    // vanished peer into an error return instead of a SIGPIPE that would end the process.
    const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0)
    ::close(fd_);
}

std::filesystem::path session_folder_path() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0')
    return std::filesystem::path(runtime) / "corvane";
  return fmt::format("/tmp/corvane-{}", ::geteuid());
}

std::expected<std::filesystem::path, std::string> session_folder(bool create) {
  const std::filesystem::path folder = session_folder_path();
  // EEXIST is no failure here: whatever already has the name, even a file or a link, is judged by
  // checked_folder next.
  if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(fmt::format("cannot make {}: {}", folder.string(), std::strerror(errno)));
  if (std::string problem = checked_folder(folder); !problem.empty())
    return std::unexpected(std::move(problem));
  return folder;
}

std::filesystem::path socket_path(const std::filesystem::path& folder,
                                  const std::filesystem::path& config_file, BrokerType broker) {
  // The hash gives a fixed 16 digits however long the configuration path is, which helps the
  // socket path fit in sun_path.
  return folder / fmt::format("{:016x}-{}.sock", stable_hash(config_file.string()),
                              config_name(broker));
}

std::optional<SessionKey> session_key(const std::optional<std::string>& config,
                                      const std::optional<std::string>& broker) {
  auto file = read_config_file(config);
  if (!file)
    return std::nullopt;
  std::error_code ec;
  // Resolving links and relative parts makes different spellings of one file lead to the same
  // socket name.
  auto real = std::filesystem::canonical(file->path, ec);
  if (ec)
    return std::nullopt;
  BrokerType type = file->config.broker.broker_type;
  if (broker) {
    auto chosen = parse_broker_type(*broker);
    if (!chosen)
      return std::nullopt;
    type = *chosen;
  }
  return SessionKey{std::move(real), type};
}

bool peer_is(int socket, uid_t uid) {
  struct ucred peer {};
  socklen_t size = sizeof peer;
  // The kernel supplies these credentials, not the peer's messages; if they cannot be read, the
  // peer counts as a mismatch.
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
    return false;
  return peer.uid == uid;
}

bool send_message(int socket, const nlohmann::json& doc, std::span<const int> fds) {
  const std::string text = doc.dump();
  std::string frame(4, '\0');
  const auto size = static_cast<std::uint32_t>(text.size());
  // The length goes out high byte first: 300 bytes of text is 0x12c, sent as 00 00 01 2c.
  for (int i = 0; i < 4; ++i)
    frame[static_cast<std::size_t>(i)] = static_cast<char>((size >> (24 - 8 * i)) & 0xff);
  frame += text;
  // Two cases leave here: without descriptors the whole frame goes as plain data, and with more
  // than kMostFds nothing is sent and the result is false.
  if (fds.empty() || fds.size() > kMostFds)
    return fds.empty() && send_all(socket, frame.data(), frame.size());

  // The descriptors go with the first byte; the rest follows as plain data.
  alignas(struct cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * kMostFds)> control{};
  // One byte cannot be sent in part, so the descriptors are attached exactly once and send_all can
  // finish the frame without them.
  struct iovec io {
    frame.data(), 1
  };
  struct msghdr msg {};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  msg.msg_control = control.data();
  // CMSG_SPACE counts the padding after the data, while CMSG_LEN below does not; the receiver
  // derives the number of descriptors from the latter.
  msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
  struct cmsghdr* header = CMSG_FIRSTHDR(&msg);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
  std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
  ssize_t sent = 0;
  do
    sent = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  if (sent != 1)
    return false;
  return send_all(socket, frame.data() + 1, frame.size() - 1);
}

std::expected<Message, std::string> receive_message(int socket, std::size_t max_fds) {
  Message message;
  std::string frame;
  std::size_t wanted = 4;
  bool sized = false;
  while (frame.size() < wanted) {
    std::array<char, 4096> buffer{};
    alignas(struct cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * kMostFds)> control{};
    struct iovec io {
      // Never asks for more than this message still lacks, so the start of a following message
      // stays in the socket. A 5000-byte body takes at least three reads: 4, 4096 and 904 bytes.
      buffer.data(), std::min(buffer.size(), wanted - frame.size())
    };
    struct msghdr msg {};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    // Close-on-exec is set as the descriptors arrive, leaving no moment in which a concurrent fork
    // and exec could inherit them.
    const ssize_t got = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
        continue;
      const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        // Owned at once, so a descriptor beyond max_fds is closed at the end of this pass, and
        // those already stored are closed with `message` on any error return.
        UniqueFd owned(fd);
        if (message.fds.size() < max_fds)
          message.fds.push_back(std::move(owned));
      }
    }
    if (got == 0)
      return std::unexpected(frame.empty() ? std::string("closed")
                                           : std::string("the message was cut short"));
    frame.append(buffer.data(), static_cast<std::size_t>(got));
    // Runs once, when the prefix is complete; `wanted` then grows from 4 to cover the body, which
    // keeps the loop going. A length of 0 ends it, and the empty text is refused by the parse
    // below.
    if (!sized && frame.size() >= 4) {
      std::size_t size = 0;
      for (int i = 0; i < 4; ++i)
        size = (size << 8) | static_cast<unsigned char>(frame[static_cast<std::size_t>(i)]);
      if (size > kLargestMessage)
        return std::unexpected(fmt::format("a message of {} bytes is too large", size));
      wanted = 4 + size;
      sized = true;
    }
  }
  // With exceptions turned off, malformed text yields a discarded value, which is reported as an
  // error like any other non-object.
  message.doc = nlohmann::json::parse(frame.begin() + 4, frame.end(), nullptr, false);
  if (message.doc.is_discarded() || !message.doc.is_object())
    return std::unexpected(std::string("a message that is no JSON object"));
  return message;
}

std::expected<UniqueFd, int> connect_to(const std::filesystem::path& path) {
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // A length equal to the array is refused too, because the copy below includes the terminating
  // null.
  if (text.size() >= sizeof address.sun_path)
    return std::unexpected(ENAMETOOLONG);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd)
    return std::unexpected(errno);
  // errno is copied into the result before `fd` is destroyed, so the close cannot overwrite the
  // reason.
  if (::connect(fd.get(), reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0)
    return std::unexpected(errno);
  return fd;
}

}  // namespace corvane::cli::session
