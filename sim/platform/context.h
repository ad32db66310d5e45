#pragma once

#include <memory>
#include <string>

#include "sim/platform.h"

namespace corvane::sim {

// One request on its way through an endpoint.
struct Platform::Ctx {
  const HttpRequest& req;
  std::string path;
  Query query;
  std::shared_ptr<Session> session;
  HttpReply extra;  // headers to add to the answer (Set-Cookie)
};

}  // namespace corvane::sim
