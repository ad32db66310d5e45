#pragma once

#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace corvane {

// The one failure type of the library. Kinds are declared in display order;
// the front end only ever prints `to_string()` after its own prefix.
class BrokerError {
 public:
  enum class Kind {
    Config,
    Login,
    Http,
    WebSocket,
    Json,
    Io,
    LiveAccountGuard,
    // The peer could not be reached or dropped the link: refused, reset,
    // closed, name resolution, TLS handshake.
    Connection,
    // What was asked for does not exist (a symbol without a contract).
    NotFound,
    // The platform answered and said no.
    Rejected,
    // The back end cannot do the operation at all; nothing was sent.
    Unsupported,
  };

  static BrokerError config(std::string message);
  static BrokerError login(std::string message);
  static BrokerError http(std::string message);
  static BrokerError websocket(std::string message);
  // Text of a JSON reader or writer failure, as the library reports it.
  static BrokerError json(std::string message);
  static BrokerError json(const std::exception& e);
  // Operating-system I/O failure; the payload is the system's own text.
  static BrokerError io(std::string message);
  static BrokerError io(const std::error_code& ec);
  static BrokerError connection(std::string message);
  static BrokerError not_found(std::string message);
  static BrokerError rejected(std::string message);
  static BrokerError unsupported(std::string message);
  static BrokerError live_account_guard(std::string account, std::optional<bool> paper_money);
  // An `Http` error for a request that is not safe to repeat and whose answer
  // was lost after it may have reached the platform: the caller must not
  // retry it and must not call it failed, only unknown.
  static BrokerError outcome_unknown(std::string message);

  Kind kind() const noexcept { return kind_; }
  // The payload text (for LiveAccountGuard: the account).
  const std::string& message() const noexcept { return message_; }
  const std::optional<bool>& paper_money() const noexcept { return paper_money_; }
  // True when the request may or may not have taken effect (see `outcome_unknown`).
  bool outcome_unknown() const noexcept { return outcome_unknown_; }

  // Display text, e.g. "config error: Cannot determine APPDATA directory".
  std::string to_string() const;

  friend bool operator==(const BrokerError&, const BrokerError&) = default;

 private:
  BrokerError(Kind kind, std::string message, std::optional<bool> paper_money = std::nullopt)
      : kind_(kind), message_(std::move(message)), paper_money_(paper_money) {}

  Kind kind_;
  std::string message_;
  std::optional<bool> paper_money_;
  bool outcome_unknown_ = false;
};

template <typename T>
using Result = std::expected<T, BrokerError>;

using Status = Result<void>;

// The `Http` error for a response whose status is 400 or above:
// "HTTP {status} from {url}: {body}".
BrokerError http_status_error(long status, std::string_view url, std::string_view body);

}  // namespace corvane

template <>
struct fmt::formatter<corvane::BrokerError> : fmt::formatter<std::string_view> {
  auto format(const corvane::BrokerError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
  }
};
