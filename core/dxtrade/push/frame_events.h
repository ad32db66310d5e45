#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dxtrade/push/fast_dispatch.h"
#include "core/model/diagnostics.h"
#include "core/model/events.h"

// What the socket layer calls for each text frame of the push socket. All of
// these are pure functions of their input apart from debug output (and the
// clock, for short-locate records without a creation time); they never fail
// and are safe to call from any thread.
namespace corvane::dxtrade::push {

struct FrameEvents {
  std::optional<std::string> tracking_id;  // announced in this frame, if any
  std::vector<BrokerEvent> events;         // of every message, in message order
  bool had_accounts = false;               // an "ACCOUNTS" push was read successfully
};

// Reads the frames of one push stream, keeping its JSON reader's buffers
// from frame to frame: one per thread that reads frames.
class FrameReader {
 public:
  // Debug lines go to `diag`, which must outlive the reader.
  explicit FrameReader(const Diagnostics& diag) : diag_(&diag) {}

  // Cuts one text frame into its Atmosphere messages and dispatches each.
  // Pieces that are not messages are dropped (debug line only); the lines
  // for messages that could not be used come after the frame's other lines.
  FrameEvents events(std::string_view frame_text);

 private:
  FastDispatch fast_;
  const Diagnostics* diag_;
};

// The same for a single frame, with a reader of its own.
FrameEvents events_of_frame(std::string_view frame_text, const Diagnostics& diag);

}  // namespace corvane::dxtrade::push
