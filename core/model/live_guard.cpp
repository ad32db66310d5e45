/*
 * Decides whether an account may be used, refusing whatever is not positively known to be paper
 * unless live trading is allowed.
 */
#include "core/model/live_guard.h"

#include <algorithm>
#include <string>

namespace corvane {

Status live_account_guard_check(std::span<const Account> accounts, std::string_view account_id,
                                bool allow_live) {
  if (allow_live)
    return {};
  if (account_id.empty())
    return std::unexpected(BrokerError::live_account_guard("unknown", std::nullopt));
  auto found = std::ranges::find_if(accounts, [&](const Account& a) { return a.id == account_id; });
  const std::optional<bool> paper = found == accounts.end() ? std::nullopt : found->paperMoney;
  // Comparing the optional itself makes an absent flag fail just like false, without dereferencing
  // an empty value.
  if (paper == true)
    return {};
  return std::unexpected(BrokerError::live_account_guard(std::string(account_id), paper));
}

}  // namespace corvane
