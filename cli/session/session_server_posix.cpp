// The session process: connects once, keeps the state current from the push
// stream, and runs each command it is handed on a thread of its own, on the
// descriptors the command's process sent.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "cli/app.h"
#include "cli/dispatch.h"
#include "cli/eastern_time.h"
#include "cli/error_document.h"
#include "cli/grammar.h"
#include "cli/prompt.h"
#include "cli/session/session.h"
#include "cli/session/session_wire.h"
#include "cli/session/shared_connection.h"
#include "cli/terminal_stream.h"
#include "cli/watch.h"
#include "core/config/credentials.h"
#include "core/ibkr/connect.h"
#include "core/model/diagnostics.h"
#include "core/util/thread_name.h"

namespace corvane::cli {

namespace {

namespace asio = boost::asio;
using session::UniqueFd;
using Clock = std::chrono::steady_clock;

// Used twice: before a command is told "started", and again when the command asks for its
// connection. The reason sent back at the first place spells the number out as "10 s", so the two
// must change together.
constexpr auto kReconnectGrace = std::chrono::seconds(10);
// Every check in tick() waits for this period, so an idle limit or a changed file is noticed up to
// 250 ms late.
constexpr auto kTick = std::chrono::milliseconds(250);
// Each check loads the credentials again, so it runs far less often than the other checks in
// tick().
constexpr auto kCredentialCheck = std::chrono::seconds(5);
constexpr auto kRequestWait = std::chrono::seconds(5);
// serve() waits this long for running commands, and wait_gone() builds on the same value so that
// the asking side outlasts the session.
constexpr auto kDrainOnStop = std::chrono::seconds(5);

// False when the descriptor refused them (a reader that went away).
bool write_all(int fd, std::string_view bytes) {
  // write() may take only part of the bytes: if 1000 of 4096 are accepted, the next round offers
  // the remaining 3096. Empty input returns true without touching the descriptor.
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      // A closed pipe ends up here as EPIPE instead of killing the process, because
      // start_session() ignores SIGPIPE.
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Writes straight to a descriptor the command's process handed over.
class FdOutBuf final : public std::streambuf {
 public:
  // The descriptor is borrowed and is not closed here; it has to stay open until the destructor
  // has flushed. run_command() ensures this by keeping the received descriptors in its request
  // until run_here() has returned.
  explicit FdOutBuf(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
  ~FdOutBuf() override { flush(); }

 protected:
  // Called when the buffer is full. The flush resets the write pointers, so there is room for `ch`
  // afterwards. With eof as `ch` it only flushes, and not_eof() then turns that into a value that
  // does not read as failure.
  int_type overflow(int_type ch) override {
    if (!flush())
      return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }
  int sync() override { return flush() ? 0 : -1; }

 private:
  bool flush() {
    // The view keeps the old start and length, so the pointers can be reset before the write. The
    // bytes stay intact because nothing is put into the buffer until write_all() returns. After a
    // failed write they are dropped, not offered again.
    const std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(buffer_, buffer_ + sizeof buffer_);
    return write_all(fd_, pending);
  }

  int fd_;
  char buffer_[4096];
};

// Reads ahead up to 4096 bytes. What was read but not consumed goes away with the buffer, so two
// of these on one descriptor would lose input to each other.
class FdInBuf final : public std::streambuf {
 public:
  explicit FdInBuf(int fd) : fd_(fd) {}

 protected:
  int_type underflow() override {
    ssize_t got = 0;
    do
      got = ::read(fd_, buffer_, sizeof buffer_);
    while (got < 0 && errno == EINTR);
    // End of file and a read error look the same to the stream: the input is over.
    if (got <= 0)
      return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + got);
    // to_int_type() keeps a 0xFF byte apart from eof; a plain char converted to int could be taken
    // for the end of input. The byte is returned but not consumed, as underflow() requires.
    return traits_type::to_int_type(buffer_[0]);
  }

 private:
  int fd_;
  char buffer_[4096];
};

// A command's standard output and error as its renderer sees them.
class FdTerminal final : public TerminalOutput {
 public:
  FdTerminal(int out, int err) : out_(out), err_(err) {}
  // A failed write is ignored: a terminal that went away must not stop the command that is drawing
  // on it.
  void write_err(std::string_view bytes) override { (void)write_all(err_, bytes); }
  void write_out(std::string_view bytes) override { (void)write_all(out_, bytes); }
  // Asks the error descriptor, so the width is still known when only standard output is
  // redirected. 0 means there is no terminal to measure.
  int columns() override {
    struct winsize size {};
    return ::ioctl(err_, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  }
  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }

 private:
  int out_;
  int err_;
  // Recursive, so that a thread already holding the lock may take it again through lock().
  std::recursive_mutex mutex_;
};

// A missing name and a value that is not a string both give an empty text. Callers that must tell
// unset from empty ask env_has() first.
std::string env_text(const nlohmann::json& env, const char* name) {
  auto it = env.find(name);
  return it != env.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool env_has(const nlohmann::json& env, const char* name) {
  auto it = env.find(name);
  return it != env.end() && it->is_string();
}

// Keeps an unset variable (nullopt) apart from one that is set but empty, which why_cold() relies
// on when it compares TZ.
std::optional<std::string> own_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// What of a file says it was changed or replaced.
struct FileMark {
  // Device and inode change when another file is moved over the name; size and time change when
  // the file is rewritten in place.
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  // Two marks of a missing file are equal, while a file that disappears or appears compares as
  // changed.
  bool present = false;
  friend bool operator==(const FileMark&, const FileMark&) = default;
};

FileMark mark_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return {};
  // The time is folded into one number of nanoseconds: 2 s and 5 ns become 2000000005.
  return {st.st_dev, st.st_ino, st.st_size,
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, true};
}

// The credentials as a number only: what they were is never kept.
std::optional<std::size_t> credential_mark(const Config& config) {
  // nullopt means the credentials are not watched at all, and tick() then skips the check. This
  // differs from the 0 below, which is a mark like any other.
  if (config.broker.broker_type != BrokerType::Dxtrade ||
      config.credentials.store == CredentialStoreKind::Command)
    return std::nullopt;
  auto loaded = load_credentials(config);
  // A failed load counts as a mark of its own, so a store that becomes unreadable, or readable
  // again, is seen as a change.
  if (!loaded)
    return 0;
  // The zero byte separates the two parts: without it "ab" with "c" and "a" with "bc" would hash
  // the same text. std::hash is only comparable within one run of the program, which is enough
  // because the mark never leaves the process.
  return std::hash<std::string>{}(loaded->username + '\0' + loaded->password);
}

std::string age_text(std::chrono::steady_clock::duration age) {
  // Whole seconds choose the unit: 75 s gives "1m 15s" and 3725 s gives "1h 2m", where the last 5
  // seconds are dropped.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(age).count();
  if (seconds < 60)
    return fmt::format("{:.1f} s", std::chrono::duration<double>(age).count());
  if (seconds < 3600)
    return fmt::format("{}m {}s", seconds / 60, seconds % 60);
  return fmt::format("{}h {}m", seconds / 3600, (seconds % 3600) / 60);
}

std::string idle_text(std::chrono::milliseconds idle) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(idle).count();
  // The largest unit that divides evenly wins, so nothing is rounded: 7200 s is "2h", 5400 s is
  // "90m" and 90 s is "90s". Hours must be tried first, since every whole hour is also a whole
  // number of minutes.
  if (seconds % 3600 == 0)
    return fmt::format("{}h", seconds / 3600);
  if (seconds % 60 == 0)
    return fmt::format("{}m", seconds / 60);
  return fmt::format("{}s", seconds);
}

// Commands known not to read the state's orders; any other (an order
// command among them) waits for the orders to be settled.
bool reads_no_orders(const Command& command) {
  // A list of exceptions: a command type added later and not named here is treated as reading
  // orders. That is the careful side, as it then runs on its own connection while the orders are
  // uncertain.
  return std::holds_alternative<cmd::Positions>(command) ||
         std::holds_alternative<cmd::Accounts>(command) ||
         std::holds_alternative<cmd::Lookup>(command) ||
         std::holds_alternative<cmd::Locate>(command) ||
         std::holds_alternative<cmd::Quote>(command) ||
         std::holds_alternative<cmd::OrderHistory>(command) ||
         (std::holds_alternative<cmd::Watch>(command) &&
          std::get<cmd::Watch>(command).kind != cmd::WatchKind::Orders);
}

// The session process's own record: one instance, on the serving thread's
// stack, reached by the threads it starts.
class Server : public std::enable_shared_from_this<Server> {
 public:
  // The object must be owned by a shared_ptr, because connect() and accept() call
  // shared_from_this() to keep it alive for their threads. The order of calls is bind(),
  // connect(), then serve().
  Server(Config config, BrokerType broker, std::filesystem::path config_file,
         std::filesystem::path socket, std::chrono::milliseconds idle, Connector connector,
         std::optional<std::string> wanted_account, DiagnosticsPtr diagnostics)
      : config_(std::move(config)),
        broker_(broker),
        config_file_(std::move(config_file)),
        socket_(std::move(socket)),
        idle_(idle),
        connector_(std::move(connector)),
        wanted_account_(std::move(wanted_account)),
        diagnostics_(std::move(diagnostics)),
        acceptor_(io_),
        timer_(io_),
        signals_(io_, SIGINT, SIGTERM, SIGHUP),
        tz_(own_env("TZ")) {}

  // Claims the socket: bound and listening before the connect, so two
  // starts cannot both serve. It is bound under a name of its own and then
  // linked to the session's name, which fails if another session holds it:
  // no command ever finds the name bound but not yet listening (it would
  // take that for a dead session's). The error line otherwise.
  std::expected<void, std::string> bind() {
    boost::system::error_code ec;
    // The process id keeps two sessions starting at once from using the same temporary name. The
    // unlink clears one left behind by an earlier process that had the same id.
    const std::filesystem::path own = socket_.string() + fmt::format(".{}", ::getpid());
    ::unlink(own.c_str());
    const asio::local::stream_protocol::endpoint endpoint(own.string());
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) {
      // The socket is made 0600 from the start, not chmod-ed after binding.
      const mode_t before = ::umask(0177);
      // The mask turns the socket's 0777 into 0777 & ~0177 = 0600. It applies to the whole
      // process, so it is put back at once, and none of this server's threads has been started
      // yet.
      acceptor_.bind(endpoint, ec);
      ::umask(before);
    }
    if (!ec)
      acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
      return std::unexpected(fmt::format("cannot listen on {}: {}", socket_.string(), ec.message()));
    // link() refuses to replace an existing name, which is what decides between two starts;
    // rename() would silently take the name from the other session.
    const int linked = ::link(own.c_str(), socket_.c_str());
    // Saved before the unlink, which may overwrite errno.
    const int error = errno;
    ::unlink(own.c_str());
    if (linked != 0) {
      return std::unexpected(error == EEXIST
                                 ? std::string("another session started meanwhile")
                                 : fmt::format("cannot listen on {}: {}", socket_.string(),
                                               std::strerror(error)));
    }
    // The mark identifies this very socket. tick() uses it to see that the name still leads here,
    // and serve() to avoid removing another session's socket.
    socket_mark_ = mark_of(socket_);
    return {};
  }

  Status connect(const CommandContext& context) {
    std::ostream& progress = context.progress();
    const std::string target =
        broker_ == BrokerType::Ibkr ? ibkr::gateway_address(config_) : config_.broker.base_url;
    progress << fmt::format("Connecting to {} ({})...\n", target, display_name(broker_));
    progress.flush();
    auto connected = connector_(config_, diagnostics_);
    if (!connected)
      return std::unexpected(connected.error());
    auto stream = connected->stream_starter.run();
    // The broker is already connected at this point but has no owner that would close it, so it is
    // disconnected by hand.
    if (!stream) {
      connected->broker->disconnect();
      return std::unexpected(stream.error());
    }
    // Set once, before the pump thread and serve() begin, and both use it unchecked. A reconnect
    // swaps the connection inside the object; this pointer stays the same.
    shared_ = std::make_shared<SharedConnection>(std::move(*connected), diagnostics_);
    // Wall-clock time, since it is shown to people. A reconnect does not move it; those are
    // counted separately in reconnects_.
    connected_since_ = std::chrono::system_clock::now();
    config_mark_ = mark_of(config_file_);
    credentials_mark_ = credential_mark(config_);
    // The threads hold the server: they may still be running when serve()
    // returns, and the process then ends without waiting for them.
    const ThreadHandle pump(start_named_thread(
        "session-events", [self = shared_from_this()](EventStream s) { self->pump(std::move(s)); },
        std::move(*stream)));
    return {};
  }

  // Only valid after connect() has succeeded, as shared_ is null before that.
  std::optional<std::string> account() const { return shared_->stats().account; }

  // Serves until stopped, idle, or the configuration or credentials change.
  void serve() {
    // Idle time counts from here, so a slow connect does not use any of it up. The calls that
    // follow only queue work; nothing is handled until io_.run().
    last_used_ = Clock::now();
    accept();
    tick();
    signals_.async_wait([this](const boost::system::error_code& ec, int) {
      if (!ec)
        stop("a signal");
    });
    io_.run();
    // io_.run() returns once stop() has run, so no new connection is taken while the commands
    // already running get up to 5 seconds to finish.
    const auto until = Clock::now() + kDrainOnStop;
    while (running_.load() > 0 && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Only our own socket: a session started meanwhile may have taken the name.
    if (mark_of(socket_) == socket_mark_)
      ::unlink(socket_.c_str());
    // Set before the disconnect, so that a pump whose stream ends because of it returns instead of
    // starting a reconnect.
    stopping_ = true;
    if (auto broker = shared_->broker())
      broker->disconnect();
  }

  const std::string& stop_reason() const { return stop_reason_; }

 private:
  void stop(std::string reason) {
    // stop() is called from command threads as well as from handlers. Posting moves the work to
    // the serving thread, so the acceptor, timer, signals and stop_reason_ are touched by that
    // thread alone.
    asio::post(io_, [this, reason = std::move(reason)] {
      // The first reason is kept when several arrive close together.
      if (stop_reason_.empty())
        stop_reason_ = reason;
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      timer_.cancel();
      signals_.cancel();
      io_.stop();
    });
  }

  void accept() {
    acceptor_.async_accept([this](const boost::system::error_code& ec,
                                  asio::local::stream_protocol::socket peer) {
      // Closing the acceptor in stop() arrives here as an error, and the chain of accepts ends.
      if (ec)
        return;
      // Takes the descriptor away from asio, which would otherwise close it when `peer` goes out
      // of scope. The UniqueFd in the new thread owns it from then on.
      const int fd = peer.release();
      start_named_thread("session-cmd", [self = shared_from_this(), fd] {
        self->answer(UniqueFd(fd));
      }).detach();
      // Each accept handles one connection, so the next one has to be queued here. The command
      // runs on its own thread and does not hold this up.
      accept();
    });
  }

  void tick() {
    // The timer fires once; the call at the end of the handler arms it again. A branch that
    // returns early after stop() ends the checks.
    timer_.expires_after(kTick);
    timer_.async_wait([this](const boost::system::error_code& ec) {
      if (ec)
        return;
      const auto now = Clock::now();
      // A command that runs longer than the idle limit keeps the session alive through running_.
      // Only run requests move last_used_, so asking for the status over and over does not
      // postpone the exit.
      if (running_.load() == 0 && now - last_used_.load() >= idle_) {
        stop(fmt::format("{} unused", idle_text(idle_)));
        return;
      }
      if (mark_of(config_file_) != config_mark_) {
        stop("the configuration file changed");
        return;
      }
      // Once the name is gone or leads to another socket, no new command can reach this session,
      // so there is no point in staying.
      if (mark_of(socket_) != socket_mark_) {
        stop("its socket was removed");
        return;
      }
      // The mark is empty when the credentials are not watched. The check time is noted before the
      // load, so a slow store is not asked again on the very next tick.
      if (credentials_mark_ && now - credentials_checked_ >= kCredentialCheck) {
        credentials_checked_ = now;
        if (credential_mark(config_) != credentials_mark_) {
          stop("the stored credentials changed");
          return;
        }
      }
      tick();
    });
  }

  // The push stream's thread: every event into the shared state, and a lost
  // connection made again with backoff for as long as the session lives.
  void pump(EventStream stream) {
    for (;;) {
      auto event = stream.receiver.recv();
      // No event means the stream has ended, either because the connection was lost or because
      // serve() is disconnecting; stopping_ tells which.
      if (event) {
        shared_->publish(std::move(*event));
        continue;
      }
      if (stopping_.load())
        return;
      // Marked unhealthy before the disconnect, so that commands arriving now wait in
      // wait_healthy() instead of being given the dead connection.
      shared_->set_healthy(false);
      if (auto broker = shared_->broker())
        broker->disconnect();
      auto next = reconnect();
      if (!next)
        return;
      stream = std::move(*next);
    }
  }

  std::optional<EventStream> reconnect() {
    const Timings& t = config_.timings;
    for (int attempt = 0;; ++attempt) {
      // The wait comes before every attempt, the first included. The stop check stands after it,
      // because the session may have ended during the sleep.
      std::this_thread::sleep_for(backoff_delay(attempt, t.reconnect_backoff, t.reconnect_backoff_max));
      // io_.stopped() covers the time in which serve() is still waiting for running commands and
      // has not yet set stopping_.
      if (stopping_.load() || io_.stopped())
        return std::nullopt;
      auto connected = connector_(config_, diagnostics_);
      if (!connected)
        continue;
      auto stream = connected->stream_starter.run();
      // A connection without its event stream would leave the shared state stale, so it is given
      // up and the whole attempt starts over.
      if (!stream) {
        connected->broker->disconnect();
        continue;
      }
      (void)shared_->replace(std::move(*connected));
      reconnects_.fetch_add(1);
      // Only after replace(), so that commands released by this find the new connection in place.
      shared_->set_healthy(true);
      return std::move(*stream);
    }
  }

  // One connection from a command's process.
  void answer(UniqueFd peer) {
    if (!session::peer_is(peer.get(), ::geteuid())) {
      (void)session::send_message(peer.get(), {{"reply", "refused"}});
      return;
    }
    // Limits how long a receive waits for a peer that connects and sends nothing, which would
    // otherwise hold this thread forever. run_command() lifts the limit again once the command has
    // started.
    const struct timeval wait {
      std::chrono::duration_cast<std::chrono::seconds>(kRequestWait).count(), 0
    };
    ::setsockopt(peer.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // Up to four descriptors come with a run request, in this order: standard input, output,
    // error, and the working folder.
    auto request = session::receive_message(peer.get(), 4);
    if (!request)
      return;
    const std::string op = request->doc.value("op", "");
    if (op == "status") {
      (void)session::send_message(peer.get(), status_document());
      return;
    }
    if (op == "stop") {
      (void)session::send_message(peer.get(), {{"reply", "stopping"}});
      // The reply goes out first, because the process may end soon after stop() without waiting
      // for this thread.
      stop("session stop");
      return;
    }
    // Any other request gets no reply; the connection is simply closed when `peer` goes out of
    // scope.
    if (op == "run")
      run_command(peer.get(), std::move(*request));
  }

  nlohmann::json status_document() const {
    // Taken once, so that state, account and last event in the reply come from the same moment.
    const auto stats = shared_->stats();
    nlohmann::json doc{{"reply", "status"},
                       {"pid", ::getpid()},
                       {"broker", std::string(config_name(broker_))},
                       {"config", config_file_.string()},
                       {"state", stats.healthy ? "connected" : "reconnecting"},
                       {"orders_uncertain", stats.orders_uncertain},
                       {"connected_since_ms",
                        std::chrono::duration_cast<std::chrono::milliseconds>(
                            connected_since_.time_since_epoch())
                            .count()},
                       {"commands_served", served_.load()},
                       {"commands_running", running_.load()},
                       {"reconnects", reconnects_.load()},
                       {"idle_exit_ms", idle_.count()}};
    // Written as null instead of being left out, so the document has the same keys every time;
    // show_status() looks the key up directly.
    doc["account"] = stats.account ? nlohmann::json(*stats.account) : nlohmann::json(nullptr);
    if (stats.last_event) {
      doc["last_event_age_ms"] =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *stats.last_event)
              .count();
    } else {
      doc["last_event_age_ms"] = nullptr;
    }
    return doc;
  }

  // Why `cli` must run on its own connection instead; empty when it may run
  // here. The account and client id are the ones a cold run would use.
  std::string why_cold(const Cli& cli, const nlohmann::json& env, const std::string& config) {
    // Compared as plain text, so the command must send the resolved path; this session's own comes
    // from canonical() in place_of().
    if (config != config_file_.string())
      return "it is for another configuration file";
    // The time zone belongs to the whole process and cannot differ per command. Unset and set
    // count as different, even before the values are compared.
    if (env_has(env, "TZ") != tz_.has_value() || (tz_ && env_text(env, "TZ") != *tz_))
      return "the command's TZ differs from the session's";
    if (shared_->stats().orders_uncertain && !reads_no_orders(cli.command))
      return "its orders are uncertain since an order history; the next order update settles them";
    // Read again for this command, because its options are applied on top. A relative path works
    // only because run_command() has already moved this thread to the command's folder.
    auto file = read_config_file(cli.config);
    if (!file)
      return "its configuration file cannot be read";
    Config mine = std::move(file->config);
    if (!apply_command_line(mine, cli))
      return "--broker names no back end";
    if (mine.broker.broker_type != broker_)
      return "it is for another back end";
    // The account the session is actually on, which may be none.
    const std::optional<std::string> current = shared_->stats().account;
    // A command with no account of its own takes the back end's default,
    // which a session started for a named one may not be on.
    const std::optional<std::string>& wanted = mine.account.id;
    // A command for "A1" needs the session to be on "A1". One that names no account may run only
    // if the session was started without one too: a session started for "A1" turns it away even if
    // "A1" happens to be the default.
    if (wanted ? wanted != current : wanted_account_.has_value())
      return fmt::format("it is for account {}, the session is on {}", wanted.value_or("(default)"),
                         current.value_or("no account"));
    if (mine.broker.client_id != config_.broker.client_id)
      return "it asks for another TWS client id";
    return {};
  }

  void run_command(int peer, session::Message request) {
    const nlohmann::json& doc = request.doc;
    // All four descriptors are used below without further checks, so a request with fewer is
    // dropped without a reply.
    if (request.fds.size() != 4 || !doc.contains("argv") || !doc["argv"].is_array())
      return;
    std::vector<std::string> words;
    for (const auto& word : doc["argv"])
      if (word.is_string())
        words.push_back(word.get<std::string>());
    // Holds pointers into `words`, which must not change until run_here() has returned. There is
    // no closing null pointer; the count passed along marks the end.
    std::vector<const char*> argv;
    for (const std::string& word : words)
      argv.push_back(word.c_str());
    const nlohmann::json env = doc.value("env", nlohmann::json::object());

    // The command's own working folder, for a relative --config and
    // whatever else names a path, without moving the other threads.
    if (::unshare(CLONE_FS) != 0 || ::fchdir(request.fds[3].get()) != 0) {
      (void)session::send_message(peer, {{"reply", "cold"}, {"why", "its working folder"}});
      return;
    }
    // Whatever the parser prints is thrown away: nothing may reach the command's terminal from
    // here before "started" is sent, as the command may still run elsewhere.
    std::ostringstream ignored;
    ParseOutcome parsed =
        parse_command_line(static_cast<int>(argv.size()), argv.data(), ignored, ignored);
    // Points into `parsed`, which therefore has to outlive it.
    const Cli* cli = std::get_if<Cli>(&parsed);
    if (cli == nullptr) {
      (void)session::send_message(peer, {{"reply", "cold"}, {"why", "its command line"}});
      return;
    }
    if (std::string why = why_cold(*cli, env, doc.value("config", "")); !why.empty()) {
      (void)session::send_message(peer, {{"reply", "cold"}, {"why", why}});
      return;
    }
    // The last point at which the command can still be sent away with "cold". After "started" it
    // belongs to this session and ends with an exit status.
    if (!shared_->wait_healthy(kReconnectGrace)) {
      (void)session::send_message(
          peer, {{"reply", "cold"}, {"why", "is still reconnecting after 10 s"}, {"notice", true}});
      return;
    }
    // Counted before "started" is sent, so that neither the idle check nor the wait in serve()
    // overlooks it.
    running_.fetch_add(1);
    const int in_fd = request.fds[0].get();
    const int out_fd = request.fds[1].get();
    const int err_fd = request.fds[2].get();
    int status = 1;
    // If even this message cannot be delivered, the command is not run and does not count as
    // served; only the running count is taken back below.
    if (session::send_message(peer, {{"reply", "started"}})) {
      // Ctrl-C reaches the command's own process, which says so here; a
      // process that went away asks the same.
      auto interrupted = std::make_shared<std::atomic<bool>>(false);
      // A zero timeout means no limit. The reader below must be able to wait as long as the
      // command runs, and the setting also holds for its duplicate, since both refer to the same
      // socket.
      const struct timeval forever {};
      ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &forever, sizeof forever);
      // The reader is detached and may outlive this call, so it shares ownership of the flag and
      // has its own duplicate of the descriptor.
      start_named_thread("session-intr", [interrupted, fd = UniqueFd(::dup(peer))] {
        while (fd) {
          auto message = session::receive_message(fd.get());
          // An interrupt sets the flag and the reader goes on listening; a failed receive sets it
          // too, but ends the thread.
          if (!message || message->doc.value("op", "") == "interrupt") {
            interrupted->store(true);
            if (!message)
              return;
          }
        }
      }).detach();
      status = run_here(static_cast<int>(argv.size()), argv.data(), env, in_fd, out_fd, err_fd,
                        interrupted.get());
      served_.fetch_add(1);
      // Updated before the running count drops. The other way round, tick() could see no command
      // running together with an old time and stop the session right after a long command.
      last_used_ = Clock::now();
      running_.fetch_sub(1);
      (void)session::send_message(peer, {{"reply", "exit"}, {"status", status}});
      // Ends the reader: it is waiting on the same socket.
      ::shutdown(peer, SHUT_RDWR);
      return;
    }
    last_used_ = Clock::now();
    running_.fetch_sub(1);
  }

  // What main does for a command, on the command's descriptors.
  int run_here(int argc, const char* const* argv, const nlohmann::json& env, int in_fd, int out_fd,
               int err_fd, const std::atomic<bool>* interrupted) {
    const bool err_terminal = ::isatty(err_fd) == 1;
    RunSetup setup;
    // The debug switch comes from the command's environment, not the session's. The temporary
    // string lives until the end of the statement, so the pointer is valid during the call.
    setup.debug = debug_switch_from(env_has(env, "CORVANE_DEBUG")
                                        ? env_text(env, "CORVANE_DEBUG").c_str()
                                        : nullptr);
    setup.stderr_terminal = err_terminal;
    // Left unset when the command has no such variable, so that an empty value can still be told
    // from a missing one.
    if (env_has(env, "NO_COLOR"))
      setup.no_color = env_text(env, "NO_COLOR");
    FdInBuf in_buf(in_fd);
    std::istream in(&in_buf);
    setup.in = &in;
    const PromptTerminal terminal{in_fd, err_fd};
    // `ask` stays unset when the descriptors are not a terminal that can be prompted on, for
    // instance with input from a pipe.
    if (is_prompt_terminal(terminal)) {
      setup.ask = [terminal](std::string_view prompt, bool echo) {
        return prompt_line(prompt, echo, terminal);
      };
    }
    setup.interrupted = interrupted;
    auto shared = shared_;
    // Ignores the configuration it is given and hands out the shared connection. That is sound
    // because why_cold() has already compared back end, account and client id.
    setup.connector = [shared](const Config&, DiagnosticsPtr) -> Result<ConnectResult> {
      // Waits once more, since the connection may have been lost after the check in run_command().
      if (!shared->wait_healthy(kReconnectGrace))
        return std::unexpected(
            BrokerError::connection("the warm session lost its connection and has not made it again"));
      return connect_command(shared);
    };
    // Shared by the diagnostics and by the guards' callbacks below, so that notices and ordinary
    // output take turns on the terminal through one object.
    auto renderer = std::make_shared<TerminalRenderer>(
        std::make_shared<FdTerminal>(out_fd, err_fd),
        TerminalRenderer::Options{.activities = err_terminal});
    setup.diagnostics_sink = renderer;
    // Declared before the guards, so the buffers and streams still exist when the guards end.
    FdOutBuf out_buf(out_fd);
    FdOutBuf err_buf(err_fd);
    std::ostream out(&out_buf);
    std::ostream err(&err_buf);
    int status = 0;
    {
      std::optional<TerminalGuard> out_guard;
      // Output passes through the renderer only if both descriptors are terminals, where the two
      // would otherwise mix on the screen. With output sent to a file or pipe, the guard gets no
      // callback.
      if (err_terminal && ::isatty(out_fd) == 1) {
        out_guard.emplace(out, [renderer](std::string_view text) {
          renderer->write_out(text);
          return true;
        });
      } else {
        out_guard.emplace(out);
      }
      TerminalGuard err_guard(err, [renderer](std::string_view text) {
        renderer->write(text);
        return true;
      });
      status = run(argc, argv, out, err, setup);
      // Flushed while the guards are still in place, so the last text takes the same way as all
      // the rest.
      err.flush();
      out.flush();
    }
    // Empties the descriptor buffers after the guards have ended, so that the output is written
    // before run_command() reports the exit status.
    out.flush();
    err.flush();
    return status;
  }

  // The members up to diagnostics_ are fixed at construction, so every thread may read them
  // without a lock.
  const Config config_;
  const BrokerType broker_;
  const std::filesystem::path config_file_;
  const std::filesystem::path socket_;
  const std::chrono::milliseconds idle_;
  const Connector connector_;
  const std::optional<std::string> wanted_account_;
  const DiagnosticsPtr diagnostics_;

  // Must stay above the acceptor, timer and signal set: they are built on it and have to be
  // destroyed before it.
  asio::io_context io_;
  asio::local::stream_protocol::acceptor acceptor_;
  asio::steady_timer timer_;
  asio::signal_set signals_;
  const std::optional<std::string> tz_;

  std::shared_ptr<SharedConnection> shared_;
  std::atomic<bool> stopping_{false};
  std::chrono::system_clock::time_point connected_since_;
  // The marks and the check time below are plain values because only the thread that calls bind(),
  // connect() and serve() uses them.
  FileMark config_mark_;
  FileMark socket_mark_;
  std::optional<std::size_t> credentials_mark_;
  Clock::time_point credentials_checked_ = Clock::now();
  // Atomic because command threads write it while tick() reads it.
  std::atomic<Clock::time_point> last_used_{Clock::now()};
  std::atomic<int> running_{0};
  std::atomic<std::uint64_t> served_{0};
  std::atomic<std::uint64_t> reconnects_{0};
  std::string stop_reason_;  // on the serving thread
};

struct Place {
  std::filesystem::path config_file;
  std::filesystem::path socket;
};

std::expected<Place, std::string> place_of(const Config& config, bool create) {
  std::error_code ec;
  // Resolves links and relative parts, so that different spellings of one file lead to the same
  // socket. It fails if the file does not exist.
  auto real = std::filesystem::canonical(config.file, ec);
  if (ec)
    return std::unexpected(fmt::format("{}: {}", config.file.string(), ec.message()));
  auto folder = session::session_folder(create);
  if (!folder)
    return std::unexpected(folder.error());
  auto socket = session::socket_path(*folder, real, config.broker.broker_type);
  return Place{std::move(real), std::move(socket)};
}

// Asks the session at `socket` one thing; none when no session answers
// there (a socket left by a dead one is removed).
std::optional<nlohmann::json> ask(const std::filesystem::path& socket, const nlohmann::json& doc) {
  auto fd = session::connect_to(socket);
  if (!fd) {
    // Refused means the name exists but nobody listens behind it. After any other error the file
    // is left alone, since a session might still own it.
    if (fd.error() == ECONNREFUSED)
      ::unlink(socket.c_str());
    return std::nullopt;
  }
  if (!session::send_message(fd->get(), doc))
    return std::nullopt;
  auto reply = session::receive_message(fd->get());
  if (!reply)
    return std::nullopt;
  return std::move(reply->doc);
}

std::string none_running(const Place& place, BrokerType broker) {
  return fmt::format("No session is running for {} ({}).\n", place.config_file.string(),
                     display_name(broker));
}

// The session removes its socket last, once its commands are done.
void wait_gone(const std::filesystem::path& socket) {
  // 5 + 2 = 7 seconds: the session itself may spend 5 on its running commands before it removes
  // the socket. The wait returns when the time is up, whether the socket is gone or not.
  const auto until = Clock::now() + kDrainOnStop + std::chrono::seconds(2);
  while (Clock::now() < until && ::access(socket.c_str(), F_OK) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

int show_status(const Place& place, const Config& config, const CommandContext& context) {
  auto reply = ask(place.socket, {{"op", "status"}});
  if (!reply || reply->value("reply", "") != "status") {
    context.fail(error_kind::kFailed, none_running(place, config.broker.broker_type));
    return 1;
  }
  nlohmann::json& doc = *reply;
  // "reply" belongs to the exchange between the processes and is kept out of the printed JSON.
  doc.erase("reply");
  if (context.json()) {
    context.out() << doc.dump(2) << '\n';
    context.note_document();
    return 0;
  }
  const std::int64_t since_ms = doc.value<std::int64_t>("connected_since_ms", 0);
  const auto since = std::chrono::system_clock::time_point(std::chrono::milliseconds(since_ms));
  const auto age = std::chrono::system_clock::now() - since;
  std::ostream& out = context.out();
  out << fmt::format("Session:          {} (pid {})\n", doc.value("state", ""),
                     doc.value<std::int64_t>("pid", 0));
  out << fmt::format("Back end:         {}\n", display_name(config.broker.broker_type));
  out << fmt::format("Account:          {}\n",
                     doc["account"].is_string() ? doc["account"].get<std::string>() : "--");
  out << fmt::format("Configuration:    {}\n", doc.value("config", ""));
  out << fmt::format("Connected since:  {} ({} ago)\n", utc_text(since_ms),
                     age_text(std::chrono::duration_cast<Clock::duration>(age)));
  // null until the first event has arrived, see status_document().
  if (doc["last_event_age_ms"].is_number()) {
    out << fmt::format("Last event:       {} ago\n",
                       age_text(std::chrono::milliseconds(doc.value<std::int64_t>(
                           "last_event_age_ms", 0))));
  } else {
    out << "Last event:       none yet\n";
  }
  out << fmt::format("Commands served:  {} ({} running)\n",
                     doc.value<std::uint64_t>("commands_served", 0),
                     doc.value<std::int64_t>("commands_running", 0));
  out << fmt::format("Reconnects:       {}\n", doc.value<std::uint64_t>("reconnects", 0));
  out << fmt::format("Idle exit:        after {} unused\n",
                     idle_text(std::chrono::milliseconds(doc.value<std::int64_t>("idle_exit_ms", 0))));
  return 0;
}

int stop_session(const Place& place, const Config& config, const CommandContext& context) {
  auto reply = ask(place.socket, {{"op", "stop"}});
  if (!reply || reply->value("reply", "") != "stopping") {
    context.fail(error_kind::kFailed, none_running(place, config.broker.broker_type));
    return 1;
  }
  wait_gone(place.socket);
  context.progress() << fmt::format("Stopped the session for {} ({}).\n",
                                    place.config_file.string(),
                                    display_name(config.broker.broker_type));
  return 0;
}

int start_session(const cmd::SessionStart& start, const Place& place, const Config& config,
                  const Cli& cli, const CommandContext& context) {
  const BrokerType broker = config.broker.broker_type;
  // A connection that succeeds proves a live session. A refused one means a dead session's socket,
  // which has to go because link() in bind() would fail on it.
  if (auto fd = session::connect_to(place.socket)) {
    context.fail(error_kind::kFailed,
                 fmt::format("A session is already running for {} ({}); see 'corvane-cli "
                             "session status'.\n",
                             place.config_file.string(), display_name(broker)));
    return 1;
  } else if (fd.error() == ECONNREFUSED) {
    ::unlink(place.socket.c_str());
  }
  // A command's descriptors or a client that went away mid-write must never
  // end the session.
  ::signal(SIGPIPE, SIG_IGN);

  // In the background the process forks before anything starts a thread;
  // the parent only waits to hear whether the child came up.
  int ready[2] = {-1, -1};
  if (!start.foreground) {
    if (::pipe2(ready, O_CLOEXEC) != 0) {
      context.fail(error_kind::kFailed,
                   fmt::format("Cannot start the session: {}\n", std::strerror(errno)));
      return 1;
    }
    const pid_t child = ::fork();
    if (child < 0) {
      context.fail(error_kind::kFailed,
                   fmt::format("Cannot start the session: {}\n", std::strerror(errno)));
      return 1;
    }
    // The parent closes its copy of the write end first. Otherwise a child that died without
    // reporting would leave the read waiting forever instead of returning 0.
    if (child > 0) {
      ::close(ready[1]);
      char status = 1;
      ssize_t got = 0;
      do
        got = ::read(ready[0], &status, 1);
      while (got < 0 && errno == EINTR);
      ::close(ready[0]);
      // No byte means the child ended before it reported, which counts as failure.
      return got == 1 ? status : 1;
    }
    ::close(ready[0]);
    ::setsid();
  }
  // Reports once at most: the descriptor is closed and set to -1 after the first call. 0 means the
  // session is up, and the value becomes the parent's exit status.
  const auto report_ready = [&](char status) {
    if (ready[1] >= 0) {
      (void)!::write(ready[1], &status, 1);
      ::close(ready[1]);
      ready[1] = -1;
    }
  };

  Connector connector = backend_connector(broker);
  // Added only for an account named on the command line; the server separately gets the configured
  // one for why_cold().
  if (cli.account)
    connector = requiring_account(std::move(connector), *cli.account);
  auto made = std::make_shared<Server>(config, broker, place.config_file, place.socket, start.idle,
                                       connector, config.account.id, context.diagnostics());
  Server& server = *made;
  // Before the connect, so that the loser of two starts gives up without having opened a second
  // connection to the back end.
  if (auto bound = server.bind(); !bound) {
    context.fail(error_kind::kFailed, fmt::format("Cannot start the session: {}\n", bound.error()));
    report_ready(1);
    return 1;
  }
  // bind() has already published the name, so a failed connect must take it back.
  if (auto connected = server.connect(context); !connected) {
    ::unlink(place.socket.c_str());
    context.fail(connected.error(), fmt::format("Connection failed: {}\n", connected.error()));
    report_ready(1);
    return 1;
  }
  // Printed by the child while it still has the terminal and before it reports, so the text
  // appears before the parent returns to the shell.
  context.out() << fmt::format(
      "Session started for {} ({}, account {}), pid {}; it exits after {} unused.\n",
      place.config_file.string(), display_name(broker), server.account().value_or("none"),
      ::getpid(), idle_text(start.idle));
  // Must happen before the descriptors are pointed at /dev/null, or text still buffered would end
  // up there.
  context.out().flush();
  context.err().flush();
  if (!start.foreground) {
    // Nothing of the session writes to the terminal it was started from.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::close(null);
    }
    // Last of all, because the parent exits as soon as it reads this byte.
    report_ready(0);
  }
  server.serve();
  if (start.foreground)
    context.progress() << fmt::format("Session ended: {}.\n", server.stop_reason());
  return 0;
}

}  // namespace

int run_session_command(const cmd::Session& command, const Config& config, const Cli& cli,
                        const CommandContext& context) {
  // Only a start may create the session folder; asking for the status or a stop leaves nothing
  // behind on disk.
  const bool starting = std::holds_alternative<cmd::SessionStart>(command.command);
  auto place = place_of(config, starting);
  if (!place) {
    // Without a folder or a configuration file there can be no session to find, so the plain
    // message is given instead of the underlying error.
    if (!starting) {
      context.fail(error_kind::kFailed,
                   fmt::format("No session is running for {} ({}).\n", config.file.string(),
                               display_name(config.broker.broker_type)));
      return 1;
    }
    context.fail(error_kind::kFailed, fmt::format("Cannot start the session: {}\n", place.error()));
    return 1;
  }
  if (const auto* start = std::get_if<cmd::SessionStart>(&command.command))
    return start_session(*start, *place, config, cli, context);
  if (std::holds_alternative<cmd::SessionStatus>(command.command))
    return show_status(*place, config, context);
  // Whatever is neither start nor status is taken as a stop, so a further kind of session command
  // needs its own branch above.
  return stop_session(*place, config, context);
}

void stop_sessions_of(const Config& config, const CommandContext& context) {
  // The socket's name depends on the back end, so one configuration file can have a session for
  // each of them.
  for (BrokerType broker : {BrokerType::Dxtrade, BrokerType::Ibkr}) {
    Config one = config;
    one.broker.broker_type = broker;
    auto place = place_of(one, false);
    if (!place)
      continue;
    auto reply = ask(place->socket, {{"op", "stop"}});
    // No session for this back end is the normal case here and is passed over without a message.
    if (!reply || reply->value("reply", "") != "stopping")
      continue;
    wait_gone(place->socket);
    context.progress() << fmt::format("Stopped the session for {} ({}).\n",
                                      place->config_file.string(), display_name(broker));
  }
}

}  // namespace corvane::cli
