/*
 * Implements the public TWS client as a thin layer over a shared Core, which owns the socket, the
 * reader thread and the router. A request method checks its text, then hands the core an encoder
 * for the outgoing bytes and, for most requests, a factory for the route that will receive the
 * answer. The core's reader thread later feeds decoded messages through that route into the
 * returned subscription. Methods returning a vector drain such a subscription before they return,
 * while the others leave that to the caller. A failed text check returns before an id is taken or
 * anything is sent.
 */
#include "core/ibkr/tws/client.h"

#include "core/ibkr/tws/client_core.h"
#include "core/ibkr/tws/wire.h"

namespace corvane::tws {

using detail::collecting_route;
using detail::NoEnd;
using detail::Route;
using detail::Sink;
using detail::Slot;

namespace {

// "No security definition": a contract-details answer that is empty, not a failure.
constexpr int kNoSecurityDefinition = 200;

}  // namespace

// --- public interface -----------------------------------------------------

bool client_id_in_use(const BrokerError& error) {
  return handshake_refused_with(error, kClientIdInUse);
}

Result<std::shared_ptr<TwsClient>> TwsClient::connect(std::string_view address, int client_id,
                                                      ConnectOptions options) {
  // The core must be owned by a shared_ptr from the start: start_reader calls shared_from_this,
  // and order_stream hands out weak references to it.
  auto core = std::make_shared<Core>(std::move(options));
  // A failed handshake is cleaned up inside Core::connect, which closes the core itself. No
  // TwsClient exists yet at this point, so its destructor cannot do it.
  if (auto connected = core->connect(address, client_id); !connected) {
    return std::unexpected(connected.error());
  }
  // The constructor is private, so make_shared cannot reach it and the handle is built with new.
  return std::shared_ptr<TwsClient>(new TwsClient(std::move(core)));
}

TwsClient::TwsClient(std::shared_ptr<Core> core) : core_(std::move(core)) {}

// Closing without an error ends open requests with the "client released" text, shuts the socket
// down and joins the reader. If the last handle is released on the reader thread, close returns
// before the join, because a thread cannot join itself; the reader's own reference keeps the core
// alive until its loop ends.
TwsClient::~TwsClient() { core_->close(std::nullopt); }

int TwsClient::server_version() const noexcept { return core_->server_version_; }
// The reference points into the core, so copy the string if it has to outlive this handle. The
// value is set during connect, before the reader starts.
const std::string& TwsClient::connection_time() const noexcept { return core_->connection_time_; }
int TwsClient::client_id() const noexcept { return core_->client_id_; }
// This is only a snapshot: the reader or a failed write can close the connection right after it
// returns true, so callers still have to handle a failure from the next request.
bool TwsClient::is_connected() const noexcept { return core_->connected_; }
Result<int> TwsClient::next_order_id() { return core_->next_order_id(); }

namespace {

// The error names the field, not its content: a symbol containing "Ü" gives "invalid character in
// symbol (ASCII only)".
Status check_text(std::string_view what, std::string_view text) {
  if (!is_sendable_text(text)) {
    return std::unexpected(
        BrokerError::io("invalid character in " + std::string(what) + " (ASCII only)"));
  }
  return {};
}

// Stops at the first bad text, so the order of the list decides which field is reported when
// several are bad.
Status check_texts(
    std::initializer_list<std::pair<std::string_view, std::string_view>> named_texts) {
  for (auto [what, text] : named_texts) {
    if (auto ok = check_text(what, text); !ok) {
      return ok;
    }
  }
  return {};
}

// Every item of a finite request, within `limit`.
template <typename T>
Result<std::vector<T>> collect(Result<Subscription<T>> subscription,
                               std::chrono::milliseconds limit, std::string_view what) {
  if (!subscription) {
    return std::unexpected(subscription.error());
  }
  // The qualified name selects the collect declared directly in corvane::tws, which takes an open
  // subscription. This helper adds only the early return for a request that could not be started.
  return tws::collect(*subscription, limit, what);
}

}  // namespace

// The request timeout can apply twice: first while another managed-accounts request holds the
// slot, then again while waiting for the answer. With the default of 30 seconds, a call can
// therefore take about a minute.
Result<std::vector<std::string>> TwsClient::managed_accounts() {
  return collect(core_->request_by_slot<std::string>(
                     detail::kManagedAccountsSlot,
                     [max = core_->options_.max_rows](std::shared_ptr<Sink<std::string>> sink) {
                       // ManagedAccounts is given both as the end and as the row type, because a
                       // single message carries the whole answer. The empty braces mean there is
                       // no cancel to send.
                       return collecting_route<std::string, ManagedAccounts, ManagedAccounts>(
                           std::move(sink), {}, std::nullopt, max);
                     },
                     encode_req_managed_accounts()),
                 core_->options_.request_timeout, "managed accounts");
}

Result<Subscription<PositionRow>> TwsClient::positions() {
  return core_->request_by_slot<PositionRow>(
      detail::kPositionsSlot,
      [max = core_->options_.max_rows](std::shared_ptr<Sink<PositionRow>> sink) {
        // The positions cancel carries no request id. Core::dispatch therefore sends it before the
        // consumer sees the end; sent later, it could cancel the consumer's next positions request
        // instead.
        return collecting_route<PositionRow, PositionEnd, PositionRow>(
            std::move(sink), encode_cancel_positions(), std::nullopt, max);
      },
      encode_req_positions());
}

Result<Subscription<AccountSummaryRow>> TwsClient::account_summary(std::string_view group,
                                                                   std::string_view tags) {
  if (auto ok = check_texts({{"account group", group}, {"account summary tags", tags}}); !ok) {
    return std::unexpected(ok.error());
  }
  // Two callbacks are needed because the request id exists only once the core has assigned it, and
  // both the cancel and the request must carry that same id. The encoder borrows `group` and
  // `tags` by reference, so it must run before this method returns and must not be stored.
  return core_->request_by_id<AccountSummaryRow>(
      [max = core_->options_.max_rows](int req_id, std::shared_ptr<Sink<AccountSummaryRow>> sink) {
        return collecting_route<AccountSummaryRow, AccountSummaryEnd, AccountSummaryRow>(
            std::move(sink), encode_cancel_account_summary(req_id), std::nullopt, max);
      },
      [&](int req_id) { return encode_req_account_summary(req_id, group, tags); });
}

Result<Subscription<OpenOrdersItem>> TwsClient::all_open_orders() {
  return core_->request_by_slot<OpenOrdersItem>(
      detail::kOpenOrdersSlot,
      [max = core_->options_.max_rows](std::shared_ptr<Sink<OpenOrdersItem>> sink) {
        // Orders and their statuses arrive as separate messages and share one row limit, so an
        // order with one status uses two rows of `max_rows`.
        return collecting_route<OpenOrdersItem, OpenOrderEnd, OpenOrder, OrderStatus>(
            std::move(sink), {}, std::nullopt, max);
      },
      encode_req_all_open_orders());
}

Result<Subscription<CompletedOrder>> TwsClient::completed_orders(bool api_only) {
  return core_->request_by_slot<CompletedOrder>(
      detail::kCompletedOrdersSlot,
      [max = core_->options_.max_rows](std::shared_ptr<Sink<CompletedOrder>> sink) {
        return collecting_route<CompletedOrder, CompletedOrdersEnd, CompletedOrder>(
            std::move(sink), {}, std::nullopt, max);
      },
      encode_req_completed_orders(api_only));
}

Result<Subscription<ExecutionsItem>> TwsClient::executions(const ExecutionFilter& filter) {
  if (auto ok = check_texts({{"account", filter.account},
                             {"execution time", filter.time},
                             {"symbol", filter.symbol},
                             {"security type", filter.sec_type},
                             {"exchange", filter.exchange},
                             {"side", filter.side}});
      !ok) {
    return std::unexpected(ok.error());
  }
  return core_->request_by_id<ExecutionsItem>(
      [max = core_->options_.max_rows](int, std::shared_ptr<Sink<ExecutionsItem>> sink) {
        // Fills and commission reports go into the same stream as separate items, so a consumer
        // has to pair them itself.
        return collecting_route<ExecutionsItem, ExecutionDataEnd, Execution, CommissionReport>(
            std::move(sink), {}, std::nullopt, max);
      },
      [&](int req_id) { return encode_req_executions(req_id, filter); });
}

// Nothing is sent to the server; this only registers another listener with the router, so earlier
// order traffic is not replayed. The subscription holds the core weakly and does not keep the
// connection open.
Result<Subscription<OrderUpdate>> TwsClient::order_updates() { return core_->order_stream(); }

Result<Subscription<Pnl>> TwsClient::pnl(std::string_view account, std::string_view model_code) {
  if (auto ok = check_texts({{"account", account}, {"model code", model_code}}); !ok) {
    return std::unexpected(ok.error());
  }
  return core_->request_by_id<Pnl>(
      [](int req_id, std::shared_ptr<Sink<Pnl>> sink) {
        // NoEnd marks a stream that no message completes, and no row limit is passed because ticks
        // add up for as long as it is open. At one tick a second, a limit of 100,000 would be
        // reached after about 28 hours.
        return collecting_route<Pnl, NoEnd, Pnl>(std::move(sink), encode_cancel_pnl(req_id));
      },
      [&](int req_id) { return encode_req_pnl(req_id, account, model_code); });
}

namespace {

Status check_order(const Contract& contract, const Order& order) {
  return check_texts({{"symbol", contract.symbol},
                      {"security type", contract.sec_type},
                      {"exchange", contract.exchange},
                      {"primary exchange", contract.primary_exchange},
                      {"currency", contract.currency},
                      {"action", order.action},
                      {"order type", order.order_type},
                      {"time in force", order.tif},
                      {"account", order.account},
                      {"order reference", order.order_ref}});
}

}  // namespace

Status TwsClient::place_order(int order_id, const Contract& contract, const Order& order) {
  if (auto ok = check_order(contract, order); !ok) {
    return ok;
  }
  // The id is noted before the write, so another thread calling next_order_id meanwhile already
  // sees the raised counter. It stays noted even if the send fails.
  core_->note_order_id(order_id);
  return core_->send(encode_place_order(order_id, contract, order));
}

Result<Subscription<WhatIfResponse>> TwsClient::what_if_order(int order_id,
                                                              const Contract& contract,
                                                              Order order) {
  // `order` is a by-value copy, so the caller's order keeps its own flag. The flag must be set
  // before encoding, since it is what stops TWS from placing the order.
  order.what_if = true;
  if (auto ok = check_order(contract, order); !ok) {
    return std::unexpected(ok.error());
  }
  core_->note_order_id(order_id);
  return core_->what_if(order_id, encode_place_order(order_id, contract, order));
}

Result<Subscription<CancelResponse>> TwsClient::cancel_order(int order_id,
                                                             std::string_view manual_cancel_time) {
  if (auto ok = check_text("manual cancel time", manual_cancel_time); !ok) {
    return std::unexpected(ok.error());
  }
  // The answer is routed by the order id rather than a new request id, so the subscription follows
  // this one order.
  return core_->cancel(order_id, encode_cancel_order(order_id, manual_cancel_time));
}

Result<std::vector<ContractDescription>> TwsClient::matching_symbols(std::string_view pattern) {
  if (auto ok = check_text("symbol pattern", pattern); !ok) {
    return std::unexpected(ok.error());
  }
  // As with managed accounts, one message both carries the rows and ends the request, so
  // SymbolSamples fills both type positions.
  return collect(
      core_->request_by_id<ContractDescription>(
          [max = core_->options_.max_rows](int, std::shared_ptr<Sink<ContractDescription>> sink) {
            return collecting_route<ContractDescription, SymbolSamples, SymbolSamples>(
                std::move(sink), {}, std::nullopt, max);
          },
          [&](int req_id) { return encode_req_matching_symbols(req_id, pattern); }),
      core_->options_.request_timeout, "matching symbols");
}

Result<std::vector<ContractDetails>> TwsClient::contract_details(const Contract& contract) {
  if (auto ok = check_texts({{"symbol", contract.symbol},
                             {"security type", contract.sec_type},
                             {"exchange", contract.exchange},
                             {"currency", contract.currency}});
      !ok) {
    return std::unexpected(ok.error());
  }
  return collect(
      core_->request_by_id<ContractDetails>(
          [max = core_->options_.max_rows](int, std::shared_ptr<Sink<ContractDetails>> sink) {
            // Passing code 200 here turns that notice into a normal end with no rows. Callers
            // therefore get an empty vector for an unknown contract, and must check for it before
            // using the first element.
            return collecting_route<ContractDetails, ContractDataEnd, ContractDetails>(
                std::move(sink), {}, kNoSecurityDefinition, max);
          },
          [&](int req_id) { return encode_req_contract_data(req_id, contract); }),
      core_->options_.request_timeout, "contract details");
}

namespace {

Status check_contract(const Contract& contract) {
  return check_texts({{"symbol", contract.symbol},
                      {"security type", contract.sec_type},
                      {"exchange", contract.exchange},
                      {"primary exchange", contract.primary_exchange},
                      {"currency", contract.currency},
                      {"local symbol", contract.local_symbol},
                      {"trading class", contract.trading_class}});
}

}  // namespace

Result<Subscription<MarketDataItem>> TwsClient::market_data(const Contract& contract,
                                                            std::string_view generic_ticks) {
  if (auto ok = check_contract(contract); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_text("generic tick list", generic_ticks); !ok) {
    return std::unexpected(ok.error());
  }
  return core_->request_by_id<MarketDataItem>(
      [](int req_id, std::shared_ptr<Sink<MarketDataItem>> sink) {
        // The two listed notice codes are delivered as items and leave the stream open, so
        // consumers must be ready for notices among the ticks.
        return detail::streaming_route<MarketDataItem, TickPrice, TickSize, TickGeneric,
                                       TickString, TickReqParams, MarketDataType,
                                       TickSnapshotEnd>(
            std::move(sink), encode_cancel_mkt_data(req_id),
            {detail::kDelayedDataShown, detail::kPartlySubscribed});
      },
      [&](int req_id) { return encode_req_mkt_data(req_id, contract, generic_ticks); });
}

// Success means only that the request was written; no answer is awaited. The setting belongs to
// the connection, so it also affects other holders of this client, and it has to be sent before
// the market_data call it is meant for.
Status TwsClient::request_market_data_type(int type) {
  if (type < 1 || type > 4) {
    return std::unexpected(
        BrokerError::io("market data type must be 1 to 4, not " + std::to_string(type)));
  }
  return core_->send(encode_req_market_data_type(type));
}

Result<Subscription<DepthUpdate>> TwsClient::market_depth(const Contract& contract, int rows,
                                                          bool smart_depth) {
  if (auto ok = check_contract(contract); !ok) {
    return std::unexpected(ok.error());
  }
  return core_->request_by_id<DepthUpdate>(
      [smart_depth](int req_id, std::shared_ptr<Sink<DepthUpdate>> sink) {
        // The cancel repeats `smart_depth` from the request, so both must keep using the same
        // value. It is captured by value because the route is built from the core's callback.
        return detail::streaming_route<DepthUpdate, DepthUpdate>(
            std::move(sink), encode_cancel_mkt_depth(req_id, smart_depth));
      },
      [&](int req_id) { return encode_req_mkt_depth(req_id, contract, rows, smart_depth); });
}

Result<Subscription<TickByTick>> TwsClient::tick_by_tick(const Contract& contract,
                                                         std::string_view tick_type) {
  if (auto ok = check_contract(contract); !ok) {
    return std::unexpected(ok.error());
  }
  // The match is exact and case-sensitive: "BidAsk" passes, while "bidask" is refused here without
  // a round trip to the server. The fixed list also makes a separate character check of
  // `tick_type` unnecessary.
  if (tick_type != "Last" && tick_type != "AllLast" && tick_type != "BidAsk" &&
      tick_type != "MidPoint") {
    return std::unexpected(BrokerError::io("unknown tick-by-tick type " + std::string(tick_type)));
  }
  return core_->request_by_id<TickByTick>(
      [](int req_id, std::shared_ptr<Sink<TickByTick>> sink) {
        return detail::streaming_route<TickByTick, TickByTick>(std::move(sink),
                                                               encode_cancel_tick_by_tick(req_id));
      },
      [&](int req_id) { return encode_req_tick_by_tick(req_id, contract, tick_type); });
}

}  // namespace corvane::tws
