#pragma once

#include <string>
#include <string_view>

#include "core/model/error.h"
#include "core/model/raw_json.h"

namespace corvane::dxtrade::push {

// The JSON object around every pushed message.
struct WsEnvelope {
  std::string type;
  RawJson accountId;  // JSON null when the message names no account
  RawJson body;       // JSON null when absent

  // The account as text by the identifier rule ("" for null).
  std::string account_text() const;
  // The account as compact JSON, for diagnostics ("null", "\"A-1\"", "12345").
  std::string account_json() const;
};

// Reads one envelope from its JSON text. Fails on malformed JSON, on a value
// that is not an object, on a missing or non-string `type`, and on any of
// `type`, `accountId`, `body` given twice (which of two conflicting accounts
// a push is for cannot be guessed). Other keys are ignored. Inside `body`
// the last of repeated keys counts.
[[nodiscard]] Result<WsEnvelope> parse_envelope(std::string_view text);

}  // namespace corvane::dxtrade::push
