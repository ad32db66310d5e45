// Broker-model throughput: reading a realistic ORDERS array into `Order`
// records (from text and from an already parsed value, as the push
// dispatch does), writing orders in the order-history JSON form, and
// `apply_event` on a stream of mixed events. Reported as items per second.
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/dxtrade/wire/records_wire.h"
#include "core/model/diagnostics.h"
#include "core/model/records_json.h"
#include "core/model/state.h"

namespace {

using nlohmann::json;
using namespace corvane;

// Swallows diagnostic text, so the cost of printing it never enters the timings of the two apply
// benchmarks.
class NullSink final : public ErrorSink {
 public:
  void write(std::string_view) override {}
};

// The four recorded orders of tests/data/ORDERS.json, repeated with fresh
// ids to `count` orders: one ORDERS body as the platform pushes it after an
// order-history request.
json orders_body(int count) {
  // The path starts from the compiled-in name of this source file, so the source tree must still
  // be there at run time. If the file cannot be opened, the text stays empty and json::parse
  // throws.
  std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "../tests/data/ORDERS.json");
  std::stringstream text;
  text << in.rdbuf();
  const json recorded = json::parse(text.str()).at("body");
  json body = json::array();
  for (int i = 0; i < count; ++i) {
    // The recorded orders are taken in turn, so with four of them a count of 200 holds each one 50
    // times. The list must not be empty, since its size is the divisor.
    json order = recorded[static_cast<std::size_t>(i) % recorded.size()];
    order["orderId"] = 91827364 + i;
    order["orderCode"] = fmt::format("O-{}", i);
    order["orderChainId"] = fmt::format("3870852:{}", 20601 + i);
    body.push_back(std::move(order));
  }
  return body;
}

// The JSON parse is inside the timed loop, so the gap between this result and
// BM_ReadOrdersFromValue at the same count is the cost of parsing.
void BM_ReadOrdersFromText(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string text = orders_body(count).dump();
  for (auto _ : state) {
    auto orders = dxtrade::wire::read_orders(json::parse(text));
    benchmark::DoNotOptimize(orders);
  }
  // An item is one order, not one pass: 1,000 iterations at a count of 200 report 200,000 items.
  state.SetItemsProcessed(state.iterations() * count);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadOrdersFromText)->Arg(4)->Arg(200);

void BM_ReadOrdersFromValue(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const json body = orders_body(count);
  for (auto _ : state) {
    auto orders = dxtrade::wire::read_orders(body);
    benchmark::DoNotOptimize(orders);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ReadOrdersFromValue)->Arg(4)->Arg(200);

// The orders are read once before the loop, so only the writing is timed.
void BM_WriteOrdersJson(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const auto orders = dxtrade::wire::read_orders(orders_body(count)).value();
  for (auto _ : state) {
    auto text = write_orders_json(orders);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_WriteOrdersJson)->Arg(200);

// A connect-time mix: mostly quotes, with order, position, metrics,
// instrument, locate, rejection and market-data events in between, for two
// accounts (one of them not current).
std::vector<BrokerEvent> mixed_events(int count) {
  const auto orders = dxtrade::wire::read_orders(orders_body(20)).value();
  std::vector<Position> positions(10);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    // The first five positions carry the same ids, 31547 to 31551, as the instruments below; the
    // other five have no instrument in this mix.
    positions[i].positionKey = PositionKey{std::to_string(31547 + i), fmt::format("pos-{}", i)};
    positions[i].quantity = 100.0 * static_cast<double>(i + 1);
  }
  std::vector<Instrument> instruments(5);
  for (std::size_t i = 0; i < instruments.size(); ++i) {
    instruments[i].id = std::to_string(31547 + i);
    instruments[i].symbol = fmt::format("SYM{}", i);
    instruments[i].additionalFields = std::map<std::string, std::string>{{"borrowStatus", "ETB"}};
  }
  AccountMetrics metrics;
  metrics.equity = 99687.6;
  metrics.stockBuyingPower = 193000.68;

  std::vector<BrokerEvent> events;
  events.reserve(static_cast<std::size_t>(count));
  // Every case pushes exactly one event, so i equals the number of events so far and the loop ends
  // at count.
  for (int i = 0; static_cast<int>(events.size()) < count; ++i) {
    // 7 and 16 share no factor, so each kind of account event reaches both accounts: order lists
    // for the second one come at i = 0, 112, 224 and so on.
    const std::string account = (i % 7 == 0) ? "default:dx-7731043" : "default:dx-7731042";
    switch (i % 16) {
      case 0: events.push_back(event::Orders{account, orders}); break;
      case 1: events.push_back(event::Positions{account, positions}); break;
      case 2: events.push_back(event::MetricsUpdate{account, metrics}); break;
      case 3: events.push_back(event::Instruments{instruments}); break;
      case 4: {
        ShortLocateRequest r;
        // i is 4, 20, 36, 52, 68 and so on here, so the ids cycle through 104, 100, 106, 102 and
        // 108, and later updates repeat a request already sent.
        r.id = std::to_string(100 + i % 10);
        r.symbol = "GME";
        r.destination = "LOCATE1";
        r.status = ShortLocateStatus::Quoted;
        events.push_back(event::ShortLocateUpdate{r});
        break;
      }
      case 5: events.push_back(event::OrderRejection{"O-2", "GME", "No locate"}); break;
      case 6: events.push_back(event::Idle{}); break;
      case 7:
        events.push_back(event::TimeAndSale{"SYM1", "NSDQ", 1741357805000, 187.25, 100});
        break;
      // Remainders 8 to 15 land here, half of each 16 steps: 496 of 1,000 events, spread over 50
      // symbols, so most of them price a symbol seen before.
      default:
        events.push_back(event::PriceUpdate{
            fmt::format("SYM{}", i % 50), 187.24, 187.26, 187.25, 1741357805000 + i, {}, {}, {}});
    }
  }
  return events;
}

// One state serves all iterations, so from the second pass on the events meet records that the
// earlier passes left behind.
void BM_ApplyMixedEvents(benchmark::State& state) {
  const Diagnostics quiet(std::make_shared<NullSink>(), {false, false});
  constexpr int kBatch = 1000;
  const auto script = mixed_events(kBatch);
  event::Accounts accounts;
  for (const char* id : {"default:dx-7731042", "default:dx-7731043"}) {
    Account a;
    a.id = id;
    accounts.accounts.push_back(a);
  }
  // The first account is made current, so the events with i % 7 == 0 are for the other one.
  accounts.current = accounts.accounts[0];
  BrokerState broker_state;
  broker_state.apply_event(accounts, quiet);
  for (auto _ : state) {
    state.PauseTiming();
    auto batch = script;  // events are consumed by apply_event
    state.ResumeTiming();
    for (auto& e : batch)
      broker_state.apply_event(std::move(e), quiet);
    benchmark::DoNotOptimize(broker_state.quotes.size());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ApplyMixedEvents);

// One INSTRUMENTS list of N new symbols applied to a store that already
// holds N: the merge must grow linearly (40,000 used to take seconds).
void BM_ApplyLargeInstrumentList(benchmark::State& state) {
  const Diagnostics quiet(std::make_shared<NullSink>(), {false, false});
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<Instrument> first(n), second(n);
  for (std::size_t i = 0; i < n; ++i) {
    first[i].symbol = fmt::format("S{}", i);
    // The second list starts halfway through the first: with n = 2500 the store holds S0 to S2499
    // and the update brings S1250 to S3749, so half of it matches stored symbols and half is new.
    second[i].symbol = fmt::format("S{}", i + n / 2);
  }
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration needs a fresh store, because the update would otherwise find all its symbols
    // already merged. Filling it and copying the list happen while the clock is stopped.
    BrokerState broker_state;
    broker_state.apply_event(event::Instruments{first}, quiet);
    event::Instruments update{second};
    state.ResumeTiming();
    broker_state.apply_event(std::move(update), quiet);
    benchmark::DoNotOptimize(broker_state.instruments.size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
  // The complexity fit below takes its N from here.
  state.SetComplexityN(static_cast<std::int64_t>(n));
}
// The sizes run 2500, 4096, 16384 and 40000: the two ends and the powers of 4 between them. The
// times are fitted to a straight line, so growth faster than linear shows as a larger fit error.
BENCHMARK(BM_ApplyLargeInstrumentList)
    ->RangeMultiplier(4)
    ->Range(2500, 40000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace
