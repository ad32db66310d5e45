#include "cli/command_context.h"

#include <utility>

namespace corvane::cli {

CommandContext::CommandContext(std::ostream& out, std::ostream& err, OutputOptions output,
                               bool debug, std::shared_ptr<ErrorSink> diagnostics_sink)
    : out_(out),
      err_(err),
      output_(output),
      debug_(debug),
      diagnostics_(std::make_shared<const Diagnostics>(
          std::move(diagnostics_sink), Diagnostics::Switches{debug, output.quiet})) {}

}  // namespace corvane::cli
