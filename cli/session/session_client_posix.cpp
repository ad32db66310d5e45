// The command side of the warm session: finds the session of the command's
// configuration and back end, hands it the command and waits for its status.
// It links nothing of the back ends: a command run this way loads neither the
// HTTP client nor the DXtrade module.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "cli/session/session.h"
#include "cli/session/session_wire.h"

namespace corvane::cli {

namespace {

// Said on standard error as the program's own line, like a usage error's.
void notice(std::string_view text) {
  const std::string line = fmt::format("corvane-cli: {}\n", text);
  (void)!::write(2, line.data(), line.size());
}

bool may_run_through_a_session(const Command& command) {
  return std::visit(
      [](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        return !(std::is_same_v<C, cmd::Login> || std::is_same_v<C, cmd::Logout> ||
                 std::is_same_v<C, cmd::Config> || std::is_same_v<C, cmd::Completions> ||
                 std::is_same_v<C, cmd::Session>);
      },
      command);
}

// The socket a running watch asks to stop on, and the message that asks:
// a signal handler reaches nothing else, so this is the process's one
// such slot, like the flag of InterruptWatch.
std::atomic<int> interrupt_socket{-1};
constexpr char kInterrupt[] = "\0\0\0\x12{\"op\":\"interrupt\"}";
static_assert(sizeof kInterrupt - 1 == 4 + 0x12);

extern "C" void forward_interrupt(int signal) {
  const int socket = interrupt_socket.load();
  if (socket >= 0)
    (void)!::send(socket, kInterrupt, sizeof kInterrupt - 1, MSG_NOSIGNAL);
  // A second one ends this process as it would have without the session.
  ::signal(signal, SIG_DFL);
}

// While it lives, Ctrl-C and a polite kill stop the command in the session
// (watch ends its lines and exits 0) instead of this process.
class ForwardedInterrupts {
 public:
  explicit ForwardedInterrupts(int socket) {
    interrupt_socket.store(socket);
    struct sigaction action {};
    action.sa_handler = forward_interrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previous_int_);
    ::sigaction(SIGTERM, &action, &previous_term_);
  }
  ~ForwardedInterrupts() {
    ::sigaction(SIGINT, &previous_int_, nullptr);
    ::sigaction(SIGTERM, &previous_term_, nullptr);
    interrupt_socket.store(-1);
  }
  ForwardedInterrupts(const ForwardedInterrupts&) = delete;
  ForwardedInterrupts& operator=(const ForwardedInterrupts&) = delete;

 private:
  struct sigaction previous_int_ {};
  struct sigaction previous_term_ {};
};

nlohmann::json environment() {
  nlohmann::json env = nlohmann::json::object();
  for (const char* name : {"CORVANE_DEBUG", "NO_COLOR", "TZ"})
    if (const char* value = std::getenv(name))
      env[name] = value;
  return env;
}

}  // namespace

std::optional<int> hand_off_to_session(int argc, const char* const* argv, const Cli& cli,
                                       bool debug) {
  if (cli.no_session || !may_run_through_a_session(cli.command))
    return std::nullopt;
  // No folder is the common case: no session was ever started here. It is
  // looked for first, so a run without one reads nothing more.
  if (::access(session::session_folder_path().c_str(), F_OK) != 0)
    return std::nullopt;
  const auto key = session::session_key(cli.config, cli.broker);
  if (!key)
    return std::nullopt;
  auto folder = session::session_folder(false);
  if (!folder) {
    if (debug)
      notice(fmt::format("not looking for a session: {}", folder.error()));
    return std::nullopt;
  }
  const auto socket = session::socket_path(*folder, key->config_file, key->broker);
  const std::string which =
      fmt::format("{} ({})", key->config_file.string(), display_name(key->broker));
  auto connected = session::connect_to(socket);
  if (!connected) {
    if (connected.error() == ECONNREFUSED) {
      ::unlink(socket.c_str());
      notice(fmt::format("the session for {} is gone; running without it", which));
    } else if (debug && connected.error() != ENOENT) {
      notice(fmt::format("no session for {}: {}", which, std::strerror(connected.error())));
    }
    return std::nullopt;
  }
  const int fd = connected->get();

  nlohmann::json request{{"op", "run"}, {"config", key->config_file.string()}, {"env", environment()}};
  nlohmann::json words = nlohmann::json::array();
  for (int i = 0; i < argc; ++i)
    words.push_back(argv[i]);
  request["argv"] = std::move(words);
  const session::UniqueFd cwd(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!cwd)
    return std::nullopt;
  const int fds[] = {0, 1, 2, cwd.get()};
  if (!session::send_message(fd, request, fds)) {
    notice(fmt::format("the session for {} is gone; running without it", which));
    return std::nullopt;
  }
  bool started = false;
  // Only watch stops cleanly on request; any other command ends with its
  // process on Ctrl-C, as it always has (what it sent is not taken back).
  std::optional<ForwardedInterrupts> forwarded;
  if (std::holds_alternative<cmd::Watch>(cli.command))
    forwarded.emplace(fd);
  for (;;) {
    auto reply = session::receive_message(fd);
    if (!reply) {
      if (!started) {
        notice(fmt::format("the session for {} is gone; running without it", which));
        return std::nullopt;
      }
      // Whatever the command sent may have reached the broker: running it
      // again here could send it twice.
      notice(fmt::format("the session for {} ended before the command finished; it may have "
                         "been carried out in part",
                         which));
      return 1;
    }
    const std::string kind = reply->doc.value("reply", "");
    if (kind == "started") {
      started = true;
    } else if (kind == "exit") {
      return reply->doc.value("status", 1);
    } else if (kind == "cold" && !started) {
      const std::string why = reply->doc.value("why", "");
      if (reply->doc.value("notice", false))
        notice(fmt::format("the session for {} {}; running without it", which, why));
      else if (debug)
        notice(fmt::format("not through the session for {}: {}", which, why));
      return std::nullopt;
    } else if (kind == "refused") {
      notice(fmt::format("the session for {} refused the command; running without it", which));
      return std::nullopt;
    } else if (!started) {
      return std::nullopt;
    }
  }
}

}  // namespace corvane::cli
