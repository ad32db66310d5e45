#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/model/diagnostics.h"
#include "core/model/error.h"
#include "core/model/events.h"
#include "core/model/raw_json.h"
#include "core/model/records.h"

// Bodies of the account, metrics, order, settings and routing pushes, and the
// small conversions they get before they become events. Keys the platform
// repeats inside a body: the last one counts (the JSON reader keeps it).
namespace corvane::dxtrade::push {

// The platform's account record. `id` is kept as received (any JSON type)
// and only turned into text by `to_account`.
struct DxTradeAccount {
  RawJson id;
  std::optional<std::string> accountCode;
  std::optional<bool> paperMoney;
  std::optional<std::string> cashType;
  std::optional<std::vector<std::string>> tradeAssetTypes;
  std::optional<std::string> currency;
};

struct AccountsBody {
  std::optional<DxTradeAccount> currentAccount;
  std::vector<DxTradeAccount> availableAccounts;
};

// Body of "ACCOUNTS". `availableAccounts` may be missing but not null.
[[nodiscard]] Result<AccountsBody> read_accounts_body(const nlohmann::json& body);

Account to_account(const DxTradeAccount& wire);
event::Accounts to_accounts_event(const AccountsBody& body);

// Body of "ACCOUNT_METRICS": the metrics, or none when `allMetrics` is
// missing or null (not an error).
[[nodiscard]] Result<std::optional<AccountMetrics>> read_account_metrics_body(
    const nlohmann::json& body);

// Body of "USER_SETTINGS": `settings`, every value a string.
[[nodiscard]] Result<SettingsMap> read_user_settings_body(const nlohmann::json& body);

// Body of "VOZU_DEFAULT_BROKERAGE_ROUTING": `defaultRoutes`, account ->
// (asset type -> route name).
[[nodiscard]] Result<DefaultRouteMap> read_default_routes_body(const nlohmann::json& body);

// Fills the fields of a pushed order that the platform leaves out, from the
// fields it did send; a field that already has a value is never changed.
// `envelope_account` is the account the push was addressed to ("" for none).
void complete_order(Order& order, std::string_view envelope_account);

// The accountId of an "ACCOUNT_SWITCHED" body when it is a JSON string, else "".
std::string switched_account_text(const nlohmann::json& body);

// Rejected orders reported in a "MESSAGE" body, in body order. Each one found
// is also announced as a problem on `diag` (always, not only with debug output):
// a trader must see a rejection even when nothing else is shown.
std::vector<event::OrderRejection> scan_rejections(const nlohmann::json& body,
                                                  const Diagnostics& diag);

}  // namespace corvane::dxtrade::push
