#include "cli/session/shared_connection.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>

#include "cli/session/session_wire.h"
#endif

#include "tests/unit/cli/scripted_broker.h"

namespace corvane::cli {
namespace {

using ::testing::ElementsAre;
using test::ScriptedBroker;

event::PriceUpdate quote(const std::string& symbol, double bid) {
  event::PriceUpdate q;
  q.symbol = symbol;
  q.bid = bid;
  return q;
}

event::Positions positions(std::size_t count) {
  event::Positions p;
  p.positions.resize(count);
  return p;
}

// Takes what is queued without waiting.
std::vector<BrokerEvent> queued(EventReceiver& receiver) {
  std::vector<BrokerEvent> taken;
  while (auto event = receiver.try_recv())
    taken.push_back(std::move(*event));
  return taken;
}

class SharedConnectionTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedBroker> broker = std::make_shared<ScriptedBroker>();
  std::shared_ptr<SharedConnection> shared;

  SharedConnectionTest() {
    ConnectResult connected;
    connected.broker = broker;
    connected.state.current_account = Account{};
    connected.state.current_account->id = "ACC-1";
    shared = std::make_shared<SharedConnection>(std::move(connected), Diagnostics::silent());
  }

  static EventReceiver stream_of(ConnectResult& command) {
    auto stream = command.stream_starter.run();
    EXPECT_TRUE(stream);
    return std::move(stream->receiver);
  }
};

// A command's copy of the state and its channel together hold every event
// exactly once, whenever it joined.
TEST_F(SharedConnectionTest, EachEventIsInTheCopyOrOnTheChannel) {
  shared->publish(positions(1));
  ConnectResult first = connect_command(shared);
  shared->publish(positions(2));
  ConnectResult second = connect_command(shared);
  shared->publish(positions(3));

  EXPECT_EQ(first.state.positions.size(), 1u);
  EXPECT_EQ(second.state.positions.size(), 2u);
  EventReceiver first_stream = stream_of(first);
  EventReceiver second_stream = stream_of(second);
  const auto to_first = queued(first_stream);
  const auto to_second = queued(second_stream);
  ASSERT_EQ(to_first.size(), 2u);
  EXPECT_EQ(std::get<event::Positions>(to_first[1]).positions.size(), 3u);
  ASSERT_EQ(to_second.size(), 1u);
  EXPECT_EQ(std::get<event::Positions>(to_second[0]).positions.size(), 3u);
  EXPECT_EQ(shared->stats().events, 3u);
}

// A command that stops reading costs the others nothing: its market data is
// dropped beyond the backlog, and an account event it would miss ends its
// stream rather than leave it with a wrong picture.
TEST_F(SharedConnectionTest, ASlowCommandIsBoundedAndNeverStallsTheOthers) {
  ConnectResult slow = connect_command(shared);
  ConnectResult quick = connect_command(shared);
  EventReceiver slow_stream = stream_of(slow);
  EventReceiver quick_stream = stream_of(quick);
  const std::size_t sent = SharedConnection::kBacklog + 100;
  std::size_t quick_got = 0;
  for (std::size_t i = 0; i < sent; ++i) {
    shared->publish(quote("AAPL", static_cast<double>(i)));
    quick_got += queued(quick_stream).size();
  }
  EXPECT_EQ(quick_got, sent);
  EXPECT_EQ(shared->stats().subscribers, 2u);

  shared->publish(positions(1));
  EXPECT_EQ(shared->stats().subscribers, 1u);
  EXPECT_EQ(queued(slow_stream).size(), SharedConnection::kBacklog);
  EXPECT_EQ(slow_stream.try_recv().error(), RecvError::Disconnected);
  EXPECT_EQ(queued(quick_stream).size(), 1u);
}

// One command's unsubscribe leaves another's stream on; the broker hears of
// a symbol once per first taker and last leaver, and a command that ends
// without unsubscribing lets go of its symbols all the same.
TEST_F(SharedConnectionTest, MarketDataIsCountedOverCommands) {
  auto first = std::make_unique<ConnectResult>(connect_command(shared));
  auto second = std::make_unique<ConnectResult>(connect_command(shared));
  EventReceiver second_stream = stream_of(*second);
  const std::vector<std::string> aapl{"AAPL"};
  const std::vector<std::string> both{"AAPL", "MSFT"};
  ASSERT_TRUE(first->broker->subscribe_quotes(aapl));
  shared->publish(quote("AAPL", 10.0));
  (void)queued(second_stream);
  ASSERT_TRUE(second->broker->subscribe_quotes(both));
  // The quote already streaming comes at once for the second command.
  const auto seeded = queued(second_stream);
  ASSERT_EQ(seeded.size(), 1u);
  EXPECT_EQ(std::get<event::PriceUpdate>(seeded[0]).bid, 10.0);

  // Asked again by the command that holds it: the stream is kicked, not
  // counted twice.
  ASSERT_TRUE(first->broker->subscribe_quotes(aapl));
  ASSERT_TRUE(first->broker->unsubscribe_quotes(aapl));
  ASSERT_TRUE(first->broker->subscribe_depth(aapl, {}));
  first.reset();
  second.reset();
  EXPECT_THAT(broker->market_calls,
              ElementsAre("subscribe_quotes AAPL", "subscribe_quotes MSFT", "subscribe_quotes AAPL",
                          "subscribe_depth +AAPL -", "subscribe_depth + -AAPL",
                          "unsubscribe_quotes AAPL", "unsubscribe_quotes MSFT"));
}

// A new connection takes the old one's place: the streams commands still
// hold are asked for again on it, and their calls go to it.
TEST_F(SharedConnectionTest, AReplacedConnectionResubscribesWhatCommandsHold) {
  ConnectResult command = connect_command(shared);
  const std::vector<std::string> aapl{"AAPL"};
  ASSERT_TRUE(command.broker->subscribe_time_and_sales(aapl, {}));
  auto fresh = std::make_shared<ScriptedBroker>();
  ConnectResult again;
  again.broker = fresh;
  shared->set_healthy(false);
  EXPECT_FALSE(shared->wait_healthy(std::chrono::milliseconds(1)));
  ASSERT_TRUE(shared->replace(std::move(again)));
  shared->set_healthy(true);
  EXPECT_TRUE(shared->wait_healthy(std::chrono::milliseconds(1)));
  EXPECT_THAT(fresh->market_calls, ElementsAre("subscribe_time_and_sales +AAPL -"));
  (void)command.broker->fetch_positions();
  EXPECT_THAT(fresh->calls, ElementsAre("subscribe_time_and_sales", "fetch_positions"));
}

// The connection is the session's: a command cannot end it or move it to
// another account under the other commands.
TEST_F(SharedConnectionTest, ACommandCannotDisconnectOrSwitchTheSharedBroker) {
  ConnectResult command = connect_command(shared);
  command.broker->disconnect();
  EXPECT_TRUE(command.broker->switch_account("ACC-1"));
  const Status other = command.broker->switch_account("ACC-2");
  ASSERT_FALSE(other);
  EXPECT_THAT(other.error().to_string(), ::testing::HasSubstr("--no-session"));
  EXPECT_TRUE(broker->calls.empty());
}

#ifndef _WIN32
TEST(SessionWireTest, ThePeerCheckKnowsTheOtherEndsUser) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_TRUE(session::peer_is(pair[0], ::geteuid()));
  EXPECT_FALSE(session::peer_is(pair[0], ::geteuid() + 1));
  ::close(pair[0]);
  ::close(pair[1]);
  EXPECT_FALSE(session::peer_is(-1, ::geteuid()));
}

// Messages arrive whole with their descriptors; a cut or foreign message is
// an error, never half a command.
TEST(SessionWireTest, MessagesCarryDescriptorsAndRefuseGarbage) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const int fds[] = {0, 1};
  ASSERT_TRUE(session::send_message(pair[0], {{"op", "run"}, {"argv", {"a", "b"}}}, fds));
  auto got = session::receive_message(pair[1], 4);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->doc["op"], "run");
  EXPECT_EQ(got->fds.size(), 2u);

  const char garbage[] = "\0\0\0\3abc";
  ASSERT_EQ(::write(pair[0], garbage, 7), 7);
  EXPECT_FALSE(session::receive_message(pair[1]));
  const char huge[] = "\x7f\0\0\0";
  ASSERT_EQ(::write(pair[0], huge, 4), 4);
  EXPECT_FALSE(session::receive_message(pair[1]));
  ::close(pair[0]);
  auto closed = session::receive_message(pair[1]);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "closed");
  ::close(pair[1]);
}
#endif

}  // namespace
}  // namespace corvane::cli
