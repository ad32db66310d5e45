/*
 * Exercises the channel from both ends: senders may be copied into several threads, while one
 * receiver drains the values with recv, recv_for or try_recv. The tests use thread exits, moves
 * into short scopes and close() to end one side, then check what the other side sees. Queued
 * values come out first, and only then does the receiver report Disconnected. The last tests send
 * BrokerEvent values through a channel and pin the index of each listed variant alternative.
 */
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/channel.h"
#include "core/model/events.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Tags a value with its origin: producer is the thread's index and seq counts up from 0 within
// that thread.
struct Item {
  int producer;
  int seq;
};

TEST(ChannelTest, SeveralProducersLoseNothingAndKeepTheirOrder) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 5000;
  auto [tx, rx] = Channel<Item>::open();
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // Each thread owns its own copy of the sender, released when the thread finishes. The receive
    // loop below can end with Disconnected only after all these copies are gone.
    producers.emplace_back([sender = tx, p]() mutable {
      for (int i = 0; i < kPerProducer; ++i)
        ASSERT_TRUE(sender.send(Item{p, i}));
    });
  }
  { auto last = std::move(tx); }  // only the producers' copies remain

  // next[p] is the seq expected from producer p.
  std::vector<int> next(kProducers, 0);
  int received = 0;
  for (;;) {
    auto item = rx.recv_for(10s);
    if (!item) {
      EXPECT_EQ(item.error(), RecvError::Disconnected);
      break;
    }
    // Order is checked per producer, since threads may interleave freely. The arrivals (0,0),
    // (1,0), (0,1) pass, but (0,1) before (0,0) fails because next[0] is still 0.
    ASSERT_EQ(item->seq, next[item->producer]) << "producer " << item->producer;
    ++next[item->producer];
    ++received;
  }
  for (auto& t : producers)
    t.join();
  EXPECT_EQ(received, kProducers * kPerProducer);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
}

TEST(ChannelTest, TimeOutAndDisconnectionAreToldApart) {
  auto [tx, rx] = Channel<int>::open();
  EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
  EXPECT_EQ(rx.recv_for(1ms).error(), RecvError::Timeout);
  // A zero limit still counts as a timed wait, so it reports Timeout where try_recv reports Empty.
  EXPECT_EQ(rx.recv_for(0ms).error(), RecvError::Timeout);

  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx.send(2));
  { auto gone = std::move(tx); }
  // Queued values still arrive after the last sender is gone.
  EXPECT_EQ(rx.recv_for(1ms).value(), 1);
  EXPECT_EQ(rx.try_recv().value(), 2);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
  EXPECT_EQ(rx.recv_for(1ms).error(), RecvError::Disconnected);
  EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
}

TEST(ChannelTest, AWaitingReceiverWakesWhenTheLastSenderGoes) {
  auto [tx, rx] = Channel<int>::open();
  std::thread producer([sender = std::move(tx)]() mutable {
    ASSERT_TRUE(sender.send(7));
    // `sender` is destroyed when the thread ends.
  });
  EXPECT_EQ(rx.recv_for(30s).value(), 7);
  // A long limit: the wait ends by disconnection, not by time-out.
  EXPECT_EQ(rx.recv_for(30s).error(), RecvError::Disconnected);
  producer.join();
}

TEST(ChannelTest, SendFailsOnceTheReceiverIsDropped) {
  constexpr int kProducers = 3;
  auto [tx, rx] = Channel<int>::open();
  std::atomic<int> started{0};
  std::vector<std::thread> producers;
  // Each thread writes only its own element, so the counters need no lock.
  std::vector<int> sent(kProducers, 0);
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([sender = tx, p, &started, &sent]() mutable {
      started.fetch_add(1);
      // Like a back-end thread: keep sending until the receiver is gone.
      while (sender.send(p))
        ++sent[static_cast<std::size_t>(p)];
      // Once failed, it stays failed.
      EXPECT_FALSE(sender.send(p));
    });
  }
  // Dropping the receiver before every thread is running would leave some producers without a live
  // channel to start on.
  while (started.load() < kProducers)
    std::this_thread::yield();
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(rx.recv_for(10s).has_value());
  { auto dropped = std::move(rx); }
  for (auto& t : producers)
    t.join();  // every producer ended its loop
  // This sender was copied, never moved from, so the refusal comes from the lost receiver.
  EXPECT_FALSE(tx.send(99));
}

// A bounded channel holds a fast producer to the consumer's pace without
// losing or reordering anything, and a producer waiting for room is let go
// when the receiver goes or closes, rather than waiting for ever.
TEST(ChannelTest, ABoundedChannelWaitsForRoomAndLetsGoWhenTheReceiverEnds) {
  {
    // With room for 2 and 5000 values to send, the producer has to wait whenever it gets ahead. It
    // holds the only sender, so its exit disconnects the channel.
    auto [tx, rx] = Channel<int>::open(2);
    std::thread producer([sender = std::move(tx)]() mutable {
      for (int i = 0; i < 5000; ++i)
        ASSERT_TRUE(sender.send(i));
    });
    for (int i = 0; i < 5000; ++i)
      ASSERT_EQ(rx.recv_for(10s).value(), i);
    EXPECT_EQ(rx.recv_for(10s).error(), RecvError::Disconnected);
    producer.join();
  }
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed" : "dropped");
    auto [tx, rx] = Channel<int>::open(1);
    ASSERT_TRUE(tx.send(1));  // full now
    // Starts as true so that the final false can only have come from send.
    std::atomic<bool> sent{true};
    // The value 1 keeps the single slot occupied and is never received, so this send cannot
    // succeed. The result is the same whether the thread is already waiting or reaches send after
    // the receiver has ended.
    std::thread producer([sender = tx, &sent]() mutable { sent = sender.send(2); });
    if (close)
      rx.close();
    else
      { auto dropped = std::move(rx); }
    producer.join();  // woke up
    EXPECT_FALSE(sent.load());
  }
}

TEST(ChannelTest, ClosingTheReceiverRefusesSendsButKeepsWhatIsQueued) {
  auto [tx, rx] = Channel<int>::open();
  ASSERT_TRUE(tx.send(1));
  rx.close();
  EXPECT_FALSE(tx.send(2));  // the sender still exists, yet the value is refused
  EXPECT_EQ(rx.try_recv().value(), 1);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
  // Returns without waiting for the limit even though tx is alive, because a closed channel can
  // receive nothing more.
  EXPECT_EQ(rx.recv_for(30s).error(), RecvError::Disconnected);
  rx.close();  // idempotent
}

TEST(ChannelTest, CopiedAndMovedSenders) {
  auto [tx, rx] = Channel<int>::open();
  auto copy = tx;
  auto moved = std::move(tx);
  EXPECT_FALSE(tx.send(1));  // NOLINT(bugprone-use-after-move): a moved-from sender fails
  EXPECT_TRUE(copy.send(2));
  EXPECT_TRUE(moved.send(3));
  { auto gone = std::move(moved); }
  // Both senders feed one queue, so the values arrive in the order of the sends, 2 and then 3.
  EXPECT_EQ(rx.try_recv().value(), 2);
  EXPECT_EQ(rx.try_recv().value(), 3);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);  // `copy` still lives
  // Assignment gives up the hold on the first channel. The moved-from tx does not count as a
  // sender, so nothing keeps that channel connected.
  copy = Channel<int>::open().first;                   // re-pointed at another channel
  EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
}

TEST(ChannelTest, CarriesBrokerEventsByMove) {
  auto [tx, rx] = Channel<BrokerEvent>::open();
  event::Orders orders{"ACC1", {Order{}, Order{}}};
  // Marks the first order so the payload can be recognised after two moves through the channel.
  orders.orders[0].orderId = "1";
  ASSERT_TRUE(tx.send(std::move(orders)));
  ASSERT_TRUE(tx.send(event::Idle{}));
  auto first = rx.try_recv();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(std::holds_alternative<event::Orders>(*first));
  EXPECT_EQ(std::get<event::Orders>(*first).orders.at(0).orderId, "1");
  EXPECT_TRUE(std::holds_alternative<event::Idle>(rx.try_recv().value()));
}

// The index is the alternative's position in the variant, so inserting or reordering shifts those
// behind it: a new type placed before Idle would make Idle 15 and fail here. One appended after
// Idle would go unnoticed.
TEST(BrokerEventTest, VariantsAreInDeclarationOrder) {
  EXPECT_EQ(BrokerEvent(event::Accounts{}).index(), 0u);
  EXPECT_EQ(BrokerEvent(event::AccountSwitched{}).index(), 1u);
  EXPECT_EQ(BrokerEvent(event::MetricsUpdate{}).index(), 2u);
  EXPECT_EQ(BrokerEvent(event::Orders{}).index(), 3u);
  EXPECT_EQ(BrokerEvent(event::Positions{}).index(), 4u);
  EXPECT_EQ(BrokerEvent(event::Instruments{}).index(), 5u);
  EXPECT_EQ(BrokerEvent(event::PriceUpdate{}).index(), 6u);
  EXPECT_EQ(BrokerEvent(event::ShortLocateDestinations{}).index(), 7u);
  EXPECT_EQ(BrokerEvent(event::ShortLocateUpdate{}).index(), 8u);
  EXPECT_EQ(BrokerEvent(event::OrderRejection{}).index(), 9u);
  EXPECT_EQ(BrokerEvent(event::DepthBook{}).index(), 10u);
  EXPECT_EQ(BrokerEvent(event::TimeAndSale{}).index(), 11u);
  EXPECT_EQ(BrokerEvent(event::DefaultRoutes{}).index(), 12u);
  EXPECT_EQ(BrokerEvent(event::UserSettings{}).index(), 13u);
  EXPECT_EQ(BrokerEvent(event::Idle{}).index(), 14u);
}

}  // namespace
}  // namespace corvane
