/*
 * Puts a time limit on a blocking name lookup by running it on a detached thread and waiting on a
 * condition variable for its answer. Address literals skip the thread and call the lookup
 * directly, so the limit does not apply to them. Both routes pass their answer through failed(),
 * which wraps the resolver's text in a ResolveFailure; a time-out is reported separately.
 */
#include "core/util/resolve.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/util/thread_name.h"

namespace corvane {

namespace asio = boost::asio;
using asio::ip::tcp;

HostLookup system_host_lookup() {
  return [](const std::string& host,
            const std::string& port) -> std::expected<std::vector<HostAddress>, std::string> {
    asio::io_context io(1);
    tcp::resolver resolver(io);
    boost::system::error_code ec;
    auto results = resolver.resolve(host, port, ec);
    if (ec)
      return std::unexpected(ec.message());
    std::vector<HostAddress> out;
    for (const auto& entry : results)
      out.push_back({entry.endpoint().address().to_string(), entry.endpoint().port()});
    return out;
  };
}

std::expected<std::vector<HostAddress>, ResolveFailure> resolve_within(
    const std::string& host, const std::string& port, std::chrono::milliseconds limit,
    HostLookup lookup) {
  using Answer = std::expected<std::vector<HostAddress>, std::string>;
  // Despite its name it handles successes too, passing the addresses through unchanged.
  auto failed = [](Answer answer) -> std::expected<std::vector<HostAddress>, ResolveFailure> {
    if (!answer)
      return std::unexpected(ResolveFailure{false, std::move(answer.error())});
    return std::move(*answer);
  };

  boost::system::error_code not_literal;
  asio::ip::make_address(host, not_literal);
  if (!not_literal)
    return failed(lookup(host, port));  // an address literal needs no name server

  // Outlives this call when the lookup overstays: the thread still writes here.
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Answer> answer;
  };
  auto shared = std::make_shared<Shared>();
  // Host and port are captured by copy because the caller's strings may be gone before an overdue
  // lookup ends.
  start_named_thread("dns-lookup", [shared, host, port, lookup = std::move(lookup)] {
    // The lookup runs before the mutex is taken; holding it here would keep the waiting caller
    // from returning at its limit.
    Answer answer = lookup(host, port);
    std::lock_guard lock(shared->mutex);
    shared->answer.emplace(std::move(answer));
    shared->done.notify_one();
  }).detach();

  std::unique_lock lock(shared->mutex);
  // The predicate also covers an answer stored before the wait begins, when the notification has
  // already passed.
  if (!shared->done.wait_for(lock, limit, [&] { return shared->answer.has_value(); }))
    return std::unexpected(ResolveFailure{true, {}});
  return failed(std::move(*shared->answer));
}

}  // namespace corvane
