#pragma once

#include <string_view>

// The process's standard output and error as terminal devices: whether they
// are one, how wide standard error is, whole writes, and the C library's
// lock on standard error. One implementation per platform, chosen by the
// build; the writes are the same everywhere.
namespace corvane {

// Whether standard error (standard output) is a terminal that acts on ANSI
// escape sequences. On Windows, asking also switches the console to act on
// them; a console that cannot is reported as no terminal.
bool stderr_is_terminal();
bool stdout_is_terminal();

// Columns of the terminal on standard error; 0 when unknown.
int stderr_columns();

// Write all of `bytes` through the C library, so they stay in order with
// everything else written to the same stream; standard output is flushed.
void write_stderr(std::string_view bytes);
void write_stdout(std::string_view bytes);

// The lock the C library takes on standard error for every write. Holding
// it across a few writes makes them reach the terminal as one; it is
// recursive, so writes made while holding it take it again harmlessly.
void lock_stderr();
void unlock_stderr();

}  // namespace corvane
