// The three locate POSTs: what counts as the platform having taken one, and
// that none is ever sent twice.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/dxtrade/dxtrade_broker.h"
#include "core/dxtrade/short_locate.h"
#include "tests/unit/dxtrade/raw_http_server.h"

namespace corvane::dxtrade {
namespace {

using test::RawHttpServer;
using ::testing::HasSubstr;

// Feeds a status and a body straight to read_locate_answer, with no server in between, so a
// failing row points at the judging of the answer and not at the transport. A row whose `error` is
// empty must succeed and give `id`; any other row must fail with exactly that text. A 2xx status
// alone proves nothing here, which is why several rows pair 200 with a body that must still be
// refused.
TEST(LocateAnswerTest, OnlyAJsonObjectThatDoesNotSayItFailedIsTaken) {
  struct Case {
    std::string what;
    long status;
    std::string body;
    // nullopt in a success row means the locate was taken but the answer named no id. That must
    // stay a success, since treating it as a failure would invite a second request for a locate
    // already held.
    std::optional<std::string> id;  // on success
    // The to_string() form, so its prefix pins the kind of error too: `HTTP error: ` for an answer
    // that can't be read as one, `rejected: ` for a refusal by the platform.
    std::string error;              // display text; empty: success
  };
  // The rows also fix the order of the checks. A 303 fails although its body says OK, and an
  // errorCode outweighs status OK. The reason may come from `message`, `errorMessage`, `error` or
  // `reason`; an empty `message` is passed over, so `"message":"","error":"E"` gives `rejected:
  // E`. With just a code the text is `error code 17`, and with nothing at all `unknown error`.
  const Case cases[] = {
      {"the simulator's answer", 200, R"({"status":"OK","shortLocateOrderId":51001})", "51001", ""},
      {"a text id", 200, R"({"shortLocateOrderId":"SL-9"})", "SL-9", ""},
      {"taken without an id", 201, R"({"status":"SUCCESS"})", std::nullopt, ""},
      {"a null id is none", 200, R"({"status":"OK","shortLocateOrderId":null})", std::nullopt, ""},
      {"a redirect",
       302,
       "",
       {},
       "HTTP error: Short locate issue failed: the platform answered with a redirect (HTTP 302)"},
      {"a redirect with a body",
       303,
       R"({"status":"OK"})",
       {},
       "HTTP error: Short locate issue failed: the platform answered with a redirect (HTTP 303)"},
      {"an HTML page",
       200,
       "\n  <!DOCTYPE html><html><body>Sign in</body></html>",
       {},
       "HTTP error: Short locate issue failed: the platform answered with an HTML page (HTTP 200)"},
      {"an HTML fragment",
       200,
       "<html>maintenance</html>",
       {},
       "HTTP error: Short locate issue failed: the platform answered with an HTML page (HTTP 200)"},
      {"an empty body",
       200,
       "",
       {},
       "HTTP error: Short locate issue failed: the platform answered with an empty body (HTTP 200)"},
      {"white space only",
       204,
       " \r\n",
       {},
       "HTTP error: Short locate issue failed: the platform answered with an empty body (HTTP 204)"},
      {"plain text",
       200,
       "OK",
       {},
       "HTTP error: Short locate issue failed: the platform answered with a body that is not JSON (HTTP 200)"},
      {"a JSON array",
       200,
       "[]",
       {},
       "HTTP error: Short locate issue failed: the platform answered with JSON that is not an object (HTTP "
       "200)"},
      {"FAILED without a message",
       200,
       R"({"status":"FAILED"})",
       {},
       "rejected: unknown error"},
      {"lower-case failed",
       200,
       R"({"status":"failed","message":"Symbol halted"})",
       {},
       "rejected: Symbol halted"},
      {"REJECTED",
       200,
       R"({"status":"REJECTED","message":"Hard to borrow"})",
       {},
       "rejected: Hard to borrow"},
      {"Error",
       200,
       R"({"status":"Error","error":"Account locked"})",
       {},
       "rejected: Account locked"},
      {"an errorCode, even with status OK",
       200,
       R"({"status":"OK","errorCode":"LOC-17","errorMessage":"No inventory"})",
       {},
       "rejected: No inventory"},
      {"an errorCode alone",
       200,
       R"({"errorCode":17})",
       {},
       "rejected: error code 17"},
      {"success false",
       200,
       R"({"success":false,"reason":"Closed market"})",
       {},
       "rejected: Closed market"},
      {"an empty message falls through",
       200,
       R"({"status":"ERROR","message":"","error":"E"})",
       {},
       "rejected: E"},
  };
  for (const auto& c : cases) {
    // The rows share the same assertions, so the trace is what names the failing row in the
    // output.
    SCOPED_TRACE(c.what);
    auto answer = read_locate_answer("issue", c.status, c.body);
    if (c.error.empty()) {
      // ASSERT rather than EXPECT, because the next line dereferences the answer, which is not
      // valid for a failed one.
      ASSERT_TRUE(answer.has_value()) << answer.error().message();
      // The value is itself an optional, so a missing id and a wrong id both show up here. The
      // number 51001 must come back as the text "51001".
      EXPECT_EQ(*answer, c.id);
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().to_string(), c.error);
    }
  }
  // Compares whole error values, not text, and shows that a refusal doesn't mention the action:
  // "accept" leaves no trace in it.
  EXPECT_EQ(read_locate_answer("accept", 200, R"({"status":"rejected"})").error(),
            BrokerError::rejected("unknown error"));
}

// Makes a new HTTP client and cookie jar on every call, so no session state passes from one test
// to another. The ACC-1 given here is the accountId the tests expect in the request URLs.
std::shared_ptr<DxTradeBroker> broker_for(const std::string& base_url) {
  return std::make_shared<DxTradeBroker>(base_url, "csrf", "T", std::nullopt,
                                         std::make_shared<HttpClient>(),
                                         std::make_shared<SharedCookieJar>(), "ACC-1",
                                         Diagnostics::silent());
}

// The server answers a POST with a redirect and any other method with a body that says OK. A
// client that followed the redirect with a GET would therefore report the locate as accepted,
// which is the mistake this test is built to catch.
TEST(ShortLocatePostTest, RedirectIsNotFollowedAndFails) {
  RawHttpServer server([](const test::RawRequest& r) {
    if (r.request_line().starts_with("POST"))
      return RawHttpServer::response(302, "", {"Location: /"});
    return RawHttpServer::response(200, R"({"status":"OK"})");
  });
  auto broker = broker_for(server.base_url());
  auto accepted = broker->accept_short_locate("51001");
  ASSERT_FALSE(accepted.has_value());
  EXPECT_THAT(accepted.error().message(), HasSubstr("redirect (HTTP 302)"));
  // One request in total shows that the redirect was neither followed nor answered by a second
  // POST. It is an ASSERT because the next check reads element 0.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].request_line(),
            "POST /api/shortlocate/accept?accountId=ACC-1&shortLocateOrderId=51001 HTTP/1.1");

  // Same broker and server, so the count runs on: one request from the accept plus one from this
  // issue makes 2.
  auto issued = broker->request_short_locate("GME", 100, "LOC-A");
  ASSERT_FALSE(issued.has_value());
  EXPECT_EQ(server.requests().size(), 2u);
}

// Takes the numeric id through a real HTTP exchange, where the table above hands the body directly
// to the reader.
TEST(ShortLocatePostTest, IssueGivesThePlatformsId) {
  RawHttpServer server([](const test::RawRequest&) {
    return RawHttpServer::response(200, R"({"status":"OK","shortLocateOrderId":51001})");
  });
  auto issued = broker_for(server.base_url())->request_short_locate("GME", 100, "LOC-A");
  ASSERT_TRUE(issued.has_value()) << issued.error().message();
  EXPECT_EQ(*issued, std::optional<std::string>("51001"));
  // The issue request has no destination member.
  EXPECT_EQ(server.requests().at(0).request_line(),
            "POST /api/shortlocate/issue?accountId=ACC-1&symbol=GME&quantity=100 HTTP/1.1");
}

// What the trader reads for each way a locate POST can fail before or at
// the platform: its own "no" with the reason, an error status without one,
// no platform at all.
TEST(ShortLocatePostTest, FailureKindSaysWhatHappened) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    // The server's port is known only once it runs, so the table holds a marker that the loop
    // replaces.
    std::string error;  // display text, `{url}` for the request URL
  };
  // A 4xx whose JSON gives a reason counts as a refusal, just like a 200 that says FAILED. The 500
  // with plain text stays an HTTP error and shows the URL and the body instead.
  const Case cases[] = {
      {"400 with a message", 400, R"({"message":"Insufficient shares"})",
       "rejected: Insufficient shares"},
      {"403 with an error", 403, R"({"error":"Not permitted"})", "rejected: Not permitted"},
      {"200 saying it failed", 200, R"({"status":"FAILED","message":"Offer withdrawn"})",
       "rejected: Offer withdrawn"},
      {"500 without a reason", 500, "down",
       "HTTP error: Short locate accept failed: HTTP 500 from {url}: down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new server for each row; it is destroyed before the iteration ends, so the handler may
    // hold `c` by reference.
    RawHttpServer server([&](const test::RawRequest&) {
      return RawHttpServer::response(c.status, c.body);
    });
    auto accepted = broker_for(server.base_url())->accept_short_locate("51001");
    ASSERT_FALSE(accepted.has_value());
    std::string expected = c.error;
    // Rows without the marker are left as they are; 5 is the length of `{url}`.
    if (auto at = expected.find("{url}"); at != std::string::npos) {
      expected.replace(at, 5,
                       server.base_url() +
                           "/api/shortlocate/accept?accountId=ACC-1&shortLocateOrderId=51001");
    }
    EXPECT_EQ(accepted.error().to_string(), expected);
  }
  // Nothing is expected to listen on port 1 of the loopback address, so the connection itself is
  // refused.
  auto refused = broker_for("http://127.0.0.1:1")->decline_short_locate("51001");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), BrokerError::Kind::Connection);
  EXPECT_THAT(refused.error().to_string(),
              ::testing::StartsWith("connection error: Short locate decline failed: "));
  // Without a connection no request can have reached the platform, so the outcome is known:
  // nothing was declined. Compare the lost answer below, where it is not.
  EXPECT_FALSE(refused.error().outcome_unknown());
}

// A server that reads each request and closes the connection without a word,
// the way a platform restarting behind a balancer does.
class SilentServer {
 public:
  // The port in `addr` stays 0, so the system picks a free one and getsockname reads it back for
  // base_url(). The socket is already listening when the thread starts, so a client may connect as
  // soon as the constructor returns.
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because the loop uses `fd_` through `this`. Connections are served one after
    // another.
    thread_ = std::thread([this] {
      for (;;) {
        const int client = ::accept(fd_, nullptr, nullptr);
        // The loop's way out: accept fails once the destructor has shut the listening socket down.
        if (client < 0)
          return;
        std::string head;
        char chunk[1024];
        // Reads up to the blank line that ends the HTTP headers. A request can arrive in several
        // pieces, so one read may not be enough.
        while (head.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = ::read(client, chunk, sizeof chunk);
          // 0 means the client closed, a negative value an error; without this break the loop
          // would spin.
          if (n <= 0)
            break;
          head.append(chunk, static_cast<std::size_t>(n));
        }
        // A connection that sent no bytes is not counted. The count goes up before the close, so a
        // client that has noticed the close already finds its request included.
        if (!head.empty())
          ++requests;
        ::close(client);
      }
    });
  }
  ~SilentServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // The thread has to be joined, since destroying a joinable std::thread ends the program. The
    // shutdown above is what wakes a blocked accept and lets the join return.
    thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Atomic because the server thread writes it while the test thread reads it.
  std::atomic<int> requests{0};

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Here the request arrives but the answer never does, so the broker can't tell whether the
// platform acted on it. It has to say so instead of reporting a plain failure, and it must not try
// again, as a repeat could take a second locate.
TEST(ShortLocatePostTest, LostAnswerIsOutcomeUnknownAndNotResent) {
  SilentServer server;
  auto broker = broker_for(server.base_url());
  auto issued = broker->request_short_locate("GME", 100, "");
  ASSERT_FALSE(issued.has_value());
  EXPECT_TRUE(issued.error().outcome_unknown());
  // Exactly 1: a silent retry inside the HTTP client would show up as 2.
  EXPECT_EQ(server.requests.load(), 1);
  auto accepted = broker->accept_short_locate("51001");
  ASSERT_FALSE(accepted.has_value());
  EXPECT_TRUE(accepted.error().outcome_unknown());
  auto declined = broker->decline_short_locate("51001");
  ASSERT_FALSE(declined.has_value());
  EXPECT_TRUE(declined.error().outcome_unknown());
  // One request each for the issue, the accept and the decline.
  EXPECT_EQ(server.requests.load(), 3);
}

}  // namespace
}  // namespace corvane::dxtrade
