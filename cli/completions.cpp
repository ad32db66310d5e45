/*
 * Generates shell completion scripts from the command tree, so the suggestions follow the grammar.
 * Bash and zsh share generated lookup tables and a walker function, and each adds its own glue
 * that asks the walker for the command path, then the tables for words. Fish gets its own path
 * functions and one `complete` line per subcommand, option and positional value list, each guarded
 * by a path condition. The table keys and the paths the walkers build must be spelled alike:
 * subcommand names joined by single spaces, empty for the program itself.
 */
#include "cli/completions.h"

#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace corvane::cli {

namespace {

std::vector<std::string> subcommand_names(const CommandSpec& spec) {
  std::vector<std::string> names;
  for (const auto& sub : spec.subcommands)
    names.push_back(sub.name);
  return names;
}

// Every spelling of an option is listed, long and short, because the walkers compare the typed
// word with this list as it stands.
std::vector<std::string> option_names(const CommandSpec& spec, bool value_only) {
  std::vector<std::string> names;
  for (const auto& o : spec.options) {
    if (value_only && !o.takes_value)
      continue;
    names.insert(names.end(), o.names.begin(), o.names.end());
  }
  return names;
}

// The script text with @FN@ and @PROG@ replaced; shell code is too full of
// braces for a format string.
std::string with_names(std::string text, std::string_view fn, std::string_view prog = {}) {
  for (auto [mark, value] :
       {std::pair<std::string_view, std::string_view>{"@FN@", fn}, {"@PROG@", prog}}) {
    // The search resumes behind the inserted text, so a value that contained the mark itself would
    // not be replaced again without end.
    for (auto at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + value.size()))
      text.replace(at, mark.size(), value);
  }
  return text;
}

std::string joined(const std::vector<std::string>& words) {
  return fmt::format("{}", fmt::join(words, " "));
}

// Single-quoted for POSIX shells and fish alike, for texts that hold no
// quote; the grammar's names and values never do.
std::string quoted(std::string_view text) { return fmt::format("'{}'", text); }

// The table functions both bash and zsh use: each answers for a command
// path with a space-separated word list.
std::string sh_tables(const std::vector<CommandLevel>& levels, const std::string& fn) {
  // Builds one shell function as a `case` over command paths. A level without words gets no
  // branch, so asking for it prints nothing, which the callers read as an empty list.
  auto table = [&](std::string_view name, auto&& words_of) {
    std::string s = fmt::format("{}_{}() {{\n  case \"$1\" in\n", fn, name);
    for (const auto& l : levels) {
      const std::string words = words_of(*l.spec);
      if (!words.empty())
        s += fmt::format("    {}) echo {} ;;\n", quoted(l.path), quoted(words));
    }
    return s + "  esac\n}\n";
  };
  std::string s;
  s += table("subcommands", [](const CommandSpec& c) { return joined(subcommand_names(c)); });
  s += table("options", [](const CommandSpec& c) { return joined(option_names(c, false)); });
  s += table("value_options", [](const CommandSpec& c) { return joined(option_names(c, true)); });
  // The fixed values of an option: "$path|$option".
  s += fmt::format("{}_option_values() {{\n  case \"$1|$2\" in\n", fn);
  for (const auto& l : levels) {
    for (const auto& o : l.spec->options) {
      // Options with neither fixed values nor a path are left out; the scripts then find an empty
      // list and suggest nothing for their value. A path option answers `:file`, a marker both
      // scripts compare with literally before they switch to file names. Option `--x` at path `a
      // b` has the key 'a b|--x', and the quotes keep the bar from separating two case patterns.
      if (o.values.empty() && !o.is_path)
        continue;
      for (const auto& name : o.names) {
        s += fmt::format("    {}) echo {} ;;\n", quoted(l.path + "|" + name),
                         o.is_path ? quoted(":file") : quoted(joined(o.values)));
      }
    }
  }
  s += "  esac\n}\n";
  // The fixed values of a positional argument: "$path|$index".
  s += fmt::format("{}_positional_values() {{\n  case \"$1|$2\" in\n", fn);
  for (const auto& l : levels) {
    // The index counts from 0 and matches the walker's `positional`, the number of arguments
    // already typed at this level. With one argument before the cursor, the key ends in `|1`.
    for (std::size_t i = 0; i < l.spec->positionals.size(); ++i) {
      if (!l.spec->positionals[i].values.empty()) {
        s += fmt::format("    {}) echo {} ;;\n", quoted(fmt::format("{}|{}", l.path, i)),
                         quoted(joined(l.spec->positionals[i].values)));
      }
    }
  }
  s += "  esac\n}\n";
  return s;
}

// Walks the words before the cursor: subcommand names deepen the path,
// value options skip their value, anything else counts as a positional.
// Sets `cmd_path`, `positional` and `pending` (an option still waiting for its
// value). Written in the syntax bash and zsh share; its arguments are the
// words between the program name and the cursor.
std::string sh_walker(const std::string& fn) {
  // The pending test comes first, so an option's value is skipped even when it looks like an
  // option or a subcommand. A word such as `--x=1` carries its value and leaves nothing pending.
  // The spaces around list and word make only whole words match. For `--x v sub`, where `--x`
  // takes a value, `v` clears `pending` and `sub` becomes the path with `positional` back at 0.
  return with_names(R"SH(@FN@_walk() {
  cmd_path=''
  positional=0
  pending=''
  local word
  for word in "$@"; do
    if [ -n "$pending" ]; then
      pending=''
      continue
    fi
    case "$word" in
      --*=*) continue ;;
    esac
    case " $(@FN@_value_options "$cmd_path") " in
      *" $word "*) pending="$word"; continue ;;
    esac
    case " $(@FN@_subcommands "$cmd_path") " in
      *" $word "*)
        if [ -z "$cmd_path" ]; then cmd_path="$word"; else cmd_path="$cmd_path $word"; fi
        positional=0
        continue
        ;;
    esac
    case "$word" in
      -*) ;;
      *) positional=$((positional + 1)) ;;
    esac
  done
}
)SH",
                    fn);
}

std::string bash_script(const CommandSpec& top) {
  const std::string fn = "_corvane_cli";
  const auto levels = command_levels(top);
  std::string s = fmt::format(
      "# bash completion for {0}. Load it with\n"
      "#   source <({0} completions bash)\n"
      "# or save it as ~/.local/share/bash-completion/completions/{0}\n\n",
      top.name);
  s += sh_tables(levels, fn);
  s += sh_walker(fn);
  // The variables are declared local before the walker runs; shell functions see their caller's
  // locals, so it fills these and leaves the user's shell untouched. The slice passes the words
  // after the program name and stops before the one being completed.
  s += with_names(R"SH(@FN@() {
  local cur="${COMP_WORDS[COMP_CWORD]}"
  local cmd_path positional pending values
  @FN@_walk "${COMP_WORDS[@]:1:COMP_CWORD-1}"
  if [ -n "$pending" ]; then
    values="$(@FN@_option_values "$cmd_path" "$pending")"
    if [ "$values" = ':file' ]; then
      COMPREPLY=($(compgen -f -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$values" -- "$cur"))
    fi
    return 0
  fi
  case "$cur" in
    -*) values="$(@FN@_options "$cmd_path")" ;;
    *) values="$(@FN@_subcommands "$cmd_path") $(@FN@_positional_values "$cmd_path" "$positional")" ;;
  esac
  COMPREPLY=($(compgen -W "$values" -- "$cur"))
  return 0
}
complete -F @FN@ @PROG@
)SH",
                  fn, top.name);
  return s;
}

std::string zsh_script(const CommandSpec& top) {
  const std::string fn = "_corvane_cli";
  const auto levels = command_levels(top);
  std::string s = fmt::format(
      "#compdef {0}\n"
      "# zsh completion for {0}. Save it as _{0} in a directory of $fpath (before\n"
      "# compinit runs), or load it in a running shell with\n"
      "#   source <({0} completions zsh)\n\n",
      top.name);
  s += sh_tables(levels, fn);
  s += sh_walker(fn);
  // zsh does not split an unquoted variable into words, hence `${=values}`. Its `words` array
  // starts at 1 with the program, so the walker's input starts at 2. The compdef test keeps
  // loading free of an error where the completion system has not been started.
  s += with_names(R"SH(@FN@() {
  local cur="${words[CURRENT]}"
  local cmd_path positional pending values
  @FN@_walk "${(@)words[2,CURRENT-1]}"
  if [[ -n "$pending" ]]; then
    values="$(@FN@_option_values "$cmd_path" "$pending")"
    if [[ "$values" == ':file' ]]; then
      _files
    else
      compadd -- ${=values}
    fi
    return
  fi
  if [[ "$cur" == -* ]]; then
    values="$(@FN@_options "$cmd_path")"
  else
    values="$(@FN@_subcommands "$cmd_path") $(@FN@_positional_values "$cmd_path" "$positional")"
  fi
  compadd -- ${=values}
}
if (( $+functions[compdef] )); then
  compdef @FN@ @PROG@
fi
)SH",
                  fn, top.name);
  return s;
}

// Help texts may hold apostrophes, and inside fish single quotes only the quote and the backslash
// need escaping: it's becomes 'it\'s'.
std::string fish_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + "'";
}

std::string fish_script(const CommandSpec& top) {
  const auto levels = command_levels(top);
  const std::string& prog = top.name;
  std::string s = fmt::format(
      "# fish completion for {0}. Save it as ~/.config/fish/completions/{0}.fish\n"
      "# or load it in a running shell with\n"
      "#   {0} completions fish | source\n\n",
      prog);
  // Prints one word per line, unlike the bash and zsh tables, because fish splits command output
  // at line feeds and `contains` needs each word as its own list element.
  auto switch_fn = [&](std::string_view name, auto&& words_of) {
    std::string f = fmt::format("function __corvane_cli_{}\n  switch $argv[1]\n", name);
    for (const auto& l : levels) {
      const auto words = words_of(*l.spec);
      if (words.empty())
        continue;
      f += fmt::format("    case {}\n", fish_quoted(l.path));
      for (const auto& w : words)
        f += fmt::format("      echo {}\n", fish_quoted(w));
    }
    return f + "  end\nend\n";
  };
  s += switch_fn("subcommands", [](const CommandSpec& c) { return subcommand_names(c); });
  s += switch_fn("value_options", [](const CommandSpec& c) { return option_names(c, true); });
  // The trim removes the leading space that joining to an empty path leaves: "" and `order` give
  // `order`, then `buy` gives `order buy`. `__corvane_cli_at` compares the whole path, so a
  // level's suggestions do not show up in its subcommands.
  s += R"SH(# The command path of the words before the cursor ("" for the program).
function __corvane_cli_path
  set -l path ''
  set -l skip 0
  for word in (commandline -opc)[2..-1]
    if test $skip -eq 1
      set skip 0
      continue
    end
    if contains -- $word (__corvane_cli_value_options $path)
      set skip 1
    else if contains -- $word (__corvane_cli_subcommands $path)
      set path (string trim -- "$path $word")
    end
  end
  echo $path
end
function __corvane_cli_at
  set -l current (__corvane_cli_path)
  test "$current" = "$argv[1]"
end
)SH";
  for (const auto& l : levels) {
    // Quoted twice because fish evaluates the `-n` text as a command of its own: the inner quotes
    // keep a path such as `order buy` one argument, the outer ones keep the condition one word.
    const std::string at = fish_quoted("__corvane_cli_at " + fish_quoted(l.path));
    s += fmt::format("\n# {}\n", l.path.empty() ? prog : prog + " " + l.path);
    for (const auto& sub : l.spec->subcommands) {
      s += fmt::format("complete -c {} -f -n {} -a {} -d {}\n", prog, at, fish_quoted(sub.name),
                       fish_quoted(sub.about));
    }
    for (const auto& o : l.spec->options) {
      std::string line = fmt::format("complete -c {} -n {}", prog, at);
      // fish wants names without dashes: `--json` becomes `-l json` and `-q` becomes `-s q`.
      for (const auto& name : o.names) {
        if (name.starts_with("--"))
          line += " -l " + name.substr(2);
        else
          line += " -s " + name.substr(1);
      }
      // `-r` demands a value and `-F` allows file names for it; `-x` demands one and suppresses
      // file names. The path test comes first, so it wins over fixed values, as in the shell
      // tables.
      if (o.is_path)
        line += " -r -F";
      else if (!o.values.empty())
        line += " -x -a " + fish_quoted(joined(o.values));
      else if (o.takes_value)
        line += " -x";
      s += line + " -d " + fish_quoted(o.help) + "\n";
    }
    // No index is checked here, so fish offers these values at any argument position of the level,
    // where bash and zsh tie them to one.
    for (const auto& positional : l.spec->positionals) {
      if (!positional.values.empty()) {
        s += fmt::format("complete -c {} -f -n {} -a {}\n", prog, at,
                         fish_quoted(joined(positional.values)));
      }
    }
  }
  return s;
}

}  // namespace

// The shell's name must match exactly, in lower case; any other text gives nullopt, which the
// caller has to handle.
std::optional<std::string> completion_script(const CommandSpec& tree, std::string_view shell) {
  if (shell == "bash")
    return bash_script(tree);
  if (shell == "zsh")
    return zsh_script(tree);
  if (shell == "fish")
    return fish_script(tree);
  return std::nullopt;
}

}  // namespace corvane::cli
