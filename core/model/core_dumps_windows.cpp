#include <windows.h>

#include <system_error>

#include "core/model/core_dumps.h"

// Exported by kernel32; MinGW's werapi.h does not compile on its own, so the
// one function needed is declared here.
extern "C" HRESULT WINAPI WerSetFlags(DWORD flags);

namespace corvane {

namespace {
// WER_FAULT_REPORTING_FLAG_NOHEAP, which MinGW does not name either.
constexpr DWORD kReportWithoutHeap = 1;
}  // namespace

Status disable_core_dumps() {
  // No crash dialog to invite sending a report, and a report that is sent
  // anyway carries no heap (where the session's secrets live).
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  const HRESULT flagged = WerSetFlags(kReportWithoutHeap);
  if (FAILED(flagged)) {
    return std::unexpected(
        BrokerError::io(std::error_code(static_cast<int>(flagged), std::system_category())));
  }
  return {};
}

}  // namespace corvane
