/*
 * Routes a command's errors and warnings to standard error and remembers the first failure, so
 * that finish can turn it into a JSON document. Both kinds go through write_problem, which picks
 * the coloured sink or the plain stream. finish belongs after the command's last output, since it
 * writes only when no document has gone out.
 */
#include "cli/command_context.h"

#include <utility>

#include "cli/error_document.h"

namespace corvane::cli {

// Members initialise in declaration order, so has_sink_ tests the pointer before diagnostics_
// moves it away. Keep has_sink_ declared first.
CommandContext::CommandContext(std::ostream& out, std::ostream& err, OutputOptions output,
                               bool debug, std::shared_ptr<ErrorSink> diagnostics_sink,
                               bool colour, bool connection_lines,
                               const std::atomic<bool>* interrupted)
    : out_(out),
      err_(err),
      output_(output),
      debug_(debug),
      colour_(colour),
      has_sink_(diagnostics_sink != nullptr),
      connection_lines_(connection_lines),
      interrupted_(interrupted),
      diagnostics_(std::make_shared<const Diagnostics>(
          std::move(diagnostics_sink), Diagnostics::Switches{debug, output.quiet, colour})) {}

void CommandContext::fail(std::string_view kind, std::string_view text) const {
  write_problem(text, Tint::Error);
  if (!failure_) {
    // Only one trailing line feed is dropped; inner ones stay in the message.
    std::string_view message = text;
    if (message.ends_with('\n'))
      message.remove_suffix(1);
    failure_ = Failure{std::string(kind), std::string(message)};
  }
}

void CommandContext::fail(const BrokerError& error, std::string_view text) const {
  fail(error_kind_word(error), text);
}

void CommandContext::report_error(std::string_view text) const {
  write_problem(text, Tint::Error);
}

void CommandContext::warn(std::string_view text) const { write_problem(text, Tint::Warning); }

int CommandContext::finish(int status) const {
  if (status == 0 || !output_.json || document_written_)
    return status;
  const Failure fallback{std::string(error_kind::kFailed), "the command failed"};
  const Failure& f = failure_ ? *failure_ : fallback;
  out_ << error_document(f.kind, f.message);
  out_.flush();
  // Set so that a second finish adds no second document.
  document_written_ = true;
  return status;
}

void CommandContext::write_problem(std::string_view text, Tint tint) const {
  if (colour_ && has_sink_) {
    // Whatever the command wrote before stays before it.
    err_.flush();
    if (tint == Tint::Error)
      diagnostics_->error_text(text);
    else
      diagnostics_->problem_text(text);
    return;
  }
  err_ << text;
}

}  // namespace corvane::cli
