#pragma once

#include <iosfwd>
#include <memory>
#include <ostream>

#include "cli/command.h"
#include "core/model/diagnostics.h"

namespace corvane::cli {

// Everything one command writes to and every switch that shapes it: standard
// output and error, the output options (`--json`, `-q`), the debug switch,
// the progress stream and the diagnostics the back ends write through. One
// per command, so two commands in one process never share any of it.
class CommandContext {
 public:
  // `diagnostics_sink` takes the back ends' lines (nullptr: they are
  // dropped); the quiet and debug rules are applied before it.
  CommandContext(std::ostream& out, std::ostream& err, OutputOptions output, bool debug,
                 std::shared_ptr<ErrorSink> diagnostics_sink);

  CommandContext(const CommandContext&) = delete;
  CommandContext& operator=(const CommandContext&) = delete;

  std::ostream& out() const { return out_; }
  std::ostream& err() const { return err_; }
  // Progress lines: `err`, or a stream that drops them when the run is quiet.
  // Errors and warnings always go to `err`.
  std::ostream& progress() const { return output_.quiet ? dropped_ : err_; }

  const OutputOptions& output() const { return output_; }
  bool json() const { return output_.json; }
  bool quiet() const { return output_.quiet; }
  bool debug() const { return debug_; }

  // Shared so that back-end threads, which may outlive the command body,
  // keep it alive.
  const DiagnosticsPtr& diagnostics() const { return diagnostics_; }

 private:
  std::ostream& out_;
  std::ostream& err_;
  const OutputOptions output_;
  const bool debug_;
  // A stream without a buffer drops what is written to it.
  mutable std::ostream dropped_{nullptr};
  const DiagnosticsPtr diagnostics_;
};

}  // namespace corvane::cli
