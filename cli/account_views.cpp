/*
 * Prints a broker state as text for a terminal: a status summary and tables of positions, orders
 * and accounts. Each view reads the const state it is given, writes to the caller's stream and
 * keeps nothing, so the views can be called in any order. Missing data does not stop a view: the
 * status leaves the line out, while the tables print zero or a substitute text. Table headings and
 * rows state their column widths separately, so a width has to be changed in both.
 */
#include "cli/account_views.h"

#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/columns.h"

namespace corvane::cli {

namespace {

// An account that does not say whether it is paper money is shown as Live.
std::string_view live_or_paper(const Account& account) {
  return account.paperMoney.value_or(false) ? "Paper" : "Live";
}

}  // namespace

void show_status(const BrokerState& state, std::ostream& out) {
  out << "=== Account Status ===\n";
  if (const auto& account = state.current_account) {
    out << fmt::format("Account:  {} ({})\n", account->id, or_unknown(account->accountCode));
    out << fmt::format("Type:     {}\n", live_or_paper(*account));
    if (account->currency)
      out << fmt::format("Currency: {}\n", *account->currency);
  }
  if (const auto& m = state.metrics) {
    out << "\n--- Metrics ---\n";
    auto line = [&](std::string_view label, const std::optional<double>& value) {
      // An unset metric gets no line, so it cannot be mistaken for a balance of 0.00.
      if (value)
        out << label << right(fixed(*value, 2), 12) << '\n';
    };
    line("Equity:          ", m->equity);
    line("Cash Balance:    ", m->cashWithoutLoan);
    line("Available Funds: ", m->availableFunds);
    line("Open P&L:        ", m->openPl);
    line("Initial Margin:  ", m->initialMargin);
  }
  out << '\n';
  out << fmt::format("Positions: {}\n", state.positions.size());
  out << fmt::format("Orders:    {}\n", state.orders.size());
}

void show_positions(const BrokerState& state, std::ostream& out) {
  if (state.positions.empty()) {
    out << "No open positions.\n";
    return;
  }
  out << left("Symbol", 10) << ' ' << right("Qty", 8) << ' ' << right("Cost", 12) << ' '
      << right("Cost Basis", 12) << '\n';
  out << std::string(46, '-') << '\n';
  for (const auto& p : state.positions) {
    // Falls back from the symbol to the position code and then to "?". The view points into p or
    // at a literal, so it stays valid for this row without a copy.
    std::string_view symbol = "?";
    if (p.symbol) {
      symbol = *p.symbol;
    } else if (p.positionKey && p.positionKey->positionCode) {
      symbol = *p.positionKey->positionCode;
    }
    out << left(symbol, 10) << ' ' << right(fixed(p.quantity.value_or(0.0), 1), 8) << ' '
        << right(fixed(p.cost.value_or(0.0), 2), 12) << ' '
        << right(fixed(p.costBasis.value_or(0.0), 2), 12) << '\n';
  }
}

void show_orders(const BrokerState& state, std::ostream& out) {
  if (state.orders.empty()) {
    out << "No pending orders.\n";
    return;
  }
  out << left("Symbol", 10) << ' ' << right("Side", 6) << ' ' << right("Type", 8) << ' '
      << right("Qty", 8) << ' ' << right("Price", 10) << ' ' << right("Status", 10) << '\n';
  // The six columns and the five spaces between them: 10 + 6 + 8 + 8 + 10 + 10 + 5 = 57.
  out << std::string(57, '-') << '\n';
  for (const auto& o : state.orders) {
    // Orders without legs (every Interactive Brokers order) carry their own
    // quantity and limit price.
    const OrderLeg* leg = (o.legs && !o.legs->empty()) ? &o.legs->front() : nullptr;
    // An order with several legs shows the first one's figures. If that leg lacks a value, zero is
    // printed and the order's own value is not consulted.
    const double quantity = (leg ? leg->quantity : o.quantity).value_or(0.0);
    const double price = (leg ? leg->price : o.limitPrice).value_or(0.0);
    out << left(or_unknown(o.instrument), 10) << ' ' << right(or_unknown(o.side), 6) << ' '
        << right(or_unknown(o.type), 8) << ' ' << right(fixed(quantity, 1), 8) << ' '
        << right(fixed(price, 2), 10) << ' ' << right(or_unknown(o.status), 10) << '\n';
  }
}

void show_accounts(const BrokerState& state, std::ostream& out) {
  out << "=== Accounts ===\n";
  for (const auto& a : state.accounts) {
    std::string assets;
    if (a.tradeAssetTypes)
      assets = fmt::format("{}", fmt::join(*a.tradeAssetTypes, ", "));
    // With no current account, no row gets the star.
    const bool current = state.current_account && state.current_account->id == a.id;
    out << fmt::format("  {} ({}) - {} {}{}\n", a.id, or_unknown(a.accountCode), live_or_paper(a),
                       assets, current ? " *" : "");
  }
}

}  // namespace corvane::cli
