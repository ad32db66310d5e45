#pragma once

#include <ostream>
#include <streambuf>
#include <string>

#include "core/util/terminal_text.h"

namespace corvane::cli {

// A stream buffer that passes everything to `target` through
// `TerminalTextFilter`. Installed on standard output and standard error,
// terminals, files and pipes alike, so no text from a server (account names,
// symbols, rejection reasons, error bodies) can send escape sequences to the
// trader's terminal, now or when a saved output is shown later. Ordinary
// text passes byte for byte; JSON output escapes every control itself.
class TerminalFilterBuf final : public std::streambuf {
 public:
  explicit TerminalFilterBuf(std::streambuf* target) : target_(target) {}
  ~TerminalFilterBuf() override;

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* data, std::streamsize n) override;
  int sync() override;

 private:
  std::streambuf* target_;
  TerminalTextFilter filter_;
  std::string scratch_;
};

// While it lives, `stream` writes through a filter.
class TerminalGuard {
 public:
  explicit TerminalGuard(std::ostream& stream);
  ~TerminalGuard();
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;

 private:
  std::ostream& stream_;
  std::streambuf* original_;
  TerminalFilterBuf filter_;
};

}  // namespace corvane::cli
