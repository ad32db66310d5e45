#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <system_error>

#include "core/model/core_dumps.h"

namespace corvane {

Status disable_core_dumps() {
  // Not dumpable also means no ptrace attach and /proc/<pid>/mem unreadable
  // by the user's other processes, not only no core file.
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
    return std::unexpected(BrokerError::io(std::error_code(errno, std::generic_category())));
  // A core pattern that pipes to a handler ignores the dumpable flag's
  // effect on the file but still honours a zero size limit.
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0)
    return std::unexpected(BrokerError::io(std::error_code(errno, std::generic_category())));
  return {};
}

}  // namespace corvane
