#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "core/dxtrade/push/push_message.h"

namespace simdjson::dom {
class parser;
}

namespace corvane::dxtrade::push {

// The pushes that come many times a second (QUOTE, TRADE, ORDERS,
// POSITIONS), read straight from simdjson's document. It answers only where
// its message is certain to be the one `parse_envelope` and `dispatch` would
// give; everything else (other types, any error, a value that reads
// differently in the two documents) is left to them. It writes no debug
// lines, so a reader with debug lines on does not ask it. Holds the parser's
// buffers from one message to the next: one per thread.
class FastDispatch {
 public:
  FastDispatch();
  ~FastDispatch();
  FastDispatch(FastDispatch&&) noexcept;
  FastDispatch& operator=(FastDispatch&&) noexcept;

  std::optional<PushMessage> read(std::string_view text);

 private:
  std::unique_ptr<simdjson::dom::parser> parser_;  // null when it could not be set up
};

}  // namespace corvane::dxtrade::push
