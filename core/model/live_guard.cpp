#include "core/model/live_guard.h"

#include <algorithm>
#include <optional>
#include <string>

namespace corvane {

Status live_account_guard_check(std::span<const Account> accounts, std::string_view account_id,
                                bool allow_live) {
  if (allow_live) {
    return {};
  }
  auto it = std::ranges::find(accounts, account_id, &Account::id);
  std::optional<bool> paper = it == accounts.end() ? std::nullopt : it->paperMoney;
  if (paper == true) {
    return {};
  }
  return std::unexpected(BrokerError::live_account_guard(std::string(account_id), paper));
}

}  // namespace corvane
