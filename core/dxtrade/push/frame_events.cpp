#include "core/dxtrade/push/frame_events.h"

#include <utility>
#include <variant>

#include "core/dxtrade/push/dispatch.h"
#include "core/dxtrade/push/envelope.h"
#include "core/dxtrade/push/frame_splitter.h"
#include "core/model/debug.h"

namespace corvane::dxtrade::push {

SplitFrame FrameReader::split(std::string_view frame_text) {
  SplitFrame out;
  const std::vector<std::string_view> pieces = cut_frame(frame_text);
  out.messages.reserve(pieces.size() / 2 + 1);  // most parts are "length|message"
  for (std::string_view piece : pieces) {
    if (piece.empty() || is_length_prefix(piece))
      continue;
    if (!out.tracking_id && looks_like_tracking_id(piece)) {
      out.tracking_id = std::string(piece);
      continue;
    }
    if (auto message = fast_.read(piece)) {
      out.messages.push_back(std::move(*message));
      continue;
    }
    auto envelope = parse_envelope(piece);
    if (!envelope) {
      if (piece.front() == '{') {
        debug_line("[ws] Failed to parse envelope: {} | raw: {:.300}\n", envelope.error().message(),
                   piece);
      } else {
        debug_line("[ws] Non-JSON frame part ({} chars): {:.200}\n", piece.size(), piece);
      }
      continue;
    }
    if (debug_enabled()) {
      debug_line("[ws] Got message type={} accountId={}\n", envelope->type,
                 envelope->account_json());
    }
    out.messages.push_back(dispatch(std::move(*envelope)));
  }
  return out;
}

std::vector<BrokerEvent> to_events(const PushMessage& message) {
  std::vector<BrokerEvent> events;
  append_events(message, events);
  return events;
}

bool is_accounts(const PushMessage& message) {
  return std::holds_alternative<message::Accounts>(message.value);
}

FrameEvents FrameReader::events(std::string_view frame_text) {
  FrameEvents out;
  SplitFrame split = this->split(frame_text);
  out.tracking_id = std::move(split.tracking_id);
  out.events.reserve(split.messages.size());
  for (PushMessage& m : split.messages) {
    if (is_accounts(m))
      out.had_accounts = true;
    append_events(std::move(m), out.events);
  }
  return out;
}

SplitFrame split_frame(std::string_view frame_text) { return FrameReader().split(frame_text); }

FrameEvents events_of_frame(std::string_view frame_text) {
  return FrameReader().events(frame_text);
}

}  // namespace corvane::dxtrade::push
