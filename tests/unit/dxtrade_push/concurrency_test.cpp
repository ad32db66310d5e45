#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/dxtrade/push/frame_events.h"
#include "push_test_support.h"

namespace corvane::dxtrade::push {
namespace {

// The connecting thread and a push-stream thread may convert frames at the
// same time (first use of the dispatch table included); results must not
// depend on it.
TEST(Concurrency, FramesConvertedOnTwoThreadsAtOnce) {
  testing::Captured err;  // debug on: the debug lines are written concurrently too
  const std::string frame = testing::part(testing::read_data("push/ORDERS.json")) +
                            testing::part(testing::read_data("push/SHORT_LOCATE_UPDATE.json")) +
                            testing::part(testing::read_data("push/QUOTE.json"));
  std::vector<std::vector<BrokerEvent>> results(2);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&frame, &result, &err] {
      for (int i = 0; i < 20; ++i)
        result = events_of_frame(frame, err).events;
    });
  }
  for (auto& t : threads)
    t.join();
  ASSERT_EQ(results[0].size(), 4u);
  EXPECT_EQ(results[0], results[1]);
}

}  // namespace
}  // namespace corvane::dxtrade::push
