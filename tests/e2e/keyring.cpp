/*
 * Seeds, reads and wipes keyring entries for tests by running secret-tool; each entry is found by
 * service corvane plus its own name as the username attribute.
 */
#include <gtest/gtest.h>

#include "tests/e2e/cli_fixture.h"

namespace corvane::test {

namespace {
const char* kSecretTool = "/usr/bin/secret-tool";
}

std::optional<std::string> keyring_lookup(const std::string& entry) {
  auto r = run_process({kSecretTool, "lookup", "service", "corvane", "username", entry});
  // A missing entry and a failed run both come back as nullopt.
  if (r.status != 0)
    return std::nullopt;
  return r.out;
}

void keyring_clear() {
  for (const char* entry : {"username", "password"}) {
    run_process({kSecretTool, "clear", "service", "corvane", "username", entry});
  }
}

void keyring_store(const std::string& entry, const std::string& secret) {
  TempDir dir;
  // secret-tool reads the secret from standard input.
  write_file(dir.path() / "secret", secret);
  auto r = run_process({"/bin/sh", "-c",
                        std::string(kSecretTool) + " store --label=test service corvane username " +
                            entry + " < '" + (dir.path() / "secret").string() + "'"});
  // A failure returns from this helper only; the calling test goes on.
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace corvane::test
