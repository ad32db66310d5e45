#pragma once

// Decodes one frame payload received from TWS/IB Gateway at server version 176.
// Pure functions over bytes, safe to call from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "core/ibkr/tws/messages.h"

namespace corvane::tws {

// Message ids the server sends (the ones this client looks at).
namespace in {
inline constexpr int kTickPrice = 1;
inline constexpr int kTickSize = 2;
inline constexpr int kOrderStatus = 3;
inline constexpr int kErrMsg = 4;
inline constexpr int kOpenOrder = 5;
inline constexpr int kNextValidId = 9;
inline constexpr int kContractData = 10;
inline constexpr int kExecutionData = 11;
inline constexpr int kMarketDepth = 12;
inline constexpr int kMarketDepthL2 = 13;
inline constexpr int kManagedAccts = 15;
inline constexpr int kTickGeneric = 45;
inline constexpr int kTickString = 46;
inline constexpr int kCurrentTime = 49;
inline constexpr int kContractDataEnd = 52;
inline constexpr int kOpenOrderEnd = 53;
inline constexpr int kExecutionDataEnd = 55;
inline constexpr int kTickSnapshotEnd = 57;
inline constexpr int kMarketDataType = 58;
inline constexpr int kCommissionReport = 59;
inline constexpr int kPositionData = 61;
inline constexpr int kPositionEnd = 62;
inline constexpr int kAccountSummary = 63;
inline constexpr int kAccountSummaryEnd = 64;
inline constexpr int kSymbolSamples = 79;
inline constexpr int kTickReqParams = 81;
inline constexpr int kPnl = 94;
inline constexpr int kTickByTick = 99;
inline constexpr int kOrderBound = 100;
inline constexpr int kCompletedOrder = 101;
inline constexpr int kCompletedOrdersEnd = 102;
}  // namespace in

struct DecodeResult {
  int msg_id = 0;
  // Absent when the payload is malformed; `error` then says why. A message id
  // the decoder does not know decodes to OtherMessage, never to an error.
  std::optional<IncomingMessage> message;
  std::string error;
};

DecodeResult decode_message(std::string_view payload);

// The server's answer to the hello: exactly two fields, version and time.
struct ServerHello {
  int server_version = 0;
  std::string connection_time;
};
// Nullopt when the payload is not a two-field version reply (IB's clients skip
// such frames while waiting for the version).
std::optional<ServerHello> decode_server_hello(std::string_view payload);

}  // namespace corvane::tws
