#include "core/dxtrade/push/frame_splitter.h"

#include <cstddef>

namespace corvane::dxtrade::push {

namespace {

constexpr std::size_t kNoEnd = std::string_view::npos;

// Index one past the quote that closes the string opening at `open`, or
// kNoEnd when it never closes. Jumps from quote to quote (memchr) rather
// than stepping through the text: a quote after an odd run of backslashes
// is escaped, as stepping with "a backslash escapes the next character"
// would find.
std::size_t string_end(std::string_view frame, std::size_t open) {
  std::size_t from = open + 1;
  while (true) {
    const std::size_t quote = frame.find('"', from);
    if (quote == kNoEnd)
      return kNoEnd;
    std::size_t run = quote;
    while (run > open + 1 && frame[run - 1] == '\\')
      --run;
    if ((quote - run) % 2 == 0)
      return quote + 1;
    from = quote + 1;
  }
}

// Index one past the "}" that closes the object opening at `start`, or
// kNoEnd when it never closes.
std::size_t json_object_end(std::string_view frame, std::size_t start) {
  std::size_t depth = 0;
  for (std::size_t i = start; i < frame.size(); ++i) {
    const char c = frame[i];
    if (c == '"') {
      i = string_end(frame, i);
      if (i == kNoEnd)
        return kNoEnd;
      --i;  // the loop steps past the closing quote
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0)
        return i + 1;
    }
  }
  return kNoEnd;
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
  }
  return true;
}

}  // namespace

std::vector<std::string_view> cut_frame(std::string_view frame) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  while (pos <= frame.size()) {
    std::size_t bar = frame.find('|', pos);
    std::size_t end = bar == kNoEnd ? frame.size() : bar;
    if (pos < frame.size() && frame[pos] == '{') {
      const std::size_t close = json_object_end(frame, pos);
      if (close == kNoEnd) {
        pieces.push_back(frame.substr(pos));
        break;
      }
      // Only white space (still part of the message: the length counts it)
      // and then a length prefix, or nothing, may follow the object before
      // the next bar for the object to stand alone.
      const std::size_t next_bar = frame.find('|', close);
      const std::size_t run_end = next_bar == kNoEnd ? frame.size() : next_bar;
      std::size_t message_end = close;
      while (message_end < run_end && is_json_space(frame[message_end]))
        ++message_end;
      if (all_digits(frame.substr(message_end, run_end - message_end))) {
        pieces.push_back(frame.substr(pos, message_end - pos));
        pos = message_end;
        if (message_end == frame.size())
          break;
        if (message_end == run_end)
          ++pos;  // the bar right after the message
        continue;
      }
      bar = next_bar;
      end = run_end;
    }
    pieces.push_back(frame.substr(pos, end - pos));
    if (bar == kNoEnd)
      break;
    pos = bar + 1;
  }
  return pieces;
}

bool is_length_prefix(std::string_view piece) { return !piece.empty() && all_digits(piece); }

bool looks_like_tracking_id(std::string_view piece) {
  if (piece.size() != 36)
    return false;
  for (char c : piece) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-')
      return false;
  }
  return true;
}

}  // namespace corvane::dxtrade::push
