#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dxtrade/push/fast_dispatch.h"
#include "core/dxtrade/push/push_message.h"
#include "core/model/diagnostics.h"
#include "core/model/events.h"

// What the socket layer calls for each text frame of the push socket. All of
// these are pure functions of their input apart from debug output (and the
// clock, for short-locate records without a creation time); they never fail
// and are safe to call from any thread.
namespace corvane::dxtrade::push {

struct SplitFrame {
  std::optional<std::string> tracking_id;  // announced in this frame, if any
  std::vector<PushMessage> messages;       // dispatched, in order
};

struct FrameEvents {
  std::optional<std::string> tracking_id;
  std::vector<BrokerEvent> events;
  bool had_accounts = false;
};

// Reads the frames of one push stream, keeping its JSON reader's buffers
// from frame to frame: one per thread that reads frames.
class FrameReader {
 public:
  // Debug lines go to `diag`, which must outlive the reader.
  explicit FrameReader(const Diagnostics& diag) : diag_(&diag) {}

  // Cuts one text frame into its Atmosphere messages and dispatches each.
  // Pieces that are not messages are dropped (debug line only).
  SplitFrame split(std::string_view frame_text);

  // Split, dispatch and convert one frame; events concatenated in message
  // order.
  FrameEvents events(std::string_view frame_text);

 private:
  const Diagnostics* diag_;
  FastDispatch fast_;
};

// The same for a single frame, with a reader of its own.
SplitFrame split_frame(std::string_view frame_text, const Diagnostics& diag);
FrameEvents events_of_frame(std::string_view frame_text, const Diagnostics& diag);

// The broker events one message stands for, possibly none.
std::vector<BrokerEvent> to_events(const PushMessage& message, const Diagnostics& diag);

// True when the message was an "ACCOUNTS" push that was read successfully.
bool is_accounts(const PushMessage& message);

}  // namespace corvane::dxtrade::push
