#pragma once

#include <string>
#include <string_view>

#include "core/model/error.h"

// The document a failed command prints on standard output under `--json`,
// so that a script reading standard output always gets JSON:
//   {"schema_version":1,"error":{"kind":"connection","message":"Connection failed: ..."}}
// on one line, then a line feed. The text error line still goes to standard
// error and the exit status does not change. "message" is that error line
// without its line feed; "kind" is one word a script can branch on.
namespace corvane::cli {

// The kinds of failure, as the document names them. A `BrokerError` gives
// its own kind's word (see `error_kind_word`); the others are these.
namespace error_kind {
// The command line is wrong: an unknown command or option, a missing or
// malformed argument, a value the command cannot use.
inline constexpr std::string_view kUsage = "usage";
// A request was sent and its answer lost: it may have taken effect, so it
// must be checked, not repeated.
inline constexpr std::string_view kOutcomeUnknown = "outcome_unknown";
// A locate quote came but was not accepted under the fee limits given.
inline constexpr std::string_view kNotAccepted = "not_accepted";
// An order a [risk] limit of the configuration does not allow.
inline constexpr std::string_view kRiskLimit = "risk_limit";
// The same order was sent from this machine moments ago.
inline constexpr std::string_view kDuplicate = "duplicate";
// The trader answered the confirmation with anything but yes.
inline constexpr std::string_view kDeclined = "declined";
// An order was sent and the platform did not report on it in time.
inline constexpr std::string_view kNoConfirmation = "no_confirmation";
// The shares cannot be borrowed for the short sale asked for.
inline constexpr std::string_view kNotShortable = "not_shortable";
// Any other failure the program reports itself.
inline constexpr std::string_view kFailed = "failed";
}  // namespace error_kind

// The word of an error's kind: "config", "login", "http", "websocket",
// "json", "io", "live_account_guard", "connection", "not_found", "rejected",
// "unsupported"; "outcome_unknown" for a request whose outcome is unknown,
// whatever its kind.
std::string_view error_kind_word(const BrokerError& error);

// The whole document, line feed included. A trailing line feed of
// `message` is left out; inner ones are kept (escaped).
std::string error_document(std::string_view kind, std::string_view message);

}  // namespace corvane::cli
