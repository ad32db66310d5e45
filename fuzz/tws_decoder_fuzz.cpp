// Feeds arbitrary byte streams through the TWS framing and decoder: the
// reader thread's path from socket bytes to routed messages, minus the socket.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/ibkr/tws/decoder.h"
#include "core/ibkr/tws/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The first byte picks how the stream is cut into reads, so partial frames
  // and frames split across reads are exercised too.
  std::size_t step = size > 0 ? 1 + data[0] % 64 : 1;
  corvane::tws::FrameBuffer buffer;
  for (std::size_t at = size > 0 ? 1 : 0; at < size; at += step) {
    buffer.append(bytes.substr(at, step));
    while (auto frame = buffer.next()) {
      auto decoded = corvane::tws::decode_message(*frame);
      if (decoded.message) {
        if (auto* details = std::get_if<corvane::tws::ContractDetails>(&*decoded.message)) {
          (void)details->trading_hours_entries();
        }
      }
      (void)corvane::tws::decode_server_hello(*frame);
    }
    if (buffer.broken()) {
      break;
    }
  }
  return 0;
}
