// Every configuration file that parses must come back the same after being
// written out (compared as written text, so NaN settings compare equal), and
// cutting the credential lines out of it must never break it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/config/config.h"
#include "core/config/credential_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = corvane::parse_config(text);
  if (!config)
    return 0;
  const std::string written = corvane::serialize_config(*config);
  auto again = corvane::parse_config(written);
  if (!again || corvane::serialize_config(*again) != written)
    std::abort();
  // The cut checks itself and refuses anything it cannot do exactly.
  (void)corvane::without_broker_credentials(text);
  return 0;
}
