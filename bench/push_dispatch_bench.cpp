// Push dispatch throughput: whole text frames through splitting, envelope
// parsing, dispatch and conversion, as the push-stream thread runs them.
// Reported as messages (and bytes) per second, beside the two JSON libraries'
// own parse of the same messages: simdjson's, through which the busiest
// pushes are read (the floor), and nlohmann's, through which the rest are.
//
//   push_dispatch_bench --print-frames   the QUOTE and the ORDERS frame, one a
//                                        line, for bench/node/push_dispatch.js
//   push_dispatch_bench [benchmark flags]
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <simdjson.h>
#include <nlohmann/json.hpp>

#include "core/dxtrade/push/frame_events.h"
#include "core/model/diagnostics.h"

namespace {

using corvane::dxtrade::push::FrameReader;

class NullSink final : public corvane::ErrorSink {
 public:
  void write(std::string_view) override {}
};

std::string part(std::string_view message) { return fmt::format("{}|{}", message.size(), message); }

std::string quote_message(int i) {
  return fmt::format(
      R"({{"type":"QUOTE","accountId":null,"body":[{{"symbol":"SYM{}","bid":{}.21,"ask":{}.26,)"
      R"("markPrice":{}.235,"date":17413578050{:02},"bidSize":300,"askSize":200}}]}})",
      i, 100 + i, 100 + i, 100 + i, i % 100);
}

std::string orders_message(int i) {
  return fmt::format(
      R"({{"type":"ORDERS","accountId":"default:dx-7731042","body":[{{"orderId":{},)"
      R"("orderCode":"O-{}","version":3,"clientOrderId":"gwt-uid-{}","actionCode":"NEW",)"
      R"("legCount":1,"type":"LIMIT","status":"WORKING","finalStatus":false,"legs":[{{)"
      R"("instrument":"AAPL","positionEffect":"OPENING","price":187.25,"legRatio":1,)"
      R"("quantity":100,"filledQuantity":0,"remainingQuantity":100}}],)"
      R"("orderChainId":"3870852:{}","quantity":100,"limitPrice":187.25,"filledQuantity":0,)"
      R"("remainingQuantity":100,"timeInForce":"DAY","route":"SMART",)"
      R"("instruments":{{"AAPL":{{"id":31547,"symbol":"AAPL","type":"STOCK"}}}},)"
      R"("createdTime":1741357805123,"modifiedTime":1741357805456}}]}})",
      91827364 + i, i, i, 20601 + i);
}

std::string trade_message(int i) {
  return fmt::format(
      R"({{"type":"TRADE","body":[{{"symbol":"SYM{}","last":{}.24,"volume":{},"quantity":100,)"
      R"("time":1741357806000,"lastDirection":1}}]}})",
      i, 100 + i, 51234567 + i);
}

std::string ladder_message(int i) {
  return fmt::format(
      R"({{"type":"LADDER","body":[{{"orderBookSymbol":{{"symbol":"SYM{}","modelFilter":"ORDER"}},)"
      R"("bids":[{{"price":187.21,"size":300,"marketMakerTOs":[{{"exchangeCode":"NSDQ","size":200}}]}},)"
      R"({{"price":187.2,"size":500}}],"asks":[{{"price":187.26,"size":200}}]}}]}})",
      i);
}

// `count` messages in one frame, parts back to back as the platform sends them.
template <typename Make>
std::string frame_of(int count, Make make) {
  std::string frame;
  for (int i = 0; i < count; ++i)
    frame += part(make(i));
  return frame;
}

void run(benchmark::State& state, const std::string& frame, int messages) {
  const corvane::Diagnostics quiet(std::make_shared<NullSink>(), {false, false});
  FrameReader reader(quiet);  // one per push thread, kept from frame to frame
  for (auto _ : state) {
    auto events = reader.events(frame);
    benchmark::DoNotOptimize(events);
  }
  state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * messages,
                                                benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

// The same messages parsed whole by the JSON library and nothing else.
void run_parse_only(benchmark::State& state, int count, std::string (*make)(int)) {
  std::vector<std::string> messages;
  for (int i = 0; i < count; ++i)
    messages.push_back(make(i));
  for (auto _ : state) {
    for (const std::string& m : messages) {
      auto value = nlohmann::json::parse(m);
      benchmark::DoNotOptimize(value);
    }
  }
  state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * count,
                                                benchmark::Counter::kIsRate);
}

void BM_QuoteParseOnly(benchmark::State& state) { run_parse_only(state, 20, quote_message); }
BENCHMARK(BM_QuoteParseOnly);

void BM_OrderParseOnly(benchmark::State& state) { run_parse_only(state, 20, orders_message); }
BENCHMARK(BM_OrderParseOnly);

// The same messages parsed by simdjson into its document, one parser kept
// throughout as the push thread keeps one.
void run_simdjson_parse_only(benchmark::State& state, int count, std::string (*make)(int)) {
  std::vector<std::string> messages;
  for (int i = 0; i < count; ++i)
    messages.push_back(make(i));
  simdjson::dom::parser parser;
  for (auto _ : state) {
    for (const std::string& m : messages) {
      simdjson::dom::element root;
      if (parser.parse(m.data(), m.size()).get(root) != simdjson::SUCCESS)
        state.SkipWithError("simdjson refused a message");
      benchmark::DoNotOptimize(root);
    }
  }
  state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * count,
                                                benchmark::Counter::kIsRate);
}

void BM_QuoteSimdjsonParseOnly(benchmark::State& state) {
  run_simdjson_parse_only(state, 20, quote_message);
}
BENCHMARK(BM_QuoteSimdjsonParseOnly);

void BM_OrderSimdjsonParseOnly(benchmark::State& state) {
  run_simdjson_parse_only(state, 20, orders_message);
}
BENCHMARK(BM_OrderSimdjsonParseOnly);

void BM_QuoteFrames(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  run(state, frame_of(n, quote_message), n);
}
BENCHMARK(BM_QuoteFrames)->Arg(1)->Arg(20);

void BM_OrderFrames(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  run(state, frame_of(n, orders_message), n);
}
BENCHMARK(BM_OrderFrames)->Arg(1)->Arg(20);

void BM_MixedFrames(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string frame = frame_of(n, [](int i) {
    switch (i % 5) {
      case 0: return orders_message(i);
      case 1: return trade_message(i);
      case 2: return ladder_message(i);
      default: return quote_message(i);
    }
  });
  run(state, frame, n);
}
BENCHMARK(BM_MixedFrames)->Arg(20);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--print-frames") == 0) {
    std::fputs((frame_of(20, quote_message) + "\n").c_str(), stdout);
    std::fputs((frame_of(20, orders_message) + "\n").c_str(), stdout);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
