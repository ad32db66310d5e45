/*
 * Builds broker errors through one factory per kind and turns them into display text. The
 * factories store the kind and the payload, while to_string() adds the prefix the user sees, so
 * callers pass their text without it. outcome_unknown() is the exception: it puts its own words in
 * front of the payload and sets a flag besides the kind.
 */
#include "core/model/error.h"

namespace corvane {

BrokerError BrokerError::config(std::string message) { return {Kind::Config, std::move(message)}; }
BrokerError BrokerError::login(std::string message) { return {Kind::Login, std::move(message)}; }
BrokerError BrokerError::http(std::string message) { return {Kind::Http, std::move(message)}; }
BrokerError BrokerError::websocket(std::string message) {
  return {Kind::WebSocket, std::move(message)};
}
BrokerError BrokerError::json(std::string message) { return {Kind::Json, std::move(message)}; }
BrokerError BrokerError::json(const std::exception& e) { return json(std::string(e.what())); }
BrokerError BrokerError::io(std::string message) { return {Kind::Io, std::move(message)}; }
BrokerError BrokerError::io(const std::error_code& ec) { return io(ec.message()); }
BrokerError BrokerError::connection(std::string message) {
  return {Kind::Connection, std::move(message)};
}
BrokerError BrokerError::not_found(std::string message) {
  return {Kind::NotFound, std::move(message)};
}
BrokerError BrokerError::rejected(std::string message) {
  return {Kind::Rejected, std::move(message)};
}
BrokerError BrokerError::unsupported(std::string message) {
  return {Kind::Unsupported, std::move(message)};
}
// The payload is the account alone; the sentence around it is built from paper_money when the text
// is asked for.
BrokerError BrokerError::live_account_guard(std::string account, std::optional<bool> paper_money) {
  return {Kind::LiveAccountGuard, std::move(account), paper_money};
}

// Shares Kind::Http with ordinary HTTP failures, so only the flag tells the two apart, not kind().
// The message "timeout" displays as "HTTP error: outcome unknown: timeout".
BrokerError BrokerError::outcome_unknown(std::string message) {
  BrokerError error(Kind::Http, fmt::format("outcome unknown: {}", message));
  error.outcome_unknown_ = true;
  return error;
}

namespace {

// The account's paper flag in the platform's own key, as a trader reads it.
std::string guard_reason(const std::string& account, const std::optional<bool>& paper_money) {
  // An absent flag and a false one are worded differently, so the reader can tell "not said" from
  // "said to be live".
  if (!paper_money)
    return fmt::format("account {} is not known to be a paper account (paperMoney not given)",
                       account);
  return fmt::format("account {} is not a paper account (paperMoney={})", account, *paper_money);
}

}  // namespace

std::string BrokerError::to_string() const {
  switch (kind_) {
    case Kind::Config: return fmt::format("config error: {}", message_);
    case Kind::Login: return fmt::format("login failed: {}", message_);
    case Kind::Http: return fmt::format("HTTP error: {}", message_);
    case Kind::WebSocket: return fmt::format("WebSocket error: {}", message_);
    case Kind::Json: return fmt::format("JSON error: {}", message_);
    case Kind::Io: return fmt::format("IO error: {}", message_);
    case Kind::LiveAccountGuard:
      return fmt::format("live account guard: {}. Set allow_live = true to trade on live accounts.",
                         guard_reason(message_, paper_money_));
    case Kind::Connection: return fmt::format("connection error: {}", message_);
    case Kind::NotFound: return fmt::format("not found: {}", message_);
    case Kind::Rejected: return fmt::format("rejected: {}", message_);
    case Kind::Unsupported: return fmt::format("unsupported: {}", message_);
  }
  // Each enumerator returns above, so only a kind_ value outside the enum gets here.
  return message_;
}

// Does not test the status; the caller decides that the response is an error. Status 404 displays
// as "HTTP error: HTTP 404 from ...", since to_string() adds its own prefix.
BrokerError http_status_error(long status, std::string_view url, std::string_view body) {
  return BrokerError::http(fmt::format("HTTP {} from {}: {}", status, url, body));
}

}  // namespace corvane
