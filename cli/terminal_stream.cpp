/*
 * Carries text to the terminal in two layers. A guard swaps a stream's buffer for one that filters
 * the bytes and hands them to a target, which can be the renderer; the renderer keeps an activity
 * line below the output by erasing it before text and drawing it again afterwards. Writers and the
 * ticker thread share the list of activities and the drawn state, guarded by the output's lock,
 * while `tick_mutex_` guards the ticker's handle and stop flag. The two locks are not held
 * together.
 */
#include "cli/terminal_stream.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/util/terminal_device.h"
#include "core/util/thread_name.h"

namespace corvane::cli {

namespace {

// Returns to the first column and clears to the end of the row, so it removes a line that takes up
// one row and no more.
constexpr std::string_view kEraseLine = "\r\x1B[K";
constexpr std::string_view kRed = "\x1B[31m";
constexpr std::string_view kYellow = "\x1B[33m";
constexpr std::string_view kReset = "\x1B[0m";
constexpr std::string_view kEllipsis = "\u2026";
// Assumed when the terminal does not say how wide it is.
constexpr int kDefaultColumns = 80;

// Code points, which is what a terminal shows of the ASCII and Latin text
// the labels hold.
std::size_t columns_of(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "é", stored as 0xC3
    // 0xA9, counts once.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The first `n` code points of `text`.
std::string_view first_columns(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // The cut is made where the next code point starts, which keeps the last one whole: two
      // columns of "aéb" end at byte 3 and give "aé".
      if (seen == n)
        return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

// Each line in colour, the line feeds outside it, so that a terminal that
// stops reading midway is not left red.
std::string tinted(std::string_view safe_text, Tint tint) {
  const std::string_view colour = tint == Tint::Error ? kRed : kYellow;
  std::string out;
  out.reserve(safe_text.size() + 16);
  while (!safe_text.empty()) {
    const auto end = safe_text.find('\n');
    const std::string_view line = safe_text.substr(0, end);
    // An empty line gets no colour codes, so "a\n\nb" has two coloured pieces with two plain line
    // feeds between them.
    if (!line.empty())
      out.append(colour).append(line).append(kReset);
    if (end == std::string_view::npos)
      break;
    out += '\n';
    safe_text.remove_prefix(end + 1);
  }
  return out;
}

class ProcessTerminal final : public TerminalOutput {
 public:
  void write_err(std::string_view bytes) override { write_stderr(bytes); }
  void write_out(std::string_view bytes) override { write_stdout(bytes); }
  // The width is that of standard error because the activity line is drawn there.
  int columns() override { return stderr_columns(); }
  void lock() override { lock_stderr(); }
  void unlock() override { unlock_stderr(); }
};

// Holds the output's lock for one scope. Copying is ruled out because a second destructor would
// unlock again. The private drawing helpers take no lock themselves and rely on their caller
// having one of these.
class OutputHold {
 public:
  explicit OutputHold(TerminalOutput& output) : output_(output) { output_.lock(); }
  ~OutputHold() { output_.unlock(); }
  OutputHold(const OutputHold&) = delete;
  OutputHold& operator=(const OutputHold&) = delete;

 private:
  TerminalOutput& output_;
};

}  // namespace

TerminalFilterBuf::TerminalFilterBuf(std::streambuf* target)
    : target_([target](std::string_view bytes) {
        const auto size = static_cast<std::streamsize>(bytes.size());
        // A partial write counts as a failure, which `xsputn` then reports to the stream.
        return target->sputn(bytes.data(), size) == size;
      }),
      flush_(target) {}

// Lets the filter give out what it still holds once no more input can follow.
TerminalFilterBuf::~TerminalFilterBuf() {
  scratch_.clear();
  filter_.finish(scratch_);
  if (!scratch_.empty())
    target_(scratch_);
}

TerminalFilterBuf::int_type TerminalFilterBuf::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof()))
    return traits_type::not_eof(ch);
  const char c = traits_type::to_char_type(ch);
  // Single characters take the same path as blocks, so the filter's state carries on between the
  // two.
  return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
}

std::streamsize TerminalFilterBuf::xsputn(const char* data, std::streamsize n) {
  scratch_.clear();
  filter_.feed(std::string_view(data, static_cast<std::size_t>(n)), scratch_);
  // The count returned is of input bytes, not of bytes written. Filtered-out text still counts as
  // consumed; a smaller number would put the stream into an error state.
  if (scratch_.empty())
    return n;
  return target_(scratch_) ? n : 0;
}

int TerminalFilterBuf::sync() { return flush_ != nullptr ? flush_->pubsync() : 0; }

TerminalGuard::TerminalGuard(std::ostream& stream)
    : stream_(stream), original_(stream.rdbuf()), filter_(original_) {
  stream_.rdbuf(&filter_);
}

TerminalGuard::TerminalGuard(std::ostream& stream, TerminalFilterBuf::Target target)
    : stream_(stream), original_(stream.rdbuf()), filter_(std::move(target)) {
  stream_.rdbuf(&filter_);
}

TerminalGuard::~TerminalGuard() {
  // The flush has to run while the filter is still installed. The original buffer is put back
  // before the filter member is destroyed, so the stream is not left pointing at it.
  stream_.flush();
  stream_.rdbuf(original_);
}

std::shared_ptr<TerminalOutput> process_terminal() { return std::make_shared<ProcessTerminal>(); }

bool colour_wanted(ColorChoice choice, bool terminal, const char* no_color) {
  switch (choice) {
    case ColorChoice::Always: return true;
    case ColorChoice::Never: return false;
    case ColorChoice::Auto: break;
  }
  // An empty `NO_COLOR` counts as unset, and the variable matters only for the automatic choice.
  return terminal && (no_color == nullptr || *no_color == '\0');
}

TerminalRenderer::TerminalRenderer(std::shared_ptr<TerminalOutput> output, Options options,
                                   const MonotonicClock& clock)
    : output_(std::move(output)), options_(options), clock_(clock) {}

TerminalRenderer::~TerminalRenderer() {
  // The ticker is joined before the lock is taken, because its redraw needs that lock and could
  // otherwise never finish.
  stop_ticker();
  OutputHold hold(*output_);
  if (drawn_)
    output_->write_err(kEraseLine);
}

void TerminalRenderer::write(std::string_view text) {
  const std::string safe = terminal_safe(text);
  OutputHold hold(*output_);
  emit_err(safe);
}

void TerminalRenderer::write_tinted(std::string_view text, Tint tint) {
  // The colour codes go on after the filtering, so the filter does not see them.
  const std::string safe = tinted(terminal_safe(text), tint);
  OutputHold hold(*output_);
  emit_err(safe);
}

// The erase and redraw go to standard error and the text to standard output, so they need separate
// writes; one hold over them all keeps other writers out of the middle.
void TerminalRenderer::write_out(std::string_view text) {
  const std::string safe = terminal_safe(text);
  OutputHold hold(*output_);
  if (drawn_) {
    output_->write_err(kEraseLine);
    drawn_ = false;
  }
  output_->write_out(safe);
  note_line_end(safe);
  if (can_draw()) {
    output_->write_err(activity_line());
    drawn_ = true;
  }
}

// With activities switched off it returns 0 and neither records anything nor starts the thread.
// The ticker starts with the first activity and is reused while it runs.
std::uint64_t TerminalRenderer::begin_activity(std::string_view label) {
  if (!options_.activities)
    return 0;
  std::uint64_t token = 0;
  {
    OutputHold hold(*output_);
    token = ++next_token_;
    shown_.push_back({token, terminal_safe(label), clock_.now()});
    if (can_draw()) {
      output_->write_err(activity_line());
      drawn_ = true;
    }
  }
  std::lock_guard lock(tick_mutex_);
  if (!ticker_.joinable()) {
    stop_ = false;
    ticker_ = start_named_thread("activity", [this] { tick_loop(); });
  }
  return token;
}

void TerminalRenderer::end_activity(std::uint64_t token) {
  bool none_left = false;
  {
    OutputHold hold(*output_);
    // Removed by token rather than from the back, so an older activity may end while a newer one
    // is showing. An unknown token removes nothing.
    std::erase_if(shown_, [token](const Shown& s) { return s.token == token; });
    none_left = shown_.empty();
    if (drawn_) {
      // The one before it shows again, or the line goes.
      output_->write_err(none_left ? std::string(kEraseLine) : activity_line());
      drawn_ = !none_left;
    }
  }
  if (none_left)
    stop_ticker();
}

void TerminalRenderer::redraw() {
  OutputHold hold(*output_);
  if (can_draw()) {
    output_->write_err(activity_line());
    drawn_ = true;
  }
}

// Needs the output's lock and at least one activity, as `back()` on an empty list is undefined.
// The newest activity is the one shown.
std::string TerminalRenderer::activity_line() {
  const Shown& current = shown_.back();
  const double seconds =
      std::chrono::duration<double>(clock_.now() - current.start).count();
  const std::string elapsed = fmt::format("{} {:.1f} s", kEllipsis, std::max(seconds, 0.0));
  int columns = output_->columns();
  if (columns <= 0)
    columns = kDefaultColumns;
  // The last column stays free: writing there makes some terminals wrap,
  // and the erase would then clear only the second row.
  const std::size_t room = static_cast<std::size_t>(columns - 1);
  const std::size_t needed = columns_of(elapsed);
  std::string line(kEraseLine);
  // At 80 columns the room is 79; "… 3.2 s" needs 7, leaving 72 for the label. When the time alone
  // fills the room, the label is dropped and the time is still written in full.
  if (needed < room)
    line.append(first_columns(current.label, room - needed));
  line.append(elapsed);
  return line;
}

// Erase, text and new activity line are joined into one write, so the line does not flicker
// between separate ones.
void TerminalRenderer::emit_err(std::string_view safe_text) {
  if (safe_text.empty())
    return;
  std::string bytes;
  if (drawn_) {
    bytes.append(kEraseLine);
    drawn_ = false;
  }
  bytes.append(safe_text);
  note_line_end(safe_text);
  if (can_draw()) {
    bytes.append(activity_line());
    drawn_ = true;
  }
  output_->write_err(bytes);
}

// Empty text leaves the state alone, since it does not move the cursor.
void TerminalRenderer::note_line_end(std::string_view text) {
  if (!text.empty())
    line_open_ = text.back() != '\n';
}

void TerminalRenderer::tick_loop() {
  std::unique_lock lock(tick_mutex_);
  // A timeout with `stop_` still false leads to a redraw, and a true `stop_` ends the loop. The
  // mutex is released for the redraw so that it is not held while waiting for the output's lock.
  while (!tick_cv_.wait_for(lock, options_.tick, [this] { return stop_; })) {
    lock.unlock();
    redraw();
    lock.lock();
  }
}

void TerminalRenderer::stop_ticker() {
  std::thread ticker;
  {
    std::lock_guard lock(tick_mutex_);
    stop_ = true;
    // The handle is moved out under the mutex and joined after its release, because the loop must
    // take the mutex again to see `stop_`. A second call finds no thread and does nothing.
    ticker.swap(ticker_);
  }
  tick_cv_.notify_all();
  if (ticker.joinable())
    ticker.join();
}

}  // namespace corvane::cli
