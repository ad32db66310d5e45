#pragma once

#include <expected>
#include <string>
#include <string_view>

// Asking the person at the terminal for one line, shown as typed or not
// shown at all. One implementation per platform, chosen by the build.
namespace corvane::cli {

// The terminal to ask on, as C file descriptors: the answer is read from
// `input`, the prompt written to `output`.
struct PromptTerminal {
  int input = 0;   // standard input
  int output = 2;  // standard error, where every other line for the person goes
};

// Whether `terminal.input` is a terminal a person can answer on.
bool is_prompt_terminal(const PromptTerminal& terminal = {});

// Writes `prompt` and reads one line, returned without its line break (and
// without a carriage return before it). With `echo` false the terminal shows
// nothing of what is typed: its settings are changed before the prompt is
// written, put back on every return, and the line break the person typed
// unseen is written after. Blocks until a line is typed. Fails with a text
// when the terminal cannot be set or read, or the input ends before any
// character. Interrupting with Ctrl-C ends the process as usual; the shell
// puts the terminal back in that case.
std::expected<std::string, std::string> prompt_line(std::string_view prompt, bool echo,
                                                    const PromptTerminal& terminal = {});

}  // namespace corvane::cli
