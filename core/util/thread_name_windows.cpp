#include <windows.h>

#include <string>

#include "core/util/thread_name.h"

// Exported by kernel32 since Windows 10 1607; older MinGW headers do not
// declare it, so the one function needed is declared here.
extern "C" HRESULT WINAPI SetThreadDescription(HANDLE thread, PCWSTR description);

namespace corvane {

void name_this_thread(std::string_view name) {
  // Thread names are ASCII here; widening byte by byte is enough.
  const std::wstring wide(name.begin(), name.end());
  (void)SetThreadDescription(GetCurrentThread(), wide.c_str());
}

}  // namespace corvane
