#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/dxtrade/cookie_jar.h"

namespace corvane::dxtrade {
namespace {

// The account switch runs on a snapshot while the push thread's session
// refresh may merge into the shared jar; only what the switch itself changed
// may come back.
TEST(SharedCookieJarTest, MergeChangedTakesOnlyWhatTheRequestChanged) {
  struct Case {
    const char* name;
    CookieJar meanwhile;  // the shared jar when the request returns
    CookieJar before;     // the snapshot the request started from
    CookieJar after;      // the snapshot when the request returned
    CookieJar expected;
  };
  const Case cases[] = {
      {"new cookie is added", {{"S", "1"}}, {{"S", "1"}}, {{"S", "1"}, {"N", "x"}},
       {{"N", "x"}, {"S", "1"}}},
      {"changed cookie replaces", {{"S", "1"}}, {{"S", "1"}}, {{"S", "2"}}, {{"S", "2"}}},
      {"refresh meanwhile is not undone", {{"S", "fresh"}}, {{"S", "1"}}, {{"S", "1"}},
       {{"S", "fresh"}}},
      {"refresh meanwhile, request changed another", {{"S", "fresh"}, {"A", "1"}},
       {{"S", "1"}, {"A", "1"}}, {{"S", "1"}, {"A", "2"}}, {{"A", "2"}, {"S", "fresh"}}},
      {"request changed the same cookie: the request's value", {{"S", "fresh"}}, {{"S", "1"}},
       {{"S", "2"}}, {{"S", "2"}}},
      {"nothing changed, empty jar", {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedCookieJar jar(c.meanwhile);
    jar.merge_changed(c.before, c.after);
    EXPECT_EQ(jar.snapshot(), c.expected);
    EXPECT_EQ(jar.header(), cookie_header(c.expected));
  }
}

TEST(SharedCookieJarTest, MergeAppliesSetCookieRules) {
  SharedCookieJar jar(CookieJar{{"JSESSIONID", "old"}});
  jar.merge(std::vector<std::string>{"JSESSIONID=new; Path=/", "novalue", " B = 2 ; Secure"});
  EXPECT_EQ(jar.header(), "B=2; JSESSIONID=new");
}

// Each merge sets both cookies to the same number; a header rendered while
// another thread merges must show a whole merge, never half of one.
TEST(SharedCookieJarTest, ConcurrentMergesAndHeadersSeeWholeMerges) {
  SharedCookieJar jar(CookieJar{{"A", "0"}, {"B", "0"}});
  constexpr int kMerges = 2000;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> read{0};

  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&jar, w] {
      for (int i = 0; i < kMerges; ++i) {
        const std::string n = fmt::format("{}-{}", w, i);
        jar.merge(std::vector<std::string>{"A=" + n, "B=" + n});
      }
    });
  }
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      // At least one read even when the writers finish before this thread runs.
      do {
        const std::string header = jar.header();
        // "A=<n>; B=<n>"
        const auto sep = header.find("; B=");
        if (sep == std::string::npos || header.substr(2, sep - 2) != header.substr(sep + 4))
          ++torn;
        ++read;
      } while (!done.load());
    });
  }
  for (auto& t : writers)
    t.join();
  done = true;
  for (auto& t : readers)
    t.join();

  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(read.load(), 0);
  const std::string last = jar.header();
  EXPECT_TRUE(last == fmt::format("A=0-{0}; B=0-{0}", kMerges - 1) ||
              last == fmt::format("A=1-{0}; B=1-{0}", kMerges - 1))
      << last;
}

TEST(CookieNamesTest, NamesNeverValues) {
  struct Case {
    const char* header;
    const char* names;
  };
  const Case cases[] = {
      {"", "[]"},
      {"JSESSIONID=secret", R"(["JSESSIONID"])"},
      {"A=1; B=; C=x=y", R"(["A", "B", "C"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(cookie_names(c.header), c.names);
  }
}

}  // namespace
}  // namespace corvane::dxtrade
