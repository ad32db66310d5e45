/*
 * Checks that a host lookup is bounded by a time limit and that started threads carry their names.
 * The lookup is passed in as a callable, so the tests decide when it answers, what it answers, and
 * can record which thread it ran on. The thread name read inside a running body ties the two
 * subjects together: the abandoned lookup must report its own name.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "core/util/resolve.h"
#include "core/util/thread_name.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

std::string current_thread_name() {
  // Zero-filled, so a failed name query yields an empty string rather than stray bytes.
  std::array<char, 64> name{};
  pthread_getname_np(pthread_self(), name.data(), name.size());
  return name.data();
}

// A name server that never answers must not hold the connect up past the
// limit; its lookup is left behind, and when it finally answers nothing breaks.
TEST(ResolveWithinTest, LookupThatNeverAnswersTimesOutAtTheLimit) {
  auto release = std::make_shared<std::promise<void>>();
  // A shared_future can be copied along with the lambda and waited on through a const capture; a
  // plain future is move-only.
  std::shared_future<void> released = release->get_future().share();
  auto answered = std::make_shared<std::promise<std::string>>();
  // Both captures are by value because this lookup outlives the resolve_within call that started
  // it.
  HostLookup stuck = [released, answered](const std::string&, const std::string&)
      -> std::expected<std::vector<HostAddress>, std::string> {
    released.wait();
    answered->set_value(current_thread_name());
    return std::vector<HostAddress>{{"192.0.2.1", 1}};
  };

  constexpr auto kLimit = 300ms;
  const auto start = std::chrono::steady_clock::now();
  auto result = resolve_within("never.example", "443", kLimit, stuck);
  const auto took = std::chrono::steady_clock::now() - start;

  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().timed_out);
  // The lower bound catches an early return; the upper one leaves a second of slack for
  // scheduling.
  EXPECT_GE(took, kLimit);
  EXPECT_LT(took, kLimit + 1s);

  // The abandoned lookup finishes on its own, named thread.
  release->set_value();
  auto name = answered->get_future();
  // The bounded wait comes first because get() alone would hang the test if the lookup never
  // finished.
  ASSERT_EQ(name.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(name.get(), "dns-lookup");
}

TEST(ResolveWithinTest, AnswersAndFailuresWithinTheLimit) {
  struct Case {
    const char* name;
    std::string host;
    std::expected<std::vector<HostAddress>, std::string> answer;
    bool on_caller_thread;
  };
  const Case cases[] = {
      {"host name, answered", "broker.example",
       std::vector<HostAddress>{{"192.0.2.7", 443}, {"2001:db8::7", 443}}, false},
      {"host name, resolver error", "nowhere.example", std::unexpected("Host not found"), false},
      {"v4 literal asks no thread", "127.0.0.1", std::vector<HostAddress>{{"127.0.0.1", 7497}},
       true},
      {"v6 literal asks no thread", "::1", std::vector<HostAddress>{{"::1", 7497}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto caller = std::this_thread::get_id();
    bool ran_on_caller = false;
    // Stays empty if the lookup is never called, so comparing it with the host also proves that
    // the call happened.
    std::string asked;
    // Every row passes service "443", yet the literal rows expect port 7497: the addresses must
    // come back just as the lookup gave them.
    auto result =
        resolve_within(c.host, "443", 5s, [&](const std::string& host, const std::string&) {
          ran_on_caller = std::this_thread::get_id() == caller;
          asked = host;
          return c.answer;
        });
    EXPECT_EQ(asked, c.host);
    EXPECT_EQ(ran_on_caller, c.on_caller_thread);
    if (c.answer) {
      ASSERT_TRUE(result);
      EXPECT_EQ(*result, *c.answer);
    } else {
      ASSERT_FALSE(result);
      EXPECT_FALSE(result.error().timed_out);
      EXPECT_EQ(result.error().message, c.answer.error());
    }
  }
}

TEST(ResolveWithinTest, SystemLookupOfLoopback) {
  // With no lookup argument the default one runs, and a literal address needs no name server.
  auto result = resolve_within("127.0.0.1", "7497", 5s);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (std::vector<HostAddress>{{"127.0.0.1", 7497}}));
}

TEST(ThreadNameTest, StartedThreadsCarryTheirNameCutToFifteenBytes) {
  struct Case {
    const char* given;
    const char* shown;
  };
  const Case cases[] = {
      {"dx-push", "dx-push"},
      {"exactly-15-byte", "exactly-15-byte"},
      {"a-name-longer-than-fifteen", "a-name-longer-t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    std::string seen;
    int argument = 0;
    // join() must finish before the checks, since the body writes to locals captured by reference.
    start_named_thread(
        c.given,
        [&seen, &argument](int value) {
          seen = current_thread_name();
          argument = value;
        },
        42)
        .join();
    EXPECT_EQ(seen, c.shown);
    EXPECT_EQ(argument, 42) << "arguments reach the body";
  }
}

}  // namespace
}  // namespace corvane
