/*
 * Runs the stored starter at most once; a start that fails also uses it up.
 */
#include "core/model/broker.h"

namespace corvane {

Result<EventStream> StreamStarter::run() {
  if (!start_)
    return std::unexpected(BrokerError::config("the event stream was already started"));
  Start start = std::move(start_);
  // A moved-from function is left in an unspecified state, and can_run needs it empty.
  start_ = nullptr;
  return start();
}

}  // namespace corvane
