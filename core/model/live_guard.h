#pragma once

#include <span>
#include <string_view>

#include "core/model/error.h"
#include "core/model/records.h"

namespace corvane {

// The live-account guard, one decision for both back ends: with `allow_live`
// everything passes; otherwise `account_id` must name an account of
// `accounts` (by `id`) whose `paperMoney` is true. A refusal is
// `LiveAccountGuard` carrying the account and its flag (none when the
// account is not in the list or does not say).
[[nodiscard]] Status live_account_guard_check(std::span<const Account> accounts,
                                              std::string_view account_id, bool allow_live);

}  // namespace corvane
