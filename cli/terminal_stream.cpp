#include "cli/terminal_stream.h"

namespace corvane::cli {

TerminalFilterBuf::~TerminalFilterBuf() {
  scratch_.clear();
  filter_.finish(scratch_);
  if (!scratch_.empty())
    target_->sputn(scratch_.data(), static_cast<std::streamsize>(scratch_.size()));
}

TerminalFilterBuf::int_type TerminalFilterBuf::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof()))
    return traits_type::not_eof(ch);
  const char c = traits_type::to_char_type(ch);
  return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
}

std::streamsize TerminalFilterBuf::xsputn(const char* data, std::streamsize n) {
  scratch_.clear();
  filter_.feed(std::string_view(data, static_cast<std::size_t>(n)), scratch_);
  const auto size = static_cast<std::streamsize>(scratch_.size());
  return target_->sputn(scratch_.data(), size) == size ? n : 0;
}

int TerminalFilterBuf::sync() { return target_->pubsync(); }

TerminalGuard::TerminalGuard(std::ostream& stream)
    : stream_(stream), original_(stream.rdbuf()), filter_(original_) {
  stream_.rdbuf(&filter_);
}

TerminalGuard::~TerminalGuard() {
  stream_.flush();
  stream_.rdbuf(original_);
}

}  // namespace corvane::cli
