#pragma once

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

#include "core/model/terminal_text.h"

namespace corvane::cli {

// A stream buffer that passes everything to `target` through
// `TerminalTextFilter`. Installed on standard output and standard error
// when they are terminals, so no text from a server (account names,
// symbols, rejection reasons, error bodies) can send escape sequences to the
// trader's terminal; files and pipes get the bytes unchanged.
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

// While it lives, `stream` writes through a filter when `is_terminal`.
class TerminalGuard {
 public:
  TerminalGuard(std::ostream& stream, bool is_terminal);
  ~TerminalGuard();
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;

 private:
  std::ostream& stream_;
  std::streambuf* original_;
  std::unique_ptr<TerminalFilterBuf> filter_;
};

}  // namespace corvane::cli
