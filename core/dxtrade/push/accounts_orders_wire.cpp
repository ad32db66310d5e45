/*
 * Turns push bodies that are already parsed into typed records and events. The body readers do
 * their field access inside `json_read::guarded` and return a Result, so a body of the wrong shape
 * comes back as an error. Accounts take two steps, first a wire record and then the model's
 * `Account`, while orders are completed in place. The account-switch and rejection scans use plain
 * lookups instead and pass over what does not fit. No state is kept between calls.
 */
#include "core/dxtrade/push/accounts_orders_wire.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/dxtrade/wire/records_wire.h"
#include "core/model/diagnostics.h"
#include "core/dxtrade/wire/json_fields.h"
#include "core/util/timestamp.h"

namespace corvane::dxtrade::push {

namespace {

using json_read::Fields;
using nlohmann::json;

DxTradeAccount account_from(const json& value) {
  Fields f(value, "DxTradeAccount");
  DxTradeAccount a;
  // `fail_missing` must not return, since the pointer is dereferenced right after it.
  const json* id = f.member("id");
  if (id == nullptr)
    json_read::fail_missing(f.record(), "id");
  a.id = RawJson(*id);
  a.accountCode = f.text("accountCode");
  a.paperMoney = f.flag("paperMoney");
  a.cashType = f.text("cashType");
  a.tradeAssetTypes = f.text_list("tradeAssetTypes");
  a.currency = f.text("currency");
  return a;
}

}  // namespace

Result<AccountsBody> read_accounts_body(const json& body) {
  return json_read::guarded([&] {
    Fields f(body, "AccountsBody");
    AccountsBody out;
    // `present` treats null like a missing key, so a null current account is simply none. `member`
    // below still hands a null on, and the list reader gets to see it.
    if (const json* current = f.present("currentAccount"))
      out.currentAccount = account_from(*current);
    if (const json* list = f.member("availableAccounts")) {
      out.availableAccounts =
          json_read::list_of<DxTradeAccount>(*list, "DxTradeAccount", account_from);
    }
    return out;
  });
}

Account to_account(const DxTradeAccount& wire) {
  Account a;
  // An id that has no text form becomes "" here; this step has no way to report an error.
  a.id = json_read::identifier_text(wire.id.value()).value_or("");
  a.accountCode = wire.accountCode;
  a.cashType = wire.cashType;
  a.tradeAssetTypes = wire.tradeAssetTypes;
  a.currency = wire.currency;
  a.paperMoney = wire.paperMoney;
  return a;
}

event::Accounts to_accounts_event(const AccountsBody& body) {
  event::Accounts e;
  e.accounts.reserve(body.availableAccounts.size());
  for (const DxTradeAccount& a : body.availableAccounts)
    e.accounts.push_back(to_account(a));
  // Converted from its own record and not looked up in the list, so the current account may be one
  // that `accounts` does not contain.
  if (body.currentAccount)
    e.current = to_account(*body.currentAccount);
  return e;
}

Result<std::optional<AccountMetrics>> read_account_metrics_body(const json& body) {
  // The return type is spelled out because the two returns have different types, nullopt and the
  // metrics, and deduction would fail.
  return json_read::guarded([&]() -> std::optional<AccountMetrics> {
    Fields f(body, "AccountMetricsBody");
    const json* metrics = f.present("allMetrics");
    if (metrics == nullptr)
      return std::nullopt;
    return wire::account_metrics_from(*metrics);
  });
}

Result<SettingsMap> read_user_settings_body(const json& body) {
  return json_read::guarded([&] {
    Fields f(body, "UserSettingsBody");
    return json_read::text_map_of(f.required("settings"));
  });
}

Result<DefaultRouteMap> read_default_routes_body(const json& body) {
  return json_read::guarded([&] {
    Fields f(body, "DefaultRoutesBody");
    const json& routes = f.required("defaultRoutes");
    // Checked before the loop because items() also walks arrays: a list would be read as accounts
    // named "0", "1" and so on.
    if (!routes.is_object())
      json_read::fail_type(routes, "a map", f.record(), "defaultRoutes");
    DefaultRouteMap out;
    for (const auto& [account, by_asset] : routes.items()) {
      out.emplace(account, json_read::text_map_of(by_asset));
    }
    return out;
  });
}

void complete_order(Order& order, std::string_view envelope_account) {
  // No step here reads a field that another step fills, so their order does not matter.
  if (!order.account && !envelope_account.empty())
    order.account = std::string(envelope_account);
  if (!order.instrument && order.instruments) {
    // The default JSON object keeps its keys sorted, so begin() is the name
    // that sorts first whatever order the platform sent them in.
    const json& instruments = order.instruments->value();
    // The empty test protects begin(), which has no key to give on an empty object. With "MSFT"
    // and "AAPL" present the result is "AAPL".
    if (instruments.is_object() && !instruments.empty()) {
      order.instrument = instruments.begin().key();
    }
  }
  // Sold quantities are negative: -50 gives the sell word, while 50 and also 0 give the buy word.
  if (!order.side && order.quantity) {
    order.side = std::string(*order.quantity >= 0 ? words::kBuy : words::kSell);
  }
  if (!order.tif)
    order.tif = order.timeInForce;
  if (!order.issueTime && order.createdTime)
    order.issueTime = timestamp_text(*order.createdTime);
  // The last fill wins over the last modification. With neither, the field stays empty; the
  // creation time is not used for it.
  if (!order.transactionTime) {
    if (order.lastFillTime) {
      order.transactionTime = timestamp_text(*order.lastFillTime);
    } else if (order.modifiedTime) {
      order.transactionTime = timestamp_text(*order.modifiedTime);
    }
  }
}

std::string switched_account_text(const json& body) {
  if (!body.is_object())
    return {};
  auto it = body.find("accountId");
  if (it == body.end() || !it->is_string())
    return {};
  return it->get<std::string>();
}

std::vector<event::OrderRejection> scan_rejections(const json& body, const Diagnostics& diag) {
  std::vector<event::OrderRejection> out;
  if (!body.is_array())
    return out;
  // Gives a pointer into the body instead of a copy, so it is valid only while the body lives.
  // Null stands for both a missing key and a value that is not a string.
  const auto string_member = [](const json& object, std::string_view key) -> const std::string* {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
      return nullptr;
    return &it->get_ref<const std::string&>();
  };
  for (const json& element : body) {
    if (!element.is_object())
      continue;
    // Only a category that is a string names another kind of message; an
    // element without one is judged by its parameters.
    const std::string* category = string_member(element, "messageCategory");
    if (category != nullptr && *category != "TRADE_LOG")
      continue;
    auto parameters = element.find("parameters");
    if (parameters == element.end() || !parameters->is_object())
      continue;
    const std::string* status = string_member(*parameters, "orderStatus");
    if (status == nullptr || *status != words::kRejected)
      continue;
    // A rejection without a reason text is passed over entirely, neither logged nor returned.
    const std::string* reason = string_member(*parameters, "rejectReason");
    if (reason == nullptr || reason->empty())
      continue;
    const std::string* symbol = string_member(*parameters, "symbol");
    // `orderCode` is tried only when `orderKey` is missing or not a string; an empty `orderKey`
    // still wins.
    const std::string* code = string_member(*parameters, "orderKey");
    if (code == nullptr)
      code = string_member(*parameters, "orderCode");
    event::OrderRejection r{code ? *code : std::string(), symbol ? *symbol : std::string(),
                            *reason};
    // Logged before the move below, which may leave the strings of `r` empty.
    diag.problem(Log::Ws, "ORDER REJECTED: symbol={} reason={}\n", r.symbol, r.reason);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace corvane::dxtrade::push
