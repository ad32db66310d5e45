/*
 * Builds the account-mismatch warning and shows it ahead of the live-account guard; the guard's
 * Status is the only result returned, so a mismatch alone never makes the rule fail.
 */
#include "core/model/account_rule.h"

#include <fmt/format.h>

#include "core/model/diagnostics.h"
#include "core/model/live_guard.h"

namespace corvane {

std::optional<std::string> configured_account_warning(const std::optional<std::string>& configured,
                                                      const std::optional<std::string>& in_use,
                                                      AccountMismatch why) {
  // The dereferences below rely on both optionals having passed this test.
  if (!configured || !in_use || *configured == *in_use)
    return std::nullopt;
  if (why == AccountMismatch::NotManaged) {
    // The tag is put in by hand because problem_text adds none.
    return fmt::format(
        "{} warning: configured account {} is not among the managed accounts; using {}\n",
        log_tag(Log::Ibkr), *configured, *in_use);
  }
  return fmt::format(
      "Warning: the configured account {} is not the platform's current account; continuing "
      "with account {}\n",
      *configured, *in_use);
}

Status apply_account_rule(const AccountRule& rule, const Diagnostics& diag) {
  // Warning first, so that it is shown even when the guard then refuses the account.
  if (auto warning = configured_account_warning(rule.configured, rule.in_use, rule.why))
    diag.problem_text(*warning);
  return live_account_guard_check(rule.accounts, rule.operated, rule.allow_live);
}

}  // namespace corvane
