#include <pthread.h>

#include <string>

#include "core/util/thread_name.h"

namespace corvane {

void name_this_thread(std::string_view name) {
  // The kernel refuses a name over 15 bytes (ERANGE) rather than cutting it.
  constexpr std::size_t kMax = 15;
  const std::string cut(name.substr(0, kMax));
  (void)pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace corvane
