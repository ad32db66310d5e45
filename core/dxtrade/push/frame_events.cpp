#include "core/dxtrade/push/frame_events.h"

#include <utility>
#include <variant>

#include "core/dxtrade/push/dispatch.h"
#include "core/dxtrade/push/envelope.h"
#include "core/dxtrade/push/frame_splitter.h"
#include "core/model/diagnostics.h"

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
    // With debug lines on, the usual reading runs so that they are written.
    if (!diag_->debug_on()) {
      if (auto message = fast_.read(piece)) {
        out.messages.push_back(std::move(*message));
        continue;
      }
    }
    auto envelope = parse_envelope(piece);
    if (!envelope) {
      if (piece.front() == '{') {
        diag_->debug(Log::Ws, "Failed to parse envelope: {} | raw: {:.300}\n", envelope.error().message(),
                   piece);
      } else {
        diag_->debug(Log::Ws, "Non-JSON frame part ({} chars): {:.200}\n", piece.size(), piece);
      }
      continue;
    }
    if (diag_->debug_on()) {
      diag_->debug(Log::Ws, "Got message type={} accountId={}\n", envelope->type,
                   envelope->account_json());
    }
    out.messages.push_back(dispatch(std::move(*envelope), *diag_));
  }
  return out;
}

std::vector<BrokerEvent> to_events(const PushMessage& message, const Diagnostics& diag) {
  std::vector<BrokerEvent> events;
  append_events(message, events, diag);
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
    append_events(std::move(m), out.events, *diag_);
  }
  return out;
}

SplitFrame split_frame(std::string_view frame_text, const Diagnostics& diag) {
  return FrameReader(diag).split(frame_text);
}

FrameEvents events_of_frame(std::string_view frame_text, const Diagnostics& diag) {
  return FrameReader(diag).events(frame_text);
}

}  // namespace corvane::dxtrade::push
