/*
 * Routes one command's lines to its sink. The quiet switch drops progress lines and activities,
 * while problem and error lines are always passed on. Tagged and untagged problems meet in
 * write_problem_line, where the colour switch picks the sink's tinted or plain call.
 */
#include "core/model/diagnostics.h"

#include "core/util/utf8.h"

namespace corvane {

namespace {

class DroppedSink final : public ErrorSink {
 public:
  void write(std::string_view) override {}
  void write_problem(std::string_view) override {}
};

}  // namespace

bool debug_switch_from(const char* value) { return value != nullptr && valid_utf8(value); }

std::string_view log_tag(Log category) {
  switch (category) {
    case Log::Auth:
      return "[auth]";
    case Log::Connect:
      return "[connect]";
    case Log::Depth:
      return "[depth]";
    case Log::Ibkr:
      return "[ibkr]";
    case Log::Instruments:
      return "[instruments]";
    case Log::Order:
      return "[order]";
    case Log::Orders:
      return "[orders]";
    case Log::Quotes:
      return "[quotes]";
    case Log::State:
      return "[state]";
    case Log::Tas:
      return "[tas]";
    case Log::Ws:
      return "[ws]";
  }
  return "[?]";
}

// A null sink is replaced by one that drops everything, so the methods below use sink_ without a
// check.
Diagnostics::Diagnostics(std::shared_ptr<ErrorSink> sink, Switches switches)
    : sink_(sink ? std::move(sink) : std::make_shared<DroppedSink>()), switches_(switches) {}

std::shared_ptr<const Diagnostics> Diagnostics::silent() {
  // Immutable and stateless, so one instance serves every caller.
  static const auto silent =
      std::make_shared<const Diagnostics>(std::make_shared<DroppedSink>(), Switches{});
  return silent;
}

void Diagnostics::progress_text(std::string_view text) const {
  if (!switches_.quiet)
    sink_->write(text);
}

void Diagnostics::problem_text(std::string_view text) const {
  write_problem_line(text, Tint::Warning);
}

void Diagnostics::error_text(std::string_view text) const { write_problem_line(text, Tint::Error); }

Activity Diagnostics::activity(std::string_view label) const {
  if (switches_.quiet)
    return {};
  // The Activity shares ownership of the sink, so it can still end its display after this object
  // is gone; with token 0 its end does nothing.
  return Activity(sink_, sink_->begin_activity(label));
}

void Diagnostics::write_problem_line(std::string_view text, Tint tint) const {
  if (switches_.colour)
    sink_->write_tinted(text, tint);
  else
    sink_->write_problem(text);
}

// Does not test the quiet switch itself; debug and progress do so before they format. Tag, space
// and text are joined first so that the line reaches the sink in one call and another thread's
// line cannot land between them.
void Diagnostics::write_tagged(Log category, std::string_view text, bool problem) const {
  const std::string_view tag = log_tag(category);
  std::string line;
  line.reserve(tag.size() + 1 + text.size());
  line.append(tag).append(" ").append(text);
  if (problem)
    write_problem_line(line, Tint::Warning);
  else
    sink_->write(line);
}

}  // namespace corvane
