#include "core/dxtrade/push/frame_events.h"

namespace corvane::dxtrade::push {

SplitFrame split_frame(std::string_view) { return {}; }

std::vector<BrokerEvent> to_events(const PushMessage&) { return {}; }

bool is_accounts(const PushMessage&) { return false; }

FrameEvents events_of_frame(std::string_view frame_text) {
  FrameEvents out;
  SplitFrame split = split_frame(frame_text);
  out.tracking_id = std::move(split.tracking_id);
  for (const PushMessage& m : split.messages) {
    if (is_accounts(m)) out.had_accounts = true;
    for (BrokerEvent& e : to_events(m)) out.events.push_back(std::move(e));
  }
  return out;
}

}  // namespace corvane::dxtrade::push
