#pragma once

#include <span>
#include <string_view>

#include "core/model/error.h"
#include "core/model/records.h"

namespace corvane {

// Whether operations may run on `account_id`: always with `allow_live`;
// otherwise only when `accounts` (the list the broker reported) holds that id
// with paperMoney true. An id missing from the list, or one whose flag is
// false or absent, is not known to be paper and fails with
// `LiveAccountGuard` (the flag it had, None when missing). An empty id means
// no account is known at all and fails as account "unknown".
// Back ends run it before an account becomes the one operations use.
[[nodiscard]] Status live_account_guard_check(std::span<const Account> accounts,
                                              std::string_view account_id, bool allow_live);

}  // namespace corvane
