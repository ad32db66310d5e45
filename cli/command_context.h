#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "core/model/diagnostics.h"
#include "core/model/error.h"

namespace corvane::cli {

// Asks the person at the terminal for one line, shown as typed or hidden.
using AskLine =
    std::function<std::expected<std::string, std::string>(std::string_view prompt, bool echo)>;

// Everything one command writes to and every switch that shapes it: standard
// output and error, the output options (`--json`, `-q`, colour), the debug
// switch, the progress stream, the diagnostics the back ends write through,
// and the failure the command reports. One per command, so two commands in
// one process never share any of it.
//
// A command's own lines on standard error are of three kinds: progress (the
// `progress()` stream), warnings (`warn`) and errors (`fail`, or
// `report_error` for a part that failed while the command goes on). With
// colour on, warnings and errors go through the diagnostics sink, which
// colours them; otherwise they are written to `err()` as they are.
//
// Used from the command's own thread only (the failure record is not
// guarded); back-end threads write through `diagnostics()`.
class CommandContext {
 public:
  // `diagnostics_sink` takes the back ends' lines (nullptr: they are
  // dropped); the quiet and debug rules are applied before it. `colour`:
  // errors and warnings are coloured (decided from `--color`, the terminal
  // and NO_COLOR by the caller). `connection_lines` false: the command runs
  // on a connection made before it (a warm session), so the lines about
  // connecting are not its own and are dropped. `interrupted`: set when the
  // person asks the command to stop (a warm session's command, whose
  // process gets no signal); nullptr: the process's own signals say it.
  CommandContext(std::ostream& out, std::ostream& err, OutputOptions output, bool debug,
                 std::shared_ptr<ErrorSink> diagnostics_sink, bool colour = false,
                 bool connection_lines = true, const std::atomic<bool>* interrupted = nullptr);

  CommandContext(const CommandContext&) = delete;
  CommandContext& operator=(const CommandContext&) = delete;

  std::ostream& out() const { return out_; }
  std::ostream& err() const { return err_; }
  // Progress lines: `err`, or a stream that drops them when the run is quiet.
  // Errors and warnings always go to `err`.
  std::ostream& progress() const { return output_.quiet ? dropped_ : err_; }
  // The progress lines about connecting ("Connecting to ...").
  std::ostream& connection_progress() const {
    return connection_lines_ ? progress() : dropped_;
  }

  const OutputOptions& output() const { return output_; }
  bool json() const { return output_.json; }
  bool quiet() const { return output_.quiet; }
  bool debug() const { return debug_; }
  bool colour() const { return colour_; }
  const std::atomic<bool>* interrupted() const { return interrupted_; }

  // Shared so that back-end threads, which may outlive the command body,
  // keep it alive.
  const DiagnosticsPtr& diagnostics() const { return diagnostics_; }

  // What made the command fail: the kind's word (see cli/error_document.h)
  // and the error line without its line feed.
  struct Failure {
    std::string kind;
    std::string message;
  };

  // Writes `text` (whole lines) as an error and records it as the failure
  // the command ends with; the first recorded failure is the one kept.
  void fail(std::string_view kind, std::string_view text) const;
  void fail(const BrokerError& error, std::string_view text) const;
  // An error of one part that does not fail the command (one symbol of
  // several): shown like an error, not recorded.
  void report_error(std::string_view text) const;
  // A problem the command goes on despite.
  void warn(std::string_view text) const;

  const std::optional<Failure>& failure() const { return failure_; }

  // Who the command may ask a question (an order's confirmation): the
  // person at the terminal its standard input is; empty when it is none.
  void set_ask(AskLine ask) { ask_ = std::move(ask); }
  const AskLine& ask() const { return ask_; }

  // A view's document (or order-history's JSON array) was written on
  // standard output: a failure after it is not given a second document.
  void note_document() const { document_written_ = true; }
  bool document_written() const { return document_written_; }

  // Ends the command with `status`: with `--json`, a status other than 0
  // and no document written, the error document of the recorded failure
  // goes to standard output (a failure nobody recorded is "failed" with the
  // message "the command failed"). Returns `status`.
  int finish(int status) const;

 private:
  void write_problem(std::string_view text, Tint tint) const;

  std::ostream& out_;
  std::ostream& err_;
  const OutputOptions output_;
  const bool debug_;
  const bool colour_;
  const bool has_sink_;
  const bool connection_lines_;
  const std::atomic<bool>* const interrupted_;
  // A stream without a buffer drops what is written to it.
  mutable std::ostream dropped_{nullptr};
  const DiagnosticsPtr diagnostics_;
  mutable std::optional<Failure> failure_;
  mutable bool document_written_ = false;
  AskLine ask_;
};

}  // namespace corvane::cli
