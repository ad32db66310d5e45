/*
 * Turns a failure into the one JSON line printed under --json: one function picks the word for a
 * BrokerError, the other wraps a word and a message in the document.
 */
#include "cli/error_document.h"

#include "cli/json_views.h"
#include "core/model/records_json.h"

namespace corvane::cli {

std::string_view error_kind_word(const BrokerError& error) {
  // Tested before the kind: a lost answer whose kind is Connection must not read "connection",
  // which a script could take as leave to repeat the request.
  if (error.outcome_unknown())
    return error_kind::kOutcomeUnknown;
  switch (error.kind()) {
    case BrokerError::Kind::Config: return "config";
    case BrokerError::Kind::Login: return "login";
    case BrokerError::Kind::Http: return "http";
    case BrokerError::Kind::WebSocket: return "websocket";
    case BrokerError::Kind::Json: return "json";
    case BrokerError::Kind::Io: return "io";
    case BrokerError::Kind::LiveAccountGuard: return "live_account_guard";
    case BrokerError::Kind::Connection: return "connection";
    case BrokerError::Kind::NotFound: return "not_found";
    case BrokerError::Kind::Rejected: return "rejected";
    case BrokerError::Kind::Unsupported: return "unsupported";
  }
  // Reached when kind() matches no case; having no default label lets the compiler warn about an
  // unhandled kind.
  return error_kind::kFailed;
}

std::string error_document(std::string_view kind, std::string_view message) {
  if (message.ends_with('\n'))
    message.remove_suffix(1);
  std::string text;
  JsonObjectWriter w(text, 0, JsonLayout::Compact);
  w.integer("schema_version", kJsonSchemaVersion);
  w.object("error", [&](JsonObjectWriter& e) {
    e.text("kind", kind);
    e.text("message", message);
  });
  w.finish();
  text += '\n';
  return text;
}

}  // namespace corvane::cli
