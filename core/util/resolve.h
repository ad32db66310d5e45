#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace corvane {

// One address a host name stands for.
struct HostAddress {
  std::string ip;  // numeric, as the resolver printed it
  std::uint16_t port = 0;

  friend bool operator==(const HostAddress&, const HostAddress&) = default;
};

// Why there are no addresses. The caller picks the error kind and wording.
struct ResolveFailure {
  bool timed_out = false;
  std::string message;  // the resolver's own text; empty on a time-out
};

// One blocking lookup that cannot be interrupted; the answer or the
// resolver's error text.
using HostLookup = std::function<std::expected<std::vector<HostAddress>, std::string>(
    const std::string& host, const std::string& port)>;

// The operating system's resolver.
HostLookup system_host_lookup();

// The addresses of `host`, or a time-out once `limit` has passed. A lookup
// that overstays is left to finish on a detached thread of its own (named
// "dns-lookup") and its answer dropped: neither the system resolver nor
// asio's asynchronous one (whose destructor joins its worker) can be cut
// short. An address literal is answered on the calling thread.
// Blocks the caller for at most about `limit`.
[[nodiscard]] std::expected<std::vector<HostAddress>, ResolveFailure> resolve_within(
    const std::string& host, const std::string& port, std::chrono::milliseconds limit,
    HostLookup lookup = system_host_lookup());

}  // namespace corvane
