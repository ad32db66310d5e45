#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "core/model/events.h"

namespace simdjson::dom {
class parser;
}

namespace corvane::dxtrade::push {

// The pushes that come many times a second (QUOTE, TRADE, ORDERS,
// POSITIONS), read straight from simdjson's document. It answers only where
// its events are certain to be the ones `parse_envelope` and `dispatch` would
// give; everything else (other types, any error, a value that reads
// differently in the two documents) is left to them. It writes no debug
// lines, so a reader with debug lines on does not ask it. Holds the parser's buffers from one
// message to the next: one per thread.
class FastDispatch {
 public:
  FastDispatch();
  ~FastDispatch();
  FastDispatch(FastDispatch&&) noexcept;
  FastDispatch& operator=(FastDispatch&&) noexcept;

  // Appends the message's events and says true, or says false and leaves
  // `out` as it was.
  bool read(std::string_view text, std::vector<BrokerEvent>& out);

 private:
  std::unique_ptr<simdjson::dom::parser> parser_;  // null when it could not be set up
};

}  // namespace corvane::dxtrade::push
