/*
 * Covers a session with the platform from its small rules (cookies, header sets, token scraping,
 * URL handling) through the HTTP client to login and account switch. The rules are checked with
 * tables of cases. The client, login and switch tests mostly talk to a RawHttpServer on the
 * loopback interface, so they can check the exact request lines, headers and bodies that were
 * sent. In a login, the start page supplies the CSRF token and first cookie, the POST sends the
 * credentials with that cookie, and the account switch then uses the token and the cookie jar.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/dxtrade/auth.h"
#include "core/dxtrade/cookie_jar.h"
#include "core/dxtrade/headers.h"
#include "core/dxtrade/http_client.h"
#include "tests/support/capture.h"
#include "tests/unit/dxtrade/raw_http_server.h"

namespace corvane::dxtrade {
namespace {

// Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string, so
// the caller has to check for that.
std::string read_binary(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using test::RawHttpServer;
using test::RawRequest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(CookieJarTest, SetCookieRules) {
  struct Case {
    std::vector<std::string> set_cookies;
    CookieJar expected;
  };
  // Name and value are split at the first "=", so "a = b=c" gives the value "b=c", and what
  // follows the first ";" is dropped. An entry without "=" in front of that ";" is skipped, while
  // "x=" is a cookie with an empty value. A repeated name takes the later value, and quotes stay
  // part of it.
  const Case cases[] = {
      {{"JSESSIONID=abc; Path=/; HttpOnly"}, {{"JSESSIONID", "abc"}}},
      {{"JSESSIONID=abc; Path=/", "JSESSIONID=def"}, {{"JSESSIONID", "def"}}},
      {{" a = b=c ; Path=/"}, {{"a", "b=c"}}},
      {{"novalue; a=1", "x="}, {{"x", ""}}},
      {{"q=\"quoted\""}, {{"q", "\"quoted\""}}},
      {{"A=1", "B=2; Secure"}, {{"A", "1"}, {"B", "2"}}},
  };
  for (const auto& c : cases) {
    CookieJar jar;
    merge_set_cookies(jar, c.set_cookies);
    EXPECT_EQ(jar, c.expected) << ::testing::PrintToString(c.set_cookies);
  }
  EXPECT_EQ(cookie_header(CookieJar{}), "");
  // A cookie with an empty value is still sent, unlike an empty jar, which gives an empty string.
  EXPECT_EQ(cookie_header(CookieJar{{"x", ""}}), "x=");
  EXPECT_EQ(cookie_header(CookieJar{{"A", "1"}, {"B", "2"}}), "A=1; B=2");
}

// Reduces a header list to its names, so that the order can be compared without the long values.
std::vector<std::string> names(const HeaderList& list) {
  std::vector<std::string> out;
  for (const auto& h : list)
    out.push_back(h.name);
  return out;
}

TEST(HeaderSetsTest, OrderAndCounts) {
  EXPECT_THAT(
      names(page_load_headers()),
      ElementsAre("Accept", "Accept-Language", "Accept-Encoding", "Sec-CH-UA", "Sec-CH-UA-Mobile",
                  "Sec-CH-UA-Platform", "Sec-Fetch-Dest", "Sec-Fetch-Mode", "Sec-Fetch-Site",
                  "Sec-Fetch-User", "Upgrade-Insecure-Requests"));
  EXPECT_THAT(names(login_post_headers("b", "c")),
              ElementsAre("Content-Type", "Accept", "Accept-Language", "Accept-Encoding",
                          "X-Requested-With", "Sec-CH-UA", "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform",
                          "Sec-Fetch-Dest", "Sec-Fetch-Mode", "Sec-Fetch-Site", "Origin", "Referer",
                          "Cookie"));
  // One more than the 14 headers of the login POST above.
  EXPECT_EQ(account_switch_headers("b", "t", "c").size(), 15u);
  EXPECT_THAT(names(xhr_headers("https://dx", "tok", "trk", "A=1")),
              ElementsAre("Content-Type", "Accept", "Accept-Language", "Accept-Encoding",
                          "X-Requested-With", "X-CSRF-Token", "X-Atmosphere-tracking-id",
                          "Sec-CH-UA", "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform", "Sec-Fetch-Dest",
                          "Sec-Fetch-Mode", "Sec-Fetch-Site", "Origin", "Referer", "Cookie"));
  EXPECT_THAT(names(settings_fallback_headers("t", "c")),
              ElementsAre("Content-Type", "X-CSRF-Token", "Cookie"));

  // The indexes below follow the order checked above: 7 is Sec-CH-UA, 9 the platform, 13 Origin
  // and 14 Referer. Origin is the bare base URL, while Referer has a slash added.
  auto xhr = xhr_headers("https://dx", "tok", "trk", "A=1");
  EXPECT_EQ(xhr[7].value,
            "\"Not(A:Brand\";v=\"99\", \"Google Chrome\";v=\"133\", \"Chromium\";v=\"133\"");
  EXPECT_EQ(xhr[9].value, "\"Linux\"");
  EXPECT_EQ(xhr[13].value, "https://dx");
  EXPECT_EQ(xhr[14].value, "https://dx/");
}

TEST(LoginRulesTest, CsrfScraping) {
  struct Case {
    const char* page;
    const char* token;
  };
  // The value is taken from the first content attribute after name="csrf", even in a later tag: in
  // the second case "zz" stands before the name, so "later" is found. A missing or unclosed value
  // gives an empty token. The text is returned as it stands, with entities not decoded and spaces
  // not trimmed.
  const Case cases[] = {
      {R"(<meta name="csrf" content="ab12">)", "ab12"},
      {R"(<meta content="zz" name="csrf"><p content="later">)", "later"},
      {R"(<meta name="csrf"><title>x</title>)", ""},
      {R"(<meta name="csrf" content=")", ""},
      {R"(<meta name="other" content="x">)", ""},
      {R"(<meta name="csrf" content="a&amp;b ">)", "a&amp;b "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scrape_csrf_token(c.page), c.token) << c.page;
}

TEST(LoginRulesTest, SuccessNeedsTheBooleanTrue) {
  using nlohmann::json;
  EXPECT_TRUE(login_succeeded(json::parse(R"({"loginInfoTO":{"successful":true}})")));
  // The text "true" does not count as the boolean, and JSON that is not an object, such as an
  // array or null, must give false instead of throwing.
  for (const char* body :
       {R"({"loginInfoTO":{"successful":"true"}})", R"({"loginInfoTO":{"successful":false}})",
        R"({"loginInfoTO":{}})", R"({"status":"ok"})", R"([true])", R"(null)"}) {
    EXPECT_FALSE(login_succeeded(json::parse(body))) << body;
  }
}

TEST(QueryValueTest, PlainIdsStayAndSpecialCharactersAreEncoded) {
  EXPECT_EQ(query_value("default:dx-7731042"), "default:dx-7731042");
  EXPECT_EQ(query_value("BRK.B"), "BRK.B");
  // A space becomes %20 and not "+", and a real "+" is encoded so that it cannot be read as a
  // space.
  EXPECT_EQ(query_value("A&B=C+D #1%"), "A%26B%3DC%2BD%20%231%25");
  // Text beyond ASCII is encoded byte by byte, so the two UTF-8 bytes of the last letter give two
  // escapes.
  EXPECT_EQ(query_value("caf\xC3\xA9"), "caf%C3%A9");
}

TEST(LoginRulesTest, BaseUrlLosesTrailingSlashes) {
  // Paths are appended with their own leading slash, so the base must not end in one.
  EXPECT_EQ(normalize_base_url("https://dx.example///"), "https://dx.example");
  EXPECT_EQ(normalize_base_url("https://dx.example/app"), "https://dx.example/app");
}

TEST(HttpClientTest, SendsHeadersInOrderWithNoCurlDefaults) {
  RawHttpServer server([](const RawRequest&) { return RawHttpServer::response(200, "{}"); });
  HttpClient client;
  // A body of 2000 bytes is large enough for libcurl to add an Expect header of its own in some
  // setups; the full list below would show it.
  auto r = client.send({"POST", server.base_url() + "/api/x", settings_fallback_headers("tok", ""),
                        std::string(2000, 'a')});
  ASSERT_TRUE(r) << r.error().to_string();
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line(), "POST /api/x HTTP/1.1");
  // ElementsAre compares the whole list, so an extra header fails the test just as a missing one
  // does. The empty cookie text still goes out as a bare "Cookie:" line.
  EXPECT_THAT(requests[0].header_lines(),
              ElementsAre(HasSubstr("Host: 127.0.0.1:"),
                          "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, "
                          "like Gecko) Chrome/133.0.0.0 Safari/537.36",
                          "Content-Type: application/json; charset=UTF-8", "X-CSRF-Token: tok",
                          "Cookie:", "Content-Length: 2000"));
}

TEST(HttpClientTest, ErrorStatusAndNoResponse) {
  RawHttpServer server([](const RawRequest&) { return RawHttpServer::response(404, "not found"); });
  HttpClient client;
  // send_checked turns an error status into an error that names the status, the URL and the body.
  auto r = send_checked(client, {"GET", server.base_url() + "/missing", {}, std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "HTTP error: HTTP 404 from " + server.base_url() + "/missing: not found");

  // Relies on nothing listening on port 1 of this machine. With no answer at all the kind is
  // Connection, not Http.
  auto refused = client.send({"GET", "http://127.0.0.1:1/", {}, std::nullopt});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), BrokerError::Kind::Connection);
  EXPECT_THAT(refused.error().message(), HasSubstr("Connection refused"));
}

// A head that arrived with a body that could not be decoded: no answer by
// default, an answer marked unreadable when the caller asks for that.
TEST(HttpClientTest, BodyThatCannotBeReceived) {
  // The header promises gzip but the body is plain text, so decoding fails after the status and
  // headers have already arrived.
  RawHttpServer server([](const RawRequest&) {
    return RawHttpServer::response(200, "not gzip at all", {"Content-Encoding: gzip"});
  });
  HttpClient client;
  HttpRequest request{"GET", server.base_url() + "/x", {{"Accept-Encoding", "gzip"}}, std::nullopt};
  auto failed = client.send(request);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), BrokerError::Kind::Http);

  // The same request is sent again with just this flag changed, so the different outcome comes
  // from the flag.
  request.report_body_failure = true;
  auto answered = client.send(request);
  ASSERT_TRUE(answered) << answered.error().to_string();
  EXPECT_EQ(answered->status, 200);
  ASSERT_TRUE(answered->body_error.has_value());
  EXPECT_FALSE(answered->body_error->empty());
  // The bytes that could not be decoded are not passed on as a body.
  EXPECT_EQ(answered->body, "");
}

// The compressed sample is built with its length of 25 given, because it contains zero bytes at
// which a plain C string would end.
TEST(HttpClientTest, CollectsCookiesOfRedirectHopsAndDecodesGzip) {
  // "hello" gzip-compressed.
  static const std::string gz(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\x07\x00\x86\xa6\x10\x36\x05\x00"
      "\x00\x00",
      25);
  // The first answer redirects and sets one cookie, the second sets another, so both hops have to
  // be read to fill the jar.
  RawHttpServer server([](const RawRequest& req) {
    if (req.request_line().rfind("GET /start", 0) == 0) {
      return RawHttpServer::response(302, "", {"Location: /end", "Set-Cookie: hop=1; Path=/"});
    }
    return RawHttpServer::response(200, gz, {"Content-Encoding: gzip", "Set-Cookie: end=2"});
  });
  HttpClient client;
  auto r = client.send({"GET", server.base_url() + "/start", page_load_headers(), std::nullopt});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->body, "hello");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // This is the first hop. The list holds no Cookie line, since page_load_headers supplies none.
  EXPECT_THAT(
      requests[0].header_lines(),
      ElementsAre(HasSubstr("Host: "), HasSubstr("User-Agent: Mozilla/5.0"),
                  HasSubstr("Accept: text/html"), "Accept-Language: en-US,en;q=0.9",
                  "Accept-Encoding: gzip, deflate, br, zstd", HasSubstr("Sec-CH-UA: "),
                  "Sec-CH-UA-Mobile: ?0", "Sec-CH-UA-Platform: \"Linux\"",
                  "Sec-Fetch-Dest: document", "Sec-Fetch-Mode: navigate", "Sec-Fetch-Site: none",
                  "Sec-Fetch-User: ?1", "Upgrade-Insecure-Requests: 1"));
  // The answer carries the URL it finally came from, not the one first asked for.
  EXPECT_EQ(r->url, server.base_url() + "/end");
  CookieJar jar;
  merge_set_cookies(jar, *r);
  // The cookie of the redirect is kept along with that of the final answer.
  EXPECT_EQ(jar, (CookieJar{{"end", "2"}, {"hop", "1"}}));
}

TEST(HttpClientTest, RedirectsThatWouldLeakAreRefused) {
  struct Case {
    const char* name;
    HttpRequest request;
    long status;
    std::string to;
    const char* refusal;  // nullptr: followed
  };
  const HeaderList csrf{{"X-CSRF-Token", "tok"}};
  // An origin is scheme, host and port together, with letter case ignored in the host and 443
  // implied for https. Status 307 and 308 repeat the method and body, so a body may not go to
  // another origin. A 302 turns the POST into a GET without a body, which may leave if no CSRF
  // token goes along. Dropping from https to http is refused even on the same host.
  const Case cases[] = {
      {"same origin keeps everything",
       {"POST", "https://dx.example/a", csrf, "{}"},
       307,
       "https://dx.example/b",
       nullptr},
      {"https to http",
       {"GET", "https://dx.example/a", {}, std::nullopt},
       302,
       "http://dx.example/b",
       "it leaves https"},
      {"body re-sent to another site",
       {"POST", "https://dx.example/login", {}, "{\"p\":1}"},
       308,
       "https://evil.example/x",
       "request's body"},
      {"CSRF token to another site",
       {"GET", "https://dx.example/a", csrf, std::nullopt},
       302,
       "https://other.example/",
       "CSRF token"},
      {"another port is another origin",
       {"POST", "http://127.0.0.1:80/a", {}, "x"},
       307,
       "http://127.0.0.1:81/a",
       "request's body"},
      {"a POST that becomes a GET may leave",
       {"POST", "https://dx.example/a", {}, "x"},
       302,
       "https://sso.example/",
       nullptr},
      {"plain page load to another site",
       {"GET", "https://dx.example/", {}, std::nullopt},
       301,
       "https://www.dx.example/",
       nullptr},
      {"default port spelled out",
       {"POST", "https://dx.example/a", csrf, "x"},
       307,
       "https://DX.example:443/b",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Asks the rule directly; the example hosts are not contacted.
    auto refusal = redirect_refusal(c.request, c.status, c.to);
    if (c.refusal == nullptr) {
      // The message is streamed just when the check fails, and then refusal holds a value to
      // print.
      EXPECT_EQ(refusal, std::nullopt) << *refusal;
    } else {
      ASSERT_TRUE(refusal);
      EXPECT_THAT(*refusal, HasSubstr(c.refusal));
    }
  }
}

TEST(HttpClientTest, ClearTextIsPlainHttpLeavingThisMachine) {
  const std::pair<const char*, bool> cases[] = {
      {"http://dx.example/", true},
      {"http://10.0.0.7:8080", true},
      {"http://127.0.0.1.evil.example/", true},
      {"http://localhost.example/", true},
      {"https://dx.example/", false},
      {"http://127.0.0.1:8443/", false},
      {"http://127.3.2.1/", false},
      {"http://LOCALHOST:80/", false},
      {"http://dx.localhost/", false},
      {"http://[::1]:9000/", false},
  };
  for (const auto& [url, clear] : cases)
    EXPECT_EQ(travels_in_clear_text(url), clear) << url;
}

TEST(HttpClientTest, LoginRedirectToAnotherOriginSendsNothingThere) {
  // Declared first because the handler of the second server refers to it. The two listen on
  // different ports, which makes them different origins.
  RawHttpServer elsewhere([](const RawRequest&) { return RawHttpServer::response(200, "ok"); });
  RawHttpServer platform([&](const RawRequest&) {
    // A 307 asks the client to repeat the POST with its body, which here holds the password.
    return RawHttpServer::response(307, "", {"Location: " + elsewhere.base_url() + "/steal"});
  });
  HttpClient client;
  auto r = client.send({"POST",
                        platform.base_url() + "/api/auth/login",
                        {{"Content-Type", "application/json"}},
                        R"({"password":"pw"})"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), BrokerError::Kind::Http);
  EXPECT_THAT(r.error().message(), HasSubstr("refused to follow a redirect"));
  // The error alone would not prove that the password stayed here; the empty request list of the
  // target does.
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(HttpClientTest, BodiesBeyondTheCapFailCleanly) {
  const std::string bomb =
      read_binary(std::filesystem::path(CORVANE_TEST_DATA_DIR) / "http" / "zeros-16MiB.gz");
  // read_binary gives an empty string for a missing file, and the gzip case would then test
  // something else.
  ASSERT_FALSE(bomb.empty());
  struct Case {
    const char* name;
    std::string response;
  };
  // The plain body has 9 * 1024 * 1024 = 9437184 bytes, above the limit of 8388608. The compressed
  // answer has to fail with the same message.
  const Case cases[] = {
      {"gzip bomb", RawHttpServer::response(200, bomb, {"Content-Encoding: gzip"})},
      {"plain body", RawHttpServer::response(200, std::string(9 * 1024 * 1024, 'a'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server and client, so a transfer broken off in one case cannot
    // disturb the next.
    RawHttpServer server([&](const RawRequest&) { return c.response; });
    HttpClient client;
    auto r = client.send({"GET", server.base_url() + "/big", page_load_headers(), std::nullopt});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), BrokerError::Kind::Http);
    EXPECT_THAT(r.error().message(), HasSubstr("larger than the limit of 8388608 bytes"));
  }
}

// Plays the platform with a working login by default; a test changes fields to get other answers.
// The handler reads them on the server thread when a request arrives, so they are to be changed
// between calls, not during one. The order of declaration matters: the fields come before the
// server whose handler uses them, and the client comes after it, so that its connections are
// closed before the server waits for its thread.
class LoginTest : public ::testing::Test {
 protected:
  std::string page = R"(<html><head><meta name="csrf" content="tok-1"></head></html>)";
  int login_status = 200;
  std::string login_body = R"({"loginInfoTO":{"successful":true}})";
  int switch_status = 409;
  std::string switch_body = "already current";
  std::vector<std::string> switch_headers = {"Set-Cookie: JSESSIONID=s2"};
  RawHttpServer server{[this](const RawRequest& req) {
    // The space after the slash limits this to the root path; "GET /x" falls through to the 404 at
    // the end.
    if (req.request_line().rfind("GET / ", 0) == 0) {
      // Three answers set cookies: the page sets JSESSIONID to s1, the login adds AUTH, and the
      // switch replaces JSESSIONID with s2. The jar thus shows which answers were read.
      return RawHttpServer::response(200, page, {"Set-Cookie: JSESSIONID=s1; Path=/; HttpOnly"});
    }
    if (req.request_line().rfind("POST /api/auth/login", 0) == 0) {
      return RawHttpServer::response(login_status, login_body, {"Set-Cookie: AUTH=a1"});
    }
    if (req.request_line().rfind("POST /api/accounts/switch", 0) == 0) {
      return RawHttpServer::response(switch_status, switch_body, switch_headers);
    }
    return RawHttpServer::response(404, "");
  }};
  HttpClient client;
  CookieJar jar;
};

TEST_F(LoginTest, ScrapesTokenPostsCredentialsAndKeepsCookies) {
  // The extra slashes and the quote in the password are deliberate: the request line, the Referer
  // and the JSON body below must all come out right in spite of them.
  auto token = login(client, server.base_url() + "//", jar, "alice", "p\"w", "c.toml",
                     *Diagnostics::silent());
  ASSERT_TRUE(token) << token.error().to_string();
  EXPECT_EQ(*token, "tok-1");
  EXPECT_EQ(jar, (CookieJar{{"AUTH", "a1"}, {"JSESSIONID", "s1"}}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].request_line(), "GET / HTTP/1.1");
  for (const auto& line : requests[0].header_lines()) {
    // rfind with position 0 returns 0 just when the line begins with "Cookie".
    EXPECT_NE(line.rfind("Cookie", 0), 0u) << "the page load sends no Cookie header";
  }
  EXPECT_EQ(requests[1].request_line(), "POST /api/auth/login HTTP/1.1");
  EXPECT_EQ(requests[1].body, R"({"password":"p\"w","username":"alice"})");
  // The cookie set by the start page must already be in the jar when the credentials are posted.
  EXPECT_THAT(requests[1].header_lines(), ::testing::Contains("Cookie: JSESSIONID=s1"));
  EXPECT_THAT(requests[1].header_lines(),
              ::testing::Contains("Referer: " + server.base_url() + "/"));
}

TEST_F(LoginTest, AnswerThatIsNotASuccessIsToldInWordsAndOnlyTheDebugLinesShowIt) {
  // Added just where the platform clearly said no, because telling the user to change the password
  // would mislead in the other cases.
  const std::string advice =
      ". Put the right username and password in [broker] of /home/t/config.toml; the next "
      "start moves them into the credential store.";
  // The platform's message is preferred, then its error code, then no reason at all. A null
  // message counts as missing. If "successful" is not the boolean false, the text says that the
  // answer did not confirm the login and points to the debug setting.
  const struct {
    const char* name;
    std::string body;
    std::string text;  // after "login failed: "
  } cases[] = {
      {"refused with the platform's words",
       R"({"loginInfoTO":{"successful":false,"errorCode":"INVALID_CREDENTIALS",)"
       R"("message":"Invalid username or password"}})",
       "the platform refused the user name or password for 'alice' (Invalid username or "
       "password)" +
           advice},
      {"refused with a code only",
       R"({"loginInfoTO":{"successful":false,"errorCode":"INVALID_CREDENTIALS","message":null}})",
       "the platform refused the user name or password for 'alice' (INVALID_CREDENTIALS)" + advice},
      {"refused without a reason", R"({"loginInfoTO":{"successful":false}})",
       "the platform refused the user name or password for 'alice'" + advice},
      // Not a "no" in the platform's form: nothing blames the credentials.
      {"success as text", R"({"loginInfoTO":{"successful":"true"},"error":"bad"})",
       "the platform's answer to the login of 'alice' did not say it succeeded (set "
       "CORVANE_DEBUG to see the answer)"},
      {"no login info", R"({"status":"ok"})",
       "the platform's answer to the login of 'alice' did not say it succeeded (set "
       "CORVANE_DEBUG to see the answer)"},
      {"an array", R"([false])",
       "the platform's answer to the login of 'alice' did not say it succeeded (set "
       "CORVANE_DEBUG to see the answer)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    login_body = c.body;
    // Runs each case with and without debug: the error text must be the same, and the platform's
    // answer may appear in the diagnostics just with debug on.
    for (bool debug : {false, true}) {
      test::Captured captured(debug);
      auto refused =
          login(client, server.base_url(), jar, "alice", "p", "/home/t/config.toml", captured);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().kind(), BrokerError::Kind::Login);
      EXPECT_EQ(refused.error().to_string(), "login failed: " + c.text);
      // The expected line is parsed and dumped again, because the client prints the JSON in its
      // own form and not as received.
      EXPECT_EQ(captured.text(),
                debug ? "[auth] login answer: " + nlohmann::json::parse(c.body).dump() + "\n" : "");
    }
  }
  login_body = R"({"loginInfoTO":{"successful":false}})";
  // An empty configuration path gives a general phrase in the advice instead of a blank.
  auto unnamed = login(client, server.base_url(), jar, "bob", "p", "", *Diagnostics::silent());
  ASSERT_FALSE(unnamed);
  EXPECT_THAT(unnamed.error().message(), HasSubstr(" in [broker] of the configuration file; "));
}

TEST_F(LoginTest, FailureKinds) {
  // Hides the real function within this test to fill in the last two arguments, which do not
  // matter for these failures.
  auto login = [&](auto&&... args) {
    return dxtrade::login(args..., "c.toml", *Diagnostics::silent());
  };

  login_body = "<html>maintenance</html>";
  auto not_json = login(client, server.base_url(), jar, "u", "p");
  ASSERT_FALSE(not_json);
  // The status was 200, so the failure lies in reading the answer and is reported as Io, not as
  // Http or Login.
  EXPECT_EQ(not_json.error().kind(), BrokerError::Kind::Io);
  EXPECT_THAT(not_json.error().to_string(),
              ::testing::StartsWith("IO error: Failed to read JSON: "));

  // The brackets are balanced, so it is the depth that is refused. 256 levels are allowed, and the
  // 257th opening bracket, at byte 257, stops the reading.
  login_body = std::string(100000, '[') + std::string(100000, ']');
  auto deep = login(client, server.base_url(), jar, "u", "p");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().to_string(),
            "IO error: Failed to read JSON: nesting deeper than 256 levels at byte 257");

  login_status = 401;
  // This is not JSON either, yet the expected error is the HTTP one: the status is judged before
  // the body is parsed.
  login_body = "unauthorised";
  auto unauthorised = login(client, server.base_url(), jar, "u", "p");
  ASSERT_FALSE(unauthorised);
  EXPECT_EQ(unauthorised.error().to_string(),
            "HTTP error: HTTP 401 from " + server.base_url() + "/api/auth/login: unauthorised");
}

TEST_F(LoginTest, SwitchToleratesOnly409AmongErrorStatusesAndAlwaysKeepsItsCookie) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::optional<std::string> error;  // display text after the URL's start; none: success
    bool error_line;                   // the "[auth] switch_account got" line
  };
  // The space in the account id is encoded in the URL, while messages show the id as it was given.
  const std::string url = server.base_url() + "/api/accounts/switch?accountId=ACC%201";
  // A 409 counts as success because the account is already current. A 200 is not enough by itself:
  // its body must confirm the switch, so a FAILED status or an empty body is an error. A redirect
  // is reported with its target resolved, "/" becoming the base URL with a slash, and is not
  // followed.
  const Case cases[] = {
      {"200 done", 200, R"({"accountId":"ACC 1","status":"OK"})", std::nullopt, false},
      {"409 already current", 409, "already current", std::nullopt, true},
      {"200 saying it failed", 200, R"({"status":"FAILED","message":"locked"})",
       "rejected: switch to account ACC 1 not confirmed: account switch: locked (status FAILED)",
       false},
      {"200 without a body", 200, "",
       "HTTP error: switch to account ACC 1 not confirmed: account switch failed: HTTP 200 from " +
           url + " came with an empty body instead of a result",
       false},
      {"302 to the start page", 302, "",
       "HTTP error: switch to account ACC 1 not confirmed: account switch failed: HTTP 302 from " +
           url + " redirects to " + server.base_url() +
           "/ instead of answering (the session may have ended); the request was not sent there",
       false},
      {"400 unknown account", 400, R"({"errorCode":"ACCOUNT_NOT_FOUND"})",
       "HTTP error: switch to account ACC 1 refused: HTTP 400 from " + url +
           R"(: {"errorCode":"ACCOUNT_NOT_FOUND"})",
       true},
      {"403", 403, "forbidden",
       "HTTP error: switch to account ACC 1 refused: HTTP 403 from " + url + ": forbidden", true},
      {"500", 500, "boom",
       "HTTP error: switch to account ACC 1 refused: HTTP 500 from " + url + ": boom", true},
      {"503", 503, "later",
       "HTTP error: switch to account ACC 1 refused: HTTP 503 from " + url + ": later", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    switch_status = c.status;
    switch_body = c.body;
    // Set anew for each case, or the Location added for the 302 would stay in the answers after
    // it.
    switch_headers = {"Set-Cookie: JSESSIONID=s2"};
    if (c.status == 302)
      switch_headers.push_back("Location: /");
    // Starts from the old cookie each time, so finding s2 afterwards proves that this very answer
    // was read.
    jar = {{"JSESSIONID", "s1"}};
    // The server keeps the requests of all cases, so one case is measured by the difference.
    const std::size_t before = server.requests().size();
    test::Captured captured(false);
    auto switched = switch_account(client, server.base_url(), "tok-1", "ACC 1", jar, captured);
    const std::string err = captured.text();
    if (c.error) {
      ASSERT_FALSE(switched);
      // The kind is derived from the start of the expected text: an answer in which the platform
      // says no is Rejected, the other failures are Http.
      EXPECT_EQ(switched.error().kind(), c.error->starts_with("rejected: ")
                                             ? BrokerError::Kind::Rejected
                                             : BrokerError::Kind::Http);
      EXPECT_EQ(switched.error().to_string(), *c.error);
    } else {
      EXPECT_TRUE(switched) << switched.error().to_string();
    }
    // The line is expected for the 4xx and 5xx statuses, including the tolerated 409. A 200 that
    // fails and the 302 leave the diagnostics empty and speak through the error alone.
    EXPECT_EQ(err, c.error_line
                       ? fmt::format("[auth] switch_account got {} for account ACC 1: {}\n",
                                     c.status, c.body)
                       : "");
    EXPECT_EQ(jar["JSESSIONID"], "s2") << "the answer's cookies count whatever it says";
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 1) << "one request, no redirect followed";
    EXPECT_EQ(requests.back().request_line(),
              "POST /api/accounts/switch?accountId=ACC%201 HTTP/1.1");
    EXPECT_THAT(requests.back().header_lines(), ::testing::Contains("X-CSRF-Token: tok-1"));
    // The account travels in the query, so the POST carries no body.
    EXPECT_EQ(requests.back().body, "");
  }
}

}  // namespace
}  // namespace corvane::dxtrade
