#pragma once

// One function per request the client sends, each returning the whole frame
// (length prefix included) at server version 176. The caller checks that user
// text is sendable (`is_sendable_text`) before encoding.

#include <string>
#include <string_view>

#include "core/ibkr/tws/messages.h"

namespace corvane::tws {

namespace out {
inline constexpr int kReqMktData = 1;
inline constexpr int kReqExecutions = 7;
inline constexpr int kCancelMktData = 2;
inline constexpr int kPlaceOrder = 3;
inline constexpr int kCancelOrder = 4;
inline constexpr int kReqOpenOrders = 5;
inline constexpr int kReqIds = 8;
inline constexpr int kReqContractData = 9;
inline constexpr int kReqMktDepth = 10;
inline constexpr int kCancelMktDepth = 11;
inline constexpr int kReqAllOpenOrders = 16;
inline constexpr int kReqManagedAccts = 17;
inline constexpr int kReqCurrentTime = 49;
inline constexpr int kReqMarketDataType = 59;
inline constexpr int kReqPositions = 61;
inline constexpr int kReqAccountSummary = 62;
inline constexpr int kCancelAccountSummary = 63;
inline constexpr int kCancelPositions = 64;
inline constexpr int kStartApi = 71;
inline constexpr int kReqMatchingSymbols = 81;
inline constexpr int kReqPnl = 92;
inline constexpr int kCancelPnl = 93;
inline constexpr int kReqTickByTickData = 97;
inline constexpr int kCancelTickByTickData = 98;
inline constexpr int kReqCompletedOrders = 99;
}  // namespace out

// The 30-tag list asked for by the account summary (the last one relays the
// per-currency cash balances).
inline constexpr std::string_view kAllAccountSummaryTags =
    "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,"
    "EquityWithLoanValue,PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,SMA,"
    "InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,"
    "FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity,LookAheadNextChange,"
    "LookAheadInitMarginReq,LookAheadMaintMarginReq,LookAheadAvailableFunds,"
    "LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:ALL";

std::string encode_start_api(int client_id);
std::string encode_req_ids();
std::string encode_req_managed_accounts();
std::string encode_req_positions();
std::string encode_cancel_positions();
std::string encode_req_account_summary(int req_id, std::string_view group, std::string_view tags);
std::string encode_cancel_account_summary(int req_id);
std::string encode_req_all_open_orders();
std::string encode_req_open_orders();
std::string encode_req_pnl(int req_id, std::string_view account, std::string_view model_code);
std::string encode_cancel_pnl(int req_id);
std::string encode_place_order(int order_id, const Contract& contract, const Order& order);
std::string encode_cancel_order(int order_id, std::string_view manual_cancel_time);
std::string encode_req_matching_symbols(int req_id, std::string_view pattern);
std::string encode_req_contract_data(int req_id, const Contract& contract);
std::string encode_req_current_time();
// `api_only`: only the orders placed through the API, not those entered in TWS.
std::string encode_req_completed_orders(bool api_only);
std::string encode_req_executions(int req_id, const ExecutionFilter& filter);

// The shortable ticks (46 value, 89 share count) as a generic tick list.
inline constexpr std::string_view kShortableTicks = "236";

// A streaming market-data request (never a snapshot: generic ticks need a
// stream, which the caller cancels).
std::string encode_req_mkt_data(int req_id, const Contract& contract,
                                std::string_view generic_ticks);
std::string encode_cancel_mkt_data(int req_id);
// 1 live, 2 frozen, 3 delayed, 4 delayed-frozen; for this client's later requests.
std::string encode_req_market_data_type(int type);
std::string encode_req_mkt_depth(int req_id, const Contract& contract, int rows, bool smart_depth);
std::string encode_cancel_mkt_depth(int req_id, bool smart_depth);
// `tick_type`: "Last", "AllLast", "BidAsk" or "MidPoint" (live ticks only).
std::string encode_req_tick_by_tick(int req_id, const Contract& contract,
                                    std::string_view tick_type);
std::string encode_cancel_tick_by_tick(int req_id);

}  // namespace corvane::tws
