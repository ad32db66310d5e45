#pragma once

#include <string>
#include <variant>

#include "core/model/raw_json.h"

namespace corvane::dxtrade::push {

namespace message {

// A message the dispatcher could not use: an unknown type, or a body that
// did not have the shape of its type. Kept whole so it can be shown.
struct Unhandled {
  std::string type;
  RawJson body;
};

}  // namespace message

// One dispatched Atmosphere message: what its body was read into.
struct PushMessage {
  std::variant<message::Unhandled> value;
};

}  // namespace corvane::dxtrade::push
