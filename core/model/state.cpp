/*
 * Folds incoming broker events into one in-memory picture of the trading session. `apply_event`
 * hands each event to the `on` overload for its type, and those overloads share the current
 * account as their pivot: it decides whether metrics, orders and positions are stored, parked or
 * dropped. Metrics are also cached by account id, so an account change can restore them, while
 * orders and positions start empty unless a parked list is waiting. Lists that arrive before an
 * account is known stay parked until the next account list claims or discards them.
 */
#include "core/model/state.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "core/model/debug_form.h"
#include "core/model/diagnostics.h"

namespace corvane {

// The visitor is generic, so overload resolution on `on` picks the handler at compile time. The
// event is taken by value and moved through, which lets handlers move its lists into the state
// instead of copying them.
void BrokerState::apply_event(BrokerEvent event, const Diagnostics& diag) {
  std::visit([this, &diag](auto&& e) { on(std::move(e), diag); }, std::move(event));
}

// With no current account every id matches, so early metrics show at once. The order and position
// handlers test for that case before calling this, because they park instead.
bool BrokerState::account_matches(std::string_view account_id) const {
  return account_id.empty() || !current_account || current_account->id == account_id;
}

std::optional<std::string> BrokerState::current_account_id() const {
  if (!current_account)
    return std::nullopt;
  return current_account->id;
}

// Only the key's presence counts, not its value: for account id "A1" the key looked up is
// "DEFAULT_ORDER_ROUTE_A1 STOCK".
bool BrokerState::has_default_stock_route() const {
  if (!current_account)
    return false;
  return user_settings.contains(
      fmt::format("DEFAULT_ORDER_ROUTE_{} {}", current_account->id, "STOCK"));
}

// A symbol already present is kept. The lookup sees only the instruments stored at the time of the
// call; with no match the symbol stays without a value.
void BrokerState::fill_symbols(std::vector<Position>& list) const {
  for (auto& position : list) {
    if (position.symbol || !position.positionKey || !position.positionKey->instrumentId)
      continue;
    const std::string& wanted = *position.positionKey->instrumentId;
    auto it = std::find_if(instruments.begin(), instruments.end(),
                           [&](const Instrument& i) { return i.id && *i.id == wanted; });
    if (it != instruments.end())
      position.symbol = it->symbol;
  }
}

void BrokerState::on(event::Accounts&& e, const Diagnostics& diag) {
  // Copied before `current_account` is replaced below, since the comparison needs the previous id.
  const std::optional<std::string> old_id = current_account_id();
  std::optional<std::string> new_id;
  if (e.current)
    new_id = e.current->id;
  diag.debug(Log::State, "ACCOUNTS: old_current={} new_current={} available={}\n",
             debug_form(old_id), debug_form(new_id), e.accounts.size());

  // A repeated list with the same current id keeps metrics, positions and orders. On a change,
  // metrics that arrived early under the new id come back from the cache.
  if (old_id != new_id) {
    metrics.reset();
    if (new_id) {
      if (auto cached = metrics_cache.find(*new_id); cached != metrics_cache.end()) {
        metrics = cached->second;
      }
    }
    positions.clear();
    orders.clear();
    diag.debug(Log::State, "Account changed \u2014 metrics_cached={}\n", metrics.has_value());
  }

  current_account = std::move(e.current);
  accounts = std::move(e.accounts);

  if (current_account) {
    const std::string& id = current_account->id;
    if (auto parked = pending_positions.find(id); parked != pending_positions.end()) {
      // Moved out before the erase, which destroys the map's entry.
      std::vector<Position> list = std::move(parked->second);
      pending_positions.erase(parked);
      fill_symbols(list);
      diag.debug(Log::State, "Applying {} buffered positions for account {}\n", list.size(), id);
      positions = std::move(list);
    }
    if (auto parked = pending_orders.find(id); parked != pending_orders.end()) {
      std::vector<Order> list = std::move(parked->second);
      pending_orders.erase(parked);
      diag.debug(Log::State, "Applying {} buffered orders for account {}\n", list.size(), id);
      orders = std::move(list);
    }
  }
  // Lists parked for other accounts are dropped here, even when the event names no current
  // account.
  pending_positions.clear();
  pending_orders.clear();
}

void BrokerState::on(event::AccountSwitched&& e, const Diagnostics& diag) {
  const std::optional<std::string> old_id = current_account_id();
  diag.debug(Log::State, "ACCOUNT_SWITCHED: old={} new={}\n", debug_form(old_id), e.account_id);
  auto found = std::find_if(accounts.begin(), accounts.end(),
                            [&](const Account& a) { return a.id == e.account_id; });
  // An unknown id leaves the whole state as it was.
  if (found == accounts.end()) {
    diag.debug(Log::State, "ACCOUNT_SWITCHED: account {} not found in accounts list\n",
               e.account_id);
    return;
  }
  // Must be worked out from the old id. Switching to the account already in use keeps its
  // positions and orders, though metrics are still reloaded from the cache.
  const bool same = old_id == e.account_id;
  current_account = *found;
  metrics.reset();
  if (auto cached = metrics_cache.find(e.account_id); cached != metrics_cache.end()) {
    metrics = cached->second;
  }
  if (!same) {
    positions.clear();
    orders.clear();
  }
  diag.debug(Log::State, "Switched to account {}, same={}, metrics_cached={}\n", e.account_id, same,
             metrics.has_value());
}

void BrokerState::on(event::MetricsUpdate&& e, const Diagnostics& diag) {
  const bool matches = account_matches(e.account_id);
  diag.debug(Log::State, "ACCOUNT_METRICS accountId={} current={} matches={}\n", e.account_id,
             debug_form(current_account_id()), matches);
  // Cached for accounts other than the current one too, so a later switch finds them. This copy
  // has to come before the move below.
  if (!e.account_id.empty())
    metrics_cache.insert_or_assign(e.account_id, e.metrics);
  if (matches) {
    diag.debug(Log::State, "Metrics values: equity={} bp={} openPl={} dayRpl={}\n",
               debug_form(e.metrics.equity), debug_form(e.metrics.stockBuyingPower),
               debug_form(e.metrics.openPl), debug_form(e.metrics.dayClosedPl));
    metrics = std::move(e.metrics);
  }
}

void BrokerState::on(event::Orders&& e, const Diagnostics&) {
  if (!current_account && !e.account_id.empty()) {
    // A later list for the same account replaces the parked one; the two are not merged.
    pending_orders.insert_or_assign(std::move(e.account_id), std::move(e.orders));
    return;
  }
  // A list for another account is discarded, not cached.
  if (account_matches(e.account_id))
    orders = std::move(e.orders);
}

void BrokerState::on(event::Positions&& e, const Diagnostics&) {
  if (!current_account && !e.account_id.empty()) {
    pending_positions.insert_or_assign(std::move(e.account_id), std::move(e.positions));
    return;
  }
  if (account_matches(e.account_id)) {
    // Parked positions skip this step and get their symbols when the account list arrives.
    fill_symbols(e.positions);
    positions = std::move(e.positions);
  }
}

void BrokerState::on(event::Instruments&& e, const Diagnostics& diag) {
  // Lists run to tens of thousands of entries: find each symbol's place
  // through an index rather than by a scan of the stored list per entry.
  std::unordered_map<std::optional<std::string>, std::size_t> at;
  at.reserve(instruments.size() + e.instruments.size());
  // Maps to positions in the vector, not pointers, because `push_back` may reallocate. Instruments
  // without a symbol share one key, so at most one is held.
  for (std::size_t i = 0; i < instruments.size(); ++i)
    at.emplace(instruments[i].symbol, i);
  for (auto& instrument : e.instruments) {
    diag.debug(Log::State, "INSTRUMENT sym={} additionalFields={}\n", debug_form(instrument.symbol),
               debug_form(instrument.additionalFields));
    if (auto same = at.find(instrument.symbol); same != at.end()) {
      // Replaces the whole record in its old place; fields missing from the new one are not
      // carried over.
      instruments[same->second] = std::move(instrument);
    } else {
      // Indexed before the push: the current size is the new entry's position (3 stored, so index
      // 3), and the symbol is still there to read before the move. A repeat within the same event
      // then finds it.
      at.emplace(instrument.symbol, instruments.size());
      instruments.push_back(std::move(instrument));
    }
  }
}

void BrokerState::on(event::PriceUpdate&& e, const Diagnostics& diag) {
  diag.debug(Log::State, "PRICE_UPDATE symbol={} bid={} ask={} last={}\n", e.symbol,
             debug_form(e.bid), debug_form(e.ask), debug_form(e.last));
  // Updates are partial, so a field without a value keeps the stored one: after bid 10 and ask 11,
  // an update with only bid 10.5 leaves ask at 11. `delayed` is overwritten each time.
  auto [it, inserted] = quotes.try_emplace(e.symbol);
  event::PriceUpdate& stored = it->second;
  if (inserted)
    stored.symbol = e.symbol;
  if (e.bid)
    stored.bid = e.bid;
  if (e.ask)
    stored.ask = e.ask;
  if (e.last)
    stored.last = e.last;
  if (e.time)
    stored.time = e.time;
  if (e.volume)
    stored.volume = e.volume;
  if (e.bid_size)
    stored.bid_size = e.bid_size;
  if (e.ask_size)
    stored.ask_size = e.ask_size;
  stored.delayed = e.delayed;
}

void BrokerState::on(event::ShortLocateDestinations&& e, const Diagnostics& diag) {
  diag.debug(Log::State, "SHORT_LOCATE_DESTINATIONS: {}\n", debug_form(e.destinations));
  short_locate_destinations = std::move(e.destinations);
}

void BrokerState::on(event::ShortLocateUpdate&& e, const Diagnostics& diag) {
  diag.debug(Log::State, "SHORT_LOCATE_UPDATE: id={} symbol={} status={}\n", e.request.id,
             e.request.symbol, e.request.status);
  auto same = std::find_if(short_locate_requests.begin(), short_locate_requests.end(),
                           [&](const ShortLocateRequest& r) { return r.id == e.request.id; });
  // Replacing in place keeps the request's position in first-arrival order.
  if (same != short_locate_requests.end()) {
    *same = std::move(e.request);
  } else {
    short_locate_requests.push_back(std::move(e.request));
  }
}

void BrokerState::on(event::OrderRejection&& e, const Diagnostics& diag) {
  diag.debug(Log::State, "ORDER_REJECTION: code={} symbol={} reason={}\n", e.code, e.symbol,
             e.reason);
  for (auto& order : orders) {
    // The empty checks stop a blank code or symbol from matching an order whose own field is an
    // empty string.
    const bool by_code = !e.code.empty() && (order.orderCode == e.code || order.orderId == e.code);
    // A symbol alone could fit several orders, so it counts only for those already marked
    // rejected. The loop goes on after a match, and every matching order gets the reason.
    const bool by_symbol =
        !e.symbol.empty() && order.instrument == e.symbol && order.status == words::kRejected;
    if (by_code || by_symbol)
      order.rejectReason = e.reason;
  }
}

void BrokerState::on(event::DefaultRoutes&& e, const Diagnostics& diag) {
  diag.debug(Log::State, "DEFAULT_ROUTES: {}\n", debug_form(e.routes));
  default_routes = std::move(e.routes);
}

void BrokerState::on(event::UserSettings&& e, const Diagnostics& diag) {
  diag.debug(Log::State, "USER_SETTINGS: {} keys\n", e.settings.size());
  // Replaces the whole map, so a key missing from the newest event is gone, and
  // `has_default_stock_route` follows that.
  user_settings = std::move(e.settings);
}

}  // namespace corvane
