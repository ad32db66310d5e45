#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/broker.h"
#include "core/model/events.h"

// The platform's own word on an order it was sent: picked out of the event
// stream by the ids the submission gave, and read as what the trader needs
// to know (working, filled at what price, rejected and why).
namespace corvane::cli {

enum class ReportKind { Pending, Working, PartiallyFilled, Filled, Rejected, Cancelled, Other };

struct OrderReport {
  std::string order_id;  // as the platform reports it (a symbol for a position)
  std::string status;    // the platform's word, upper case
  ReportKind kind = ReportKind::Other;
  std::optional<double> fill_price;
  std::optional<double> filled_quantity;
  std::string reason;  // why it was rejected, when said
  std::string subject = "Order";  // what the line names: "Order", "Position"
};

// True for the kinds after which nothing more happens to the order.
bool is_final(ReportKind kind);

// Exit status 0 for an order the platform works on or filled, 1 otherwise.
bool is_success(ReportKind kind);

// What one order record says.
OrderReport report_of(const Order& order);

// Picks the reports on one sent order out of the event stream: orders by
// the platform's order id, else by the client order id sent with it; a
// rejection notice by the order id or by an order code the platform's
// reports on it gave (DXtrade names a rejection by the order's code).
class OrderWatch {
 public:
  explicit OrderWatch(SubmittedOrder sent);

  // The report `event` holds on the order, when it holds one.
  std::optional<OrderReport> on(const BrokerEvent& event);

 private:
  SubmittedOrder sent_;
  std::vector<std::string> codes_;
};

// "Order 1001 FILLED at 150.26", "Order 1001 REJECTED: reason", "Order 1001
// WORKING": one line with a line feed.
std::string report_line(const OrderReport& report);

}  // namespace corvane::cli
