// GCC 12 reports the move of a variant of variants out of a subscription
// (OrderUpdate inside Polled) as possibly uninitialised; it is not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "core/ibkr/streams.h"

#include <map>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/ibkr/account_data.h"
#include "core/ibkr/tws_vocabulary.h"
#include "core/model/diagnostics.h"
#include "core/util/thread_name.h"

namespace corvane::ibkr {

namespace {

// Each tick triggers a fresh account summary, and the tick's three P&L figures are then written
// over it, so one event carries both.
void pnl_thread(std::shared_ptr<Shared> shared, tws::Subscription<tws::Pnl> pnl,
                EventSender sender) {
  // Copied once because the P&L subscription covers a single account; reading the selection again
  // after a switch would label its ticks with the wrong one.
  const std::string account = shared->selected_account();
  for (;;) {
    // This wait does not look at `shutdown`. The thread gets out of it when the closing connection
    // ends the subscription.
    auto tick = pnl.next();
    if (!tick || !*tick) {
      break;  // the subscription ended or failed
    }
    auto client = shared->client_handle();
    if (!client) {
      break;
    }
    auto summary = read_account_summary(**client, account, shared->read_limit);
    // The copy must go before the next wait. Held across `next`, it could be the last handle, and
    // the connection whose closing ends that wait would never close.
    client->reset();
    if (!summary) {
      // A tick without the summary would show every other metric as gone.
      shared->diagnostics->problem(Log::Ibkr, "failed to fetch account summary: {}\n", summary.error().message());
      continue;
    }
    // A read that succeeds without a summary still yields an event, with default metrics plus the
    // figures of this tick.
    AccountMetrics metrics = summary->value_or(AccountMetrics{});
    const tws::Pnl& p = **tick;
    metrics.openPl = p.unrealized_pnl;
    metrics.dayClosedPl = p.realized_pnl.value_or(0.0);
    metrics.dayNetPl = p.daily_pnl;
    if (!sender.send(event::MetricsUpdate{account, std::move(metrics)})) {
      break;
    }
  }
  shared->diagnostics->progress(Log::Ibkr, "P&L stream thread exited\n");
}

// Notices naming an order that answer a cancel rather than refuse the order:
// cancelled (202), and cannot be cancelled (161, 10147, 10148).
bool answers_a_cancel(int code) {
  return code == 202 || code == 161 || code == 10147 || code == 10148;
}

// TWS refusing an order this broker placed (201 "Order rejected - reason:",
// and any other failure naming its id), as the event a command waiting for
// that order hears.
std::optional<event::OrderRejection> order_rejection(const Shared& shared,
                                                     const tws::ErrorNotice& notice) {
  if (notice.id < 0 || tws::is_informational(notice.code) || answers_a_cancel(notice.code)) {
    return std::nullopt;
  }
  auto symbol = shared.placed_symbol(notice.id);
  if (!symbol) {
    return std::nullopt;
  }
  std::string reason = notice.message.empty() ? fmt::format("TWS error {}", notice.code)
                                              : notice.message;
  return event::OrderRejection{std::to_string(notice.id), std::move(*symbol), std::move(reason)};
}

void order_thread(std::shared_ptr<Shared> shared, tws::Subscription<tws::OrderUpdate> updates,
                  EventSender sender, std::chrono::milliseconds idle) {
  std::map<int, tws::OpenOrder> open_orders;
  std::map<int, tws::OrderStatus> order_statuses;
  // TWS reports the orders of every account of the login; another account's
  // order must not reach the front end as the selected account's.
  // `ended_by`: an OPEN_ORDER's own state that ends the order without a fill
  // (Inactive after a refusal, Cancelled), which is newer than the status
  // message before it: the order must not read as working any more. A fill
  // waits for its status message, which carries the figures.
  auto send_order = [&](const tws::OpenOrder& open, const tws::OrderStatus* status,
                        std::string_view ended_by) {
    std::string account = shared->selected_account();
    if (open.order.account != account) {
      return true;
    }
    Order order = to_order(open, status);
    if (!ended_by.empty()) {
      order.status = order_status_from_tws(ended_by);
    }
    return sender.send(event::Orders{std::move(account), {std::move(order)}});
  };
  auto ends_unfilled = [](const std::string& state) {
    return state == "Inactive" || state == "Cancelled" || state == "ApiCancelled";
  };
  while (!shared->shutdown) {
    auto polled = updates.try_next();
    if (!polled || std::holds_alternative<tws::Ended>(*polled)) {
      break;  // the client is gone: no order message can come any more
    }
    if (std::holds_alternative<tws::NothingYet>(*polled)) {
      std::this_thread::sleep_for(idle);
      continue;
    }
    auto& update = std::get<tws::OrderUpdate>(*polled);
    bool sent = true;
    if (auto* open = std::get_if<tws::OpenOrder>(&update)) {
      if (open->order.what_if) {
        continue;  // what an order would do, not an order
      }
      int id = open->order_id;
      auto& stored = open_orders[id] = std::move(*open);
      auto status = order_statuses.find(id);
      const std::string& state = stored.order_state.status;
      sent = send_order(stored, status == order_statuses.end() ? nullptr : &status->second,
                        ends_unfilled(state) ? std::string_view(state) : std::string_view());
    } else if (auto* status = std::get_if<tws::OrderStatus>(&update)) {
      int id = status->order_id;
      auto& stored = order_statuses[id] = std::move(*status);
      if (auto open = open_orders.find(id); open != open_orders.end()) {
        sent = send_order(open->second, &stored, {});
      }
    } else if (auto* notice = std::get_if<tws::ErrorNotice>(&update)) {
      if (auto rejection = order_rejection(*shared, *notice)) {
        shared->diagnostics->debug(Log::Ibkr, "order {} rejected: {}\n", rejection->code,
                                   rejection->reason);
        sent = sender.send(std::move(*rejection));
      }
    }
    if (!sent) {
      break;
    }
  }
  shared->diagnostics->progress(Log::Ibkr, "order stream thread exited\n");
}

// TWS went away: nothing more can come on this connection, so the stream
// ends and the command hears it (a watch connects anew) rather than waiting
// on a stream that only retries its polls.
bool lost(const Shared& shared) {
  auto client = shared.client_handle();
  if (!client || (*client)->is_connected()) {
    return false;
  }
  shared.diagnostics->problem(Log::Ibkr, "the connection to TWS/Gateway was lost\n");
  return true;
}

void polling_thread(std::shared_ptr<Shared> shared, tws::Subscription<tws::OrderUpdate> updates,
                    tws::Subscription<tws::Pnl> pnl, EventSender sender, StreamTimings timings) {
  start_named_thread("ib-pnl", pnl_thread, shared, std::move(pnl), sender).detach();
  start_named_thread("ib-orders", order_thread, shared, std::move(updates), sender,
                     timings.order_idle)
      .detach();
  for (;;) {
    bool stop = false;
    for (int i = 0; i < timings.poll_steps && !stop; ++i) {
      stop = shared->shutdown || lost(*shared);
      if (!stop) {
        std::this_thread::sleep_for(timings.poll_step);
      }
    }
    if (stop) {
      break;
    }
    auto client = shared->client_handle();
    if (!client) {
      break;
    }
    std::string account = shared->selected_account();
    auto positions = read_positions(**client, account, shared->read_limit);
    client->reset();
    if (!positions && lost(*shared)) {
      break;
    }
    if (!positions) {
      // An empty list would say the account holds nothing; the next poll retries.
      shared->diagnostics->problem(Log::Ibkr, "failed to fetch positions: {}\n", positions.error().message());
      continue;
    }
    if (!sender.send(event::Positions{std::move(account), std::move(*positions)})) {
      break;
    }
  }
  // The stream is over: market data must not keep its receiver waiting.
  shared->drop_event_sender();
  shared->diagnostics->progress(Log::Ibkr, "position polling thread exited\n");
}

}  // namespace

StreamStarter make_stream_starter(std::shared_ptr<Shared> shared,
                                  tws::Subscription<tws::OrderUpdate> order_updates,
                                  tws::Subscription<tws::Pnl> pnl, StreamTimings timings) {
  // Made now so that market data subscribed before the stream starts is
  // queued for it rather than lost.
  auto [events, events_receiver] = Channel<BrokerEvent>::open();
  shared->set_event_sender(events);
  return StreamStarter([shared = std::move(shared), updates = std::move(order_updates),
                        pnl = std::move(pnl), timings, sender = std::move(events),
                        receiver = std::move(events_receiver)]() mutable -> Result<EventStream> {
    std::thread poller =
        start_named_thread("ib-positions", polling_thread, std::move(shared), std::move(updates),
                           std::move(pnl), std::move(sender), timings);
    return EventStream{std::move(receiver), ThreadHandle(std::move(poller))};
  });
}

}  // namespace corvane::ibkr
