// Decoding throughput of the two messages a TWS connection carries in bulk:
// OPEN_ORDER (136 fields) and POSITION_DATA. Items/s is messages per second.

#include <benchmark/benchmark.h>

#include <string>

#include "core/ibkr/tws/decoder.h"
#include "core/ibkr/tws/wire.h"

namespace {

// Builds the payload in five runs of fields, 95 + 9 + 9 + 6 + 17 = 136. A field has no name on the
// wire and is known by its place, so one entry added or dropped shifts the meaning of all that
// follow; keep the total and the order when editing a run.
std::string open_order_payload() {
  const char* fields[] = {"5",
                          "12",
                          "265598",
                          "AAPL",
                          "STK",
                          "",
                          "0",
                          "?",
                          "",
                          "SMART",
                          "USD",
                          "AAPL",
                          "NMS",
                          "BUY",
                          "100",
                          "LMT",
                          "150.25",
                          "0.0",
                          "DAY",
                          "",
                          "DU1234567",
                          "",
                          "0",
                          "",
                          "2001",
                          "1234567890",
                          "0",
                          "0",
                          "0",
                          "",
                          "1234567890.0/DU1234567/100",
                          "",
                          "",
                          "",
                          "",
                          "",
                          "",
                          "",
                          "",
                          "",
                          "0",
                          "",
                          "-1",
                          "0",
                          "",
                          "",
                          "",
                          "",
                          "",
                          "2147483647",
                          "0",
                          "0",
                          "0",
                          "",
                          "3",
                          "0",
                          "0",
                          "",
                          "0",
                          "0",
                          "",
                          "0",
                          "None",
                          "",
                          "0",
                          "",
                          "",
                          "",
                          "?",
                          "0",
                          "0",
                          "",
                          "0",
                          "0",
                          "",
                          "",
                          "",
                          "",
                          "",
                          "0",
                          "0",
                          "0",
                          "2147483647",
                          "2147483647",
                          "",
                          "",
                          "0",
                          "",
                          "IB",
                          "0",
                          "0",
                          "",
                          "0",
                          "0",
                          "Submitted"};
  corvane::tws::FrameBuilder b;
  for (const char* f : fields) {
    b.add(f);
  }
  // The text is the largest finite double, which TWS sends for a decimal value that is not set.
  // The loops here and below keep these long runs out of the table above.
  for (int i = 0; i < 9; ++i) {
    b.add("1.7976931348623157E308");
  }
  for (const char* f : {"", "", "", "", "", "0", "0", "0", "None"}) {
    b.add(f);
  }
  for (int i = 0; i < 6; ++i) {
    b.add("1.7976931348623157E308");
  }
  for (const char* f :
       {"0", "", "", "", "0", "1", "0", "0", "0", "", "", "0", "", "", "", "", ""}) {
    b.add(f);
  }
  // finish() puts a four-byte length in front of the fields. decode_message takes the payload
  // without it, so it is cut off here.
  return b.finish().substr(4);
}

// Sixteen fields for the same AAPL contract as the order. The chain works on a temporary builder,
// which lives until the end of the statement, and substr returns a string of its own, so nothing
// refers to the builder afterwards.
std::string position_payload() {
  return corvane::tws::FrameBuilder()
      .add("61")
      .add("3")
      .add("DU1234567")
      .add("265598")
      .add("AAPL")
      .add("STK")
      .add("")
      .add("0.0")
      .add("")
      .add("")
      .add("NASDAQ")
      .add("USD")
      .add("AAPL")
      .add("NMS")
      .add("100")
      .add("150.25")
      .finish()
      .substr(4);
}

// Shared loop of the two single-message benchmarks. The payload is only read, so each pass decodes
// identical bytes.
void decode(benchmark::State& state, const std::string& payload) {
  for (auto _ : state) {
    auto result = corvane::tws::decode_message(payload);
    benchmark::DoNotOptimize(result);
    // Without this check a payload the decoder turns down early would show up as a very fast
    // result. SkipWithError marks the run as failed but does not leave the loop body, hence the
    // break.
    if (!result.message) {
      state.SkipWithError("payload did not decode");
      break;
    }
  }
  // One message is decoded per pass, so iterations and items are the same number. The bytes below
  // count the payload without its length prefix.
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size()));
}

// The payload is an argument, so it is complete before decode starts its timed loop.
void BM_DecodeOpenOrder(benchmark::State& state) { decode(state, open_order_payload()); }
void BM_DecodePosition(benchmark::State& state) { decode(state, position_payload()); }

// The reader's whole path for a burst: frames out of a buffer, then decoding.
void BM_FrameAndDecodeMixed(benchmark::State& state) {
  // Holds the whole burst, 50 order and position pairs back to back, and is built before timing.
  std::string stream;
  for (int i = 0; i < 50; ++i) {
    for (const auto& p : {open_order_payload(), position_payload()}) {
      stream += [&] {
        std::string framed(4, '\0');
        // Puts back the length that the payload builders cut off, high byte first and not counting
        // its own four bytes: a payload of 300 bytes gets 0, 0, 1, 44.
        framed[0] = static_cast<char>((p.size() >> 24) & 0xFF);
        framed[1] = static_cast<char>((p.size() >> 16) & 0xFF);
        framed[2] = static_cast<char>((p.size() >> 8) & 0xFF);
        framed[3] = static_cast<char>(p.size() & 0xFF);
        return framed + p;
      }();
    }
  }
  for (auto _ : state) {
    // A new buffer for each pass, so copying the stream in and splitting it are timed along with
    // decoding.
    corvane::tws::FrameBuffer buffer;
    buffer.append(stream);
    // next() gives nothing once no whole frame is left. The stream ends exactly on a frame
    // boundary, so the loop stops after the last message.
    while (auto frame = buffer.next()) {
      auto result = corvane::tws::decode_message(*frame);
      benchmark::DoNotOptimize(result);
    }
  }
  // 50 pairs make 100 messages per pass.
  state.SetItemsProcessed(state.iterations() * 100);
}

BENCHMARK(BM_DecodeOpenOrder);
BENCHMARK(BM_DecodePosition);
BENCHMARK(BM_FrameAndDecodeMixed);

}  // namespace
