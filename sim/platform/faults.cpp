// Faults a scenario injects: HTTP answers replaced or delayed, push
// connections closed, and frames pushed when an endpoint is called.
#include <algorithm>

#include "sim/platform.h"
#include "sim/platform/context.h"

namespace corvane::sim {

std::optional<HttpReply> Platform::http_fault(const HttpRequest& request, const std::string& path,
                                              std::chrono::milliseconds& delay, bool& hang_up) {
  for (std::size_t i = 0; i < s_.faults.http.size(); ++i) {
    const auto& f = s_.faults.http[i];
    int& left = http_fault_left_[i];
    if (left == 0 || f.path != path || (f.method && *f.method != request.method))
      continue;
    // One lost answer per request: a later hang-up entry waits for the next one.
    if (f.hang_up && hang_up)
      continue;
    if (left > 0)
      --left;
    delay += std::chrono::milliseconds(f.delay_ms);
    hang_up = hang_up || f.hang_up;
    if (f.status) {
      HttpReply r;
      r.status = *f.status;
      r.headers.emplace_back("Content-Type",
                             f.content_type.empty() ? std::string(kJsonType) : f.content_type);
      r.headers.insert(r.headers.end(), f.headers.begin(), f.headers.end());
      r.body = f.body;
      r.delay = delay;
      return r;
    }
  }
  return std::nullopt;
}

void Platform::after_request_faults(const Ctx& ctx) {
  if (!s_.faults.ws || !ctx.session)
    return;
  const auto& ws = *s_.faults.ws;
  // A server-side close of this session's push connections while the client
  // waits for what the call would have pushed.
  if (ws.close_on_request == ctx.path) {
    for (ConnId id : ctx.session->conns) {
      if (!ws.close_after_pushes)
        conns_[id].closing = true;
      io_.schedule(std::chrono::milliseconds(ws.close_delay_ms),
                   [this, id] { close(id, CloseMode::CloseFrame); });
    }
  }
  for (const auto& inj : ws.inject_on_request) {
    if (inj.path != ctx.path)
      continue;
    std::vector<std::string> frames;
    for (const auto& frame : inj.frames)
      frames.push_back(build_frame(frame, ctx.session->account));
    push(ctx.session, std::move(frames), std::chrono::milliseconds(inj.delay_ms));
  }
}

const WsFaultSpec* Platform::ws_fault(const Conn& conn) const {
  if (!s_.faults.ws)
    return nullptr;
  const auto& ws = *s_.faults.ws;
  if (ws.connections && std::ranges::find(*ws.connections, conn.index) == ws.connections->end())
    return nullptr;
  return &ws;
}

}  // namespace corvane::sim
