/*
 * Turns the platform's order records and rejection notices into one OrderReport, and that report
 * into the line the trader reads. OrderWatch::on filters events by the ids it holds, report_of
 * classifies a matching record through kind_of, and report_line prints the outcome. The watch
 * learns codes from order records so that a later rejection notice can match, so one watch must
 * see the events in the order they arrive.
 */
#include "cli/trading/order_report.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/util/ascii.h"
#include "core/util/float_text.h"

namespace corvane::cli {

namespace {

ReportKind kind_of(const Order& order) {
  const std::string status = ascii_upper(order.status.value_or(""));
  if (status == words::kFilled)
    return ReportKind::Filled;
  if (status == words::kRejected)
    return ReportKind::Rejected;
  if (status == words::kCancelled || status == "CANCELED" || status == "EXPIRED")
    return ReportKind::Cancelled;
  // Tested after the whole words, so any status that contains PARTIAL, such as PARTIALLY_FILLED,
  // lands here.
  if (status.find("PARTIAL") != std::string::npos)
    return ReportKind::PartiallyFilled;
  // The quantity refines the word: WORKING with 30 filled is PartiallyFilled, with 0 or no
  // quantity it stays Working.
  if (status == words::kWorking || status == "NEW" || status == "ACCEPTED")
    return order.filledQuantity.value_or(0) > 0 ? ReportKind::PartiallyFilled : ReportKind::Working;
  if (status == words::kPending)
    return ReportKind::Pending;
  return ReportKind::Other;
}

bool matches(const Order& order, const SubmittedOrder& sent) {
  if (sent.order_id)
    return order.orderId == sent.order_id;
  // The first test keeps two unset client ids from comparing equal, which would match a stranger's
  // order.
  return sent.client_order_id && order.clientOrderId == sent.client_order_id;
}

}  // namespace

OrderReport report_of(const Order& order) {
  OrderReport r;
  r.order_id = order.orderId.value_or("");
  r.status = ascii_upper(order.status.value_or("UNKNOWN"));
  r.kind = kind_of(order);
  r.fill_price = order.averagePrice;
  r.filled_quantity = order.filledQuantity;
  r.reason = order.rejectReason.value_or("");
  return r;
}

bool is_final(ReportKind kind) {
  return kind == ReportKind::Filled || kind == ReportKind::Rejected ||
         kind == ReportKind::Cancelled;
}

bool is_success(ReportKind kind) {
  return kind == ReportKind::Working || kind == ReportKind::PartiallyFilled ||
         kind == ReportKind::Filled;
}

// The order id is known as a code from the start, so a rejection notice that names it matches
// before any order record came.
OrderWatch::OrderWatch(SubmittedOrder sent) : sent_(std::move(sent)) {
  if (sent_.order_id)
    codes_.push_back(*sent_.order_id);
}

std::optional<OrderReport> OrderWatch::on(const BrokerEvent& event) {
  const SubmittedOrder& sent = sent_;
  if (const auto* orders = std::get_if<event::Orders>(&event)) {
    // The last of a batch is the newest word on it.
    std::optional<OrderReport> found;
    for (const Order& order : orders->orders) {
      if (!matches(order, sent))
        continue;
      // Both ids are kept, once each, because a rejection notice may name either of them.
      for (const auto& code : {order.orderCode, order.orderId}) {
        if (code && std::ranges::find(codes_, *code) == codes_.end())
          codes_.push_back(*code);
      }
      OrderReport r = report_of(order);
      if (r.order_id.empty())
        r.order_id = sent.order_id.value_or("");
      found = std::move(r);
    }
    return found;
  }
  if (const auto* rejection = std::get_if<event::OrderRejection>(&event)) {
    if (std::ranges::find(codes_, rejection->code) == codes_.end())
      return std::nullopt;
    OrderReport r;
    r.order_id = sent.order_id.value_or(rejection->code);
    r.status = std::string(words::kRejected);
    r.kind = ReportKind::Rejected;
    r.reason = rejection->reason;
    return r;
  }
  return std::nullopt;
}

std::string report_line(const OrderReport& report) {
  std::string line = fmt::format("{} {} {}", report.subject, report.order_id, report.status);
  // A partial fill of 30 reads "Order 1001 PARTIALLY_FILLED at 150.26 (30 filled)"; without a
  // price the line ends after the status.
  if ((report.kind == ReportKind::Filled || report.kind == ReportKind::PartiallyFilled) &&
      report.fill_price) {
    line += " at " + display_float_text(*report.fill_price);
    if (report.kind == ReportKind::PartiallyFilled && report.filled_quantity)
      line += fmt::format(" ({} filled)", display_float_text(*report.filled_quantity));
  }
  if (report.kind == ReportKind::Rejected && !report.reason.empty())
    line += ": " + report.reason;
  return line + '\n';
}

}  // namespace corvane::cli
