/*
 * Turns one text frame into its events. Each piece from `cut_frame` is skipped as a length, kept
 * as the tracking id, or read as a message, first by the fast reader and otherwise by
 * `parse_envelope` and `dispatch`. Both ways append to the same vector, which keeps the events in
 * message order.
 */
#include "core/dxtrade/push/frame_events.h"

#include <utility>
#include <variant>

#include "core/dxtrade/push/dispatch.h"
#include "core/dxtrade/push/envelope.h"
#include "core/dxtrade/push/frame_splitter.h"
#include "core/model/diagnostics.h"

namespace corvane::dxtrade::push {

FrameEvents FrameReader::events(std::string_view frame_text) {
  FrameEvents out;
  std::vector<Unhandled> unhandled;
  const std::vector<std::string_view> pieces = cut_frame(frame_text);
  out.events.reserve(pieces.size() / 2 + 1);  // most parts are "length|message"
  for (std::string_view piece : pieces) {
    if (piece.empty() || is_length_prefix(piece))
      continue;
    // The first match wins; a later piece of the same form falls through and is logged as a
    // non-JSON part.
    if (!out.tracking_id && looks_like_tracking_id(piece)) {
      out.tracking_id = std::string(piece);
      continue;
    }
    // With debug lines on, the usual reading runs so that they are written.
    if (!diag_->debug_on() && fast_.read(piece, out.events))
      continue;
    auto envelope = parse_envelope(piece);
    if (!envelope) {
      // `front` is valid here because empty pieces were skipped above.
      if (piece.front() == '{') {
        diag_->debug(Log::Ws, "Failed to parse envelope: {} | raw: {:.300}\n",
                     envelope.error().message(), piece);
      } else {
        diag_->debug(Log::Ws, "Non-JSON frame part ({} chars): {:.200}\n", piece.size(), piece);
      }
      continue;
    }
    if (diag_->debug_on()) {
      diag_->debug(Log::Ws, "Got message type={} accountId={}\n", envelope->type,
                 envelope->account_json());
    }
    // An index and not an iterator, since `dispatch` may make the vector reallocate.
    const std::size_t first = out.events.size();
    if (auto left = dispatch(std::move(*envelope), out.events, *diag_)) {
      if (diag_->debug_on())
        unhandled.push_back(std::move(*left));
      continue;
    }
    // Only the usual reading reads ACCOUNTS pushes, and only into this event.
    for (std::size_t i = first; i < out.events.size() && !out.had_accounts; ++i)
      out.had_accounts = std::holds_alternative<event::Accounts>(out.events[i]);
  }
  for (const Unhandled& message : unhandled)
    show_unhandled(message, *diag_);
  return out;
}

FrameEvents events_of_frame(std::string_view frame_text, const Diagnostics& diag) {
  return FrameReader(diag).events(frame_text);
}

}  // namespace corvane::dxtrade::push
