// URL and address handling of the DXtrade connection: the configured base
// URL, the push socket's URL and authority, query values and the redirect
// rules, the clear-text test. Input: two URLs separated by a NUL byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/dxtrade/auth.h"
#include "core/dxtrade/http_client.h"
#include "core/dxtrade/push/websocket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::string from(input.substr(0, cut));
  const std::string to(cut == std::string_view::npos ? "" : input.substr(cut + 1));

  const std::string base = corvane::dxtrade::normalize_base_url(from);
  (void)corvane::dxtrade::push::socket_url(base, to);
  (void)corvane::dxtrade::push::authority_of(from);
  (void)corvane::dxtrade::query_value(to);
  (void)corvane::dxtrade::travels_in_clear_text(from);
  for (long status : {302L, 307L}) {
    corvane::dxtrade::HttpRequest request{"POST", from, {{"X-CSRF-Token", "t"}}, "{}"};
    (void)corvane::dxtrade::redirect_refusal(request, status, to);
  }
  return 0;
}
