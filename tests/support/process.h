#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
  // The child outlived its deadline and was killed (status 128 + SIGKILL;
  // `err` ends with a line saying so).
  bool timed_out = false;
};

struct ProcessOptions {
  // Variables to set (a value) or remove (nullopt) on top of this environment.
  std::map<std::string, std::optional<std::string>> env;
  std::optional<std::filesystem::path> cwd;
  // Largest file the child may write, in bytes (RLIMIT_FSIZE); for failed-write tests.
  std::optional<long> max_file_size;
  // How long the child may run: a hung child is killed rather than hanging
  // the whole suite.
  std::chrono::milliseconds deadline{std::chrono::seconds(120)};
  // Standard error is a terminal of this many columns (a pseudo-terminal in
  // raw mode, so its bytes arrive unchanged) rather than a pipe.
  std::optional<int> stderr_terminal_columns;
  // Written to the child's standard input, which then ends (otherwise it
  // reads as empty, from /dev/null).
  std::optional<std::string> stdin_text;
  // Standard input and error are one terminal as a person has it (echo on,
  // line editing), and this is typed at it: each answer once the terminal
  // has shown its prompt (after the previous prompt). What the terminal
  // shows, the child's echo included, is `err` (with "\r\n" line breaks).
  struct Exchange {
    std::string prompt;
    std::string answer;
  };
  std::vector<Exchange> terminal_dialogue;
};

// Runs a program to completion (or to the deadline), capturing standard
// output and error.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A child left running (a server), stopped with SIGTERM when destroyed. Its
// standard output is readable line by line; standard error is inherited.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const std::vector<std::string>& argv,
                             const ProcessOptions& options = {});
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  ~BackgroundProcess();

  // The next line of standard output, without its line break; empty at end.
  std::string read_line();

  int pid() const { return pid_; }
  // Exit status, or 128 + signal number; -1 when it did not end within 10 s.
  int wait_exit();

 private:
  int pid_ = -1;
  int out_fd_ = -1;
  std::string buffered_;
};

}  // namespace corvane::test
