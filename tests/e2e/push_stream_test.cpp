// The push-stream thread against corvane-sim: idle events on a quiet socket,
// the "X" keepalive, the session refresh, and the thread ending once the
// receiver is gone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/dxtrade/auth.h"
#include "core/dxtrade/push_stream.h"
#include "tests/e2e/dxtrade_fixture.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

TEST_F(DxtradeTest, PushThreadIdlesKeepsAliveRefreshesAndEnds) {
  start_sim();
  dxtrade::HttpClient client;
  dxtrade::CookieJar jar;
  const auto diag = Diagnostics::silent();
  auto csrf = dxtrade::login(client, base_url, jar, "alice", "s3cret", "", *diag);
  ASSERT_TRUE(csrf) << csrf.error().to_string();
  // The wait under test is the stream's own; the first snapshot comes at once.
  Timings quick;
  quick.sync_tail = std::chrono::milliseconds(300);
  auto push = dxtrade::open_push_stream(base_url, dxtrade::cookie_header(jar), *diag, quick);
  ASSERT_TRUE(push) << push.error().to_string();
  ASSERT_TRUE(push->state.current_account);
  EXPECT_EQ(push->state.current_account->id, "ACC-P1");
  EXPECT_EQ(push->tracking_id.size(), 36u) << "the platform announces its tracking id first";

  auto shared = std::make_shared<dxtrade::SharedCookieJar>(jar);
  auto [receiver, thread] = dxtrade::start_event_stream(
      std::move(push->socket),
      dxtrade::SessionRefresh{base_url, *csrf, push->tracking_id, "ACC-P1", shared}, diag);

  // Nothing is pushed now: every quiet 5 s read gives one Idle.
  const auto start = std::chrono::steady_clock::now();
  int idles = 0;
  while (std::chrono::steady_clock::now() - start < 16s) {
    auto event = receiver.recv_for(1s);
    if (event && std::holds_alternative<event::Idle>(*event))
      ++idles;
  }
  EXPECT_GE(idles, 2);
  EXPECT_LE(idles, 4);

  std::vector<std::string> texts;
  for (const auto& m : recorded("ws-message"))
    texts.push_back(m["text"]);
  EXPECT_THAT(texts, ::testing::Contains("X")) << "keepalive after 15 s";

  auto refreshes = recorded("http", "/api/accounts/switch");
  ASSERT_GE(refreshes.size(), 1u) << "the first refresh comes about 5 s in";
  EXPECT_EQ(refreshes[0]["target"], "/api/accounts/switch?accountId=ACC-P1");
  EXPECT_THAT(header_names(refreshes[0]),
              ::testing::ElementsAre("Host", "User-Agent", "Content-Type", "Accept",
                                     "X-Requested-With", "X-CSRF-Token", "X-Atmosphere-tracking-id",
                                     "Cookie", "Origin", "Referer", "Sec-Fetch-Dest",
                                     "Sec-Fetch-Mode", "Sec-Fetch-Site", "Content-Length"));
  EXPECT_EQ(header_value(refreshes[0], "X-Atmosphere-tracking-id"), push->tracking_id);
  EXPECT_EQ(header_value(refreshes[0], "X-CSRF-Token"), *csrf);

  // Without a receiver the thread ends at its next send, within one read.
  { auto gone = std::move(receiver); }
  thread.join();
}

}  // namespace
}  // namespace corvane::test
