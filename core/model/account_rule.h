#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/model/diagnostics.h"
#include "core/model/error.h"
#include "core/model/records.h"

namespace corvane {

// Why a back end is not on the configured account, which decides how the
// warning reads.
enum class AccountMismatch {
  NotCurrent,  // the platform stayed on another account after the switch
  NotManaged,  // the gateway does not manage the configured account
};

// The warning line (with its line break) when an account is configured and
// the back end is on another one, `in_use`: another account's data is never
// shown without saying so. Nothing when none is configured, or when it is
// the one in use (an unknown `in_use` is not called a mismatch).
[[nodiscard]] std::optional<std::string> configured_account_warning(
    const std::optional<std::string>& configured, const std::optional<std::string>& in_use,
    AccountMismatch why);

// What both connects check before an account becomes the one operations use.
struct AccountRule {
  std::optional<std::string> configured;  // the [account] id
  std::optional<std::string> in_use;      // the account the back end is on
  std::string operated;                   // the account operations will use ("" unknown)
  std::span<const Account> accounts;      // the accounts the back end listed
  bool allow_live = false;
  AccountMismatch why = AccountMismatch::NotCurrent;
};

// Shows the configured-account warning on the problem stream, then runs the
// live-account guard on `operated`.
[[nodiscard]] Status apply_account_rule(const AccountRule& rule, const Diagnostics& diag);

}  // namespace corvane
