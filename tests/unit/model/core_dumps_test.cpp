/*
 * Checks in a forked child that disable_core_dumps() succeeds, clears the dumpable flag and sets
 * both core size limits to zero.
 */
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "core/model/core_dumps.h"

namespace corvane {
namespace {

// In a child, so the test process itself stays debuggable.
TEST(CoreDumpsTest, ProcessBecomesUndumpableWithNoCoreSize) {
  ASSERT_EQ(::prctl(PR_GET_DUMPABLE), 1) << "the test needs a dumpable process to start from";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Each failed check sets its own bit, and the exit status carries them to the parent: 6 means
    // the call reported success but neither effect was there.
    int code = 0;
    if (!disable_core_dumps())
      code |= 1;
    if (::prctl(PR_GET_DUMPABLE) != 0)
      code |= 2;
    rlimit limit{};
    if (::getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_cur != 0 || limit.rlim_max != 0)
      code |= 4;
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit status to decode.
  ASSERT_TRUE(WIFEXITED(status));
  const int code = WEXITSTATUS(status);
  EXPECT_EQ(code & 1, 0) << "the call failed";
  EXPECT_EQ(code & 2, 0) << "still dumpable";
  EXPECT_EQ(code & 4, 0) << "core size limit not zero";
}

}  // namespace
}  // namespace corvane
